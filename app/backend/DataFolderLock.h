#pragma once

#include <QLockFile>
#include <QString>

#include <stdexcept>

namespace tarq {

// Another backend holds the data folder. holder is its process id, 0 when the lock file does
// not say.
class DataFolderInUse : public std::runtime_error
{
public:
    DataFolderInUse(const QString &folder, qint64 holder);

    const QString folder;
    const qint64 holder;
};

// The lock file could not be made in the data folder (no right to write there, a full disk).
class DataFolderUnusable : public std::runtime_error
{
public:
    explicit DataFolderUnusable(const QString &folder);

    const QString folder;
};

// Holds a data folder for one backend for as long as it lives, through the lock file
// "tarq.lock" in it. Two programs on one database would each take the other's running task
// for one that an earlier run left unfinished. The file names the holder's process; one left
// behind by a process that is gone no longer holds the folder, however old it is, nor does one
// that names nobody (a crash of the machine) once nobody has it locked. Taken
// without waiting: throws DataFolderInUse when another backend, of this process or another,
// holds the folder, and DataFolderUnusable when the file cannot be made.
class DataFolderLock
{
public:
    explicit DataFolderLock(const QString &folder);
    Q_DISABLE_COPY_MOVE(DataFolderLock)

private:
    bool takeOverNameless();

    const QString path;
    QLockFile file;
};

} // namespace tarq
