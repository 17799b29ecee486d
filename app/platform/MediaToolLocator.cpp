/*
 * Looks for a program in the application's own tools folder, then on PATH; a folder bearing the
 * program's name does not count.
 */
#include "platform/MediaToolLocator.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tarq {

QString locateMediaTool(const QString &name)
{
    const QString shipped = QCoreApplication::applicationDirPath() + u"/tools/"_s + name;
    if (QFileInfo(shipped).isFile())
        return shipped;
    return QStandardPaths::findExecutable(name);
}

} // namespace tarq
