/*
 * Checks how a task cut off by a killed program is settled when the project is next opened. One
 * test runs a task in a separate host process, kills it at a chosen moment, notes what the store
 * held, then opens a backend on the same data and compares. The other passes hand-made rows
 * straight to interruptedTask, covering combinations that a real kill would not reliably produce.
 * Both reduce run records to ids and statuses, through statuses where order is irrelevant and
 * idsAndStatuses where it matters.
 */
#include "BackendTestKit.h"

#include "backend/InterruptedTask.h"

#include <QHash>
#include <QProcess>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// The host runs a dozen model calls at the demo's pace before most of the moments.
constexpr int momentTimeoutMs = 120000;

// Compared in full with the error stored on the interrupted row, so a change to the wording in the
// backend has to be repeated here.
const QString interruptedText = u"Предыдущий сеанс был прерван. История сохранена; незавершённую "
                                u"задачу нужно запустить заново."_s;

// Any other status, such as THINKING, WAITING or an empty one, counts as unfinished and is
// expected to become INTERRUPTED.
bool finished(const QString &status)
{
    return status == u"COMPLETED" || status == u"ERROR" || status == u"CANCELLED";
}

// Run id to status.
QHash<QString, QString> statuses(const QJsonArray &runs)
{
    // Comparing two hashes ignores the order of the runs. If an id occurs twice, the later entry
    // wins.
    QHash<QString, QString> byId;
    for (const QJsonValue &run : runs)
        byId.insert(run[u"id"].toString(), run[u"status"].toString());
    return byId;
}

QJsonObject run(const QString &id, const QString &status, const QString &created,
    const QJsonObject &extra = {})
{
    QJsonObject record {{u"id"_s, id}, {u"status"_s, status}, {u"created_at"_s, created}};
    // Inserted last, so an extra entry with the same key replaces the basic one.
    for (auto entry = extra.begin(); entry != extra.end(); ++entry)
        record.insert(entry.key(), entry.value());
    return record;
}

// The copy of a run that a task row holds.
QJsonObject copy(const QString &id, const QString &status, const QString &created)
{
    QJsonObject record = run(id, status, created);
    // The three fields are present with null values, which is not the same as being absent, so a
    // copy differs in shape from the record built by run.
    record.insert(u"output"_s,
        QJsonObject {{u"summary"_s, QJsonValue()}, {u"verdict"_s, QJsonValue()},
            {u"issues"_s, QJsonValue()}});
    return record;
}

// Keeps the order of the runs, so a comparison also fails when they are sorted wrongly. A run "a"
// that completed gives "a COMPLETED".
QStringList idsAndStatuses(const QJsonArray &runs)
{
    QStringList listed;
    for (const QJsonValue &value : runs)
        listed.append(value[u"id"].toString() + u' ' + value[u"status"].toString());
    return listed;
}

// Takes the list type that interruptedTask returns for its runs and hands it to the overload
// above, so both are formatted alike.
QStringList idsAndStatuses(const QList<QJsonObject> &runs)
{
    QJsonArray array;
    for (const QJsonObject &value : runs)
        array.append(value);
    return idsAndStatuses(array);
}

} // namespace

// A restart after the program was killed at any moment of a task keeps every run the store
// holds at its newest status: a finished run stays finished, an unfinished one is
// interrupted, whether or not the task's row lists it yet.
class BackendRestartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedTaskKeepsEveryStoredRunsNewestStatus_data();
    void killedTaskKeepsEveryStoredRunsNewestStatus();
    void eachRunIsSettledFromItsNewestRecord_data();
    void eachRunIsSettledFromItsNewestRecord();
};

void BackendRestartTest::killedTaskKeepsEveryStoredRunsNewestStatus_data()
{
    // The three columns go to the host as its last arguments and choose the moment to freeze at.
    // The occurrence counts from one: 2 with AgentStarted in INTAKE means the second intake.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("occurrence");

    QTest::newRow("at start") << u"TaskCreated"_s << u"*"_s << 1;
    QTest::newRow("during the second intake") << u"AgentStarted"_s << u"INTAKE"_s << 2;
    QTest::newRow("a judge's run just completed") << u"AgentFinished"_s << u"PLAN_REVIEW"_s << 1;
    QTest::newRow("while the first question waits") << u"PhaseChanged"_s << u"CLARIFICATION"_s
                                                     << 1;
    QTest::newRow("during execution, a file just written") << u"FileModified"_s << u"EXECUTION"_s
                                                           << 1;
}

