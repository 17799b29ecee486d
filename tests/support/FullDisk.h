#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

#include <sys/resource.h>

namespace tarq::test {

// While it lives, no file of this process can grow past the given size: a write beyond it
// fails (EFBIG) as a write to a full disk fails, instead of ending the process. Files already
// larger keep their size and can be rewritten within it.
class FullDisk
{
public:
    explicit FullDisk(qint64 bytes);
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    // Whether the limit is in force.
    bool holds() const { return active; }
    // Lifts the limit before the object goes.
    void clear();

private:
    rlimit previous {};
    void (*previousHandler)(int) = nullptr;
    bool active = false;
};

// The size of a file in bytes; 0 when there is none.
qint64 fileSize(const QString &path);

// Whether work threw the store's failure of a full disk. SQLite reports a file that cannot
// grow as a full disk or as a failed write, depending on where it noticed.
bool refusedForDisk(const std::function<void()> &work);

} // namespace tarq::test
