/*
 * Drives McpClient over HTTP against a scripted server inside the test process and checks how an
 * address, a reply or a cancellation ends a connection or a call. The kind string of a row goes
 * through serveMcp to mcpAnswer, which completes the handshake in plain JSON and leaves the tool
 * call to callReply, where the kind picks the reply. Tests of calls connect first, then compare
 * the recorded result and the server's request log. Signal spies must exist before the action they
 * watch, because some outcomes arrive before the client's method returns. One test uses a separate
 * server process instead.
 */
#include "mcp/McpClient.h"

#include "HttpTestServer.h"
#include "McpPeers.h"
#include "Processes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::McpClient;
using tarq::test::CallRecorder;
using tarq::test::HttpReferenceServer;
using tarq::test::HttpReply;
using tarq::test::HttpRequest;
using tarq::test::HttpTestServer;
using tarq::test::McpFixture;

namespace {

// Upper bound in milliseconds for waits on a peer. A wait ends as soon as its condition holds, so
// the full 30 seconds pass only when something fails.
constexpr int peerMs = 30000;

// A port of this machine on which nothing listens.
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one. The probe closes when it
    // goes out of scope, which frees the port again; a return of 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// The id is passed on as the JSON value found in the request, so it keeps its type and the client
// can match the answer to the waiting request.
QJsonObject answer(const QJsonValue &id, const QJsonObject &result)
{
    return {{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"result"_s, result}};
}

QJsonObject textResult(const QString &text)
{
    return {{u"content"_s, QJsonArray {QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, text}}}}};
}

// What a callback is expected to get from a successful tool: the result object of the server with
// success added beside content. Rows compare whole objects, so a surplus key fails them too.
QJsonObject succeeded(const QString &text)
{
    QJsonObject result = textResult(text);
    result.insert(u"success", true);
    return result;
}

// The shape of a failure worded by the client: these two keys and no content. Tests compare it
// whole, so the error text has to match to the letter.
QJsonObject failed(const QString &error)
{
    return {{u"success"_s, false}, {u"error"_s, error}};
}

// A JSON answer of exactly size bytes, padded inside its text.
QByteArray answerOfSize(const QJsonValue &id, qsizetype size)
{
    // Measures the envelope with an empty text first; every x then adds exactly one byte. With the
    // id 4 the envelope takes 73 bytes, so a size of 4194304 needs 4194231 x. The size must not be
    // smaller than the envelope, and the id has to be the one used in the request, since its
    // digits count.
    const QByteArray empty
        = QJsonDocument(answer(id, textResult({}))).toJson(QJsonDocument::Compact);
    return QJsonDocument(answer(id, textResult(QString(size - empty.size(), u'x'))))
        .toJson(QJsonDocument::Compact);
}

