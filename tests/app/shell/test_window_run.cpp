#include "Processes.h"
#include "TarqRun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace {

// A window run needs a while to build its window and open its database under the sanitizers.
constexpr int openMs = 60000;
const QStringList endedPhases {
    u"COMPLETED"_s, u"FAILED"_s, u"CANCELLED"_s, u"INTERRUPTED"_s, u"IDLE"_s};

// The body of the database's first task, empty while there is none. The window may be
// making the file or its tables right now; that reads as no task yet.
QJsonObject firstTask(const QString &database)
{
    if (!QFileInfo::exists(database))
        return {};
    const QString name = u"window-run-reader"_s;
    QJsonObject task;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(database);
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(u"SELECT body FROM tasks ORDER BY rowid LIMIT 1"_s) && query.next())
                task = QJsonDocument::fromJson(query.value(0).toByteArray()).object();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return task;
}

QString phaseOf(const QJsonObject &task)
{
    return task.value(u"phase"_s).toString();
}

QString lastLine(const QByteArray &log)
{
    return QString::fromUtf8(log.trimmed().split('\n').last());
}

} // namespace

// The window run as a process among others: it holds its data folder against a second start
// for as long as it runs, and a signal from outside ends it the way closing its window does.
class TestWindowRun : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;
    std::unique_ptr<QProcess> window;

    QString data() const { return work.filePath(u"data"_s); }
    QString database() const { return work.filePath(u"data/tarq.sqlite"_s); }

    // The run's temporary folders go into a folder of the test's own, so that a run killed
    // outright leaves nothing elsewhere.
    QProcessEnvironment withTemporaryFolder() const
    {
        QProcessEnvironment environment = tarqEnvironment(home.path());
        const QString temporary = work.filePath(u"tmp"_s);
        QDir().mkpath(temporary);
        environment.insert(u"TMPDIR"_s, temporary);
        return environment;
    }

    // Starts the window run on the data folder and waits until it has opened its database.
    // The signals that end it take their ordinary course, whatever this test was started with,
    // but for ignored, which it is started ignoring.
    bool openWindow(const QStringList &extra = {}, int ignored = 0)
    {
        window = std::make_unique<QProcess>();
        window->setProgram(QStringLiteral(TARQ_EXECUTABLE));
        window->setArguments(QStringList {u"--data-dir"_s, data()} + extra);
        window->setWorkingDirectory(work.path());
        window->setProcessEnvironment(withTemporaryFolder());
        window->setStandardInputFile(QProcess::nullDevice());
        window->setChildProcessModifier([ignored] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
        });
        window->start();
        return window->waitForStarted()
            && QTest::qWaitFor([this] { return QFileInfo::exists(database()); }, openMs);
    }

    // The interface self-test runs a demo task in the window, as a user would; true once the
    // task is at work.
    bool openWindowAtWork(int ignored = 0)
    {
        return openWindow({u"--self-test-ui"_s, work.filePath(u"pictures"_s)}, ignored)
            && QTest::qWaitFor(
                [this] {
                    const QString phase = phaseOf(firstTask(database()));
                    return !phase.isEmpty() && !endedPhases.contains(phase);
                },
                openMs);
    }

    bool windowEnded(int limitMs = 30000)
    {
        return QTest::qWaitFor(
            [this] { return window->state() == QProcess::NotRunning; }, limitMs);
    }

