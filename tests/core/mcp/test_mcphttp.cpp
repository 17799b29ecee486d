#include "mcp/McpClient.h"

#include "McpPeers.h"
#include "Processes.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::McpClient;
using tarq::test::HttpReferenceServer;
using tarq::test::McpFixture;

namespace {

constexpr int peerMs = 30000;

// A port of this machine on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

} // namespace

// The HTTP channel of the client: which endpoints it reaches, and how replies end requests.
class TestMcpHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    void refusesPlainHttpBeyondThisMachine_data()
    {
        QTest::addColumn<QString>("url");

        QTest::newRow("http to a name") << u"http://example.com/mcp"_s;
        QTest::newRow("http to a private address") << u"http://192.168.1.10:8080/mcp"_s;
        QTest::newRow("http to another loopback address") << u"http://127.0.0.2/mcp"_s;
        QTest::newRow("http to a name that starts like localhost")
            << u"http://localhost.example.com/mcp"_s;
        QTest::newRow("another scheme") << u"ftp://127.0.0.1/mcp"_s;
        QTest::newRow("no scheme") << u"localhost:3001/mcp"_s;
        QTest::newRow("empty") << u""_s;
    }

    void refusesPlainHttpBeyondThisMachine()
    {
        QFETCH(QString, url);

        McpFixture fixture;
        fixture.configure({{u"remote"_s, QJsonObject {{u"url"_s, url}}}});
        const QString id = fixture.id(u"remote"_s);
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);

        // Refused before connectServer returns.
        fixture.client->connectServer(id);
        QCOMPARE(fixture.status(id), u"Ошибка"_s);
        QCOMPARE(fixture.summary(id)[u"error"], u"MCP требует HTTPS или локальный HTTP"_s);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(
            messages.first().first().toString(), u"remote: MCP требует HTTPS или локальный HTTP"_s);
    }

    void reachesLoopbackAndHttpsEndpoints_data()
    {
        QTest::addColumn<QString>("url");

        const quint16 port = closedPort();
        QTest::newRow("localhost") << u"http://localhost:%1/mcp"_s.arg(port);
        QTest::newRow("IPv4 loopback") << u"http://127.0.0.1:%1/mcp"_s.arg(port);
        QTest::newRow("IPv6 loopback") << u"http://[::1]:%1/mcp"_s.arg(port);
        QTest::newRow("https") << u"https://127.0.0.1:%1/mcp"_s.arg(port);
    }

    void reachesLoopbackAndHttpsEndpoints()
    {
        QFETCH(QString, url);

        McpFixture fixture;
        fixture.configure({{u"local"_s, QJsonObject {{u"url"_s, url}}}});
        const QString id = fixture.id(u"local"_s);
        QSignalSpy messages(fixture.client.get(), &McpClient::statusMessage);
        fixture.client->connectServer(id);
        QCOMPARE(fixture.status(id), u"Подключение…"_s);

        // Allowed, tried, and nobody there.
        QVERIFY(messages.wait(peerMs));
        QCOMPARE(fixture.status(id), u"Ошибка"_s);
        QCOMPARE(fixture.summary(id)[u"error"], u"MCP не вернул ответ: HTTP 0"_s);
        QCOMPARE(messages.first().first().toString(), u"local: MCP не вернул ответ: HTTP 0"_s);
    }

    void urlWinsOverCommand()
    {
        HttpReferenceServer http;
        QVERIFY(http.start());
        McpFixture fixture;
        fixture.configure({{u"both"_s,
            QJsonObject {{u"url"_s, http.url()}, {u"command"_s, u"/bin/sleep"_s},
                {u"args"_s, QJsonArray {u"100"_s}}}}});
        const QString id = fixture.id(u"both"_s);
        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, peerMs);
        // Only the HTTP server runs: the client started nothing.
        QCOMPARE(tarq::test::leftoverProcesses(), QList<qint64> {http.processId()});
    }
};

QTEST_GUILESS_MAIN(TestMcpHttp)
#include "test_mcphttp.moc"
