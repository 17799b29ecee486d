#include "platform/ConfinedFolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

using Access = ConfinedFolder::Access;
// statx(2) shares its name with its result; the alias names the result.
using FileStatus = struct statx;

// What statx says of an entry, without following a final link or triggering an automount.
// An empty name with AT_EMPTY_PATH looks at the descriptor itself.
bool look(int folder, const QByteArray &name, int flags, FileStatus &entry)
{
    return ::statx(folder, name.constData(), flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
               STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE, &entry)
        == 0;
}

bool lookAt(int descriptor, FileStatus &entry)
{
    return look(descriptor, QByteArray(""), AT_EMPTY_PATH, entry);
}

bool sameDevice(const FileStatus &one, const FileStatus &other)
{
    return one.stx_dev_major == other.stx_dev_major && one.stx_dev_minor == other.stx_dev_minor;
}

bool sameEntry(const FileStatus &one, const FileStatus &other)
{
    return sameDevice(one, other) && one.stx_ino == other.stx_ino;
}

bool isType(const FileStatus &entry, mode_t type)
{
    return (entry.stx_mode & S_IFMT) == type;
}

// An entry judged from what statx said of it and of the folder that holds it. Since Linux 5.8
// the root of every mount is marked, bind mounts within one filesystem included; a change of
// device catches mount points on kernels that do not mark them.
EntryKind classify(const FileStatus &entry, const FileStatus &parent)
{
    if (isType(entry, S_IFLNK))
        return EntryKind::Link;
    if (!isType(entry, S_IFREG) && !isType(entry, S_IFDIR))
        return EntryKind::Redirect;
    const bool mountRoot = (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (mountRoot || !sameDevice(entry, parent))
        return EntryKind::Redirect;
    return EntryKind::Plain;
}

Access refusal(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Link:
        return Access::Link;
    case EntryKind::Redirect:
        return Access::Redirect;
    case EntryKind::Missing:
    case EntryKind::Plain:
        break;
    }
    return Access::Failed;
}

// The kind of the entry name in folder; Missing when it cannot be looked at.
EntryKind kindIn(int folder, const QByteArray &name, FileStatus &entry)
{
    FileStatus holder {};
    if (!look(folder, name, 0, entry) || !lookAt(folder, holder))
        return EntryKind::Missing;
    return classify(entry, holder);
}

