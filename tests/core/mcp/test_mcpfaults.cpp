/*
 * Drives McpClient through connecting, calling and closing while a fake server process answers,
 * stays silent, refuses, floods or exits as its mode tells it. The tests build their own fixture,
 * usually configure a named server in it and then address that server by its id. Results come back
 * as status texts, signals and recorded callbacks. Work that needs the server's answer is awaited
 * through the event loop, while refusals and closings are checked right after the call, so moving
 * a check across a wait changes what it proves.
 */
#include "mcp/McpClient.h"

#include "McpPeers.h"
#include "Processes.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::McpClient;
using tarq::test::CallRecorder;
using tarq::test::fakeServer;
using tarq::test::McpFixture;

namespace {

// Short enough that a silent server fails at once, long enough for a loaded machine.
constexpr int shortHandshakeMs = 1500;
// An upper bound for waits that normally end much sooner, so a large value costs time only in a
// failing test. It has to stay above shortHandshakeMs, or the wait for the silent server would
// give up before the client's own time-out.
constexpr int connectMs = 20000;

// The Cyrillic text lets the round trip show that non-ASCII characters survive in both directions:
// the echo tool is expected to return "Echo: привет".
QJsonObject echoArguments()
{
    return {{u"message"_s, u"привет"_s}};
}

// Opens the log afresh at each call, so a polling caller sees lines that the server process has
// appended since. A file that cannot be opened gives an empty list, which lets polling begin
// before the first write. The newline that ends the last line yields an empty piece, which is
// skipped to keep the count equal to the number of messages.
QList<QJsonObject> readMessages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> messages;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty())
            messages.append(QJsonDocument::fromJson(line).object());
    }
    return messages;
}

} // namespace