void BackendRestartTest::killedTaskKeepsEveryStoredRunsNewestStatus()
{
    QFETCH(QString, type);
    QFETCH(QString, phase);
    QFETCH(int, occurrence);
    BackendKit kit;

    // A real process is needed because a kill skips destructors and any orderly closing of the
    // store, which ending a task inside this process would not reproduce.
    QProcess host;
    // TASK_HOST has to be defined by the build as a string literal, since QStringLiteral accepts
    // nothing else.
    host.setProgram(QStringLiteral(TASK_HOST));
    host.setArguments({kit.data.path(), kit.projects.path(), type, phase,
        QString::number(occurrence)});
    // The host's errors show up in the test's own output, while its standard output stays readable
    // for the lines parsed below.
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString taskId;
    bool ended = false;
    // The host reports "frozen" with a task id, or "ended" if the task ran out first. Taking whole
    // lines avoids parsing half an id, and mid(7) cuts off "frozen " with its space, so "frozen
    // abc" gives "abc". The check for an empty taskId makes the kill happen once.
    connect(&host, &QProcess::readyReadStandardOutput, this, [&] {
        while (host.canReadLine()) {
            const QString line = QString::fromUtf8(host.readLine().trimmed());
            if (line.startsWith(u"frozen "_s) && taskId.isEmpty()) {
                taskId = line.mid(7);
                host.kill();
            }
            ended = ended || line == u"ended";
        }
    });
    // Created before the start, so that even an immediate exit is recorded.
    QSignalSpy exited(&host, &QProcess::finished);
    host.start();
    QVERIFY(exited.wait(momentTimeoutMs));
    QVERIFY2(!ended, "the task ended before the moment came");
    QVERIFY2(!taskId.isEmpty(), "the host ended without reaching the moment");
    // Confirms that the kill ended the host and that it did not exit in the normal way first.
    QCOMPARE(host.exitStatus(), QProcess::CrashExit);

    // What the file held at the kill: the newest record of each run, and the task's row.
    QHash<QString, QString> atKill;
    QJsonObject rowAtKill;
    // Has to happen before kit.open, because opening the backend settles the interrupted task and
    // overwrites the very rows recorded here.
    kit.seed([&](tarq::Store &store) {
        atKill = statuses(store.list(u"agent_runs"_s, taskId));
        rowAtKill = store.get(u"tasks"_s, taskId);
    });
    QVERIFY(!atKill.isEmpty());
    QVERIFY(!rowAtKill.isEmpty());
    // The kill came before the row caught up with its runs, as it can at any moment.
    QVERIFY(statuses(rowAtKill.value(u"runs").toArray()) != atKill);

    tarq::Backend &backend = kit.open();
    const QJsonObject row = backend.store.get(u"tasks"_s, taskId);
    QCOMPARE(row.value(u"phase").toString(), u"INTERRUPTED"_s);
    QCOMPARE(row.value(u"error").toString(), interruptedText);
    QCOMPARE(row.value(u"pending").toArray(), QJsonArray());
    QHash<QString, QString> expected;
    // Finished statuses carry over and the rest change: COMPLETED stays COMPLETED, THINKING
    // becomes INTERRUPTED. The same map is then expected from the stored runs and from the row's
    // list.
    for (auto stored = atKill.cbegin(); stored != atKill.cend(); ++stored)
        expected.insert(stored.key(), finished(*stored) ? *stored : u"INTERRUPTED"_s);
    QCOMPARE(statuses(backend.store.list(u"agent_runs"_s, taskId)), expected);
    QCOMPARE(statuses(row.value(u"runs").toArray()), expected);
}

