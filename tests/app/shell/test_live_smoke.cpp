#include "DemoModelServer.h"
#include "ModeLog.h"
#include "Processes.h"
#include "TarqRun.h"

#include "backend/ProviderPresets.h"
#include "base/Core.h"
#include "platform/CredentialStore.h"
#include "shell/LiveSmoke.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::test::DemoModelServer;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;

namespace {

const QString clarificationAnswer
    = u"Исправьте все технические ошибки самостоятельно. Один локальный index.html, без внешних "
      u"библиотек и установки. Управление стрелками и экранными кнопками, счёт, пауза, "
      u"перезапуск, анимация. Выберите разумные значения самостоятельно."_s;

// A key in the test session's keyring, removed however the test ends.
struct StoredKey
{
    QString target;
    explicit StoredKey(const QString &baseUrl, const QString &key)
        : target(u"TARQ:"_s + tarq::digest(baseUrl.toUtf8()))
    {
        QVERIFY(tarq::CredentialStore::save(target, key));
    }
    ~StoredKey() { tarq::CredentialStore::remove(target); }
    StoredKey(const StoredKey &) = delete;
    StoredKey &operator=(const StoredKey &) = delete;
};

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// The headless live run of the test copy of the executable, whose hosted preset is a loopback
// endpoint; its key lives in the test session's real keyring, as the interactive program
// leaves it there.
class TestLiveSmoke : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;
    DemoModelServer model;

    QString inWork(const QString &name) const { return work.filePath(name); }

    TarqRun live(const QStringList &arguments, int limitMs = 20000)
    {
        QProcessEnvironment environment = tarqEnvironment(home.path());
        environment.insert(u"TARQ_TEST_LOOPBACK_PORT"_s, QString::number(model.server.port()));
        return runProgram(
            u"" TARQ_LOOPBACK_EXECUTABLE ""_s, arguments, work.path(), environment, limitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
            "no session bus: run the tests through scripts/test-session.sh");
    }

    void cleanup()
    {
        for (const QTemporaryDir *folder : {&work, &home}) {
            QDir(folder->path()).removeRecursively();
            QDir().mkpath(folder->path());
        }
        TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
    }

