/*
 * Checks that a QProcess confined by ProcessJob takes all its descendants with it, however its
 * life ends. Tests call confine() on a process that is not yet running and start the program
 * through the returned job. Most use a shell that launches long sleeps, because a surviving sleep
 * is the sign of a broken job. The main table goes through the ways an owner or child can end; the
 * others cover a killed parent, an early kill, the standard channels and refused starts. After
 * each test, cleanup() looks for leftover processes, so even tests that never read the sleeps' ids
 * are covered.
 */
#include "platform/ProcessJob.h"

#include "Processes.h"
#include "TestSupport.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::ProcessJob;
using tarq::test::processAlive;

namespace {

// How the life of a confined shell ends in a row of the group table.
enum class Ending {
    OwnerKillsJob,
    ChildKilled,
    ChildExits,
    ProcessDestroyed,
    // Kept apart from the row before because a job that learned of the destruction only through
    // the process's signals would miss it here.
    ProcessDestroyedDisconnected,
    OwnerRetiresProcess,
    OwnerReapsProcess,
};

// Two background sleeps whose ids the shell prints; it then waits for a line on its input
// and leaves them behind, or waits for them.
const QString sleepersLeftOnInput = u"sleep 100 & echo $!; sleep 100 & echo $!; read line"_s;
// "wait" keeps the shell alive with its sleeps, so the process is still running when the test ends
// it.
const QString sleepersAwaited = u"sleep 100 & echo $!; sleep 100 & echo $!; wait"_s;

// Expects one id on each complete line. The text "12\n34\n" splits into "12", "34" and an empty
// last piece, which is skipped so that it does not become an id of 0.
QList<qint64> pidsOf(const QByteArray &output)
{
    QList<qint64> pids;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.isEmpty())
            pids.append(line.toLongLong());
    }
    return pids;
}

// Matches the start of the warning that QProcess prints when it is destroyed with its program
// still running. Two of the endings do just that on purpose.
const QRegularExpression destroyedWhileRunning(u"^QProcess: Destroyed while process"_s);

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestProcessJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void wholeGroupDiesWithTheJob_data();
    void wholeGroupDiesWithTheJob();
    void childDiesWhenItsParentIsKilled();
    void killRightAfterStartEndsTheChild();
    void childKeepsItsStandardChannels();
    void programThatCannotRunFailsToStart_data();
    void programThatCannotRunFailsToStart();
    void refusesAProcessAlreadyRunning();
};

void TestProcessJob::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void TestProcessJob::wholeGroupDiesWithTheJob_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::newRow("the owner kills the job") << Ending::OwnerKillsJob;
    QTest::newRow("the child is killed, as by a time-out") << Ending::ChildKilled;
    QTest::newRow("the child exits and leaves its children") << Ending::ChildExits;
    QTest::newRow("the process object is destroyed") << Ending::ProcessDestroyed;
    QTest::newRow("the process object is destroyed without its connections")
        << Ending::ProcessDestroyedDisconnected;
    QTest::newRow("the owner gives the process up") << Ending::OwnerRetiresProcess;
    QTest::newRow("the owner goes away") << Ending::OwnerReapsProcess;
}

void TestProcessJob::wholeGroupDiesWithTheJob()
{
    QFETCH(Ending, ending);
    auto process = std::make_unique<QProcess>();
    ProcessJob *job = ProcessJob::confine(*process);
    job->start(u"/bin/sh"_s,
        {u"-c"_s, ending == Ending::ChildExits ? sleepersLeftOnInput : sleepersAwaited});

    QByteArray output;
    // The macro evaluates its expression repeatedly, and every read drains the channel, so the
    // pieces are added up in output. Two line ends mean that both ids have arrived whole.
    QTRY_COMPARE((output += process->readAllStandardOutput()).count('\n'), 2);
    const QList<qint64> sleepers = pidsOf(output);
    QCOMPARE(sleepers.size(), 2);
    // Without this the last check could pass for sleeps that never ran.
    QVERIFY(processAlive(sleepers[0]));
    QVERIFY(processAlive(sleepers[1]));

    switch (ending) {
    case Ending::OwnerKillsJob:
        job->kill();
        QTRY_COMPARE(process->state(), QProcess::NotRunning);
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        break;
    case Ending::ChildKilled:
        // The signal goes to the shell alone, not through the job. The sleeps must end all the
        // same, which the wait after the switch checks.
        process->kill();
        break;
    case Ending::ChildExits:
        // The line satisfies the shell's "read", so it exits normally with code 0 while both
        // sleeps are still running. The job has to act on an ordinary exit, not only on a crash.
        process->write("\n");
        QTRY_COMPARE(process->state(), QProcess::NotRunning);
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        break;
    case Ending::ProcessDestroyed:
        // Must be registered before the process is destroyed. Qt Test also fails the row if the
        // announced warning never comes.
        QTest::ignoreMessage(QtWarningMsg, destroyedWhileRunning);
        process.reset();
        break;
    case Ending::ProcessDestroyedDisconnected:
        QTest::ignoreMessage(QtWarningMsg, destroyedWhileRunning);
        // Drops every connection made to the signals of this process, including any that the job
        // may have made.
        process->disconnect();
        process.reset();
        break;
    case Ending::OwnerRetiresProcess: {
        // Nothing of it reaches its owner any more, and the object goes once the child ended.
        bool heard = false;
        QObject::connect(process.get(), &QProcess::finished, this, [&heard] { heard = true; });
        // A child of the process with a zero timeout would fire on the next pass of the event
        // loop. It shows that retiring must silence the process's children as well as the process.
        auto *timer = new QTimer(process.get());
        QObject::connect(timer, &QTimer::timeout, this, [&heard] { heard = true; });
        timer->start(0);
        // release() gives up ownership, since the object is deleted later by other means and a
        // second delete by the unique_ptr must not follow. QPointer turns null upon that deletion,
        // which is how the test sees it.
        const QPointer<QProcess> retired = process.release();
        ProcessJob::retire(retired);
        QTRY_VERIFY(retired.isNull());
        QVERIFY(!heard);
        break;
    }
    case Ending::OwnerReapsProcess:
        ProcessJob::reap(process.get(), 1000);
        // Compared at once, without polling: reap() has to have waited for the end before it
        // returns. The reset below then destroys a finished process, so no warning is announced.
        QCOMPARE(process->state(), QProcess::NotRunning);
        process.reset();
        break;
    }
    // Polls because the end of the sleeps may become visible slightly later than that of the
    // shell.
    QTRY_VERIFY(!processAlive(sleepers[0]) && !processAlive(sleepers[1]));
}

