#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// The small free helpers every part of the system stands on. All are synchronous and
// have no state; the only way any of them fails is by throwing std::runtime_error.
namespace tarq {

// A new random (version 4) UUID: 36 lower-case hexadecimal characters without braces.
QString id();

// The current UTC time as ISO 8601 with milliseconds, e.g. "2026-12-21T13:51:26.123Z".
QString now();

// Compact JSON text of an object, keys sorted.
QString json(const QJsonObject &object);

// How deeply objects and arrays nest in JSON text: 0 for a bare value, 1 for {} or [].
int jsonNesting(QByteArrayView text);

// The deepest nesting that Qt's JSON parser reads back; anything deeper it refuses.
constexpr int readableJsonNesting = 1024;

// Lower-case hexadecimal SHA-256 of the bytes (64 characters). Text is hashed as UTF-8.
QString digest(const QByteArray &bytes);

// The first n UTF-16 units of the text, one fewer when the cut would split a surrogate pair,
// so a cut text is always valid text.
QString leftWhole(const QString &text, qsizetype n);
// The last n UTF-16 units, one fewer when the cut would split a surrogate pair.
QString rightWhole(const QString &text, qsizetype n);

// The one way a check fails: throws std::runtime_error carrying the message as UTF-8.
void require(bool condition, const QString &message);

// The message of a caught exception as the user-facing text it was thrown with.
QString errorText(const std::exception &error);

// Runs an emission whose listeners are not the emitter's own. An exception that a listener
// lets out goes no further than here: it is logged as a warning naming what was emitted, and
// the emitter carries on as if the listener had returned (those connected after it miss the
// emission). Unwinding on through the emitter would undo its step halfway, and further
// through Qt's own dispatch is undefined.
void contain(const char *emitted, const std::function<void()> &emission) noexcept;

// The object that the bytes hold as JSON text. Throws failure followed by the parser's
// description of the fault, or by "not an object".
QJsonObject readObject(const QByteArray &json, const QString &failure);

// The JSON object between the first "{" and the last "}" of a model's answer. Throws
// "Expected a JSON object", "Invalid JSON: nested deeper than 64 levels" or "Invalid JSON:
// <parser's description>". Real answers nest a few levels; the bound leaves the records that
// carry an answer (a run, its context, a review) room to nest it within what can be read back.
QJsonObject parseObject(QString text);

// The verdict of a round of judges: "WAIT" (not everyone has answered), then "REJECT",
// "REVISE" or "APPROVE", in that precedence. Each entry carries its decision under "verdict".
QString vote(const QJsonArray &verdicts, int expected);

} // namespace tarq