void BackendRestartTest::eachRunIsSettledFromItsNewestRecord_data()
{
    QTest::addColumn<QJsonArray>("listed"); // the row's copies
    QTest::addColumn<QJsonArray>("stored"); // the "agent_runs" rows
    QTest::addColumn<QStringList>("settled"); // the row's runs after the sweep
    QTest::addColumn<QStringList>("rewritten"); // the "agent_runs" rows written

    // One millisecond apart and in a format that sorts as text in time order, so the expected
    // order depends on created_at.
    const QString t1 = u"2024-05-01T10:00:00.001Z"_s;
    const QString t2 = u"2024-05-01T10:00:00.002Z"_s;
    const QString t3 = u"2024-05-01T10:00:00.003Z"_s;
    // The row's copy is behind. The stored record already has its final status, so nothing needs
    // writing back.
    QTest::newRow("finished after the row was written")
        << QJsonArray {copy(u"a"_s, u"THINKING"_s, t1)}
        << QJsonArray {run(u"a"_s, u"COMPLETED"_s, t1)} << QStringList {u"a COMPLETED"_s}
        << QStringList {};
    // Stored as c, a, b but expected as a, b, c by creation time. Of the two runs new to the row,
    // b has finished and keeps ERROR, so c alone is rewritten.
    QTest::newRow("runs the row does not list yet, in the order they were made")
        << QJsonArray {copy(u"a"_s, u"COMPLETED"_s, t1)}
        << QJsonArray {run(u"c"_s, u"WAITING"_s, t3), run(u"a"_s, u"COMPLETED"_s, t1),
               run(u"b"_s, u"ERROR"_s, t2)}
        << QStringList {u"a COMPLETED"_s, u"b ERROR"_s, u"c INTERRUPTED"_s}
        << QStringList {u"c INTERRUPTED"_s};
    // The reverse case: both have the same creation time, and the finished copy wins over the
    // unfinished record, which is then rewritten to match.
    QTest::newRow("only the row's copy has finished")
        << QJsonArray {copy(u"a"_s, u"CANCELLED"_s, t1)}
        << QJsonArray {run(u"a"_s, u"REVIEWING"_s, t1)} << QStringList {u"a CANCELLED"_s}
        << QStringList {u"a CANCELLED"_s};
    // The run is still settled, and it appears among the rewritten ones so that it gains a stored
    // record.
    QTest::newRow("a copy without a record of its own")
        << QJsonArray {copy(u"a"_s, u"PLANNING"_s, t1)} << QJsonArray {}
        << QStringList {u"a INTERRUPTED"_s} << QStringList {u"a INTERRUPTED"_s};
    // The two statuses disagree, but neither is final, so the result is INTERRUPTED whichever is
    // taken.
    QTest::newRow("unfinished in both") << QJsonArray {copy(u"a"_s, u"WAITING"_s, t1)}
                                        << QJsonArray {run(u"a"_s, u"USING_TOOL"_s, t1)}
                                        << QStringList {u"a INTERRUPTED"_s}
                                        << QStringList {u"a INTERRUPTED"_s};
}

void BackendRestartTest::eachRunIsSettledFromItsNewestRecord()
{
    QFETCH(QJsonArray, listed);
    QFETCH(QJsonArray, stored);
    QFETCH(QStringList, settled);
    QFETCH(QStringList, rewritten);
    // Starts with one pending entry, so that the check for an empty list below proves it was
    // cleared.
    const QJsonObject row {{u"id"_s, u"t"_s}, {u"phase"_s, u"EXECUTION"_s},
        {u"pending"_s, QJsonArray {QJsonObject {{u"id"_s, u"n:f"_s}}}}, {u"runs"_s, listed}};

    // Works on plain values with no backend or store open; the result carries both the new row and
    // the run records to be written.
    const tarq::InterruptedTask task = tarq::interruptedTask(row, stored);

    QCOMPARE(task.row.value(u"phase").toString(), u"INTERRUPTED"_s);
    QCOMPARE(task.row.value(u"pending").toArray(), QJsonArray());
    QCOMPARE(task.row.value(u"error").toString(), interruptedText);
    QCOMPARE(idsAndStatuses(task.row.value(u"runs").toArray()), settled);
    // An exact match, so rewriting a run that was already settled fails the test just as leaving
    // one out does.
    QCOMPARE(idsAndStatuses(task.runs), rewritten);
}

QTEST_GUILESS_MAIN(BackendRestartTest)
#include "test_backend_restart.moc"
