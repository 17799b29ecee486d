#include "FullDisk.h"

#include "store/StoreFailure.h"

#include <QFileInfo>

#include <csignal>

namespace tarq::test {

FullDisk::FullDisk(qint64 bytes)
{
    // Past the limit the kernel sends SIGXFSZ, which would end the test; ignored, the write
    // fails with EFBIG instead.
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limit = previous;
    limit.rlim_cur = rlim_t(bytes);
    active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FullDisk::~FullDisk()
{
    clear();
}

void FullDisk::clear()
{
    if (!active)
        return;
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    active = false;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

bool refusedForDisk(const std::function<void()> &work)
{
    try {
        work();
    } catch (const StoreFailure &failure) {
        return failure.cause == StoreFailure::Cause::DiskFull
            || failure.cause == StoreFailure::Cause::DiskError;
    }
    return false;
}

} // namespace tarq::test