void TestProcessJob::childDiesWhenItsParentIsKilled()
{
    // The helper stands in for the application: it starts sleep in a job and is then killed
    // the hard way, with no chance to clean up.
    QProcess parent;
    ProcessJob::confine(parent)->start(
        QStringLiteral(TARQ_JOB_PARENT), {u"/bin/sleep"_s, u"100"_s});
    QByteArray output;
    QTRY_VERIFY((output += parent.readAllStandardOutput()).endsWith('\n'));
    const qint64 child = output.trimmed().toLongLong();
    // toLongLong gives 0 for text that is not a number, so this catches a helper that printed
    // something other than an id.
    QVERIFY(child > 0);
    QVERIFY(processAlive(child));

    parent.kill();
    QTRY_COMPARE(parent.state(), QProcess::NotRunning);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(child), 2000);
}

void TestProcessJob::killRightAfterStartEndsTheChild()
{
    // Killed before the event loop has seen it run: whatever the shell managed to start by
    // then must go too.
    QProcess process;
    ProcessJob *job = ProcessJob::confine(process);
    job->start(u"/bin/sh"_s, {u"-c"_s, sleepersAwaited});
    // The state is checked right after start(), with no wait in between, to make sure that the
    // kill hits a process that is starting or running.
    QCOMPARE_NE(process.state(), QProcess::NotRunning);
    job->kill();
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void TestProcessJob::childKeepsItsStandardChannels()
{
    QProcess process;
    ProcessJob::confine(process)->start(
        u"/bin/sh"_s, {u"-c"_s, u"cat; echo 'на stderr' >&2; exit 3"_s});
    process.write("строка\n");
    // "cat" reads until the end of its input, so without closing the channel the shell would never
    // get to the echo and the exit code.
    process.closeWriteChannel();
    // Connecting this late misses nothing, because finished is emitted only once the event loop
    // runs, and that first happens in wait().
    QSignalSpy finished(&process, &QProcess::finished);
    QVERIFY(finished.wait());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), u"строка\n"_s);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), u"на stderr\n"_s);
}

void TestProcessJob::programThatCannotRunFailsToStart_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing file") << u"/nonexistent/tarq-program"_s;
    QTest::newRow("folder") << u"/tmp"_s;
}

void TestProcessJob::programThatCannotRunFailsToStart()
{
    QFETCH(QString, program);
    QProcess process;
    QSignalSpy errors(&process, &QProcess::errorOccurred);
    QSignalSpy finished(&process, &QProcess::finished);
    ProcessJob::confine(process)->start(program, {});
    // A failed start is told by errorOccurred alone. finished is never emitted, so code that waits
    // only for that signal would wait in vain.
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).value<QProcess::ProcessError>(), QProcess::FailedToStart);
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(finished.size(), 0);
}

void TestProcessJob::refusesAProcessAlreadyRunning()
{
    QProcess process;
    ProcessJob *job = ProcessJob::confine(process);
    job->start(u"/bin/sleep"_s, {u"100"_s});
    TARQ_VERIFY_THROWS(ProcessJob::confine(process), u"Cannot confine a running process"_s);
    // The refusal must not harm the first job: it still ends its process. Waiting for that end
    // also keeps QProcess from being destroyed while running.
    job->kill();
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
}

QTEST_GUILESS_MAIN(TestProcessJob)
#include "test_processjob.moc"