// The client against a fake server that misbehaves on demand.
class TestMcpFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each data row as well as after each plain test. The fixture is a local of the
    // test function and is gone by then, so a server process found here has outlived its client.
    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    // The error column is what the server's summary holds, the message column what the
    // statusMessage signal says. They differ when the tool list fails: the summary keeps the
    // reason, such as "Method not found", while the message gives the status and a count of 0.
    void handshakeEndsAsTheServerBehaves_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stillRunning");

        QTest::newRow("banner before the first JSON line")
            << u"banner"_s << u"Подключён"_s << u""_s << u"fake: Подключён · инструментов: 6"_s
            << true;
        QTest::newRow("lines ended by CR LF") << u"crlf"_s << u"Подключён"_s << u""_s
                                              << u"fake: Подключён · инструментов: 6"_s << true;
        QTest::newRow("answers with unknown ids and requests of its own")
            << u"unknown-ids"_s << u"Подключён"_s << u""_s << u"fake: Подключён · инструментов: 6"_s
            << true;
        QTest::newRow("silent past the time-out")
            << u"silent"_s << u"Ошибка"_s << u"MCP не ответил вовремя"_s
            << u"fake: MCP не ответил вовремя"_s << true;
        QTest::newRow("exits during the handshake")
            << u"exit-on-initialize"_s << u"Ошибка"_s << u"MCP-сервер отключился"_s
            << u"fake: MCP-сервер отключился"_s << false;
        QTest::newRow("refuses initialize")
            << u"init-error"_s << u"Ошибка"_s << u"Unsupported protocol version"_s
            << u"fake: Unsupported protocol version"_s << true;
        // With no text from the server to show, the client falls back to a general error text.
        QTest::newRow("refuses initialize without a message")
            << u"init-error-bare"_s << u"Ошибка"_s << u"Ошибка MCP"_s << u"fake: Ошибка MCP"_s
            << true;
        QTest::newRow("tools not an array")
            << u"tools-object"_s << u"Ошибка"_s << u"Некорректный список инструментов"_s
            << u"fake: Ошибка · инструментов: 0"_s << true;
        QTest::newRow("refuses tools/list")
            << u"tools-error"_s << u"Ошибка"_s << u"Method not found"_s
            << u"fake: Ошибка · инструментов: 0"_s << true;
    }

    void handshakeEndsAsTheServerBehaves()
    {
        QFETCH(QString, mode);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(bool, stillRunning);

        McpFixture fixture;
        // Only the silent server is to run into the time-out, also on a loaded machine.
        if (mode == u"silent")
            fixture.client->setTimeouts({.handshakeMs = shortHandshakeMs});
        fixture.configure({{u"fake"_s, fakeServer(mode)}});
        const QString id = fixture.id(u"fake"_s);
        // The spy has to exist before connectServer, since it records only what is emitted after
        // its creation.
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);

        fixture.client->connectServer(id);
        // connectServer returns while the handshake is still open; the end arrives through the
        // event loop that the wait below runs.
        QCOMPARE(fixture.status(id), u"Подключение…"_s);
        QVERIFY(messages.wait(connectMs));

        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), message);
        QCOMPARE(fixture.status(id), status);
        QCOMPARE(fixture.summary(id)[u"error"].toString(), error);
        // A failed handshake offers no tools, even when the process itself is still running.
        QCOMPARE(fixture.client->availableTools().size(), status == u"Подключён" ? 6 : 0);
        // A time-out or a refusal leaves the process to the next connection or the client.
        QCOMPARE(tarq::test::leftoverProcesses().size(), stillRunning ? 1 : 0);
    }

    // The value under server_id is the id that call() takes, so a caller can lead a tool picked
    // from the common list back to its server. The name, description and schema stand beside it in
    // the same object.
    void connectedToolsCarryTheirServer()
    {
        McpFixture fixture;
        const QString id = fixture.connectOne(u"fake"_s, fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        const QJsonArray tools = fixture.client->availableTools();
        QCOMPARE(tools.size(), 6);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braces at their commas into further macro arguments. The order of keys does not matter
        // when two QJsonObject values are compared.
        QCOMPARE(tools.first().toObject(),
            (QJsonObject {
                {u"name"_s, u"echo"_s},
                {u"description"_s, u"The echo tool"_s},
                {u"inputSchema"_s,
                    QJsonObject {{u"type"_s, u"object"_s},
                        {u"properties"_s,
                            QJsonObject {{u"message"_s, QJsonObject {{u"type"_s, u"string"_s}}}}}}},
                {u"server_id"_s, id},
                {u"server_name"_s, u"fake"_s},
            }));
        QCOMPARE(fixture.summary(id)[u"tool_count"], 6);
    }

    // Covers both states in which a second connection could do harm: connected, and still in the
    // handshake. Ids that are not configured are ignored in the same way.
    void connectingTwiceChangesNothing()
    {
        McpFixture fixture;
        fixture.configure({
            {u"silent"_s, fakeServer(u"silent"_s)},
            {u"normal"_s, fakeServer(u"normal"_s)},
        });
        const QString silent = fixture.id(u"silent"_s);
        const QString normal = fixture.id(u"normal"_s);
        fixture.client->connectServer(normal);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(normal), u"Подключён"_s, connectMs);
        // Connecting this one only after the normal server is ready keeps the wait above out of
        // its handshake time, so it is still connecting during the checks below.
        fixture.client->connectServer(silent);
        QCOMPARE(fixture.status(silent), u"Подключение…"_s);

        // Created after both connections, so that it counts just the repeated and unknown
        // requests.
        QSignalSpy changed(fixture.client.get(), &McpClient::changed);
        fixture.client->connectServer(normal);
        fixture.client->connectServer(silent);
        fixture.client->connectServer(u"unknown"_s);
        fixture.client->disconnectServer(u"unknown"_s);
        QCOMPARE(changed.size(), 0);
        // One process for each server shows that the repeated requests started no further one.
        QCOMPARE(tarq::test::leftoverProcesses().size(), 2);
    }

    void unexpandedPlaceholderStartsNothing_data()
    {
        QTest::addColumn<QJsonObject>("config");

        // The # turns the placeholder into a shell comment, so a process started by mistake would
        // sleep for 100 seconds and show up among the leftover processes instead of failing at
        // once.
        QTest::newRow("in an argument") << QJsonObject {
            {u"command"_s, u"/bin/sh"_s},
            {u"args"_s, QJsonArray {u"-c"_s, u"sleep 100 # ${input:token}"_s}},
        };
        QTest::newRow("in the command") << QJsonObject {{u"command"_s, u"${env:MISSING}/server"_s}};
        // The first argument is complete here, so looking at that one alone would not be enough to
        // refuse the start.
        QTest::newRow("in a later argument") << QJsonObject {
            {u"command"_s, u"/bin/sleep"_s},
            {u"args"_s, QJsonArray {u"100"_s, u"--key=${input:key}"_s}},
        };
    }

    // The refusal happens inside connectServer: the status is already an error with no event loop
    // run in between. The reason goes to the summary and no statusMessage is emitted by then,
    // unlike for a command that fails to start.
    void unexpandedPlaceholderStartsNothing()
    {
        QFETCH(QJsonObject, config);

        McpFixture fixture;
        fixture.configure({{u"tool"_s, config}});
        const QString id = fixture.id(u"tool"_s);
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);
        fixture.client->connectServer(id);

        QCOMPARE(fixture.status(id), u"Ошибка"_s);
        QCOMPARE(
            fixture.summary(id)[u"error"], u"Заполните переменные MCP в исходной конфигурации"_s);
        QCOMPARE(tarq::test::leftoverProcesses(), QList<qint64>());
        QCOMPARE(messages.size(), 0);
    }

    // Here the placeholders are no obstacle and the start itself fails. The status is polled
    // because the failure may arrive after connectServer has returned.
    void serverThatCannotStartSaysWhy()
    {
        McpFixture fixture;
        fixture.configure({{u"missing"_s, QJsonObject {{u"command"_s, u"/nonexistent/server"_s}}}});
        const QString id = fixture.id(u"missing"_s);
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);
        fixture.client->connectServer(id);
        QTRY_COMPARE(fixture.status(id), u"Ошибка"_s);

        const QString error = fixture.summary(id)[u"error"].toString();
        const QString prefix = u"Не удалось запустить MCP-сервер: "_s;
        // The wording after the prefix is left open; the test asks only that some reason follows
        // it.
        QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), u"missing: "_s + error);
    }

    // An isError answer keeps its content and gains a false success, while a JSON-RPC error is
    // reduced to success and the error text. Both leave the connection up, since the tool failed
    // and not the server. Only the row in which the process exits ends disconnected.
    void callsEndAsTheToolAnswers_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<QString>("status");

        QTest::newRow("answer") << u"echo"_s
                                << QJsonObject{
                                       {u"content"_s,
                                           QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                               {u"text"_s, u"Echo: привет"_s}}}},
                                       {u"success"_s, true},
                                   }
                                << u"Подключён"_s;
        QTest::newRow("isError") << u"fail"_s
                                 << QJsonObject{
                                        {u"content"_s,
                                            QJsonArray{QJsonObject{
                                                {u"type"_s, u"text"_s}, {u"text"_s, u"failed"_s}}}},
                                        {u"isError"_s, true},
                                        {u"success"_s, false},
                                    }
                                 << u"Подключён"_s;
        QTest::newRow("JSON-RPC error")
            << u"error"_s << QJsonObject {{u"success"_s, false}, {u"error"_s, u"Tool broke"_s}}
            << u"Подключён"_s;
        QTest::newRow("server exits")
            << u"exit"_s
            << QJsonObject {{u"success"_s, false}, {u"error"_s, u"MCP-сервер отключился"_s}}
            << u"Отключён"_s;
    }

    void callsEndAsTheToolAnswers()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, status);

        McpFixture fixture;
        const QString id = fixture.connectOne(u"fake"_s, fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        CallRecorder calls;
        fixture.client->call(id, tool, echoArguments(), calls.callback());
        // On a connected server the callback must not run inside call(): the answer has to come in
        // through the event loop, which the polling below runs.
        QCOMPARE(calls.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls.count(), 1, connectMs);
        QCOMPARE(calls.last(), expected);
        QCOMPARE(fixture.status(id), status);
        // A lost connection takes its tools with it, so the count falls from 6 to 0.
        if (status == u"Отключён")
            QCOMPARE(fixture.summary(id)[u"tool_count"], 0);
    }

    // An unknown id gives the same error as a configured server that is not connected. Tool names
    // are matched by exact case: "Echo" is refused although "echo" exists.
    void refusedCallsEndAtOnce_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("error");

        const QString notConnected = u"MCP-сервер не подключён"_s;
        QTest::newRow("unknown server") << u"unknown"_s << u"echo"_s << notConnected;
        QTest::newRow("available") << u"available"_s << u"echo"_s << notConnected;
        QTest::newRow("connecting") << u"connecting"_s << u"echo"_s << notConnected;
        QTest::newRow("error") << u"error"_s << u"echo"_s << notConnected;
        QTest::newRow("disconnected") << u"disconnected"_s << u"echo"_s << notConnected;
        QTest::newRow("tool in another case")
            << u"connected"_s << u"Echo"_s << u"Инструмент MCP не найден"_s;
        QTest::newRow("unknown tool")
            << u"connected"_s << u"nothing"_s << u"Инструмент MCP не найден"_s;
    }

    void refusedCallsEndAtOnce()
    {
        QFETCH(QString, state);
        QFETCH(QString, tool);
        QFETCH(QString, error);

        McpFixture fixture;
        // The mode picks a server that can hold the wanted state: one that refuses initialize for
        // "error", one that stays silent for "connecting", and a normal one for the rest.
        const QString mode = state == u"error" ? u"init-error"_s
            : state == u"connecting"           ? u"silent"_s
                                               : u"normal"_s;
        fixture.configure({{u"fake"_s, fakeServer(mode)}});
        QString id = fixture.id(u"fake"_s);
        if (state == u"unknown")
            id = u"0123456789abcdef"_s;
        // "available" is the state before a first connection, so connectServer is skipped for it.
        // "connecting" needs no wait further down, as it holds as soon as connectServer returns.
        if (state != u"available" && state != u"unknown")
            fixture.client->connectServer(id);
        if (state == u"error")
            QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Ошибка"_s, connectMs);
        if (state == u"connected" || state == u"disconnected")
            QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, connectMs);
        if (state == u"disconnected")
            fixture.client->disconnectServer(id);

        CallRecorder calls;
        fixture.client->call(id, tool, echoArguments(), calls.callback());
        // The callback has already run when call() returns, so a caller must be ready to be called
        // back from within its own call.
        QCOMPARE(calls.count(), 1);
        QCOMPARE(calls.last(), (QJsonObject {{u"success"_s, false}, {u"error"_s, error}}));
    }

    // The limit of 500 ms is set for calls alone, which leaves the handshake its default time to
    // start the server. After the time-out the default limits are put back, so that the echo does
    // not expire while the server is still busy with the slow call.
    void callTimesOutAndItsLateAnswerIsDropped()
    {
        McpFixture fixture;
        fixture.client->setTimeouts({.callMs = 500});
        const QString id = fixture.connectOne(u"fake"_s, fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        CallRecorder slow;
        fixture.client->call(id, u"slow"_s, {}, slow.callback());
        QTRY_COMPARE_WITH_TIMEOUT(slow.count(), 1, connectMs);
        QCOMPARE(slow.last(),
            (QJsonObject {{u"success"_s, false}, {u"error"_s, u"MCP не ответил вовремя"_s}}));

        // The server answers the slow call first, right before this one.
        fixture.client->setTimeouts({});
        CallRecorder echo;
        fixture.client->call(id, u"echo"_s, echoArguments(), echo.callback());
        QTRY_COMPARE_WITH_TIMEOUT(echo.count(), 1, connectMs);
        QCOMPARE(echo.last()[u"success"], true);
        // The late answer comes before the echo's in the stream, so it has been read by now. A
        // count still at 1 shows that it did not reach the callback a second time.
        QCOMPARE(slow.count(), 1);
        QCOMPARE(fixture.status(id), u"Подключён"_s);
    }

    // A line over the size limit ends the connection. The waiting call gets the general
    // disconnection error, while the specific reason is kept in the summary until the server is
    // connected again.
    void oversizedLineKillsTheServerAndANewConnectionStartsClean()
    {
        McpFixture fixture;
        const QString id = fixture.connectOne(u"fake"_s, fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        CallRecorder flood;
        fixture.client->call(id, u"flood"_s, {}, flood.callback());
        QTRY_COMPARE_WITH_TIMEOUT(flood.count(), 1, connectMs);
        QCOMPARE(flood.last(),
            (QJsonObject {{u"success"_s, false}, {u"error"_s, u"MCP-сервер отключился"_s}}));
        QCOMPARE(fixture.status(id), u"Отключён"_s);
        QCOMPARE(fixture.summary(id)[u"error"], u"Слишком большой ответ MCP"_s);
        // The process may end a little after the status has changed, so its end is polled for.
        // Waiting here also means that the connection below starts with no old process around.
        QTRY_COMPARE(tarq::test::leftoverProcesses(), QList<qint64>());

        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, connectMs);
        QCOMPARE(fixture.summary(id)[u"error"], u""_s);
        CallRecorder echo;
        // A working echo shows that nothing of the oversized line is left to spoil the parsing of
        // later answers.
        fixture.client->call(id, u"echo"_s, echoArguments(), echo.callback());
        QTRY_COMPARE_WITH_TIMEOUT(echo.count(), 1, connectMs);
        QCOMPARE(echo.last()[u"success"], true);
    }

    // Disconnecting ends the pending call before it returns, which is why the count is checked
    // without a wait. The error names the user's action and so differs from that of a server that
    // went away by itself.
    void disconnectFailsTheWaitingCall()
    {
        McpFixture fixture;
        const QString id = fixture.connectOne(u"fake"_s, fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        CallRecorder slow;
        fixture.client->call(id, u"slow"_s, {}, slow.callback());
        // Created after the call, so it counts the signals of the disconnection: a single one,
        // although the status, the tool list and a waiting call change together.
        QSignalSpy changed(fixture.client.get(), &McpClient::changed);
        fixture.client->disconnectServer(id);

        QCOMPARE(slow.count(), 1);
        QCOMPARE(slow.last(),
            (QJsonObject {
                {u"success"_s, false}, {u"error"_s, u"Подключение закрыто пользователем"_s}}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(fixture.status(id), u"Отключён"_s);
        QCOMPARE(fixture.client->availableTools(), QJsonArray());
    }

    // Both ways of closing have to treat the retries alike, so they share one test body.
    void callStartedByAFailedCallbackEndsWithTheDisconnection_data()
    {
        QTest::addColumn<bool>("cancelAll");
        QTest::newRow("disconnectServer") << false;
        QTest::newRow("cancelAll") << true;
    }

    // Calls made from inside a failing callback are the hard case, because they can add to the
    // waiting calls while these are being ended. The first retry is still accepted and then fails
    // with the same closing error; the second, started from the first one's callback, is refused
    // as not connected. The chain therefore ends after two retries instead of feeding itself.
    void callStartedByAFailedCallbackEndsWithTheDisconnection()
    {
        QFETCH(bool, cancelAll);

        McpFixture fixture;
        const QString id = fixture.connectOne(u"fake"_s, fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        // A caller that tries once more when its call fails, and once more after that.
        CallRecorder retry;
        CallRecorder secondRetry;
        CallRecorder slow;
        McpClient &client = *fixture.client;
        // The lambdas refer to the recorders and the client of this function, which is valid as
        // long as they run before it returns. Passing the result on to the recorder first keeps
        // the count right whatever the nested call does.
        fixture.client->call(id, u"slow"_s, {}, [&, record = slow.callback()](QJsonObject result) {
            record(result);
            client.call(
                id, u"echo"_s, echoArguments(), [&, record = retry.callback()](QJsonObject again) {
                    record(again);
                    client.call(id, u"echo"_s, echoArguments(), secondRetry.callback());
                });
        });
        if (cancelAll)
            fixture.client->cancelAll();
        else
            fixture.client->disconnectServer(id);

        const QJsonObject closed {
            {u"success"_s, false}, {u"error"_s, u"Подключение закрыто пользователем"_s}};
        // No wait is needed from here on: the three callbacks have run before disconnectServer or
        // cancelAll returned.
        QCOMPARE(slow.count(), 1);
        QCOMPARE(slow.last(), closed);
        // Nothing is left waiting on the closed connection.
        QCOMPARE(retry.count(), 1);
        QCOMPARE(retry.last(), closed);
        QCOMPARE(secondRetry.count(), 1);
        QCOMPARE(secondRetry.last(),
            (QJsonObject {{u"success"_s, false}, {u"error"_s, u"MCP-сервер не подключён"_s}}));
        QCOMPARE(fixture.status(id), u"Отключён"_s);
    }

    // Three servers in different situations: one with a call running, one connected and idle, one
    // not connected at all. cancelAll leaves them in the same status, and the busy one is told
    // which call was given up.
    void cancelAllNotifiesTheServerAndDisconnectsEveryServer()
    {
        // Declared before the fixture so that it is destroyed after it: the directory with the
        // server's log is removed once the client has gone.
        QTemporaryDir logs;
        const QString log = logs.filePath(u"received.jsonl"_s);
        McpFixture fixture;
        fixture.configure({
            {u"busy"_s, fakeServer(u"record"_s, {log})},
            {u"idle"_s, fakeServer(u"normal"_s)},
            {u"never"_s, fakeServer(u"normal"_s)},
        });
        const QString busy = fixture.id(u"busy"_s);
        const QString idle = fixture.id(u"idle"_s);
        fixture.client->connectServer(busy);
        fixture.client->connectServer(idle);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(busy), u"Подключён"_s, connectMs);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(idle), u"Подключён"_s, connectMs);

        CallRecorder slow;
        fixture.client->call(busy, u"slow"_s, {}, slow.callback());
        // The call has reached the server.
        QTRY_COMPARE_WITH_TIMEOUT(readMessages(log).size(), 4, connectMs);
        // call() does not hand out the request id, so it is taken from the server's log. Of the
        // four messages the first three belong to the handshake and the last is the call.
        const qint64 callId = readMessages(log).last()[u"id"].toInteger();
        QCOMPARE(readMessages(log).last()[u"method"], u"tools/call"_s);

        fixture.client->cancelAll();
        QCOMPARE(slow.count(), 1);
        QCOMPARE(slow.last(),
            (QJsonObject {
                {u"success"_s, false}, {u"error"_s, u"Подключение закрыто пользователем"_s}}));
        const QJsonArray rows = fixture.client->list();
        // The server that was not connected is in the list too and has to show the same status.
        for (const QJsonValue &row : rows)
            QCOMPARE(row[u"status"], u"Отключён"_s);

        // The notification travels to another process, so its arrival is polled for: the count
        // goes from 4 to 5. It has to be sent before the connection closes, or the server would
        // not see it.
        QTRY_COMPARE_WITH_TIMEOUT(readMessages(log).size(), 5, connectMs);
        // A JSON-RPC notification has no id of its own; requestId points to the call and so must
        // equal the id read from the log above.
        QCOMPARE(readMessages(log).last(),
            (QJsonObject {
                {u"jsonrpc"_s, u"2.0"_s},
                {u"method"_s, u"notifications/cancelled"_s},
                {u"params"_s,
                    QJsonObject {{u"requestId"_s, callId}, {u"reason"_s, u"User stopped task"_s}}},
            }));
    }

    // With no server configured there is no state to change, so no signal is due.
    void cancelAllWithoutServersDoesNothing()
    {
        McpFixture fixture;
        QSignalSpy changed(fixture.client.get(), &McpClient::changed);
        fixture.client->cancelAll();
        QCOMPARE(changed.size(), 0);
    }

    // Unlike disconnectServer and cancelAll, destroying the client drops the waiting call without
    // running its callback, so a caller cannot count on hearing back. The server processes must
    // end together with a child that one of them has started.
    void destroyingTheClientKillsEveryServerGroupAndDropsCallbacks()
    {
        McpFixture fixture;
        fixture.configure({
            {u"sleeper"_s, fakeServer(u"sleeper"_s)},
            {u"silent"_s, fakeServer(u"silent"_s)},
        });
        const QString sleeper = fixture.id(u"sleeper"_s);
        fixture.client->connectServer(sleeper);
        fixture.client->connectServer(fixture.id(u"silent"_s));
        // Only this one is awaited. The silent server stays in its handshake, so a connected and a
        // connecting server are both alive when the client goes.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(sleeper), u"Подключён"_s, connectMs);
        // The server, its own child, and the silent one.
        QTRY_COMPARE_WITH_TIMEOUT(tarq::test::leftoverProcesses().size(), 3, connectMs);

        CallRecorder slow;
        fixture.client->call(sleeper, u"slow"_s, {}, slow.callback());
        // Destroys the client ahead of the fixture, so that the effects can be checked while the
        // recorder still exists.
        fixture.client.reset();

        QCOMPARE(slow.count(), 0);
        QTRY_COMPARE(tarq::test::leftoverProcesses(), QList<qint64>());
    }
};

// Runs the tests under a QCoreApplication, which gives the waits their event loop without needing
// a display. The include below is required because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestMcpFaults)
#include "test_mcpfaults.moc"
