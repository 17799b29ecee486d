#include "TestSupport.h"

#include <QDir>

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

} // namespace tarq::test
