/*
 * Judges a finished attempt. replyResult() first sorts out oversized and failed replies, then
 * answerOf() reads the rest. Streamed events and plain Responses documents are both rebuilt as a
 * Chat Completions answer, so readChoice() and the token counts deal with a single shape.
 */
#include "providers/ReplyResult.h"

#include "providers/ProviderErrors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

QJsonObject chatAnswer(const QString &text, const QString &finishReason, const QJsonObject &usage)
{
    const QJsonObject choice {
        {u"message"_s, QJsonObject {{u"content"_s, text}}},
        {u"finish_reason"_s, finishReason},
    };
    return {{u"choices"_s, QJsonArray {choice}}, {u"usage"_s, usage}};
}

// Joins the text parts of all output items in order; parts of another type are skipped.
QString responsesText(const QJsonObject &document)
{
    QString text;
    for (const QJsonValue &item : document.value(u"output").toArray()) {
        for (const QJsonValue &part : item.toObject().value(u"content").toArray()) {
            if (part.toObject().value(u"type") == u"output_text"_s)
                text += part.toObject().value(u"text").toString();
        }
    }
    return text;
}

// A plain Responses document in the shape of a Chat Completions answer.
QJsonObject fromResponses(const QJsonObject &document, LLMResult &result)
{
    bool cut = false;
    // An unfinished document sets an error but still goes on to readChoice(). If the token limit
    // was the reason, "length" makes readChoice() mark it truncated and replace this text; for
    // another reason "stop" is passed and this error stays.
    if (document.value(u"status") != u"completed"_s) {
        result.error = u"Провайдер не завершил ответ."_s;
        cut = document.value(u"incomplete_details").toObject().value(u"reason")
            == u"max_output_tokens"_s;
    }
    const QJsonObject usage = document.value(u"usage").toObject();
    // The token counts are renamed to the Chat Completions names that answerOf() reads.
    return chatAnswer(responsesText(document), cut ? u"length"_s : u"stop"_s,
        {{u"prompt_tokens"_s, usage.value(u"input_tokens")},
            {u"completion_tokens"_s, usage.value(u"output_tokens")}});
}

// Each text of a failure worth another try ends in its promise of the retry, a sentence of
// its own beginning "Повторяю" (LLMResult::finalError drops it when no retry comes).
void readChoice(const QJsonObject &answer, LLMResult &result)
{
    const QJsonArray choices = answer.value(u"choices").toArray();
    if (choices.isEmpty()) {
        result.error = u"Модель вернула пустой ответ."_s;
        result.retryable = true;
        return;
    }
    const QJsonObject choice = choices.first().toObject();
    result.text = choice.value(u"message").toObject().value(u"content").toString();
    result.truncated = choice.value(u"finish_reason") == u"length"_s;
    if (result.truncated) {
        // A cut answer is dropped whole, since half a JSON object cannot be parsed.
        result.text.clear();
        result.error = u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s;
    }
}

LLMResult answerOf(const StreamState &state, bool responsesApi)
{
    LLMResult result;
    QJsonObject answer = QJsonDocument::fromJson(state.raw).object();
    // Events decide before the API flag does: once any were seen, the collected state replaces the
    // parsed raw body.
    if (state.sawEvents) {
        answer = chatAnswer(state.text, state.finishReason, state.usage);
        // A stream that ended without a finish reason is incomplete even if text arrived.
        if (state.finishReason.isEmpty() || state.failed) {
            result.error = u"Поток ответа оборвался. Повторяю текущий запрос."_s;
            result.retryable = true;
        }
    } else if (responsesApi) {
        answer = fromResponses(answer, result);
    }
    readChoice(answer, result);
    // Only when no earlier step found a cause, so a more exact error is not overwritten.
    if (result.text.isEmpty() && result.error.isEmpty()) {
        result.error = u"Модель вернула пустой ответ. Повторяю запрос."_s;
        result.retryable = true;
    }
    // toInt() gives 0 for anything that is not a whole number.
    const QJsonObject usage = answer.value(u"usage").toObject();
    result.inputTokens = usage.value(u"prompt_tokens").toInt();
    result.outputTokens = usage.value(u"completion_tokens").toInt();
    return result;
}

} // namespace

LLMResult replyResult(const StreamState &state, const ReplyEnd &end)
{
    // Must come first: the provider aborts an oversized reply, and failedReply() would take that
    // abort for a retryable transfer failure.
    if (state.oversized)
        return oversizedReply();
    const bool networkFailed = end.networkError != QNetworkReply::NoError;
    // A network error after a completed stream is ignored, because the provider itself aborts the
    // connection once the stream is done. The status must be 2xx in either case.
    if ((!state.completed && networkFailed) || end.status < 200 || end.status > 299)
        return failedReply(end.status, end.networkError, state.raw, end.keys);
    return answerOf(state, end.responsesApi);
}

} // namespace tarq
