#include "workspace/Workspace.h"

#include "base/Core.h"
#include "platform/ConfinedFolder.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// The rules that turn a project-relative path into a location inside the project folder.
// Names that Windows would refuse or alter are refused everywhere, so that a project stays
// usable on every system it is copied to.

namespace tarq {

namespace {

// Windows silently drops a trailing dot or blank, so "a." would name the file "a" there.
void checkSafeComponent(const QString &component)
{
    require(!component.isEmpty() && component != u"."_s && component != u".."_s
            && !component.endsWith(u'.') && !component.endsWith(u' '),
        u"Unsafe path component"_s);
}

// A name that is not valid Unicode (a surrogate without its pair) reaches the disk as some
// other name, which it may then share with a different one.
void checkFilenameCharacters(const QString &component)
{
    require(QStringView(component).isValidUtf16(), u"Invalid filename"_s);
    for (const QChar character : component) {
        require(
            character.unicode() > 0x1f && !u"<>\"|?*"_s.contains(character), u"Invalid filename"_s);
    }
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, alone or before any
// extension; names that merely begin like one (console.log, com10) are ordinary.
void checkNotDeviceName(const QString &component)
{
    const QString stem = component.section(u'.', 0, 0).toUpper();
    const bool plain = stem == u"CON"_s || stem == u"PRN"_s || stem == u"AUX"_s || stem == u"NUL"_s;
    const bool numbered = stem.size() == 4
        && (stem.startsWith(u"COM"_s) || stem.startsWith(u"LPT"_s)) && stem.at(3) >= u'1'
        && stem.at(3) <= u'9';
    require(!plain && !numbered, u"Reserved device filename"_s);
}

void checkNotGitMetadata(const QString &component)
{
    require(component.compare(u".git"_s, Qt::CaseInsensitive) != 0, u"Git metadata is protected"_s);
}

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
        checkSafeComponent(component);
        checkFilenameCharacters(component);
        checkNotDeviceName(component);
        checkNotGitMetadata(component);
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
