#include "platform/BrowserLocator.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

QString BrowserLocator::find(const QString &configured)
{
    // A relative setting would depend on the working folder of the moment, so it is not taken.
    const QFileInfo setting(configured);
    if (!configured.isEmpty() && setting.isAbsolute() && setting.isFile() && setting.isExecutable())
        return setting.absoluteFilePath();

    for (const QString &name : {u"chromium"_s, u"chromium-browser"_s, u"google-chrome"_s}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

} // namespace tarq