private Q_SLOTS:
    void cleanup()
    {
        if (window && window->state() != QProcess::NotRunning) {
            window->kill();
            window->waitForFinished();
        }
        window.reset();
        for (const QTemporaryDir *folder : {&work, &home}) {
            QDir(folder->path()).removeRecursively();
            QDir().mkpath(folder->path());
        }
        TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
    }

    // Beside an open window, a second start on its folder (a smoke test, a probe) says which
    // folder is in use and by whom, ends with 75 and leaves the window's running task as it is.
    // A worker, which has no data folder, is not held back.
    void secondStartOnAHeldFolderTouchesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("a second window") << QStringList {u"--smoke-test"_s} << 75;
        QTest::newRow("the connection probe")
            << QStringList {u"--connect-qwen-environment"_s} << 75;
        QTest::newRow("a media job") << QStringList {u"--media-job"_s, u"{}"_s} << 2;
    }

    void secondStartOnAHeldFolderTouchesNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QVERIFY(openWindowAtWork());
        // Held still, so that whatever changes in the database is the second start's doing.
        QCOMPARE(::kill(pid_t(window->processId()), SIGSTOP), 0);
        const QJsonObject running = firstTask(database());

        QProcessEnvironment environment = withTemporaryFolder();
        // Blank: a probe that went on would end with 2 without reaching any host.
        environment.insert(u"TARQ_QWEN_API_KEY"_s, u" "_s);
        const TarqRun second = runProgram(QStringLiteral(TARQ_EXECUTABLE),
            QStringList {u"--data-dir"_s, data()} + arguments, work.path(), environment);

        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, exitCode);
        if (exitCode == 75) {
            QCOMPARE(lastLine(second.errors),
                u"Папка данных «%1» уже используется другим запуском TARQ (процесс %2). Закройте "
                u"его или запустите TARQ с другой папкой: --data-dir <папка>."_s.arg(
                    data(), QString::number(window->processId())));
        }
        QCOMPARE(firstTask(database()), running);
        QCOMPARE(::kill(pid_t(window->processId()), SIGCONT), 0);
        QCOMPARE(window->state(), QProcess::Running);
    }

    // A window killed outright leaves its lock file behind; the folder opens all the same.
    void folderOfAKilledWindowOpensAgain()
    {
        QVERIFY(openWindow());
        window->kill();
        QVERIFY(windowEnded());
        QVERIFY(QFileInfo::exists(data() + u"/tarq.lock"_s));

        QProcessEnvironment environment = withTemporaryFolder();
        environment.insert(u"TARQ_QWEN_API_KEY"_s, u" "_s);
        const TarqRun next = runProgram(QStringLiteral(TARQ_EXECUTABLE),
            {u"--data-dir"_s, data(), u"--connect-qwen-environment"_s}, work.path(), environment);
        QVERIFY(next.finished);
        QCOMPARE(next.exitCode, 2);
    }

    // A logout, `kill` or Ctrl+C while the team works: the window stops the task as its
    // close does (the task ends CANCELLED instead of being left to the next start's sweep),
    // ends normally and takes its temporary folder with it.
    void signalEndsTheRunAsClosingTheWindowDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalEndsTheRunAsClosingTheWindowDoes()
    {
        QFETCH(int, signal);
        QVERIFY(openWindowAtWork());
        const QDir temporary(work.filePath(u"tmp"_s));
        QVERIFY(!temporary.isEmpty());

        QCOMPARE(::kill(pid_t(window->processId()), signal), 0);

        QVERIFY(windowEnded());
        QCOMPARE(window->exitStatus(), QProcess::NormalExit);
        QCOMPARE(window->exitCode(), 0);
        QCOMPARE(phaseOf(firstTask(database())), u"CANCELLED"_s);
        QCOMPARE(temporary.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        QVERIFY(!QFileInfo::exists(data() + u"/tarq.lock"_s));
    }

    // Started under nohup, or in the background of a shell script, the window was told to
    // ignore such a signal, and it does: the team works on.
    void signalIgnoredAtTheStartStaysIgnored_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGHUP under nohup") << int(SIGHUP);
        QTest::newRow("SIGINT in a script's background") << int(SIGINT);
    }

    void signalIgnoredAtTheStartStaysIgnored()
    {
        QFETCH(int, signal);
        QVERIFY(openWindowAtWork(signal));
        const QString before = phaseOf(firstTask(database()));

        QCOMPARE(::kill(pid_t(window->processId()), signal), 0);

        QVERIFY(QTest::qWaitFor([&] { return phaseOf(firstTask(database())) != before; }, openMs));
        QVERIFY(phaseOf(firstTask(database())) != u"CANCELLED"_s);
        QCOMPARE(window->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestWindowRun)
#include "test_window_run.moc"
