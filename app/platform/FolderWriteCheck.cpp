#include "FolderWriteCheck.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarq {

namespace {

// Less room than this is a full disk for a database: a write that failed may have left a
// little, and the failed program's own files are gone again by the time anyone looks.
constexpr qint64 lowSpaceBytes = 1024 * 1024;

FolderProblem problemOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return FolderProblem::DiskFull;
    case EROFS:
        return FolderProblem::ReadOnlyDisk;
    case EACCES:
    case EPERM:
        return FolderProblem::NoPermission;
    case ENOENT:
    case ENOTDIR:
        return FolderProblem::NotAFolder;
    default:
        return FolderProblem::Other;
    }
}

} // namespace

FolderProblem folderWriteProblem(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat status {};
    if (::stat(path.constData(), &status) != 0)
        return problemOf(errno);
    if (!S_ISDIR(status.st_mode))
        return FolderProblem::NotAFolder;
    const QByteArray probe = path + "/.tarq-write-check-"
        + QByteArray::number(QCoreApplication::applicationPid());
    const int file = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0)
        return problemOf(errno);
    // A page: a file system that is full to its last block still takes an empty file.
    const QByteArray page(4096, '\0');
    int error = 0;
    // A short write sets no error; the next one says why it stopped.
    for (qsizetype written = 0; written < page.size() && error == 0;) {
        const ssize_t count
            = ::write(file, page.constData() + written, size_t(page.size() - written));
        if (count > 0)
            written += count;
        else
            error = count < 0 ? errno : ENOSPC;
    }
    if (error == 0 && ::fsync(file) != 0)
        error = errno;
    ::close(file);
    ::unlink(probe.constData());
    if (error != 0)
        return problemOf(error);
    struct statvfs volume {};
    if (::statvfs(path.constData(), &volume) == 0
        && qint64(volume.f_bavail) * qint64(volume.f_frsize) < lowSpaceBytes)
        return FolderProblem::DiskFull;
    return FolderProblem::None;
}

} // namespace tarq
