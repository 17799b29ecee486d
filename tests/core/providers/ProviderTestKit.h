/*
 * Builds the requests, provider settings and canned server bytes that provider tests share. A test
 * points a provider at the local HTTP server, sends a job request with a recorder's callback, and
 * lets the server reply with one plain JSON answer or with stream pieces that the test
 * concatenates. The helpers keep no state between calls; what a call delivered is read from the
 * recorder.
 */
#pragma once

#include "HttpTestServer.h"
#include "providers/OpenAICompatibleProvider.h"

#include <QJsonArray>
#include <QJsonDocument>

// Helpers shared by the provider tests: a recorder for one call's callback and the pieces
// of the two APIs' answers as the public endpoints send them.
namespace tarq::test {

// The callback captures this record's address, so the record must stay in place and outlive the
// call. A second delivery overwrites result but raises calls to 2, which makes a duplicate
// visible.
struct CallRecord
{
    int calls = 0;
    LLMResult result;

    LLMCallback callback()
    {
        return [this](LLMResult delivered) {
            ++calls;
            result = std::move(delivered);
        };
    }
};

inline LLMRequest jobRequest(
    const QString &role = QStringLiteral("orchestrator"), int maxTokens = 1000)
{
    using namespace Qt::StringLiterals;
    return LLMRequest {
        .id = u"run-1"_s,
        .role = role,
        .system = u"SYS"_s,
        .input = QJsonObject {{u"goal"_s, u"calc"_s}},
        .maxTokens = maxTokens,
    };
}

// Points the provider at the server's "/v1" with a model, as an owner would.
inline void configure(OpenAICompatibleProvider &provider, const HttpTestServer &server)
{
    using namespace Qt::StringLiterals;
    provider.baseUrl = server.url(u"/v1"_s).toString();
    provider.model = u"gpt-test"_s;
}

// Text that does not parse gives an empty object without an error, so a typo in a literal shows up
// later as missing keys.
inline QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A Chat Completions stream chunk carrying a piece of the answer.
inline QByteArray chatDelta(const QString &content)
{
    using namespace Qt::StringLiterals;
    const QJsonObject choice {{u"index"_s, 0}, {u"delta"_s, QJsonObject {{u"content"_s, content}}},
        {u"finish_reason"_s, QJsonValue::Null}};
    return HttpReply::sse(
        {{u"object"_s, u"chat.completion.chunk"_s}, {u"choices"_s, QJsonArray {choice}}});
}

inline QByteArray chatFinish(const QString &reason = QStringLiteral("stop"))
{
    using namespace Qt::StringLiterals;
    const QJsonObject choice {
        {u"index"_s, 0}, {u"delta"_s, QJsonObject {}}, {u"finish_reason"_s, reason}};
    return HttpReply::sse({{u"choices"_s, QJsonArray {choice}}});
}

// The choices array is empty, so a reader must not expect a first choice here. The total is
// derived: 5 and 2 give 7.
inline QByteArray chatUsage(int prompt, int completion)
{
    using namespace Qt::StringLiterals;
    return HttpReply::sse({{u"choices"_s, QJsonArray {}},
        {u"usage"_s,
            QJsonObject {{u"prompt_tokens"_s, prompt}, {u"completion_tokens"_s, completion},
                {u"total_tokens"_s, prompt + completion}}}});
}

// The marker is not JSON, so it is written out as text; the blank line ends the event.
inline QByteArray streamDone()
{
    return QByteArrayLiteral("data: [DONE]\n\n");
}

// A plain (not streamed) Chat Completions answer.
inline HttpReply chatAnswer(
    const QString &content, const QString &finishReason = QStringLiteral("stop"))
{
    using namespace Qt::StringLiterals;
    const QJsonObject choice {{u"index"_s, 0},
        {u"message"_s, QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, content}}},
        {u"finish_reason"_s, finishReason}};
    return HttpReply::json({{u"choices"_s, QJsonArray {choice}},
        {u"usage"_s, QJsonObject {{u"prompt_tokens"_s, 5}, {u"completion_tokens"_s, 2}}}});
}

// A Responses stream event.
inline QByteArray responsesEvent(const QJsonObject &event)
{
    using namespace Qt::StringLiterals;
    // A single line break keeps the name and the data in one event, where a blank line would split
    // them.
    return "event: "_ba + event.value(u"type").toString().toUtf8() + '\n' + HttpReply::sse(event);
}

inline QByteArray responsesDelta(const QString &delta)
{
    using namespace Qt::StringLiterals;
    return responsesEvent({{u"type"_s, u"response.output_text.delta"_s}, {u"delta"_s, delta}});
}

// The caller names the closing event, so one shape serves different outcomes. The counts sit under
// response.usage, not at the top level.
inline QByteArray responsesEnd(const QString &type, int input, int output)
{
    using namespace Qt::StringLiterals;
    return responsesEvent({{u"type"_s, type},
        {u"response"_s,
            QJsonObject {{u"usage"_s,
                QJsonObject {{u"input_tokens"_s, input}, {u"output_tokens"_s, output}}}}}});
}

} // namespace tarq::test