// How the test server answers the tools/call request of a row.
HttpReply callReply(const QString &kind, const QJsonValue &id, const HttpTestServer &server)
{
    const QJsonObject ok = answer(id, textResult(u"готово"_s));
    // A well-formed answer to a request nobody made: for the id 4 it carries 104. Its text differs
    // from that of ok, so a client that ignored ids would be caught by the compared result.
    const QJsonObject other = answer(id.toInteger() + 100, textResult(u"чужой"_s));
    if (kind == u"json")
        return HttpReply::json(ok);
    // The body is a proper JSON-RPC error under the right id, so its message is expected to reach
    // the caller in place of a text about status 400.
    if (kind == u"json error status")
        return HttpReply::json({{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id},
                                   {u"error"_s,
                                       QJsonObject {{u"code"_s, -32000},
                                           {u"message"_s, u"Bad Request: no session"_s}}}},
            400);
    if (kind == u"json other id")
        return HttpReply::json(other);
    // Valid JSON, but with no id to match it to the call. The row therefore expects the status in
    // the error text and not the word "unauthorized".
    if (kind == u"json without id")
        return HttpReply::json({{u"error"_s, u"unauthorized"_s}}, 401);
    if (kind == u"404 page")
        return HttpReply(404).header("Content-Type", "text/html").body("<html>Not Found</html>");
    if (kind == u"500 empty")
        return HttpReply(500);
    if (kind == u"sse")
        return HttpReply::events({HttpReply::sse(ok)});
    // The answer is complete, yet the stream does not end. The call has to finish on the event
    // itself, not on the end of the reply.
    if (kind == u"sse then stall")
        return HttpReply::events({HttpReply::sse(ok)}).stall();
    if (kind == u"sse other then matching") {
        // Everything a reader must pass over before the answer: a comment line, event fields, a
        // notification without an id, and an answer to another id. The "id: 1" here is the event
        // id of the stream format and has nothing to do with the JSON-RPC id.
        return HttpReply::events({": a comment\n"_ba, "event: message\nid: 1\n"_ba,
            HttpReply::sse({{u"jsonrpc"_s, u"2.0"_s}, {u"method"_s, u"notifications/progress"_s}}),
            HttpReply::sse(other), HttpReply::sse(ok)});
    }
    if (kind == u"sse other only")
        return HttpReply::events({HttpReply::sse(other)});
    if (kind == u"sse split line") {
        // The event is cut after 20 bytes and sent as two pieces, so the client has to keep the
        // unfinished line until the rest arrives.
        const QByteArray event = HttpReply::sse(ok);
        return HttpReply::events({event.left(20), event.mid(20)}, 50);
    }
    if (kind == u"sse request of the server") {
        // A request from the server may reuse the number of the client's own call. It has a method
        // and no result, so matching by id alone would end the call too early with the wrong
        // message.
        return HttpReply::events(
            {HttpReply::sse({{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}, {u"method"_s, u"ping"_s}}),
                HttpReply::sse(ok)});
    }
    if (kind == u"sse dropped")
        return HttpReply::events({": started\n"_ba}).dropConnection();
    // 4194304 bytes is 4 * 1024 * 1024, the largest body the rows expect to be accepted. The next
    // kind is one byte longer and must fail, which pins the limit from both sides.
    if (kind == u"largest body")
        return HttpReply(200)
            .header("Content-Type", "application/json")
            .body(answerOfSize(id, 4194304));
    if (kind == u"oversize body")
        return HttpReply(200)
            .header("Content-Type", "application/json")
            .body(answerOfSize(id, 4194305));
    // The line is 6 + 4194304 bytes long and no newline follows, so its length has to be judged
    // while it is still unfinished.
    if (kind == u"oversize sse line")
        return HttpReply::events({"data: "_ba + QByteArray(4194304, 'x')}).stall();
    // Status 307 asks for the same method and body at the new address. A client that followed it
    // would post the tool call to /elsewhere, where the test has a good answer waiting.
    if (kind == u"redirect")
        return HttpReply(307).header("Location", server.url(u"/elsewhere"_s).toEncoded());
    if (kind == u"silent")
        return HttpReply().silent();
    // A kind that matches no branch, such as a misspelt one, ends here. No row expects a bare
    // status 400, so the mistake shows up as a failed comparison.
    return HttpReply(400);
}

// A plain MCP server over the test HTTP server: it completes the handshake, lists one tool
// "probe" and answers tools/call as the row says.
HttpReply mcpAnswer(const HttpRequest &request, const QString &kind, const HttpTestServer &server)
{
    const QJsonObject message = request.json();
    const QString method = message[u"method"].toString();
    const QJsonValue id = message[u"id"];
    if (method == u"initialize")
        return HttpReply::json(answer(id,
            {{u"protocolVersion"_s, u"2025-03-26"_s}, {u"capabilities"_s, QJsonObject()},
                {u"serverInfo"_s, QJsonObject {{u"name"_s, u"test"_s}}}}));
    // A notification has no id and gets no JSON answer; 202 with an empty body only accepts it.
    if (method.startsWith(u"notifications/"))
        return HttpReply(202);
    if (method == u"tools/list")
        return HttpReply::json(answer(id,
            {{u"tools"_s,
                QJsonArray {QJsonObject {{u"name"_s, u"probe"_s},
                    {u"inputSchema"_s, QJsonObject {{u"type"_s, u"object"_s}}}}}}}));
    // Whatever is not part of the handshake lands here, so the kind has no influence on
    // connecting, and a failed row points at the call itself.
    return callReply(kind, id, server);
}

