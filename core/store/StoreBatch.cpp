#include "store/Store.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

void Store::batchWrites(std::function<void()> opened)
{
    if (!opened)
        commitBatch();
    batchOpened = std::move(opened);
}

void Store::openBatch()
{
    if (!begin())
        refused(Statement::Begin);
    batchOpen = true;
    batchOpened();
}

void Store::commitBatch()
{
    if (!batchOpen)
        return;
    if (inAtomic) {
        // Half of atomic's work cannot be committed; the owner is asked again for the rest.
        batchOpened();
        return;
    }
    if (!commit())
        refusedInBatch(Statement::Commit);
    batchOpen = false;
}

void Store::undoPart() noexcept
{
    // A failed statement may have made SQLite roll back the whole transaction (a full disk,
    // an I/O error), and with it the savepoint: the batch is gone then.
    if (!batchOpen)
        return;
    bool undone = false;
    try {
        undone = execute(Statement::RollbackTo) && execute(Statement::Release);
    } catch (...) {
        undone = false;
    }
    if (!undone)
        abandonBatch();
}

void Store::refusedInBatch(Statement kind)
{
    try {
        // SQLite's reason says what to do about it: a full disk, a read-only file.
        refused(kind);
    } catch (...) {
        abandonBatch();
        throw;
    }
}

void Store::abandonBatch() noexcept
{
    rollback();
    batchOpen = false;
    objectCache.clear();
    listCache.clear();
    ++lost;
}

} // namespace tarq
