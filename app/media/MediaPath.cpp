#include "media/MediaPath.h"

#include "base/Core.h"
#include "platform/ConfinedFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

bool acceptablePart(const QString &part)
{
    return !part.isEmpty() && part != u"."_s && part != u".."_s
        && part.compare(u".git"_s, Qt::CaseInsensitive) != 0 && !part.endsWith(u'.')
        && !part.endsWith(u' ');
}

} // namespace

QString safeMediaPath(QString root, QString relative)
{
    const QFileInfo folder(root);
    root = folder.isDir() ? folder.canonicalFilePath() : QString();
    const QString invalid = u"Invalid media path"_s;
    // The system ends a path at a NUL, so "x\0.png" would name the file x.
    require(!root.isEmpty() && QDir::isRelativePath(relative) && !relative.contains(u':')
            && !relative.contains(u'\\') && !relative.contains(QChar(u'\0')),
        invalid);

    QString path = root;
    const QStringList parts = relative.split(u'/');
    for (const QString &part : parts) {
        require(acceptablePart(part), invalid);
        path += u'/' + part;
        // A mount point is this system's junction: it leads elsewhere as a link does.
        const EntryKind kind = entryKind(path);
        require(kind != EntryKind::Link && kind != EntryKind::Redirect,
            u"Media symlinks are not allowed"_s);
        if (kind != EntryKind::Missing)
            require(insideFolder(root, QFileInfo(path).canonicalFilePath()),
                u"Media path escapes project"_s);
    }
    return path;
}

bool insideFolder(const QString &folder, const QString &path)
{
    return path.startsWith(folder + u'/');
}

} // namespace tarq
