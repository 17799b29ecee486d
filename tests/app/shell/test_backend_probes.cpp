#include "BackendTestKit.h"
#include "ModeLog.h"
#include "Processes.h"
#include "ProviderTestKit.h"
#include "TarqRun.h"

#include "backend/ProviderPresets.h"
#include "backend/SkillLinks.h"
#include "shell/QwenEnvironmentProbe.h"
#include "shell/SkillProbe.h"

#include "HttpTestServer.h"

#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;

namespace {

const QString pageLink = u"https://github.com/owner/repo/blob/main/docs/SKILL.md"_s;
const QByteArray rawPath = "/owner/repo/main/docs/SKILL.md"_ba;
const QByteArray completionsPath = "/v1/chat/completions"_ba;
const QString qwenConnected = u"Qwen 3.8 подключён · Tesk Plus"_s;
const QString qwenFailed
    = u"Не удалось подключиться. Проверьте ключ и доступ к Qwen 3.8 в аккаунте."_s;

HttpReply streamedAnswer(const QString &content)
{
    return HttpReply::events(
        {tarq::test::chatDelta(content), tarq::test::chatFinish(), tarq::test::streamDone()});
}

// What a child of this process sees of the key's variable.
QByteArray keySeenByChild()
{
    QProcess child;
    child.start(u"/bin/sh"_s, {u"-c"_s, u"printf %s \"${TARQ_QWEN_API_KEY-unset}\""_s});
    if (!child.waitForFinished())
        return {};
    return child.readAllStandardOutput();
}

} // namespace

// The probes that run on a backend before any window: the skill download for the orchestrator
// and the connection of the hosted preset with a key from the environment. The executable's
// test copy reaches GitHub's raw host and the hosted preset on a loopback server; the probes
// themselves also run inside the test, on a backend of its own.
class TestBackendProbes : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;

    TarqRun probe(const QStringList &arguments, quint16 port,
        const std::optional<QString> &key = std::nullopt)
    {
        QProcessEnvironment environment = tarqEnvironment(home.path());
        environment.insert(u"TARQ_TEST_LOOPBACK_PORT"_s, QString::number(port));
        environment.remove(u"TARQ_QWEN_API_KEY"_s);
        if (key)
            environment.insert(u"TARQ_QWEN_API_KEY"_s, *key);
        return runProgram(
            u"" TARQ_LOOPBACK_EXECUTABLE ""_s, arguments, work.path(), environment, 30000);
    }

    QString ordinaryDataFolder() const { return home.filePath(u"data/TARQ/TARQ"_s); }

