#pragma once

#include <QJsonValue>

#include <optional>

namespace tarq {

// The value as a 32-bit int when it is a JSON number with a whole value inside int's range;
// nothing otherwise (strings of digits, fractions, booleans and out-of-range numbers included).
// Model answers are untrusted, so the range is checked before any conversion.
std::optional<int> wholeInt(const QJsonValue &value);

} // namespace tarq
