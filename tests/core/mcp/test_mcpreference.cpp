/*
 * Runs McpClient against real MCP servers started with node, to check the whole path from
 * configuration to tool result. Tests that take a transport row get their connection from
 * connectEverything, which either lets the client start the server as a child or starts an HTTP
 * server and configures its URL. A non-null http pointer then tells the test which case it is in,
 * because the two differ once a connection ends: a child goes with it, while the HTTP server
 * belongs to the test. The later tests use stdio alone, for the environment, the working folder
 * and the end of the child process.
 */
#include "mcp/McpClient.h"

#include "McpPeers.h"
#include "Processes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using tarq::McpClient;
using tarq::test::CallRecorder;
using tarq::test::HttpReferenceServer;
using tarq::test::McpFixture;
using tarq::test::referenceServer;
using tarq::test::referenceStdioServer;

namespace {

// Upper bound in milliseconds for waits on a server. It must stay below the 60 seconds of
// callLongOperation, or a slow call could end by itself within a wait.
constexpr int peerMs = 30000;

QJsonObject textContent(const QString &text)
{
    return {{u"content"_s, QJsonArray {QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, text}}}}};
}

// A tool of the "everything" server that answers after a minute.
void callLongOperation(McpClient &client, const QString &id, CallRecorder &recorder)
{
    // A duration of 60 is twice peerMs, so a result seen within the wait comes from the
    // cancellation or the killed server and not from the tool.
    client.call(id, u"trigger-long-running-operation"_s, {{u"duration"_s, 60}, {u"steps"_s, 1}},
        recorder.callback());
}

// Missing keys or an empty content array give an empty string here, so a wrong result shows up in
// the caller's comparison.
QString firstText(const QJsonObject &result)
{
    return result[u"content"][0][u"text"].toString();
}

} // namespace

// The client against the npm reference servers, over a child's stdio and over streamable
// HTTP on 127.0.0.1.
class TestMcpReference : public QObject
{
    Q_OBJECT

    // The "everything" server over the transport of the row, configured as "everything" and
    // connected; the HTTP server is kept in http.
    bool connectEverything(McpFixture &fixture, std::unique_ptr<HttpReferenceServer> &http)
    {
        // Reads the row of the running test, so only tests whose data function calls addTransports
        // may use this helper.
        QFETCH(QString, transport);
        QJsonObject config;
        if (transport == u"http") {
            // The caller's pointer owns the server, which has to stay up after this function
            // returns. With stdio it remains null.
            http = std::make_unique<HttpReferenceServer>();
            if (!http->start())
                return false;
            config = {{u"url"_s, http->url()}};
        } else {
            config = referenceStdioServer(u"server-everything"_s, {u"stdio"_s});
        }
        fixture.configure({{u"everything"_s, config}});
        const QString id = fixture.id(u"everything"_s);
        fixture.client->connectServer(id);
        // Waits for the status to leave "Подключение…" rather than for success, so a failed
        // connection returns false at once and does not use up the 30 seconds.
        return QTest::qWaitFor([&] { return fixture.status(id) != u"Подключение…"; }, peerMs)
            && fixture.status(id) == u"Подключён";
    }

    void addTransports()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << u"stdio"_s;
        QTest::newRow("http") << u"http"_s;
    }

