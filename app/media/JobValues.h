#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// How the media worker reads the keys of a job. A key that is missing or holds a value of
// another JSON type reads as the caller's default, so a job never fails for its shape alone.
namespace tarq {

// The text under key, or the empty text.
QString jobText(const QJsonObject &job, const QString &key);

// The value as a whole number: a JSON number that is an exact integer within the signed
// 32-bit range; nothing for anything else (a fraction, a text, a number out of range).
std::optional<int> wholeNumber(const QJsonValue &value);

// The number under key, or the fallback when the key holds no number.
double jobNumber(const QJsonObject &job, const QString &key, double fallback);

// A time in seconds as ffmpeg and the preview names are given it: general notation with at
// most 6 significant digits and no trailing zeros (0, 1.5, 1.28571).
QString secondsText(double seconds);

} // namespace tarq
