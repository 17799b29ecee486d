#include "DataFolderLock.h"

using namespace Qt::StringLiterals;

namespace tarq {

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
    : file(folder + u"/tarq.lock"_s)
{
    // A backend lives as long as its window: the lock must never count as stale by its age.
    file.setStaleLockTime(0);
    if (file.tryLock(0))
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

} // namespace tarq