private Q_SLOTS:
    void cleanup()
    {
        for (const QTemporaryDir *folder : {&work, &home}) {
            QDir(folder->path()).removeRecursively();
            QDir().mkpath(folder->path());
        }
        qunsetenv("TARQ_QWEN_API_KEY");
        TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
    }

    void skillProbeStoresTheSkill_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("alone") << QStringList {};
        QTest::newRow("the connection probe is not run as well")
            << QStringList {u"--connect-qwen-environment"_s};
    }

    // The download goes to GitHub's raw host for the page link; the probe keeps its data in
    // the run's temporary folder.
    void skillProbeStoresTheSkill()
    {
        QFETCH(QStringList, extra);
        HttpTestServer server;
        server.route("GET"_ba, rawPath, {HttpReply().body("# Навык\nПланируй по шагам.\n"_ba)});
        server.route("POST"_ba, completionsPath, {streamedAnswer(u"{\"summary\":\"ok\"}"_s)});

        const TarqRun run
            = probe(QStringList {u"--probe-skill"_s, pageLink} + extra, server.port(), u"sk-env"_s);
        QVERIFY2(run.finished, run.errors.constData());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.errors, "GitHub skill fetched and stored\n"_ba);
        QCOMPARE(server.requests().size(), qsizetype(1));
        QCOMPARE(server.requests().first().path(), rawPath);
        QVERIFY(!QFileInfo::exists(ordinaryDataFolder()));
    }

    void blankKeyEndsWithTwo_data()
    {
        QTest::addColumn<std::optional<QString>>("key");
        QTest::newRow("unset") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(u""_s);
        QTest::newRow("white space") << std::optional<QString>(u" \t "_s);
    }

    // Nothing is asked and nothing logged; the backend was opened on the ordinary data folder,
    // where a connection would have been saved for the installation.
    void blankKeyEndsWithTwo()
    {
        QFETCH(std::optional<QString>, key);
        HttpTestServer server;
        const TarqRun run = probe({u"--connect-qwen-environment"_s}, server.port(), key);
        QVERIFY2(run.finished, run.errors.constData());
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errors, QByteArray());
        QCOMPARE(run.output, QByteArray());
        QVERIFY(server.requests().isEmpty());
        QVERIFY(QFileInfo::exists(ordinaryDataFolder() + u"/tarq.sqlite"_s));
    }

    void connectionProbeTakesTheKeyOutOfTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");

        const HttpReply answer = streamedAnswer(u"{\"summary\":\"ok\"}"_s);
        QTest::newRow("blank key") << "  "_ba << answer << 2 << QStringList {};
        QTest::newRow("connected") << " sk-env \t"_ba << answer << 0 << QStringList {qwenConnected};
        QTest::newRow("refused by the endpoint")
            << "sk-wrong"_ba << HttpReply::json({{u"error"_s, u"bad key"_s}}, 401) << 1
            << QStringList {qwenFailed};
    }

    // Whatever the outcome, the key is gone from the environment, so no child ever sees it.
    void connectionProbeTakesTheKeyOutOfTheEnvironment()
    {
        QFETCH(QByteArray, key);
        QFETCH(HttpReply, reply);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        HttpTestServer server;
        server.route("POST"_ba, completionsPath, {reply});
        const QString url = server.url(u"/v1"_s).toString();
        tarq::overrideEndpointForTests(u"Tesk Plus"_s, url);
        BackendKit kit;
        tarq::Backend &backend = kit.open();
        QVERIFY(qputenv("TARQ_QWEN_API_KEY", key));

        const ModeLog log;
        QCOMPARE(tarq::runQwenEnvironmentProbe(backend), exitCode);
        QStringList logged;
        for (const ModeLog::Line &line : ModeLog::lines()) {
            QCOMPARE(line.first, QtInfoMsg);
            logged.append(line.second);
        }
        QCOMPARE(logged, lines);
        QVERIFY(!qEnvironmentVariableIsSet("TARQ_QWEN_API_KEY"));
        QCOMPARE(keySeenByChild(), "unset"_ba);
        if (exitCode == 0) {
            QCOMPARE(server.requests().size(), qsizetype(1));
            QCOMPARE(server.requests().first().header("authorization"_ba), "Bearer sk-env"_ba);
            QCOMPARE(backend.settings[u"base_url"].toString(), url);
            QCOMPARE(backend.settings[u"model"].toString(), u"qwen3-8"_s);
            QCOMPARE(backend.settings[u"mock"].toBool(true), false);
            QCOMPARE(kit.keys.secrets.value(u"TARQ:"_s + tarq::digest(url.toUtf8())), u"sk-env"_s);
        }
    }

    // A refresh the backend sends before the test has begun does not end the probe: its
    // verdict finds the test under way and waits for the refresh that follows the answer.
    void anEarlyRefreshDoesNotEndTheProbe()
    {
        HttpTestServer server;
        server.route("POST"_ba, completionsPath,
            {HttpReply::events({tarq::test::chatDelta(u"{\"summary\":\"ok\"}"_s),
                                   tarq::test::chatFinish(), tarq::test::streamDone()},
                100)});
        tarq::overrideEndpointForTests(u"Tesk Plus"_s, server.url(u"/v1"_s).toString());
        BackendKit kit;
        tarq::Backend &backend = kit.open();
        QVERIFY(qputenv("TARQ_QWEN_API_KEY", "sk-env"));
        // Delivered on the loop's first turn, ahead of the probe's own connection call.
        QMetaObject::invokeMethod(
            &backend, [&backend] { Q_EMIT backend.changed(); }, Qt::QueuedConnection);

        const ModeLog log;
        QCOMPARE(tarq::runQwenEnvironmentProbe(backend), 0);
        QCOMPARE(ModeLog::lines(), QList<ModeLog::Line>({{QtInfoMsg, qwenConnected}}));
    }

    // A failed download only sets the backend's message: the probe waits for its limit.
    void skillProbeGivesUpAtItsLimit()
    {
        HttpTestServer server;
        server.route("GET"_ba, rawPath, {HttpReply(404).body("# Not found"_ba)});
        tarq::overrideSkillHostForTests(server.url());
        BackendKit kit;
        tarq::Backend &backend = kit.open();

        const ModeLog log;
        QCOMPARE(tarq::runSkillProbe(backend, pageLink, 3000), 6);
        QCOMPARE(ModeLog::lines(), QList<ModeLog::Line>({{QtWarningMsg, u"Skill fetch failed"_s}}));
        QCOMPARE(server.requests().size(), qsizetype(1));
        QVERIFY(!backend.message.isEmpty());
        QCOMPARE(
            backend.agentProfiles().first().toMap().value(u"skill_url"_s).toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestBackendProbes)
#include "test_backend_probes.moc"
