/*
 * Keeps a two-step token account: reserve() holds an amount up front, and settle() later swaps
 * that hold for the real cost, which may push used past the limit.
 */
#include "base/BudgetManager.h"

#include <QtNumeric>

#include <algorithm>
#include <limits>

namespace tarq {

namespace {

constexpr qint64 maxCount = std::numeric_limits<qint64>::max();

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Addition overflows only when both operands share a sign, so the sign of b tells which end to
    // clamp to.
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? maxCount : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

bool BudgetManager::reserve(qint64 n)
{
    if (n < 0)
        return false;
    // A sum that does not fit in 64 bits is certainly beyond any limit.
    qint64 total = 0;
    // With limit 100, used 60 and reserved 30, n = 10 is accepted and 11 refused.
    if (qAddOverflow(used, reserved, &total) || qAddOverflow(total, n, &total) || total > limit)
        return false;
    reserved = saturatingAdd(reserved, n);
    return true;
}

void BudgetManager::settle(qint64 reservation, qint64 actual)
{
    used = saturatingAdd(used, std::max<qint64>(actual, 0));
    // The smallest qint64 has no positive counterpart, so it cannot be negated.
    const qint64 left = reservation == std::numeric_limits<qint64>::min()
        ? maxCount
        : saturatingAdd(reserved, -reservation);
    reserved = std::max<qint64>(left, 0);
}

} // namespace tarq
