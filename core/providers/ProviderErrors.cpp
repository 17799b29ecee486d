/*
 * Turns failures into results with a Russian text for the user. failedReply() picks a cause from
 * the network code and HTTP status, which also decides whether a retry makes sense, and appends
 * the server's own message after masking keys in it. The other two results have fixed causes and
 * quote nothing from the server.
 */
#include "providers/ProviderErrors.h"

#include "base/Core.h"
#include "providers/StreamReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype maxDetailLength = 800;

struct Cause
{
    QString text;
    bool retryable = false;
};

// Failures that cut a transfer short. OperationCanceledError belongs here because the provider's
// watchdog ends a silent reply by aborting it.
bool isTransferFailure(int networkError)
{
    switch (networkError) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return true;
    default:
        return false;
    }
}

// The first match wins. Transfer failures come first because a reply may break off after its
// status arrived: status 200 with a timeout is reported as an interrupted transfer. The last line
// takes what is left, such as 400.
Cause causeOf(int status, int networkError)
{
    if (isTransferFailure(networkError))
        return {u"Передача ответа прервалась или превысила время ожидания."_s, true};
    if (status == 404)
        return {u"Модель или адрес API не найдены."_s, false};
    if (status == 401)
        return {u"API-ключ не принят. Проверьте ключ и регион endpoint."_s, false};
    if (status == 403)
        return {u"Нет доступа к модели. Проверьте разрешения ключа."_s, false};
    if (status == 0)
        return {u"Нет ответа сервера: проверьте соединение и адрес API."_s, true};
    if (status == 429)
        return {u"Достигнут лимит запросов провайдера."_s, true};
    if (status >= 500)
        return {u"Ошибка на стороне провайдера."_s, true};
    return {u"Провайдер отклонил параметры запроса."_s, false};
}

QString composed(const QString &text, int status, int networkError)
{
    return u"%1 (HTTP %2, сеть %3)"_s.arg(text).arg(status).arg(networkError);
}

// A body that is not JSON, or has no such field, gives an empty string, and failedReply() then
// adds no detail line.
QString serverMessage(const QByteArray &body)
{
    return QJsonDocument::fromJson(body)
        .object()
        .value(u"error")
        .toObject()
        .value(u"message")
        .toString();
}

} // namespace

QString maskSecrets(QString text, const QStringList &keys)
{
    static const QString hidden = u"[ключ скрыт]"_s;
    // Known keys are replaced literally, whatever their shape; the pattern below catches others
    // the server may quote.
    for (const QString &key : keys) {
        if (!key.isEmpty())
            text.replace(key, hidden);
    }
    // The lookbehind demands that "sk-" starts a word, so "task-12" stays as it is.
    static const QRegularExpression secretShape(u"(?<![A-Za-z0-9_-])sk-[A-Za-z0-9_-]+"_s);
    text.replace(secretShape, hidden);
    return text;
}

LLMResult failedReply(int status, int networkError, const QByteArray &body, const QStringList &keys)
{
    const Cause cause = causeOf(status, networkError);
    LLMResult result;
    result.error = composed(cause.text, status, networkError);
    result.retryable = cause.retryable;
    // Masking must come before the cut to 800: a key split by the cut would no longer match and
    // its beginning would show.
    const QString detail = maskSecrets(serverMessage(body), keys).simplified();
    if (!detail.isEmpty())
        result.error += u'\n' + leftWhole(detail, maxDetailLength);
    return result;
}

LLMResult refusedEndpoint()
{
    LLMResult result;
    result.error = u"Проверьте модель и адрес API. Нужен HTTPS, либо HTTP для localhost."_s;
    return result;
}

LLMResult oversizedReply()
{
    LLMResult result;
    result.error = u"Ответ провайдера превысил допустимый размер (%1 МиБ)."_s.arg(
        maxReplyBytes / (1024 * 1024));
    return result;
}

} // namespace tarq