private Q_SLOTS:
    // When a check here fails, QtTest runs none of the test functions, so a missing server gives
    // one clear message and not a failure in every row.
    void initTestCase()
    {
        // Installed by scripts/test-peers.sh from tests/package-lock.json; never skipped.
        QVERIFY2(!tarq::test::nodeProgram().isEmpty(), "node is not on PATH");
        QVERIFY2(!referenceServer(u"server-everything"_s).isEmpty(),
            "the reference MCP servers are not installed: run scripts/test-peers.sh");
        QVERIFY(!referenceServer(u"server-filesystem"_s).isEmpty());
    }

    // Runs after every row, once the fixture and the HTTP server of the test are destroyed, so
    // both transports have to have cleaned up by then.
    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    void connectsAndListsTools_data() { addTransports(); }
    void connectsAndListsTools()
    {
        McpFixture fixture;
        std::unique_ptr<HttpReferenceServer> http;
        // Created before connecting, so that it counts the messages of the whole handshake; a
        // successful one is expected to report exactly once.
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);
        QVERIFY(connectEverything(fixture, http));

        const QString id = fixture.id(u"everything"_s);
        const QJsonArray tools = fixture.client->availableTools();
        QVERIFY(tools.size() > 1);
        QCOMPARE(fixture.summary(id)[u"tool_count"], tools.size());
        QCOMPARE(fixture.summary(id)[u"error"], u""_s);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(),
            u"everything: Подключён · инструментов: "_s + QString::number(tools.size()));

        const auto echo = std::find_if(tools.begin(), tools.end(),
            [](const QJsonValue &tool) { return tool[u"name"] == u"echo"_s; });
        QVERIFY(echo != tools.end());
        // The client marks the tool with the server it came from, which is what a caller needs to
        // pass to call. The input schema is handed on beside these keys.
        QCOMPARE((*echo)[u"server_id"], id);
        QCOMPARE((*echo)[u"server_name"], u"everything"_s);
        QCOMPARE((*echo)[u"inputSchema"][u"properties"][u"message"][u"type"], u"string"_s);
    }

    void callsATool_data() { addTransports(); }
    void callsATool()
    {
        McpFixture fixture;
        std::unique_ptr<HttpReferenceServer> http;
        QVERIFY(connectEverything(fixture, http));
        const QString id = fixture.id(u"everything"_s);

        CallRecorder echo;
        fixture.client->call(id, u"echo"_s, {{u"message"_s, u"привет, мир"_s}}, echo.callback());
        QTRY_COMPARE_WITH_TIMEOUT(echo.count(), 1, peerMs);
        // The whole object is compared, so a success must not carry isError or error. The Cyrillic
        // text also checks the encoding in both directions.
        QJsonObject expected = textContent(u"Echo: привет, мир"_s);
        expected.insert(u"success", true);
        QCOMPARE(echo.last(), expected);

        // Arguments that fail the tool's own schema come back as the tool's failure.
        CallRecorder failed;
        fixture.client->call(id, u"echo"_s, {{u"message"_s, 5}}, failed.callback());
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, peerMs);
        QCOMPARE(failed.last()[u"success"], false);
        QCOMPARE(failed.last()[u"isError"], true);
        // The error key is for failures worded by the client. Here the server did answer, so its
        // text stays in content and isError marks the failure, while the connection stays up.
        QVERIFY(!failed.last().contains(u"error"));
        QVERIFY2(
            firstText(failed.last()).contains(u"message"_s), qPrintable(firstText(failed.last())));
        QCOMPARE(fixture.status(id), u"Подключён"_s);
    }

    void cancelAllEndsASlowCallAndReconnectingWorks_data() { addTransports(); }
    void cancelAllEndsASlowCallAndReconnectingWorks()
    {
        McpFixture fixture;
        std::unique_ptr<HttpReferenceServer> http;
        QVERIFY(connectEverything(fixture, http));
        const QString id = fixture.id(u"everything"_s);

        CallRecorder slow;
        callLongOperation(*fixture.client, id, slow);
        // Follows the call with no event loop in between, so cancelling has to work even for a
        // request that has only just been handed over. The callback is expected before cancelAll
        // returns.
        fixture.client->cancelAll();

        QCOMPARE(slow.count(), 1);
        QCOMPARE(slow.last(),
            (QJsonObject {
                {u"success"_s, false}, {u"error"_s, u"Подключение закрыто пользователем"_s}}));
        QCOMPARE(fixture.status(id), u"Отключён"_s);
        QCOMPARE(fixture.client->availableTools(), QJsonArray());
        // Over HTTP the one process left is the test's own server, which the client must not
        // touch. Over stdio the child has to go, and the check is repeated because its exit may
        // take a moment.
        QTRY_COMPARE(tarq::test::leftoverProcesses().size(), http ? 1 : 0);

        // A new connection: a new process, or over HTTP a new session without the old id.
        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, peerMs);
        CallRecorder echo;
        fixture.client->call(id, u"echo"_s, {{u"message"_s, u"снова"_s}}, echo.callback());
        QTRY_COMPARE_WITH_TIMEOUT(echo.count(), 1, peerMs);
        QCOMPARE(firstText(echo.last()), u"Echo: снова"_s);
        // Still one after reconnecting: the new connection must not finish the cancelled call a
        // second time.
        QCOMPARE(slow.count(), 1);
    }

    void serverKilledMidCallFailsTheCall_data() { addTransports(); }
    void serverKilledMidCallFailsTheCall()
    {
        McpFixture fixture;
        std::unique_ptr<HttpReferenceServer> http;
        QVERIFY(connectEverything(fixture, http));
        const QString id = fixture.id(u"everything"_s);

        CallRecorder slow;
        callLongOperation(*fixture.client, id, slow);
        if (http) {
            http->kill();
        } else {
            // The client does not tell the process id, but the child is the only process the test
            // has left running, so the list has to hold exactly one entry.
            const QList<qint64> servers = tarq::test::leftoverProcesses();
            QCOMPARE(servers.size(), 1);
            ::kill(pid_t(servers.first()), SIGKILL);
        }
        QTRY_COMPARE_WITH_TIMEOUT(slow.count(), 1, peerMs);
        QCOMPARE(slow.last()[u"success"], false);
        if (http) {
            // Killed before or after the reply's headers came: the status is 0 or 200.
            const QString error = slow.last()[u"error"].toString();
            QVERIFY2(error == u"MCP не вернул ответ: HTTP 0"
                    || error == u"MCP не вернул ответ: HTTP 200",
                qPrintable(error));
            // Over HTTP a lost reply fails just the request and the status does not change. Over
            // stdio the end of the child is the end of the connection, so the tools are dropped as
            // well.
            QCOMPARE(fixture.status(id), u"Подключён"_s);
        } else {
            QCOMPARE(slow.last()[u"error"], u"MCP-сервер отключился"_s);
            QCOMPARE(fixture.status(id), u"Отключён"_s);
            QCOMPARE(fixture.summary(id)[u"tool_count"], 0);
        }
    }

    void serverProcessSeesExpandedEnvironment_data()
    {
        QTest::addColumn<bool>("withRoot");
        QTest::newRow("with a project") << true;
        QTest::newRow("without a project") << false;
    }
    void serverProcessSeesExpandedEnvironment()
    {
        QFETCH(bool, withRoot);

        McpFixture fixture;
        QTemporaryDir project;
        QJsonObject config = referenceStdioServer(u"server-everything"_s, {u"stdio"_s});
        // The brackets make an empty expansion visible: a project at /tmp/p gives "[/tmp/p]", no
        // project gives "[]", and a placeholder left as it was would differ from both.
        config.insert(u"env",
            QJsonObject {
                {u"TARQ_PROBE_ROOT"_s, u"[${workspaceFolder}]"_s},
                {u"TARQ_PROBE_HOME"_s, u"${userHome}/tools"_s},
            });
        fixture.configure({{u"everything"_s, config}}, withRoot ? project.path() : QString());
        const QString id = fixture.id(u"everything"_s);
        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, peerMs);

        CallRecorder env;
        fixture.client->call(id, u"get-env"_s, {}, env.callback());
        QTRY_COMPARE_WITH_TIMEOUT(env.count(), 1, peerMs);
        // The tool returns the environment of the server process as JSON text, so this shows what
        // the child really received.
        const QJsonObject variables
            = QJsonDocument::fromJson(firstText(env.last()).toUtf8()).object();
        QCOMPARE(variables[u"TARQ_PROBE_ROOT"],
            u"["_s + (withRoot ? project.path() : QString()) + u"]"_s);
        // The home folder is the fixture's own, so the result does not depend on the account that
        // runs the tests.
        QCOMPARE(variables[u"TARQ_PROBE_HOME"], fixture.home.path() + u"/tools"_s);
    }

    void filesystemServerWorksInTheProjectFolder_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::newRow("the workspace folder placeholder") << u"${workspaceFolder}"_s;
        // A dot is resolved by the server against its working folder, so this row passes only if
        // the client starts the child in the project folder.
        QTest::newRow("the working folder") << u"."_s;
    }
    void filesystemServerWorksInTheProjectFolder()
    {
        QFETCH(QString, allowed);

        McpFixture fixture;
        QTemporaryDir project;
        // A temporary path may lead through a symbolic link. Using the resolved form throughout
        // keeps the folder given to the server and the path in the request comparable.
        const QString root = QDir(project.path()).canonicalPath();
        QFile notes(root + u"/notes.txt"_s);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(u"Заметки проекта"_s.toUtf8());
        // Closing writes out the buffered text; the server process could otherwise read an empty
        // file.
        notes.close();
        const QString id = fixture.connectOne(
            u"files"_s, referenceStdioServer(u"server-filesystem"_s, {allowed}), root);
        QCOMPARE(fixture.status(id), u"Подключён"_s);

        CallRecorder inside;
        fixture.client->call(
            id, u"read_text_file"_s, {{u"path"_s, root + u"/notes.txt"_s}}, inside.callback());
        QTRY_COMPARE_WITH_TIMEOUT(inside.count(), 1, peerMs);
        QCOMPARE(inside.last()[u"success"], true);
        QCOMPARE(firstText(inside.last()), u"Заметки проекта"_s);

        CallRecorder outside;
        // The refusal comes from the server, which allows only the project folder, so it arrives
        // as a tool failure with isError and without the client's error key.
        fixture.client->call(
            id, u"read_text_file"_s, {{u"path"_s, u"/etc/passwd"_s}}, outside.callback());
        QTRY_COMPARE_WITH_TIMEOUT(outside.count(), 1, peerMs);
        QCOMPARE(outside.last()[u"success"], false);
        QCOMPARE(outside.last()[u"isError"], true);
        QVERIFY(!outside.last().contains(u"error"));
    }

    void destroyingTheClientKillsTheServer()
    {
        McpFixture fixture;
        const QString id = fixture.connectOne(
            u"everything"_s, referenceStdioServer(u"server-everything"_s, {u"stdio"_s}));
        QCOMPARE(fixture.status(id), u"Подключён"_s);
        QCOMPARE(tarq::test::leftoverProcesses().size(), 1);

        fixture.client.reset();
        // Checked once, without a retry: the child has to be gone by the time the client's
        // destructor returns.
        QCOMPARE(tarq::test::leftoverProcesses(), QList<qint64>());
    }
};

// Needs no GUI, but the application object it creates is required for child processes, sockets and
// the waits above.
QTEST_GUILESS_MAIN(TestMcpReference)
#include "test_mcpreference.moc"
