#include "DataFolderLock.h"

#include <QDateTime>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// How long a lock file that names no holder must have stood before it is looked at: its maker
// locks it as it makes it and writes its name into it right after.
constexpr qint64 namelessForMs = 5000;

} // namespace

DataFolderInUse::DataFolderInUse(const QString &folder, qint64 holder)
    : std::runtime_error((u"Data folder in use: "_s + folder).toStdString())
    , folder(folder)
    , holder(holder)
{ }

DataFolderUnusable::DataFolderUnusable(const QString &folder)
    : std::runtime_error((u"Cannot lock the data folder: "_s + folder).toStdString())
    , folder(folder)
{ }

DataFolderLock::DataFolderLock(const QString &folder)
    : path(folder + u"/tarq.lock"_s)
    , file(path)
{
    // A backend lives as long as its window: the lock must never count as stale by its age.
    file.setStaleLockTime(0);
    if (file.tryLock(0) || takeOverNameless())
        return;
    if (file.error() != QLockFile::LockFailedError)
        throw DataFolderUnusable(folder);
    qint64 holder = 0;
    QString host;
    QString application;
    if (!file.getLockInfo(&holder, &host, &application))
        holder = 0;
    throw DataFolderInUse(folder, holder);
}

// A crash of the whole machine can leave the lock file without the words that name its
// holder, and QLockFile counts such a file as held for ever. It is taken over once it has stood
// a while and nobody has it locked: removing a lock file is refused while its holder lives.
// One start at a time looks, so that none removes a file that another has just made.
bool DataFolderLock::takeOverNameless()
{
    if (file.error() != QLockFile::LockFailedError)
        return false;
    QLockFile looking(path + u".rmlock"_s);
    if (!looking.tryLock(0))
        return false;
    qint64 holder = 0;
    QString host;
    QString application;
    if (file.getLockInfo(&holder, &host, &application))
        return false;
    const QDateTime changed = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    if (!changed.isValid() || qAbs(changed.msecsTo(QDateTime::currentDateTime())) < namelessForMs)
        return false;
    return file.removeStaleLockFile() && file.tryLock(0);
}

} // namespace tarq
