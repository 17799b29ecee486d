#pragma once

#include <QtGlobal>

namespace tarq {

// The token account of one task. The owner sets and resets the fields directly.
// Invariants kept by the operations: reserved never goes below 0 and used never decreases.
struct BudgetManager
{
    qint64 limit = 0; // the most tokens the task may use
    qint64 used = 0; // tokens of finished calls, as settled
    qint64 reserved = 0; // tokens set aside for calls in flight

    // Sets n tokens aside when used + reserved + n stays within the limit; a negative n is
    // refused. Never overflows, whatever the counts.
    bool reserve(qint64 n);

    // Releases a reservation and books the tokens really used (a negative actual books 0).
    void settle(qint64 reservation, qint64 actual);
};

} // namespace tarq
