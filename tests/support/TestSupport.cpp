#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace tarq::test {

QString thrownMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

QString dataPath(const QString &relative)
{
    return QDir(QStringLiteral(TARQ_SOURCE_DIR)).filePath(QStringLiteral("tests/data/") + relative);
}

bool writeScript(const QString &path, QFile::Permissions permissions)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write("#!/bin/sh\nexit 0\n") > 0 && file.flush()
        && file.setPermissions(permissions);
}

} // namespace tarq::test
