#pragma once

#include "BackendTestKit.h"

#include "HttpTestServer.h"
#include "ProviderTestKit.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <functional>

// What the tests of the chat's routing and answers share: a loopback endpoint standing in for
// the main connection's model, and the chat rows as readable lines.
namespace tarq::test {

using namespace Qt::StringLiterals;

// Answers every chat request with what answer() gives, and keeps each request. By default
// nothing is answered, so a request stays in flight until it is cancelled.
struct ChatEndpoint
{
    HttpTestServer server;
    QList<HttpRequest> seen;
    std::function<HttpReply(const HttpRequest &)> answer
        = [](const HttpRequest &) { return HttpReply().silent(); };

    ChatEndpoint()
    {
        server.route("POST"_ba, "/v1/chat/completions"_ba, [this](const HttpRequest &request) {
            seen.append(request);
            return answer(request);
        });
    }

    // Every request gets this text as the model's answer, or with another status this body.
    void answerWith(int status, const QString &text)
    {
        answer = [status, text](const HttpRequest &) {
            return status == 200 ? chatAnswer(text) : HttpReply(status).body(text.toUtf8());
        };
    }

    // Puts the backend in live mode on this endpoint, in memory only.
    void serve(Backend &backend) const
    {
        backend.settings.insert(u"mock"_s, false);
        backend.mainClient.baseUrl = server.url(u"/v1"_s).toString();
        backend.mainClient.model = u"local"_s;
    }
};

// The system prompt of a chat request and the input that its user message carries.
inline QString systemOf(const HttpRequest &request)
{
    return request.json()[u"messages"][0][u"content"].toString();
}

inline QJsonObject inputOf(const HttpRequest &request)
{
    return parseObject(request.json()[u"messages"][1][u"content"].toString());
}

// The rows, each as "role/kind: content" ("role: content" for the engine's rows, which have
// no kind).
inline QStringList lines(const QJsonArray &rows)
{
    QStringList texts;
    for (const QJsonValue &row : rows) {
        const QString kind = row[u"kind"].toString();
        texts.append(row[u"role"].toString() + (kind.isEmpty() ? QString() : u'/' + kind) + u": "_s
            + row[u"content"].toString());
    }
    return texts;
}

// A chat request as the endpoint received it: its system prompt ends with systemEnd, its
// answer is capped at 2048 tokens and its input is exactly input.
inline void verifyChatRequest(
    const HttpRequest &request, const QString &systemEnd, const QJsonObject &input)
{
    QVERIFY2(systemOf(request).endsWith(systemEnd), qPrintable(systemOf(request)));
    QCOMPARE(request.json()[u"max_tokens"].toInt(), 2048);
    QCOMPARE(inputOf(request), input);
}

// The chat bubbles among the rows as lines; the notes of the work are left out.
inline QStringList bubbles(const QJsonArray &rows)
{
    QJsonArray shown;
    for (const QJsonValue &row : rows) {
        const QString kind = row[u"kind"].toString();
        if (kind != u"progress" && kind != u"file")
            shown.append(row);
    }
    return lines(shown);
}

// Every chat row of every conversation, in the order written.
inline QJsonArray allRows(const Backend &backend)
{
    return backend.store.list(u"messages"_s, QString());
}

// The rows written after the first count of them.
inline QJsonArray rowsAfter(const Backend &backend, qsizetype count)
{
    QJsonArray rows = allRows(backend);
    while (count-- > 0 && !rows.isEmpty())
        rows.removeFirst();
    return rows;
}

// A text document of the open project, as an import stores it.
inline QJsonObject storeDocument(Backend &backend, const QString &path)
{
    const QJsonObject record {
        {u"id"_s, id()},
        {u"type"_s, u"media"_s},
        {u"status"_s, u"IMPORTED"_s},
        {u"path"_s, path},
        {u"name"_s, path.section(u'/', -1)},
        {u"bytes"_s, 12},
        {u"kind"_s, u"text"_s},
    };
    backend.store.put(
        u"artifacts"_s, record[u"id"].toString(), backend.workspace.projectId, record);
    return record;
}

} // namespace tarq::test
