#include "Processes.h"
#include "TarqRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The executable's start-up as the command line decides it: how options are recognised, which
// data folder a run gets, and the exit codes of the runs that end before or at the window.
class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;

    QString inWork(const QString &name) const { return work.filePath(name); }

private Q_SLOTS:
    void cleanup()
    {
        for (const QTemporaryDir *folder : {&work, &home}) {
            QDir(folder->path()).removeRecursively();
            QDir().mkpath(folder->path());
        }
        TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
    }

    // A run with no data folder ends with 1 before anything else starts; the smoke test in
    // each row would end a run that went on with 0.
    void emptyDataFolderEndsWithOne_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("data folder last") << QStringList {u"--smoke-test"_s, u"--data-dir"_s};
        QTest::newRow("even with the interface self-test")
            << QStringList {u"--smoke-test"_s, u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s};
        QTest::newRow("even with the skill probe")
            << QStringList {u"--smoke-test"_s, u"--probe-skill"_s, u"x"_s, u"--data-dir"_s};
    }

    void emptyDataFolderEndsWithOne()
    {
        QFETCH(QStringList, arguments);
        const TarqRun run = runTarq(arguments, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.isEmpty(), run.errors.constData());
        QVERIFY(!QFileInfo::exists(inWork(u"out"_s)));
    }

    void uncreatableDataFolderEndsWithOne()
    {
        QFile blocker(inWork(u"file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const TarqRun run = runTarq(
            {u"--data-dir"_s, inWork(u"file/data"_s), u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.isEmpty(), run.errors.constData());
    }

    // The value is the next argument whatever it looks like, and it still counts as an option.
    void valueThatIsAnOptionCountsAsBoth()
    {
        const TarqRun run = runTarq({u"--data-dir"_s, u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo::exists(inWork(u"--smoke-test/tarq.sqlite"_s)));
        QVERIFY(!QFileInfo::exists(home.filePath(u"data/TARQ/TARQ"_s)));
    }

    // Without --data-dir the data lives in the platform's local application data folder.
    void joinedValueIsNotTheOption()
    {
        const TarqRun run
            = runTarq({u"--data-dir=x"_s, u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(inWork(u"x"_s)));
        QVERIFY(!QFileInfo::exists(inWork(u"--data-dir=x"_s)));
        QVERIFY(QFileInfo::exists(home.filePath(u"data/TARQ/TARQ/tarq.sqlite"_s)));
    }

    // An option in another letter case is not recognised: the window stays open.
    void optionInAnotherCaseIsNotRecognised()
    {
        const TarqRun run = runTarq({u"--data-dir"_s, inWork(u"data"_s), u"--Smoke-Test"_s},
            work.path(), home.path(), 4000);
        QVERIFY(!run.finished);
        QVERIFY(QFileInfo::exists(inWork(u"data/tarq.sqlite"_s)));
    }

    // The workers that other processes start never open a data folder or a database.
    void workersNeverMakeTheDataFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("media job")
            << QStringList {u"--data-dir"_s, u"data"_s, u"--media-job"_s, u"{}"_s} << 2;
        QTest::newRow("background worker at the end of its input")
            << QStringList {u"--data-dir"_s, u"data"_s, u"--background-worker"_s} << 0;
        QTest::newRow("background self-test")
            << QStringList {u"--self-test-background"_s, u"--data-dir"_s, u"data"_s} << 0;
    }

    void workersNeverMakeTheDataFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const TarqRun run = runTarq(arguments, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(!QFileInfo::exists(inWork(u"data"_s)));
        QVERIFY(!QFileInfo::exists(home.filePath(u"data/TARQ"_s)));
    }

    // A failure that reaches the main function is logged with its text and ends the run with 1.
    void failingBackendEndsWithOne()
    {
        QVERIFY(QDir().mkpath(inWork(u"data/tarq.sqlite"_s)));
        const TarqRun run = runTarq(
            {u"--data-dir"_s, inWork(u"data"_s), u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.errors.trimmed().isEmpty(), "the failure is logged");
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