void closeQuietly(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool writeAll(int descriptor, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Reads up to limit + 1 bytes, so that a file that grew after its size was taken still
// shows as too large.
Access readAll(int descriptor, qint64 limit, QByteArray &bytes)
{
    QByteArray buffer;
    buffer.resize(limit + 1);
    qint64 done = 0;
    while (done <= limit) {
        const ssize_t got = ::read(descriptor, buffer.data() + done, limit + 1 - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Access::Failed;
        if (got == 0)
            break;
        done += got;
    }
    if (done > limit)
        return Access::TooLarge;
    buffer.truncate(done);
    bytes = buffer;
    return Access::Done;
}

// A new, empty file beside the target with a name no one else uses.
int createTemporary(int folder, QByteArray &name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = ".tarq-save-"_ba + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int descriptor = ::openat(
            folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

} // namespace

EntryKind entryKind(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    FileStatus entry {};
    if (!look(AT_FDCWD, native, 0, entry))
        return EntryKind::Missing;
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray parentPath = slash <= 0 ? "/"_ba : native.left(slash);
    FileStatus parent {};
    // Every folder above was checked on the way down, so the parent may be followed.
    if (::statx(AT_FDCWD, parentPath.constData(), AT_NO_AUTOMOUNT, STATX_TYPE, &parent) != 0)
        return EntryKind::Redirect;
    return classify(entry, parent);
}

ConfinedFolder::ConfinedFolder(const QString &root, const QStringList &folders, bool create)
{
    int current = ::open(
        QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (current < 0)
        return;
    for (const QString &folder : folders) {
        const QByteArray name = QFile::encodeName(folder);
        if (create && ::mkdirat(current, name.constData(), 0777) != 0 && errno != EEXIST) {
            closeQuietly(current);
            return;
        }
        // O_PATH opens nothing (a FIFO cannot block it) and, with O_NOFOLLOW, gives the link
        // itself when the entry is one, so what was opened is judged after opening it.
        const int next = ::openat(current, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        FileStatus above {};
        FileStatus entry {};
        const bool seen = next >= 0 && lookAt(current, above) && lookAt(next, entry);
        closeQuietly(current);
        current = next;
        if (!seen) {
            closeQuietly(current);
            return;
        }
        const EntryKind kind = classify(entry, above);
        if (kind != EntryKind::Plain || !isType(entry, S_IFDIR)) {
            openedAs = refusal(kind);
            closeQuietly(current);
            return;
        }
    }
    descriptor = current;
    openedAs = Access::Done;
}

ConfinedFolder::~ConfinedFolder()
{
    closeQuietly(descriptor);
}

EntryKind ConfinedFolder::kindOf(const QString &name) const
{
    FileStatus entry {};
    return openedAs == Access::Done ? kindIn(descriptor, QFile::encodeName(name), entry)
                                    : EntryKind::Missing;
}

Access ConfinedFolder::read(const QString &name, qint64 limit, QByteArray &bytes) const
{
    if (openedAs != Access::Done)
        return openedAs;
    const QByteArray native = QFile::encodeName(name);
    FileStatus before {};
    const EntryKind kind = kindIn(descriptor, native, before);
    if (kind != EntryKind::Plain || !isType(before, S_IFREG))
        return refusal(kind);

    // Non-blocking, so that a FIFO put in place of the file after the look cannot hang.
    const int file = ::openat(
        descriptor, native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return errno == ELOOP ? Access::Link : Access::Failed;
    FileStatus opened {};
    Access result = Access::Failed;
    if (!lookAt(file, opened) || !sameEntry(opened, before) || !isType(opened, S_IFREG))
        result = refusal(kindIn(descriptor, native, opened));
    else if (qint64(opened.stx_size) > limit)
        result = Access::TooLarge;
    else
        result = readAll(file, limit, bytes);
    closeQuietly(file);
    return result;
}

Access ConfinedFolder::replace(const QString &name, const QByteArray &bytes) const
{
    if (openedAs != Access::Done)
        return openedAs;
    const QByteArray native = QFile::encodeName(name);
    FileStatus old {};
    const bool exists = look(descriptor, native, 0, old);
    if (exists && isType(old, S_IFDIR))
        return Access::Failed;

    QByteArray temporary;
    const int file = createTemporary(descriptor, temporary);
    if (file < 0)
        return Access::Failed;
    const auto discard = [&](Access failure) {
        closeQuietly(file);
        ::unlinkat(descriptor, temporary.constData(), 0);
        return failure;
    };
    if (!writeAll(file, bytes))
        return discard(Access::ShortWrite);
    // The replacement keeps the permissions of the file it replaces.
    if (exists && isType(old, S_IFREG) && ::fchmod(file, old.stx_mode & 07777) != 0)
        return discard(Access::NotReplaced);
    // On disk before the rename, so that a crash leaves either the old bytes or the new ones.
    if (::fdatasync(file) != 0)
        return discard(Access::NotReplaced);
    if (::close(file) != 0) {
        ::unlinkat(descriptor, temporary.constData(), 0);
        return Access::NotReplaced;
    }
    if (::renameat(descriptor, temporary.constData(), descriptor, native.constData()) != 0) {
        ::unlinkat(descriptor, temporary.constData(), 0);
        return Access::NotReplaced;
    }
    return Access::Done;
}

bool ConfinedFolder::remove(const QString &name) const
{
    return openedAs == Access::Done
        && ::unlinkat(descriptor, QFile::encodeName(name).constData(), 0) == 0;
}

} // namespace tarq
