/*
 * Reads single values of a job by their JSON type, giving a fallback or nothing instead of an
 * error, and formats times as text.
 */
#include "media/JobValues.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tarq {

QString jobText(const QJsonObject &job, const QString &key)
{
    return job.value(key).toString();
}

std::optional<int> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast, since converting a double that int cannot hold is
    // undefined. 2.0 gives 2; 2.5 and 2147483648 give nothing.
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

double jobNumber(const QJsonObject &job, const QString &key, double fallback)
{
    const QJsonValue value = job.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'g', 6);
}

} // namespace tarq