// The server answers every POST to /mcp as mcpAnswer does.
void serveMcp(HttpTestServer &server, const QString &kind)
{
    // The kind is copied into the handler because requests arrive after this function has
    // returned. The server is held by reference and has to outlive the route.
    server.route("POST", "/mcp",
        [&server, kind](const HttpRequest &request) { return mcpAnswer(request, kind, server); });
}

QJsonObject endpoint(const HttpTestServer &server)
{
    return {{u"url"_s, server.url(u"/mcp"_s).toString()}};
}

// Filters the request log by the method inside the JSON body, keeping its order. Tests use it to
// tell the tool call from the handshake requests that went to the same path.
QList<HttpRequest> requestsOf(const HttpTestServer &server, const QString &method)
{
    QList<HttpRequest> found;
    for (const HttpRequest &request : server.requests()) {
        if (request.json()[u"method"] == method)
            found.append(request);
    }
    return found;
}

} // namespace

// The HTTP channel of the client: which endpoints it reaches, and how replies end requests.
class TestMcpHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this after every row, when the locals of the test function are already
    // destroyed, so a process found here has outlived its owner.
    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    void endpointDecidesHowTheHandshakeEnds_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");

        const QString refused = u"MCP требует HTTPS или локальный HTTP"_s;
        QTest::newRow("http to a name") << u"http://example.com/mcp"_s << refused;
        QTest::newRow("http to a private address") << u"http://192.168.1.10:8080/mcp"_s << refused;
        QTest::newRow("http to another loopback address") << u"http://127.0.0.2/mcp"_s << refused;
        // Guards against comparing only the beginning of the host: this name belongs to
        // example.com.
        QTest::newRow("http to a name that starts like localhost")
            << u"http://localhost.example.com/mcp"_s << refused;
        QTest::newRow("another scheme") << u"ftp://127.0.0.1/mcp"_s << refused;
        QTest::newRow("no scheme") << u"localhost:3001/mcp"_s << refused;
        QTest::newRow("empty") << u""_s << refused;

        // Allowed, tried, and nobody there.
        const QString unreachable = u"MCP не вернул ответ: HTTP 0"_s;
        // One closed port serves the four rows below. The address passes the check, the connection
        // fails, and with no HTTP reply at all the reported status is 0.
        const quint16 port = closedPort();
        QTest::newRow("localhost") << u"http://localhost:%1/mcp"_s.arg(port) << unreachable;
        QTest::newRow("IPv4 loopback") << u"http://127.0.0.1:%1/mcp"_s.arg(port) << unreachable;
        QTest::newRow("IPv6 loopback") << u"http://[::1]:%1/mcp"_s.arg(port) << unreachable;
        QTest::newRow("https") << u"https://127.0.0.1:%1/mcp"_s.arg(port) << unreachable;
    }

    void endpointDecidesHowTheHandshakeEnds()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);

        McpFixture fixture;
        fixture.configure({{u"remote"_s, QJsonObject {{u"url"_s, url}}}});
        const QString id = fixture.id(u"remote"_s);
        // Has to be created before connectServer: for a refused endpoint the message is emitted
        // inside that call and a later spy would miss it.
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);
        fixture.client->connectServer(id);
        // A refused endpoint fails before connectServer returns.
        if (error == u"MCP требует HTTPS или локальный HTTP")
            QCOMPARE(messages.size(), 1);
        else
            QVERIFY(messages.wait(peerMs));

        // Checked after both branches, so an unreachable server must not be reported twice either.
        // The text is the configured name, a colon and the same error that the summary holds.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), u"remote: "_s + error);
        QCOMPARE(fixture.status(id), u"Ошибка"_s);
        QCOMPARE(fixture.summary(id)[u"error"], error);
    }

    void urlWinsOverCommand()
    {
        HttpReferenceServer http;
        QVERIFY(http.start());
        McpFixture fixture;
        // The command would work if it were started: sleep runs for 100 seconds, long enough to
        // show up in the process list at the end.
        fixture.configure({{u"both"_s,
            QJsonObject {{u"url"_s, http.url()}, {u"command"_s, u"/bin/sleep"_s},
                {u"args"_s, QJsonArray {u"100"_s}}}}});
        const QString id = fixture.id(u"both"_s);
        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, peerMs);
        // Only the HTTP server runs: the client started nothing.
        QCOMPARE(tarq::test::leftoverProcesses(), QList<qint64> {http.processId()});
    }

    void callEndsAsTheReplyGoes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("expected");

        const QJsonObject done = succeeded(u"готово"_s);
        QTest::newRow("JSON body") << u"json"_s << done;
        QTest::newRow("JSON error answer with an error status")
            << u"json error status"_s << failed(u"Bad Request: no session"_s);
        // The transfer itself went well, so the error names status 200; what is lacking is an
        // answer under the id of the call.
        QTest::newRow("JSON body answering another id")
            << u"json other id"_s << failed(u"MCP не вернул ответ: HTTP 200"_s);
        QTest::newRow("JSON body without an id")
            << u"json without id"_s << failed(u"MCP не вернул ответ: HTTP 401"_s);
        QTest::newRow("404 page") << u"404 page"_s << failed(u"MCP не вернул ответ: HTTP 404"_s);
        QTest::newRow("500 without a body")
            << u"500 empty"_s << failed(u"MCP не вернул ответ: HTTP 500"_s);
        QTest::newRow("event stream") << u"sse"_s << done;
        QTest::newRow("event stream that stays open") << u"sse then stall"_s << done;
        QTest::newRow("event stream: comments, events and other ids first")
            << u"sse other then matching"_s << done;
        QTest::newRow("event stream answering another id only")
            << u"sse other only"_s << failed(u"MCP не вернул ответ: HTTP 200"_s);
        QTest::newRow("event stream with a line split across pieces")
            << u"sse split line"_s << done;
        QTest::newRow("event stream with a request of the server under the same id")
            << u"sse request of the server"_s << done;
        QTest::newRow("event stream dropped")
            << u"sse dropped"_s << failed(u"MCP не вернул ответ: HTTP 200"_s);
        // This value is not compared. The test has its own branch for the kind, which checks
        // success and content one by one.
        QTest::newRow("body of 4194304 bytes")
            << u"largest body"_s << QJsonObject {{u"success"_s, true}};
        QTest::newRow("body of 4194305 bytes")
            << u"oversize body"_s << failed(u"MCP не вернул ответ: HTTP 200"_s);
        QTest::newRow("event line over 4194304 bytes")
            << u"oversize sse line"_s << failed(u"MCP не вернул ответ: HTTP 200"_s);
        QTest::newRow("redirect") << u"redirect"_s << failed(u"MCP не вернул ответ: HTTP 307"_s);
        QTest::newRow("silent past the transfer time-out")
            << u"silent"_s << failed(u"MCP не вернул ответ: HTTP 0"_s);
    }

    void callEndsAsTheReplyGoes()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, expected);

        HttpTestServer server;
        serveMcp(server, kind);
        // Makes following the redirect possible, so that the check of request paths below has
        // something to catch.
        server.route("POST", "/elsewhere",
            QList<HttpReply> {HttpReply::json(answer(4, textResult(u"готово"_s)))});
        McpFixture fixture;
        // Only this row waits for the time-out, so it is cut to 1000 ms, well inside peerMs. The
        // other rows keep the client's own setting.
        if (kind == u"silent")
            fixture.client->setTimeouts({.httpTransferMs = 1000});
        const QString id = fixture.connectOne(u"test"_s, endpoint(server));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        QSignalSpy closed(&server, &HttpTestServer::connectionClosed);
        CallRecorder call;
        fixture.client->call(id, u"probe"_s, {{u"q"_s, 1}}, call.callback());
        QTRY_COMPARE_WITH_TIMEOUT(call.count(), 1, peerMs);
        if (kind == u"largest body") {
            // Not compared whole: a failure would print megabytes.
            const QJsonValue callId = requestsOf(server, u"tools/call"_s).first().json()[u"id"];
            // Rebuilt from the id the server saw, which gives the same bytes as the reply did, so
            // the whole content can be compared.
            const QByteArray body = answerOfSize(callId, 4194304);
            QVERIFY(call.last()[u"success"] == true);
            QVERIFY(
                call.last()[u"content"] == QJsonDocument::fromJson(body)[u"result"][u"content"]);
        } else {
            QCOMPARE(call.last(), expected);
        }
        // However the call ended, the connection stays up: a bad reply fails one request and not
        // the server. The single tools/call in the log shows that nothing was retried.
        QCOMPARE(fixture.status(id), u"Подключён"_s);
        QCOMPARE(requestsOf(server, u"tools/call"_s).size(), 1);
        for (const HttpRequest &request : server.requests())
            QCOMPARE(request.path(), "/mcp");
        // The stream that stays open is stopped once its answer is in.
        if (kind == u"sse then stall")
            QTRY_VERIFY(closed.size() > 0);
    }

    void waitingCallEndsWithCancelAllOrTheClient_data()
    {
        QTest::addColumn<bool>("destroyClient");
        QTest::newRow("cancelAll") << false;
        QTest::newRow("client destroyed") << true;
    }

    void waitingCallEndsWithCancelAllOrTheClient()
    {
        QFETCH(bool, destroyClient);

        HttpTestServer server;
        serveMcp(server, u"silent"_s);
        McpFixture fixture;
        const QString id = fixture.connectOne(u"test"_s, endpoint(server));
        QCOMPARE(fixture.status(id), u"Подключён"_s);
        CallRecorder call;
        fixture.client->call(id, u"probe"_s, {}, call.callback());
        // Waits until the server has the request, so that what follows interrupts a reply in
        // progress and not a request still to be sent.
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf(server, u"tools/call"_s).size(), 1, peerMs);
        QSignalSpy closed(&server, &HttpTestServer::connectionClosed);

        if (destroyClient) {
            // Waiting callbacks go with the client, and nothing reaches it once it is gone.
            fixture.client.reset();
            QTRY_COMPARE(server.openConnections(), 0);
            QCOMPARE(call.count(), 0);
            return;
        }
        fixture.client->cancelAll();
        // No event loop runs between cancelAll and this line, so the callback must have been
        // called before cancelAll returned.
        QCOMPARE(call.count(), 1);
        QCOMPARE(call.last(), failed(u"Подключение закрыто пользователем"_s));
        QCOMPARE(fixture.status(id), u"Отключён"_s);
        // The silent reply is aborted.
        QTRY_VERIFY(closed.size() > 0);
        // Aborting the network reply finishes it a second time from the client's point of view;
        // the callback must not run again for that.
        QCOMPARE(call.count(), 1);
    }

    void handshakeFailsOnAPageWithoutAnswer()
    {
        HttpTestServer server;
        server.route("POST", "/mcp",
            QList<HttpReply> {
                HttpReply(404).header("Content-Type", "text/html").body("<html>Not Found</html>")});
        McpFixture fixture;
        fixture.configure({{u"test"_s, endpoint(server)}});
        const QString id = fixture.id(u"test"_s);
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);
        fixture.client->connectServer(id);
        QVERIFY(messages.wait(peerMs));
        QCOMPARE(fixture.status(id), u"Ошибка"_s);
        QCOMPARE(fixture.summary(id)[u"error"], u"MCP не вернул ответ: HTTP 404"_s);
        QCOMPARE(messages.first().first().toString(), u"test: MCP не вернул ответ: HTTP 404"_s);
        // Nothing is sent after a failed initialize.
        QCOMPARE(server.requests().size(), 1);
    }

    void sessionIdIsEchoedUntilTheConnectionEnds()
    {
        HttpTestServer server;
        int sessions = 0;
        server.route("POST", "/mcp", [&](const HttpRequest &request) {
            HttpReply reply = mcpAnswer(request, u"sse"_s, server);
            // Only the reply to initialize names a session, and each one gets a new number, so an
            // id kept from the first connection would be visible in the second.
            if (request.json()[u"method"] == u"initialize"_s)
                reply.header("Mcp-Session-Id", "session-" + QByteArray::number(++sessions));
            return reply;
        });
        McpFixture fixture;
        fixture.configure({{u"test"_s, endpoint(server)}});
        const QString id = fixture.id(u"test"_s);
        const auto connectAndCall = [&] {
            fixture.client->connectServer(id);
            QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, peerMs);
            CallRecorder call;
            fixture.client->call(id, u"probe"_s, {}, call.callback());
            QTRY_COMPARE_WITH_TIMEOUT(call.count(), 1, peerMs);
        };
        connectAndCall();
        fixture.client->disconnectServer(id);
        connectAndCall();

        const QList<HttpRequest> requests = server.requests();
        // Two connections with four requests each: initialize, notifications/initialized,
        // tools/list and tools/call. The loop relies on this count, since it pairs requests with
        // expected sessions by index.
        QCOMPARE(requests.size(), 8);
        // An initialize goes out without a session, as the server has not named one yet. The three
        // requests after it repeat the id, and disconnecting drops it, hence the empty entry in
        // the middle.
        const QList<QByteArray> expectedSessions {
            "", "session-1", "session-1", "session-1", "", "session-2", "session-2", "session-2"};
        for (qsizetype i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests[i].header("Mcp-Session-Id"), expectedSessions[i]);
            QCOMPARE(requests[i].method, "POST");
            QCOMPARE(requests[i].header("Content-Type"), "application/json");
            QCOMPARE(requests[i].header("Accept"), "application/json, text/event-stream");
            QCOMPARE(requests[i].header("MCP-Protocol-Version"), "2025-03-26");
            // Over stdio a newline ends each message; an HTTP body has its own length and is sent
            // without one.
            QVERIFY(!requests[i].body.endsWith('\n'));
        }
        QCOMPARE(requests[0].json()[u"method"], u"initialize"_s);
        // Compared whole: a notification must not carry an id, or the server would owe it an
        // answer.
        QCOMPARE(requests[1].json(),
            (QJsonObject {
                {u"jsonrpc"_s, u"2.0"_s}, {u"method"_s, u"notifications/initialized"_s}}));
    }

    void configuredHeadersReplaceFixedOnes()
    {
        HttpTestServer server;
        serveMcp(server, u"json"_s);
        McpFixture fixture;
        // The lower-case "accept" must replace the client's fixed Accept, as header names ignore
        // case. The other values cover text outside ASCII, expected as UTF-8, and a number where a
        // string belongs.
        fixture.configure({{u"test"_s,
            QJsonObject {{u"url"_s, server.url(u"/mcp"_s).toString()},
                {u"headers"_s,
                    QJsonObject {{u"accept"_s, u"application/json"_s},
                        {u"Authorization"_s, u"Bearer ключ"_s}, {u"X-Count"_s, 3}}}}}});
        const QString id = fixture.id(u"test"_s);
        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, peerMs);

        // The first request is initialize, so configured headers have to apply from the start of
        // the handshake.
        const HttpRequest first = server.requests().first();
        QCOMPARE(first.header("Accept"), "application/json");
        QCOMPARE(first.header("Authorization"), u"Bearer ключ"_s.toUtf8());
        QCOMPARE(first.header("Content-Type"), "application/json");
        // The number 3 is not turned into text: the header is sent, but its value is empty.
        // Checking both keeps this apart from a header that was left out.
        QVERIFY(first.headers.contains("x-count"));
        QCOMPARE(first.header("X-Count"), "");
    }
};

// Runs the tests under a QCoreApplication, whose event loop the sockets and signals need, without
// a GUI. The moc include belongs here because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestMcpHttp)
#include "test_mcphttp.moc"
