/*
 * Narrows a JSON number to int by refusing what does not fit, never by rounding or clamping.
 */
#include "model/WholeNumber.h"

#include <cmath>
#include <limits>

namespace tarq {

std::optional<int> wholeInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // Casting a double outside int's range is undefined behaviour, so this precedes the cast.
    if (number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

} // namespace tarq
