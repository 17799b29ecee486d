#include "workspace/Workspace.h"

#include "base/Core.h"
#include "platform/ConfinedFolder.h"
#include "workspace/ProjectNames.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// The rules that turn a project-relative path into a location inside the project folder.
// Each name on the way follows the project's naming rules, so that a project stays usable on
// every system it is copied to.

namespace tarq {

namespace {

QString child(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

QString Workspace::resolve(const QString &path) const
{
    require(!root.isEmpty(), u"Select a workspace first"_s);
    // A project folder that was moved, deleted or replaced by a link no longer has root as
    // its canonical path. Paths are case-sensitive here, so the comparison is too.
    require(
        QFileInfo(root).canonicalFilePath() == root, u"Workspace root changed or was redirected"_s);

    QString relative = path;
    relative.replace(u'\\', u'/');
    require(!relative.isEmpty() && !relative.startsWith(u'/') && !relative.contains(u':')
            && !relative.contains(QChar(u'\0')),
        u"Invalid relative path"_s);

    const QString inside = child(root, QString());
    QString current = root;
    for (const QString &component : relative.split(u'/')) {
        checkProjectName(component);
        current = child(current, component);

        const EntryKind kind = entryKind(current);
        require(kind != EntryKind::Link, u"Symlink paths are not allowed"_s);
        require(kind != EntryKind::Redirect, u"Reparse paths are not allowed"_s);
        if (kind != EntryKind::Missing) {
            require(QFileInfo(current).canonicalFilePath().startsWith(inside),
                u"Path escapes workspace"_s);
        }
    }
    return current;
}

Workspace::Location Workspace::locate(const QString &path) const
{
    Location location;
    location.absolute = resolve(path);
    location.folders = location.absolute.sliced(child(root, QString()).size()).split(u'/');
    location.name = location.folders.takeLast();
    return location;
}

} // namespace tarq