    // Without a folder or a key the run ends with 2 before anything is asked or logged.
    void endsWithTwoWithoutFolderOrKey_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("keyedUrl"); // a key is stored for it; empty: none
        const QString project = inWork(u"project"_s);
        QTest::newRow("folder is the last argument") << QStringList {u"--live-smoke"_s} << "";
        QTest::newRow("empty folder") << QStringList {u"--live-smoke"_s, u""_s} << "";
        QTest::newRow("no key stored") << QStringList {u"--live-smoke"_s, project} << "";
        QTest::newRow("a key of another endpoint does not count")
            << QStringList {u"--live-smoke"_s, project} << model.server.url(u"/v2"_s).toString();
    }

    void endsWithTwoWithoutFolderOrKey()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, keyedUrl);
        std::unique_ptr<StoredKey> key;
        if (!keyedUrl.isEmpty())
            key = std::make_unique<StoredKey>(keyedUrl, u"sk-other"_s);
        const TarqRun run = live(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errors, QByteArray());
        QCOMPARE(run.output, QByteArray());
        QVERIFY(model.server.requests().isEmpty());
    }

    // The live run takes the process from the skill probe, whose temporary data folder it
    // keeps: the ordinary one is never made.
    void takesTheProcessFromTheSkillProbe()
    {
        const TarqRun run = live({u"--probe-skill"_s, u"x"_s, u"--live-smoke"_s});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.errors, QByteArray());
        QVERIFY(!QFileInfo::exists(home.filePath(u"data/TARQ"_s)));
    }

    // The workspace refuses a relative folder, before the key is looked for.
    void relativeFolderIsLoggedAndEndsWithOne()
    {
        const TarqRun run = live({u"--live-smoke"_s, u"relative/project"_s});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errors, "Workspace must be an absolute folder\n"_ba);
        QVERIFY(!QFileInfo::exists(inWork(u"relative"_s)));
        QVERIFY(model.server.requests().isEmpty());
    }

    // The fixed request runs through every stage of the engine over the wire, the questions
    // on the way get the fixed answer, and the end state lands in the project folder.
    void wholeRunCompletesAndWritesItsResult()
    {
        const QString key = u"sk-live-"_s + tarq::id();
        const StoredKey stored(model.baseUrl(), key);
        const QString project = inWork(u"project"_s);
        QVERIFY(QDir().mkpath(project));
        QFile earlier(project + u"/live-result.json"_s);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("{\"phase\":\"FAILED\",\"left\":\"by an earlier run\"}");
        earlier.close();

        const TarqRun run = live({u"--live-smoke"_s, project}, 150000);
        QVERIFY2(run.finished, run.errors.constData());
        QCOMPARE(run.exitCode, 0);

        // Every request went to the hosted preset's model with the stored key.
        QVERIFY(model.server.requests().size() > 10);
        for (const tarq::test::HttpRequest &request : model.server.requests()) {
            QCOMPARE(request.header("authorization"_ba), "Bearer "_ba + key.toUtf8());
            QCOMPARE(request.json()[u"model"].toString(), u"qwen3-8"_s);
        }

        const QJsonObject result = readJson(project + u"/live-result.json"_s);
        QCOMPARE(result[u"phase"].toString(), u"COMPLETED"_s);
        QCOMPARE(result[u"project_id"].toString(), u"live-smoke"_s);
        QVERIFY(!result.contains(u"left"));
        for (const QString &field :
            {u"id"_s, u"paused"_s, u"simulation"_s, u"error"_s, u"spec"_s, u"decision"_s, u"plan"_s,
                u"structure"_s, u"graph"_s, u"runs"_s, u"pending"_s, u"tokens"_s, u"token_limit"_s,
                u"reserved_tokens"_s, u"provider"_s, u"updated"_s}) {
            QVERIFY2(result.contains(field), qPrintable(field));
        }
        QCOMPARE(result[u"simulation"].toBool(true), false);
        QCOMPARE(result[u"token_limit"].toInteger(), 1000000);
        QVERIFY(result[u"spec"][u"original_request"].toString().startsWith(
            u"Создай качественную игру змейка в одном локальном index.html"_s));
        // Both questions of the script were answered with the fixed text.
        const QJsonArray decisions = result[u"spec"][u"decisions"].toArray();
        QCOMPARE(decisions.size(), qsizetype(2));
        for (const QJsonValue &decision : decisions)
            QCOMPARE(decision[u"answer"].toString(), clarificationAnswer);
        // The task wrote into the project folder; its database went with the run.
        QVERIFY(QFileInfo::exists(project + u"/calculator.html"_s));
        QVERIFY(!QFileInfo::exists(project + u"/live.sqlite"_s));
        QVERIFY(!QFileInfo::exists(home.filePath(u"data/TARQ/TARQ/tarq.sqlite"_s)));

        // One line per phase change and agent run, on one clock, then the result.
        const QStringList lines = QString::fromUtf8(run.errors).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 10);
        static const QRegularExpression eventLine(
            u"^(\\d+) (PhaseChanged|AgentStarted|AgentFinished|RetryScheduled) (.*)$"_s);
        static const QRegularExpression resultLine(u"^RESULT COMPLETED elapsed_ms (\\d+)$"_s);
        qint64 last = 0;
        QStringList types;
        QStringList phases;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QRegularExpressionMatch match = eventLine.match(lines.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
            QVERIFY(match.captured(1).toLongLong() >= last);
            last = match.captured(1).toLongLong();
            types.append(match.captured(2));
            if (match.captured(2) == u"PhaseChanged")
                phases.append(match.captured(3));
        }
        QVERIFY(types.contains(u"AgentStarted"_s) && types.contains(u"AgentFinished"_s));
        const QRegularExpressionMatch end = resultLine.match(lines.last());
        QVERIFY2(end.hasMatch(), qPrintable(lines.last()));
        QVERIFY(end.captured(1).toLongLong() >= last);
        QCOMPARE(phases.first(), u"INTAKE"_s);
        QCOMPARE(phases.count(u"CLARIFICATION"_s), 2);
        QCOMPARE(phases.last(), u"COMPLETED"_s);
    }

    void timeLimitCancelsTheTask_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("result written") << true;
        QTest::newRow("result file cannot be written") << false;
    }

    // Run inside the test with a short limit against a model that never answers: the task is
    // cancelled, its end is written and logged, and the limit's code is the one returned.
    void timeLimitCancelsTheTask()
    {
        QFETCH(bool, writable);
        HttpTestServer silent;
        silent.route("POST"_ba, "/v1/chat/completions"_ba, {HttpReply().stall()});
        const QString url = silent.url(u"/v1"_s).toString();
        tarq::overrideEndpointForTests(u"Tesk Plus"_s, url);
        tarq::CredentialStore::MemoryBackend keys;
        keys.secrets.insert(u"TARQ:"_s + tarq::digest(url.toUtf8()), u"sk-live"_s);
        const QString project = inWork(u"project"_s);
        if (!writable)
            QVERIFY(QDir().mkpath(project + u"/live-result.json"_s));
        QTemporaryDir temporary;

        const ModeLog log;
        QCOMPARE(tarq::runLiveSmoke(project, temporary.path(), 1500), 3);
        QVERIFY(!ModeLog::lines().isEmpty());
        const ModeLog::Line end = ModeLog::lines().last();
        QCOMPARE(end.first, QtInfoMsg);
        static const QRegularExpression resultLine(u"^RESULT CANCELLED elapsed_ms (\\d+)$"_s);
        const QRegularExpressionMatch match = resultLine.match(end.second);
        QVERIFY2(match.hasMatch(), qPrintable(end.second));
        QVERIFY2(match.captured(1).toLongLong() >= 1500, qPrintable(end.second));
        QVERIFY(!silent.requests().isEmpty());
        if (writable)
            QCOMPARE(
                readJson(project + u"/live-result.json"_s)[u"phase"].toString(), u"CANCELLED"_s);
        else
            QVERIFY(QFileInfo(project + u"/live-result.json"_s).isDir());
        QVERIFY(QFileInfo::exists(temporary.filePath(u"live.sqlite"_s)));
    }
};

QTEST_GUILESS_MAIN(TestLiveSmoke)
#include "test_live_smoke.moc"
