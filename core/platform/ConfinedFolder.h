#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tarq {

// What one entry of a path is, looked at without following it.
enum class EntryKind {
    Missing, // nothing there (or nothing that can be looked at)
    Plain, // a regular file or a folder on the same mount as the folder holding it
    Link, // a symbolic link, whatever it points to
    Redirect, // the root of a mount (bind mounts included), a FIFO, a socket or a device
};

// The kind of the entry at an absolute path. Never opens the entry, so a FIFO cannot block.
EntryKind entryKind(const QString &path);

// One folder of a project tree, held open by its descriptor.
//
// The folder is reached from the root one component at a time, each step taken from the
// descriptor of the folder above, never following a link and never entering another mount.
// Every access below goes through the descriptor too: a folder on the way that is swapped
// for a link after its path was checked cannot send a read, a write or a removal anywhere
// else, and a link or FIFO put in place of a file is refused instead of followed or opened.
//
// Names are single path components, already checked by the caller. Nothing throws: each
// operation tells in its result how it went.
class ConfinedFolder
{
public:
    enum class Access {
        Done,
        Link, // a link where a file or folder was expected
        Redirect, // a mount point, FIFO, socket or device where a file or folder was expected
        Failed, // missing, not of the expected type, or refused by the system
        TooLarge, // a read larger than its limit
        ShortWrite, // fewer bytes written than given
        NotReplaced, // the written file could not take the place of the old one
    };

    // Opens root/folders..., creating the missing folders of the chain when create is set.
    ConfinedFolder(const QString &root, const QStringList &folders, bool create);
    ~ConfinedFolder();
    Q_DISABLE_COPY_MOVE(ConfinedFolder)

    // How the opening went; only a Done folder can be used.
    Access opened() const { return openedAs; }

    // What the entry name of this folder is; Missing when the folder did not open.
    EntryKind kindOf(const QString &name) const;

    // All bytes of the regular file name, refused when it holds more than limit bytes.
    Access read(const QString &name, qint64 limit, QByteArray &bytes) const;

    // Puts bytes in place of the file name in one step: they go to a new file in this
    // folder, which is flushed to disk and then renamed over name. The old file (or
    // nothing) stays when any step fails. A link at name is replaced, never followed.
    Access replace(const QString &name, const QByteArray &bytes) const;

    // Removes the entry name (a link itself, never what it points to).
    bool remove(const QString &name) const;

private:
    int descriptor = -1;
    Access openedAs = Access::Failed;
};

} // namespace tarq
