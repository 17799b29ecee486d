/*
 * Builds outgoing JSON-RPC messages, interprets incoming ones and converts between objects and
 * bytes, without keeping state. Request and answer are tied together by number alone: request()
 * writes it, answerNumber() reads it back, and errorAnswer() copies it so that a local failure
 * takes the same path as a server's answer.
 */
#include "mcp/McpMessages.h"

#include "mcp/McpTexts.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tarq::mcp {

QJsonObject request(qint64 number, const QString &method, const QJsonObject &params)
{
    return {
        {u"jsonrpc"_s, u"2.0"_s},
        {u"id"_s, number},
        {u"method"_s, method},
        {u"params"_s, params},
    };
}

QJsonObject notification(const QString &method, const QJsonObject &params)
{
    QJsonObject message {{u"jsonrpc"_s, u"2.0"_s}, {u"method"_s, method}};
    if (!params.isEmpty())
        message.insert(u"params", params);
    return message;
}

QJsonObject errorAnswer(const QJsonObject &sent, const QString &error)
{
    QJsonObject answer {{u"error"_s, QJsonObject {{u"message"_s, error}}}};
    if (sent.contains(u"id"))
        answer.insert(u"id", sent.value(u"id"));
    return answer;
}

qint64 answerNumber(const QJsonObject &message)
{
    const QJsonValue id = message.value(u"id");
    if (!id.isDouble())
        return 0;
    // An "id" of 7.9 counts as 7, while 0.5 becomes 0 and so matches no request.
    const double number = std::trunc(id.toDouble());
    // Converting a double outside the range of the integer is undefined.
    if (!std::isfinite(number) || number < -9.0e18 || number > 9.0e18)
        return 0;
    return qint64(number);
}

// Zero is ruled out before the comparison, because a sent notification also has number 0 and would
// otherwise match an answer with an unusable "id".
bool answers(const QJsonObject &message, const QJsonObject &sent)
{
    // A request of the server's own numbers itself and could collide with ours.
    return !message.contains(u"method") && message.contains(u"id") && answerNumber(message) != 0
        && answerNumber(message) == answerNumber(sent);
}

QString answerError(const QJsonObject &message)
{
    const QJsonValue error = message.value(u"error");
    // An explicit null counts as success; an "error" that is a bare string has no "message" and
    // gets the fixed text.
    if (error.isUndefined() || error.isNull())
        return {};
    const QString text = error.toObject().value(u"message").toString();
    // An error must never read as success, which an empty text means.
    return text.isEmpty() ? errorWithoutMessage : text;
}

QByteArray encode(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QJsonObject decode(QByteArrayView bytes)
{
    return QJsonDocument::fromJson(bytes.toByteArray()).object();
}

QByteArray forEachLine(
    const QByteArray &data, const std::function<bool(QByteArrayView line)> &handle)
{
    qsizetype start = 0;
    for (qsizetype end = data.indexOf('\n'); end >= 0; end = data.indexOf('\n', start)) {
        const QByteArrayView line = QByteArrayView(data).sliced(start, end - start);
        // Moved on before handle runs, so a line that stops the loop still counts as consumed:
        // "a\nb\nc" returns "c" when both lines are taken, and "b\nc" when handle stops at "a".
        start = end + 1;
        if (!handle(line))
            break;
    }
    return data.sliced(start);
}

} // namespace tarq::mcp
