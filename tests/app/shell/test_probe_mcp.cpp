#include "McpPeers.h"
#include "Processes.h"
#include "TarqRun.h"

#include "mcp/McpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::test::fakeServer;

namespace {

// The stub's tools: echo, fail, error, slow, flood and exit.
constexpr int stubTools = 6;

} // namespace

// --probe-mcp against stub MCP servers that the user's other tools list in their
// configuration files under a home folder of the test's own.
class TestProbeMcp : public QObject
{
    Q_OBJECT

    QTemporaryDir work;

    TarqRun probe(const tarq::test::TemporaryHome &home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        return runProgram(u"" TARQ_EXECUTABLE ""_s,
            {u"--data-dir"_s, work.filePath(u"data"_s), u"--probe-mcp"_s}, work.path(),
            environment);
    }

    static void configure(const QString &path, const QJsonObject &servers)
    {
        tarq::test::writeJson(path, {{u"mcpServers"_s, servers}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (tarq::test::nodeProgram().isEmpty())
            QSKIP("node is not installed (scripts/install-deps.sh)");
    }

    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    void reportsTheRobloxServer_data()
    {
        QTest::addColumn<QJsonObject>("servers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line"); // empty: no output at all

        QTest::newRow("no server of that name")
            << QJsonObject {{u"Studio"_s, fakeServer(u"normal"_s)}} << 2 << QString();
        QTest::newRow("lower case only")
            << QJsonObject {{u"roblox studio"_s, fakeServer(u"normal"_s)},
                   {u"ROBLOX"_s, fakeServer(u"normal"_s)}}
            << 2 << QString();
        QTest::newRow("handshake refused")
            << QJsonObject {{u"Roblox Studio"_s, fakeServer(u"init-error"_s)}} << 3
            << u"Roblox Studio Ошибка tools 0 Unsupported protocol version"_s;
        QTest::newRow("connected") << QJsonObject {{u"Roblox Studio"_s, fakeServer(u"normal"_s)},
            {u"Other"_s, fakeServer(u"init-error"_s)}}
                                   << 0 << u"Roblox Studio Подключён tools %1 "_s.arg(stubTools);
        QTest::newRow("anywhere in the name")
            << QJsonObject {{u"My Roblox bridge"_s, fakeServer(u"normal"_s)}} << 0
            << u"My Roblox bridge Подключён tools %1 "_s.arg(stubTools);
    }

    // The one line goes to the standard log; the probe never opens a data folder, and the
    // server's process ends with it.
    void reportsTheRobloxServer()
    {
        QFETCH(QJsonObject, servers);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        const tarq::test::TemporaryHome home;
        configure(home.path() + u"/.cursor/mcp.json"_s, servers);

        const TarqRun run = probe(home);
        QVERIFY2(run.finished, run.errors.constData());
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(QString::fromUtf8(run.errors), line.isEmpty() ? QString() : line + u'\n');
        QCOMPARE(run.output, QByteArray());
        QVERIFY(!QFileInfo::exists(work.filePath(u"data"_s)));
    }

    // Of two servers named so, the one the client lists later is probed: here the first
    // listed works and the later refuses the handshake, or the other way round.
    void probesTheLaterOfTwo()
    {
        if (qgetenv("QT_HASH_SEED") != "0")
            QSKIP("the list order is reproducible with QT_HASH_SEED=0, as ctest sets it");
        const tarq::test::TemporaryHome home;
        configure(
            home.path() + u"/.cursor/mcp.json"_s, {{u"Roblox Studio"_s, fakeServer(u"normal"_s)}});
        configure(
            home.path() + u"/.mcp.json"_s, {{u"Roblox Bridge"_s, fakeServer(u"init-error"_s)}});
        // The order the probe's own client lists them in: the same hash seed in both processes.
        QString later;
        {
            tarq::McpClient client;
            client.scan(QString());
            const QJsonArray rows = client.list();
            QCOMPARE(rows.size(), qsizetype(2));
            later = rows.last()[u"name"].toString();
        }

        const TarqRun run = probe(home);
        QVERIFY2(run.finished, run.errors.constData());
        if (later == u"Roblox Studio") {
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.errors, "Roblox Studio Подключён tools 6 \n"_ba);
        } else {
            QCOMPARE(later, u"Roblox Bridge"_s);
            QCOMPARE(run.exitCode, 3);
            QCOMPARE(run.errors, "Roblox Bridge Ошибка tools 0 Unsupported protocol version\n"_ba);
        }
    }
};

QTEST_GUILESS_MAIN(TestProbeMcp)
#include "test_probe_mcp.moc"
