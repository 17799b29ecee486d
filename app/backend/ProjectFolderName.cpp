#include "ProjectFolderName.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype nameLimit = 60;
constexpr qsizetype idPrefix = 8;

bool unsafeInFileName(QChar c)
{
    return c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c);
}

} // namespace

QString projectFolderName(const QString &name, const QString &projectId)
{
    QString folder = name.trimmed();
    for (QChar &c : folder) {
        if (unsafeInFileName(c))
            c = u'_';
    }
    // Whole characters only: half a pair would not survive as a file name.
    folder = leftWhole(folder, nameLimit);
    while (folder.endsWith(u'.') || folder.endsWith(u' '))
        folder.chop(1);
    if (folder.isEmpty())
        folder = u"project"_s;
    return folder + u'-' + projectId.left(idPrefix);
}

} // namespace tarq
