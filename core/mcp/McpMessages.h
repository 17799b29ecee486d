#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// The JSON-RPC 2.0 messages the MCP client sends and reads, and their framing as text.
namespace tarq::mcp {

inline constexpr auto protocolVersion = "2025-03-26";

// At most this many bytes of one unfinished line of a child, or of one HTTP reply, are held.
inline constexpr qsizetype maxMessageBytes = 4194304;

QJsonObject request(qint64 number, const QString &method, const QJsonObject &params);

// Without params the member is left out.
QJsonObject notification(const QString &method, const QJsonObject &params = {});

// An answer made on the spot for a request that the channel could not carry. For a message
// without an "id" (a notification) the answer has none either, and nobody takes it.
QJsonObject errorAnswer(const QJsonObject &sent, const QString &error);

// The request number an incoming message answers: its "id" cut toward zero, or 0 (which no
// request has) when the "id" is missing, not a number, or out of range.
qint64 answerNumber(const QJsonObject &message);

// Whether the message answers that request (and is no request of the server's own).
bool answers(const QJsonObject &message, const QJsonObject &sent);

// The error text of an answer: its "error"."message", "Ошибка MCP" when that is missing or
// empty, and an empty text when the answer carries no error.
QString answerError(const QJsonObject &message);

// Compact JSON text, without a line feed.
QByteArray encode(const QJsonObject &message);

// The JSON object in the bytes; an empty object when they hold none.
QJsonObject decode(QByteArrayView bytes);

// Hands each line of data that a line feed ends to handle, in order and without its line
// feed, until handle returns false. Returns what follows the last line handed over. Lines
// are not copied one by one off the front, so that a flood of short lines costs linear time.
QByteArray forEachLine(
    const QByteArray &data, const std::function<bool(QByteArrayView line)> &handle);

} // namespace tarq::mcp
