/*
 * Drives the task engine through cancelling, failing, pausing, resuming and being replaced by a
 * new task, then checks what remains in memory, in the store and in the event stream. A test
 * builds its own EngineKit, brings a task to a phase, sets engine fields directly or queues jobs,
 * and answers them through a fake provider. Slots ending in _data fill a table, and QtTest runs
 * the slot of the same name once per row. Several tests act from inside an event listener, so the
 * engine is re-entered in the middle of a step. Checks that nothing more happens record the state
 * first, let pending work settle, then compare.
 */
#include "EngineTestKit.h"

using namespace Qt::StringLiterals;

using tarq::Grant;
using tarq::Node;
using tarq::PermissionLevel;
using tarq::test::answered;
using tarq::test::EngineKit;
using tarq::test::failed;
using tarq::test::FakeProvider;
using tarq::test::node;
using tarq::test::summaryAnswer;

namespace {

// Builds a minimal agent run row for saveRun(). The role is fixed, so a test varies just the id,
// the status and the owning task.
QJsonObject run(const QString &id, const QString &status, const QString &taskId)
{
    return {
        {u"id"_s, id}, {u"status"_s, status}, {u"task_id"_s, taskId}, {u"role"_s, u"specialist"_s}};
}

// Builds a write grant whose scope decides the fingerprint: THIS_ACTION gets "f" and other scopes
// get an empty one. Tests build both the starting list and the expected list with it, so the two
// can be compared as whole values.
Grant grant(const QString &scope, const QString &taskId, const QString &projectId)
{
    return Grant {
        .tool = u"write_file"_s,
        .taskId = taskId,
        .projectId = projectId,
        .fingerprint = scope == u"THIS_ACTION" ? u"f"_s : QString(),
        .scope = scope,
        .level = PermissionLevel::Write,
    };
}

// An object without a status yields an empty string, so comparing the result with a named status
// also fails when the row is absent.
QString statusOf(const QJsonObject &row)
{
    return row.value(u"status").toString();
}

} // namespace

// QtTest finds the private slots through the meta-object and pairs a test with its table by the
// _data suffix. The class has no fields, so nothing is carried from one row to the next.
class EngineControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsTheTaskInItsFixedOrder_data();
    void endsTheTaskInItsFixedOrder();
    void endingWithoutATaskDoesNothing_data();
    void endingWithoutATaskDoesNothing();
    void holdsAnswersAndReleasesThemInArrivalOrder_data();
    void holdsAnswersAndReleasesThemInArrivalOrder();
    void stopsReleasingWhenAHeldAnswerFailsTheTask();
    void refusesToPauseOrResumeWithoutATask_data();
    void refusesToPauseOrResumeWithoutATask();
    void lateRepliesChangeNothing_data();
    void lateRepliesChangeNothing();
    void savedRunKeepsItsPlace();
    void taskEndedByAListenerStaysEnded_data();
    void taskEndedByAListenerStaysEnded();
    void listenerFailuresStayWithTheListener_data();
    void listenerFailuresStayWithTheListener();
    void stepOfAReplacedTaskStaysOutOfTheNext_data();
    void stepOfAReplacedTaskStaysOutOfTheNext();
    void endEventsNameTheEndedTask_data();
    void endEventsNameTheEndedTask();
};

void EngineControlTest::endsTheTaskInItsFixedOrder_data()
{
    QTest::addColumn<bool>("failing");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("nodeStatus");
    QTest::addColumn<QStringList>("order");

    // The message given to fail() must come back as the TaskFailed message, between the phase
    // change and finished().
    QTest::newRow("fail") << true << u"FAILED"_s << u"FAILED"_s
                          << QStringList {u"PhaseChanged FAILED"_s,
                                 u"TaskFailed Сборка сломалась"_s, u"finished FAILED"_s};
    // Cancelling has no outcome event of its own: the phase change is followed directly by
    // finished().
    QTest::newRow("cancel") << false << u"CANCELLED"_s << u"CANCELLED"_s
                            << QStringList {u"PhaseChanged CANCELLED"_s, u"finished CANCELLED"_s};
}

// Puts something into every place where a task can hold work, ends the task, and checks the order
// of the signals, the final rows and that late replies are ignored. State is set up by hand so
// that a value which was merely left at its default cannot pass for one that was cleared or kept.
void EngineControlTest::endsTheTaskInItsFixedOrder()
{
    QFETCH(bool, failing);
    QFETCH(QString, phase);
    QFETCH(QString, nodeStatus);
    QFETCH(QStringList, order);

    EngineKit kit;
    // The coding agent's calls go to a provider of their own; a provider that holds no call of
    // the task is left alone.
    FakeProvider own(u"Own model"_s);
    FakeProvider idle(u"Idle model"_s);
    // Two slots for three jobs: two requests go out and the third job stays in the queue, so the
    // ending meets both kinds.
    kit.engine.parallel = 2;
    kit.engine.providers = {{u"coding"_s, &own}, {u"custom_a"_s, &idle}};
    kit.begin(u"EXECUTION"_s);
    const QString taskId = kit.engine.taskId;
    const QString otherTask = tarq::id();
    // One node per status. COMPLETED must survive the ending, while the other three take the
    // status of the row under test.
    kit.engine.graph.nodes = {node(u"done"_s, u"COMPLETED"_s), node(u"running"_s, u"RUNNING"_s),
        node(u"blocked"_s, u"BLOCKED"_s), node(u"queued"_s, u"QUEUED"_s)};
    // Two runs that are already final and one that still waits. Just the waiting one may change
    // when the task ends.
    kit.engine.saveRun(run(u"r-completed"_s, u"COMPLETED"_s, taskId));
    kit.engine.saveRun(run(u"r-error"_s, u"ERROR"_s, taskId));
    kit.engine.saveRun(run(u"r-waiting"_s, u"WAITING"_s, taskId));
    bool heldRan = false;
    const auto held = [&heldRan](const QJsonObject &) { heldRan = true; };
    kit.engine.enqueueDirect(u"specialist"_s, {}, held);
    kit.engine.enqueueDirect(u"coding"_s, {}, held);
    kit.engine.enqueueDirect(u"specialist"_s, {}, held);
    // The specialist and the coding job are sent to different providers, one request on each,
    // which leaves the second specialist job queued.
    QTRY_COMPARE(kit.fake.pendingCount() + own.pendingCount(), 2);
    QCOMPARE(own.pendingCount(), 1);
    QCOMPARE(kit.engine.queue.size(), 1);
    // Replies already on their way when the task ends still arrive.
    kit.fake.keepPendingOnCancel = true;
    own.keepPendingOnCancel = true;
    // This grant lets the command below start without an approval. It is replaced further down,
    // once the process is running.
    kit.permissions.grants = {Grant {.tool = u"run_command"_s,
        .taskId = taskId,
        .projectId = kit.projectId,
        .fingerprint = {},
        .scope = u"SESSION"_s,
        .level = PermissionLevel::Execute}};
    // Sleeping for 30 seconds keeps the process alive well past the ending, so an empty process
    // list afterwards means the ending removed it.
    kit.tools.execute(taskId, u"terminal"_s, {u"run_command"_s}, u"run_command"_s,
        {{u"program"_s, u"/bin/sleep"_s}, {u"arguments"_s, QJsonArray {u"30"_s}}},
        [&heldRan](const QJsonObject &) { heldRan = true; });
    QCOMPARE(kit.tools.processes.size(), 1);
    // From here on, fields get recognisable values: an approval, an open question with its
    // continuation, a deferred action, the pause flag, an old error and 777 used. The checks below
    // tell which of them the ending clears and which it keeps.
    kit.engine.pendingApprovals.insert(u"blocked:abc"_s, 2);
    kit.engine.decision = {{u"id"_s, u"q1"_s}, {u"question"_s, u"Продолжить?"_s}};
    kit.engine.decisionContinuation = [&heldRan] { heldRan = true; };
    kit.engine.deferred.push_back([&heldRan] { heldRan = true; });
    kit.engine.paused = true;
    kit.engine.error = u"прежняя причина"_s;
    kit.engine.budget.used = 777;
    // Two grants belong to this task and must go. The session grant without ids and the grant of
    // another task must stay, in this order.
    kit.permissions.grants = {grant(u"CURRENT_TASK"_s, taskId, kit.projectId),
        grant(u"THIS_ACTION"_s, taskId, kit.projectId), grant(u"SESSION"_s, {}, {}),
        grant(u"CURRENT_TASK"_s, otherTask, kit.projectId)};
    // Taken just before the ending, because the check below expects exactly one step up.
    const qint32 generation = kit.engine.generation;
    const QJsonObject completedRow = kit.store.get(u"agent_runs"_s, u"r-completed"_s);

    QStringList seen;
    QString rowPhaseDuringEvent;
    QString snapshotPhaseDuringEvent;
    QString waitingRunDuringEvent;
    QStringList nodesAtTaskFailed;
    // The listener runs inside the emit, so what it reads from the store is what had been written
    // by the moment the event was sent. Reading after the call could not show whether the rows or
    // the event came first.
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &event) {
        const QString type = event.value(u"type").toString();
        seen.append(type + u' ' + event.value(u"message").toString());
        if (type == u"PhaseChanged") {
            rowPhaseDuringEvent = kit.storedTask().value(u"phase").toString();
            snapshotPhaseDuringEvent = kit.engine.snapshot().value(u"phase").toString();
            waitingRunDuringEvent = statusOf(kit.store.get(u"agent_runs"_s, u"r-waiting"_s));
        } else if (type == u"TaskFailed") {
            // Node statuses are read from the graph inside the stored task row, at TaskFailed. On
            // a cancel the list stays empty, and its check is skipped.
            for (const QJsonValue &stored : kit.storedTask().value(u"graph").toArray())
                nodesAtTaskFailed.append(statusOf(stored.toObject()));
        }
    });
    QObject::connect(&kit.engine, &tarq::Engine::finished, &kit.bus,
        [&seen](const QString &status) { seen.append(u"finished "_s + status); });

    if (failing)
        kit.engine.fail(u"Сборка сломалась"_s);
    else
        kit.engine.cancel();

    QCOMPARE(seen, order);
    // The ended task's rows are final before anyone hears of the end.
    QCOMPARE(snapshotPhaseDuringEvent, phase);
    QCOMPARE(rowPhaseDuringEvent, phase);
    QCOMPARE(waitingRunDuringEvent, u"CANCELLED"_s);
    if (failing)
        QCOMPARE(nodesAtTaskFailed,
            (QStringList {u"COMPLETED"_s, u"FAILED"_s, u"FAILED"_s, u"FAILED"_s}));

    QCOMPARE(kit.engine.phase, phase);
    QCOMPARE(kit.engine.generation, generation + 1);
    // Failing replaces the old error with its own reason. Cancelling has no reason and leaves the
    // old one in place.
    QCOMPARE(kit.engine.error, failing ? u"Сборка сломалась"_s : u"прежняя причина"_s);
    // Ending a task does not lift the pause flag.
    QVERIFY(kit.engine.paused);
    QVERIFY(kit.engine.queue.empty());
    QVERIFY(kit.engine.deferred.empty());
    QVERIFY(kit.engine.active.isEmpty());
    QVERIFY(kit.engine.pendingApprovals.isEmpty());
    QVERIFY(!kit.engine.decisionContinuation);
    QCOMPARE(kit.engine.snapshot().value(u"decision").toObject(), QJsonObject());
    // The reservation of unfinished requests is given back, while what was already used stays
    // counted.
    QCOMPARE(kit.engine.budget.reserved, 0);
    QCOMPARE(kit.engine.budget.used, 777);
    QVERIFY(kit.tools.processes.isEmpty());
    // A provider holding a call of the task is told to cancel once. The idle one is registered too
    // but hears nothing.
    QCOMPARE(kit.fake.cancelCalls, 1);
    QCOMPARE(own.cancelCalls, 1);
    QCOMPARE(idle.cancelCalls, 0);
    QCOMPARE(kit.permissions.grants,
        (QList<Grant> {
            grant(u"SESSION"_s, {}, {}), grant(u"CURRENT_TASK"_s, otherTask, kit.projectId)}));

    QStringList runStatuses;
    // Memory and store must agree run by run, so a status changed in one place alone is caught
    // here.
    for (const QJsonObject &record : std::as_const(kit.engine.runs)) {
        runStatuses.append(statusOf(record));
        QCOMPARE(kit.store.get(u"agent_runs"_s, record.value(u"id").toString()), record);
    }
    // Runs keep the order in which they were added: three saved by hand, then three queued jobs.
    // The job that was still in the queue has a run as well, and it ends as CANCELLED like the two
    // that were sent.
    QCOMPARE(runStatuses,
        (QStringList {u"COMPLETED"_s, u"ERROR"_s, u"CANCELLED"_s, u"CANCELLED"_s, u"CANCELLED"_s,
            u"CANCELLED"_s}));
    QCOMPARE(kit.store.get(u"agent_runs"_s, u"r-completed"_s), completedRow);
    QStringList nodeStatuses;
    for (const Node &entry : std::as_const(kit.engine.graph.nodes)) {
        nodeStatuses.append(entry.status);
        // A node row is stored under the task id, a colon and the node id, and must equal the node
        // in memory.
        QCOMPARE(kit.store.get(u"task_nodes"_s, taskId + u':' + entry.id), entry.toJson());
    }
    QCOMPARE(nodeStatuses, (QStringList {u"COMPLETED"_s, nodeStatus, nodeStatus, nodeStatus}));
    QCOMPARE(kit.storedTask().value(u"phase").toString(), phase);

    // Nothing that was held or in flight runs afterwards, not even when its reply comes.
    const QJsonObject rows = kit.everyRow();
    // The baseline is taken after the ending and before the replies, so the comparisons below
    // measure the effect of the late replies alone.
    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const qsizetype events = seen.size();
    QVERIFY(kit.fake.replyOldest(answered(summaryAnswer(), 40, 40)));
    QVERIFY(own.replyOldest(answered(summaryAnswer(), 40, 40)));
    // Waits until both providers have delivered their replies. Comparing earlier could pass simply
    // because nothing had arrived yet.
    QTRY_COMPARE(kit.fake.inFlight() + own.inFlight(), 0);
    QVERIFY(tarq::test::settle());
    QVERIFY(!heldRan);
    QCOMPARE(seen.size(), events);
    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    // Two requests in total means that the queued third job was not sent after the ending freed
    // the slots.
    QCOMPARE(kit.fake.requests.size() + own.requests.size(), 2);
}

void EngineControlTest::endingWithoutATaskDoesNothing_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("never started") << u"IDLE"_s;
    QTest::newRow("completed") << u"COMPLETED"_s;
    QTest::newRow("failed") << u"FAILED"_s;
    QTest::newRow("cancelled") << u"CANCELLED"_s;
}

// fail() and cancel() are silent when no task is active, unlike pause() and resume(), which throw.
// Neither the generation, the error, the rows nor the events may move.
void EngineControlTest::endingWithoutATaskDoesNothing()
{
    QFETCH(QString, phase);

    EngineKit kit;
    // stage() puts the task straight into its final phase. The events this causes are cleared, so
    // an empty list later speaks for the two calls below alone.
    if (phase != u"IDLE") {
        kit.begin();
        kit.engine.error = u"первая причина"_s;
        kit.engine.stage(phase);
        kit.events.clear();
    }
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    const qint32 generation = kit.engine.generation;
    const QJsonObject rows = kit.everyRow();

    kit.engine.fail(u"вторая причина"_s);
    kit.engine.cancel();

    QCOMPARE(kit.engine.phase, phase);
    QCOMPARE(kit.engine.generation, generation);
    // The first reason stays: a task that has already ended cannot be given another one.
    QCOMPARE(kit.engine.error, phase == u"IDLE" ? QString() : u"первая причина"_s);
    QVERIFY(kit.events.isEmpty());
    QCOMPARE(finished.size(), 0);
    QCOMPARE(kit.fake.cancelCalls, 0);
    QCOMPARE(kit.everyRow(), rows);
}

// Two ways of holding a task: the pause flag, and an open question with the flag left unset.
void EngineControlTest::holdsAnswersAndReleasesThemInArrivalOrder_data()
{
    QTest::addColumn<bool>("pause");
    QTest::newRow("paused") << true;
    QTest::newRow("question open") << false;
}

// While a task is held, replies are still accepted and stored, but the handlers waiting for them
// are kept back until resume(), which runs them in the order the replies came.
void EngineControlTest::holdsAnswersAndReleasesThemInArrivalOrder()
{
    QFETCH(bool, pause);

    EngineKit kit;
    // Four slots for three jobs leave one free, so the fourth job added during the hold waits
    // because of the hold and not for lack of room.
    kit.engine.parallel = 4;
    kit.begin();
    QList<int> handled;
    for (int label = 0; label < 3; ++label) {
        kit.engine.enqueueDirect(u"specialist"_s, {{u"label"_s, label}},
            [&handled, label](const QJsonObject &) { handled.append(label); });
    }
    QTRY_COMPARE(kit.fake.pendingCount(), 3);
    // The ids are in sending order, so ids.at(0) belongs to label 0 and so on. The expected order
    // of handlers below relies on this.
    const QStringList ids = kit.fake.pendingIds();

    if (pause) {
        kit.engine.pause();
        // Pausing a paused task is allowed and sends the event again.
        kit.engine.pause();
        QCOMPARE(kit.eventsOf(u"TaskPaused"_s).size(), 2);
        QCOMPARE(kit.eventsOf(u"TaskPaused"_s).constFirst().value(u"message").toString(),
            u"Current requests may finish; queued actions wait"_s);
        QVERIFY(kit.storedTask().value(u"paused").toBool());
    } else {
        kit.engine.decision = {{u"id"_s, u"q1"_s}, {u"question"_s, u"Какой фон?"_s}};
    }
    // A free slot stays free while the task is held.
    kit.engine.enqueueDirect(
        u"specialist"_s, {{u"label"_s, 3}}, [&handled](const QJsonObject &) { handled.append(3); });
    // Replies arrive as 2, 0, 1, which differs from the sending order, so the result shows which
    // of the two orders the engine follows.
    for (int index : {2, 0, 1})
        kit.fake.replyText(ids.at(index), summaryAnswer(u"ответ %1"_s.arg(index)), 1, 1);
    QTRY_COMPARE(kit.eventsOf(u"AgentFinished"_s).size(), 3);
    QVERIFY(tarq::test::settle());

    // The runs are finished and their artifacts saved, yet no handler has run and the fourth job
    // has not been sent.
    QVERIFY(handled.isEmpty());
    QCOMPARE(kit.fake.pendingCount(), 0);
    for (int index = 0; index < 3; ++index) {
        QCOMPARE(statusOf(kit.store.get(u"agent_runs"_s, ids.at(index))), u"COMPLETED"_s);
        QVERIFY(!kit.store.get(u"artifacts"_s, ids.at(index)).isEmpty());
    }

    // Closes the question by hand so that it no longer holds the task. In the paused row there is
    // no question and this changes nothing.
    kit.engine.decision = {};
    kit.events.clear();
    kit.engine.resume();

    // Checked without waiting: the handlers run, and the fourth job is sent, before resume()
    // returns.
    QCOMPARE(handled, (QList<int> {2, 0, 1}));
    QCOMPARE(kit.eventsOf(u"TaskResumed"_s).size(), 1);
    QCOMPARE(kit.eventsOf(u"TaskResumed"_s).constFirst().value(u"message").toString(),
        u"Scheduling resumed"_s);
    QCOMPARE(kit.eventsOf(u"TaskResumed"_s).constFirst().value(u"data").toObject(), QJsonObject());
    QCOMPARE(kit.fake.pendingCount(), 1);
    QVERIFY(!kit.engine.paused);
    QVERIFY(!kit.storedTask().value(u"paused").toBool());
}

// Two answers are held and the handler of the first throws. resume() must turn that into a failed
// task instead of letting it escape, and the second handler must not run for a task that has
// ended.
void EngineControlTest::stopsReleasingWhenAHeldAnswerFailsTheTask()
{
    EngineKit kit;
    kit.begin();
    bool secondRan = false;
    // require(false, ...) throws with this text, which must become the engine's error word for
    // word.
    kit.engine.enqueueDirect(u"specialist"_s, {},
        [](const QJsonObject &) { tarq::require(false, u"Ответ не подошёл этапу"_s); });
    kit.engine.enqueueDirect(
        u"specialist"_s, {}, [&secondRan](const QJsonObject &) { secondRan = true; });
    QTRY_COMPARE(kit.fake.pendingCount(), 2);
    kit.engine.pause();
    const QStringList ids = kit.fake.pendingIds();
    // Replying to the first job first puts its failing handler at the head of the held answers.
    kit.fake.replyText(ids.at(0), summaryAnswer());
    kit.fake.replyText(ids.at(1), summaryAnswer());
    QTRY_COMPARE(kit.eventsOf(u"AgentFinished"_s).size(), 2);

    kit.engine.resume();

    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, u"Ответ не подошёл этапу"_s);
    QVERIFY(!secondRan);
    QVERIFY(kit.engine.deferred.empty());
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"FAILED"_s);
}

void EngineControlTest::refusesToPauseOrResumeWithoutATask_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("pausing");
    QTest::addColumn<QString>("message");
    QTest::newRow("pause before any task") << u"IDLE"_s << true << u"No task to pause"_s;
    QTest::newRow("pause a failed task") << u"FAILED"_s << true << u"No task to pause"_s;
    QTest::newRow("resume before any task") << u"IDLE"_s << false << u"No task to resume"_s;
    QTest::newRow("resume a completed task") << u"COMPLETED"_s << false << u"No task to resume"_s;
}

// Without an active task both calls throw a message for the user, and a refused call leaves no
// trace: the pause flag stays off and no event is sent.
void EngineControlTest::refusesToPauseOrResumeWithoutATask()
{
    QFETCH(QString, phase);
    QFETCH(bool, pausing);
    QFETCH(QString, message);

    EngineKit kit;
    if (phase != u"IDLE") {
        kit.begin();
        kit.engine.stage(phase);
        kit.events.clear();
    }
    if (pausing)
        TARQ_VERIFY_THROWS(kit.engine.pause(), message);
    else
        TARQ_VERIFY_THROWS(kit.engine.resume(), message);
    QVERIFY(!kit.engine.paused);
    QVERIFY(kit.events.isEmpty());
}

// In the third row another task is already active when the old replies arrive, so a check that
// some task is running would not be enough to reject them.
void EngineControlTest::lateRepliesChangeNothing_data()
{
    QTest::addColumn<bool>("failing");
    QTest::addColumn<bool>("nextTask");
    QTest::newRow("cancelled") << false << false;
    QTest::newRow("failed") << true << false;
    QTest::newRow("cancelled, then a new task") << false << true;
}

// Ends a task with three requests in flight, a retry waiting and a skipped review pending, then
// delivers the replies and expects no change in the snapshot, the rows, the budget, the events or
// the requests.
void EngineControlTest::lateRepliesChangeNothing()
{
    QFETCH(bool, failing);
    QFETCH(bool, nextTask);

    EngineKit kit;
    // A job for this switched-off role, queued just before the task ends, gives the ending one
    // more pending piece of work to drop.
    kit.engine.disabledAgents = {u"risk_judge"_s};
    kit.begin();
    int handled = 0;
    const auto count = [&handled](const QJsonObject &) { ++handled; };
    for (int label = 0; label < 4; ++label)
        kit.engine.enqueueDirect(u"specialist"_s, {{u"label"_s, label}}, count);
    QTRY_COMPARE(kit.fake.pendingCount(), 4);
    const QStringList ids = kit.fake.pendingIds();

    // The task ends right after a retry was scheduled and a switched-off review was asked
    // for, so their timers are still waiting when it ends.
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &event) {
        if (event.value(u"type").toString() != u"RetryScheduled")
            return;
        // The zero timer postpones the ending until control is back in the event loop, so the step
        // that announced the retry has finished by then. Ending inside the event would stop that
        // step halfway, which is a different case.
        QTimer::singleShot(0, &kit.engine, [&] {
            kit.engine.enqueueDirect(u"risk_judge"_s, {}, count);
            if (failing)
                kit.engine.fail(u"Остановлено проверкой"_s);
            else
                kit.engine.cancel();
        });
    });
    kit.fake.keepPendingOnCancel = true;
    // A failure marked with true makes the engine schedule a retry, and that event sets off the
    // listener above.
    kit.fake.reply(ids.at(3), failed(u"Сервер перегружен"_s, true));
    // Creating the spy after the reply loses nothing, because the ending comes from a timer that
    // needs the event loop, and the loop first runs in wait().
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    QVERIFY(finished.wait());
    QVERIFY(tarq::test::settle());
    if (nextTask)
        kit.begin();

    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const QJsonObject rows = kit.everyRow();
    const tarq::BudgetManager budget = kit.engine.budget;
    const qsizetype events = kit.events.size();
    const qsizetype requests = kit.fake.requests.size();

    // Three kinds of late reply: a usable answer, a failure that would normally be retried, and
    // text that is not JSON. None may count towards the budget, start a retry or fail the task
    // that is active now.
    kit.fake.reply(ids.at(0), answered(summaryAnswer(), 500, 500));
    kit.fake.reply(ids.at(1), failed(u"Сервер перегружен"_s, true));
    kit.fake.reply(ids.at(2), answered(u"не JSON"_s, 10, 10));
    QTRY_COMPARE(kit.fake.inFlight(), 0);
    QVERIFY(tarq::test::settle());

    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    QCOMPARE(kit.engine.budget.used, budget.used);
    QCOMPARE(kit.engine.budget.reserved, budget.reserved);
    QCOMPARE(kit.engine.budget.limit, budget.limit);
    QCOMPARE(kit.events.size(), events);
    QCOMPARE(kit.fake.requests.size(), requests);
    // The same counter serves the four jobs and the skipped review, so zero covers both.
    QCOMPARE(handled, 0);
}

// Saving a run whose id is already known replaces it where it stands; a new id goes to the end.
// After a, b, then a again and c, the order is a, b, c, with a showing its new status.
void EngineControlTest::savedRunKeepsItsPlace()
{
    EngineKit kit;
    kit.begin();
    const QString taskId = kit.engine.taskId;
    kit.engine.saveRun(run(u"a"_s, u"WAITING"_s, taskId));
    kit.engine.saveRun(run(u"b"_s, u"WAITING"_s, taskId));
    // The spy starts after the first two saves, so two signals mean one for each of the two saves
    // below, whether they replace or append.
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);

    kit.engine.saveRun(run(u"a"_s, u"THINKING"_s, taskId));
    kit.engine.saveRun(run(u"c"_s, u"WAITING"_s, taskId));

    QStringList order;
    for (const QJsonObject &record : std::as_const(kit.engine.runs))
        order.append(record.value(u"id").toString() + u' ' + statusOf(record));
    QCOMPARE(order, (QStringList {u"a THINKING"_s, u"b WAITING"_s, u"c WAITING"_s}));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(statusOf(kit.store.get(u"agent_runs"_s, u"a"_s)), u"THINKING"_s);
    QStringList stored;
    // The task row carries its own list of runs, which must keep the same order as the list in
    // memory.
    for (const QJsonValue &record : kit.storedTask().value(u"runs").toArray())
        stored.append(
            record.toObject().value(u"id").toString() + u' ' + statusOf(record.toObject()));
    QCOMPARE(stored, order);
}

void EngineControlTest::taskEndedByAListenerStaysEnded_data()
{
    // The step under way when a listener of the task's own event stops the task.
    QTest::addColumn<QString>("step");
    // The event ("type message") whose listener stops it.
    QTest::addColumn<QString>("event");
    QTest::newRow("an answer accepted") << u"answer"_s << u"AgentFinished orchestrator"_s;
    QTest::newRow("the checkpoint before execution")
        << u"activation"_s << u"CheckpointCreated Before execution"_s;
    QTest::newRow("the phase restored by an answer")
        << u"clarification"_s << u"PhaseChanged INTAKE"_s;
    QTest::newRow("the agent made for a job") << u"job"_s << u"AgentCreated specialist"_s;
    QTest::newRow("the terminal agent made for a command")
        << u"command"_s << u"AgentCreated Terminal Agent"_s;
    QTest::newRow("the coding agent made for a write") << u"write"_s << u"AgentCreated coding"_s;
    QTest::newRow("the approval of a command")
        << u"approval"_s << u"PermissionGranted Exact command approved"_s;
}

// A listener cancels the task from inside an event that a step has just sent. When the emit
// returns, the step is still on the stack and must notice the end: no further event, request,
// process, file or handler may follow.
void EngineControlTest::taskEndedByAListenerStaysEnded()
{
    QFETCH(QString, step);
    QFETCH(QString, event);

    EngineKit kit;
    kit.begin(u"INTAKE"_s);
    const QJsonObject brief {{u"title"_s, u"Калькулятор"_s},
        {u"requirements"_s, QJsonArray {u"Сложение"_s}},
        {u"acceptance_criteria"_s, QJsonArray {u"2+2=4"_s}}, {u"questions"_s, QJsonArray()}};
    // Work of the ended task that must never run: the answered question's continuation or
    // the stage that asked for the job.
    bool continued = false;
    if (step == u"clarification") {
        // The continuation must not run at all here. The PhaseChanged INTAKE that the listener
        // waits for therefore comes from clarify() itself, before it would call the continuation.
        kit.engine.askDecision(u"Какой цвет?"_s, {}, [&kit, &continued] {
            continued = true;
            kit.engine.stage(u"INTAKE"_s);
            kit.engine.intake();
        });
        QCOMPARE(kit.engine.phase, u"CLARIFICATION"_s);
    } else if (step == u"answer") {
        kit.engine.intake();
        QVERIFY(!kit.pendingOf(u"orchestrator"_s).isEmpty());
    } else if (step == u"command" || step == u"write") {
        // Rights for the whole session outlive the task, so only the engine can hold them back.
        const bool command = step == u"command";
        kit.permissions.grants = {Grant {.tool = command ? u"run_command"_s : u"write_file"_s,
            .taskId = {},
            .projectId = {},
            .fingerprint = {},
            .scope = u"SESSION"_s,
            .level = command ? PermissionLevel::Execute : PermissionLevel::Write}};
        Node work = node(u"work"_s, u"RUNNING"_s);
        work.kind = command ? u"tool"_s : u"code"_s;
        work.input = command
            ? QJsonObject {{u"program"_s, u"/bin/true"_s}, {u"arguments"_s, QJsonArray()}}
            : QJsonObject {{u"path"_s, u"index.html"_s}};
        // A single node, so index 0 is the one that runTool() and writeCodeResult() work on below.
        kit.engine.graph.nodes = {work};
    } else if (step == u"approval") {
        Node check = node(u"check"_s);
        check.kind = u"tool"_s;
        check.input = {{u"program"_s, u"/bin/true"_s}, {u"arguments"_s, QJsonArray()}};
        kit.engine.graph.nodes = {check};
        // There is no grant in this row, so the command waits as one pending approval instead of
        // starting.
        kit.engine.runTool(0);
        QCOMPARE(kit.engine.pendingApprovals.size(), 1);
    }

    QJsonObject atTheEnd;
    // -1 means that the listener has not acted yet. It also makes the comparison at the end fail
    // if the awaited event never comes, since a list cannot have that size.
    qsizetype eventsAtTheEnd = -1;
    qsizetype requestsAtTheEnd = -1;
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &sent) {
        const QString line
            = sent.value(u"type").toString() + u' ' + sent.value(u"message").toString();
        if (line != event || eventsAtTheEnd >= 0)
            return;
        kit.engine.cancel();
        // Recorded after cancel() has returned, so the events of the ending itself are part of the
        // baseline and anything beyond it comes from the interrupted step.
        atTheEnd = tarq::test::stableSnapshot(kit.engine);
        eventsAtTheEnd = kit.events.size();
        requestsAtTheEnd = kit.fake.requests.size();
    });
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);

    if (step == u"answer") {
        QVERIFY(kit.answerRole(u"orchestrator"_s, tarq::json(brief)));
        // The reply travels through the event loop, so this row has to wait for the listener.
        QTRY_VERIFY(eventsAtTheEnd >= 0);
    } else if (step == u"activation") {
        kit.engine.plan = {{u"nodes"_s,
            QJsonArray {QJsonObject {{u"id"_s, u"page"_s}, {u"title"_s, u"Страница"_s},
                {u"kind"_s, u"code"_s},
                {u"input"_s, QJsonObject {{u"path"_s, u"index.html"_s}}}}}}};
        kit.engine.activatePlan();
    } else if (step == u"job") {
        kit.engine.enqueueDirect(
            u"specialist"_s, {}, [&continued](const QJsonObject &) { continued = true; });
    } else if (step == u"command") {
        kit.engine.runTool(0);
    } else if (step == u"approval") {
        // The approval is known only by its generated key, and there is exactly one.
        kit.engine.approve(kit.engine.pendingApprovals.keys().constFirst(), true);
    } else if (step == u"write") {
        kit.engine.writeCodeResult(0,
            {{u"files"_s,
                QJsonArray {
                    QJsonObject {{u"path"_s, u"index.html"_s}, {u"content"_s, u"<p>1</p>"_s}}}}});
    } else {
        kit.engine.clarify(u"Синий"_s);
    }
    QVERIFY(tarq::test::settle());
    QVERIFY(tarq::test::settle());

    QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"CANCELLED"_s);
    QCOMPARE(tarq::test::stableSnapshot(kit.engine), atTheEnd);
    QCOMPARE(kit.events.size(), eventsAtTheEnd);
    QCOMPARE(kit.fake.requests.size(), requestsAtTheEnd);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!continued);
    // The interrupted step may have been about to queue a job, start the command or write the
    // file, although the session rights would have let it. These checks cover the three results.
    QVERIFY(kit.engine.queue.empty());
    QVERIFY(kit.tools.processes.isEmpty());
    QVERIFY(kit.workspace.files().isEmpty());
    // A run left in any unfinished status would belong to a task that is over. COMPLETED is
    // allowed because an answer may have been accepted just before the end.
    for (const QJsonObject &record : std::as_const(kit.engine.runs))
        QVERIFY(statusOf(record) == u"COMPLETED" || statusOf(record) == u"CANCELLED");
}

void EngineControlTest::listenerFailuresStayWithTheListener_data()
{
    // Which listener fails: of the task's events, of changed() or of finished().
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("warning");
    QTest::newRow("an event listener that starts a task while one runs")
        << u"event"_s << u"A listener of AgentStarted failed: A task is already active"_s;
    QTest::newRow("a changed() listener while pausing")
        << u"changed"_s << u"A listener of changed() failed: listener broke"_s;
    QTest::newRow("a finished() listener when the task ends")
        << u"finished"_s << u"A listener of finished() failed: listener broke"_s;
}

// An exception thrown by a listener must be reported as a warning and go no further: the engine's
// call completes, the task keeps its state, and the caller sees no error.
void EngineControlTest::listenerFailuresStayWithTheListener()
{
    QFETCH(QString, listener);
    QFETCH(QString, warning);

    EngineKit kit;
    kit.begin();
    const auto breaks = [] { throw std::runtime_error("listener broke"); };
    if (listener == u"event") {
        QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&kit](const QJsonObject &e) {
            // start() throws while a task is active, and here it does so inside a listener. The
            // running task must neither be replaced nor fail because of it.
            if (e.value(u"type").toString() == u"AgentStarted")
                kit.engine.start(u"Ещё одна задача"_s, false, 100000, {});
        });
    } else if (listener == u"changed") {
        QObject::connect(&kit.engine, &tarq::Engine::changed, &kit.bus, breaks);
    } else {
        QObject::connect(&kit.engine, &tarq::Engine::finished, &kit.bus, breaks);
    }
    // Besides hiding the expected warning, this makes the test fail if the warning is not printed.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

    if (listener == u"event") {
        kit.engine.enqueueDirect(u"specialist"_s, {}, [](const QJsonObject &) {});
        QTRY_COMPARE(kit.fake.pendingCount(), 1);
        QCOMPARE(kit.engine.phase, u"PLANNING"_s);
        QCOMPARE(kit.engine.error, QString());
    } else if (listener == u"changed") {
        // An empty message means that pause() threw nothing. The flag, the stored row and the
        // event checked next show that it also did its whole job.
        QCOMPARE(tarq::test::thrownMessage([&kit] { kit.engine.pause(); }), QString());
        QVERIFY(kit.engine.paused);
        QVERIFY(kit.storedTask().value(u"paused").toBool());
        QCOMPARE(kit.eventTypes(), QStringList {u"TaskPaused"_s});
    } else {
        QCOMPARE(tarq::test::thrownMessage([&kit] { kit.engine.cancel(); }), QString());
        QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
        QCOMPARE(kit.storedTask().value(u"phase").toString(), u"CANCELLED"_s);
    }
}

void EngineControlTest::stepOfAReplacedTaskStaysOutOfTheNext_data()
{
    // The step under way when a listener cancels the task and starts the next one.
    QTest::addColumn<QString>("step");
    // What the listener hears: the event ("type message"), or "changed <status>" for the
    // changed() that follows a run taking that status.
    QTest::addColumn<QString>("heard");
    QTest::newRow("planning") << u"planning"_s << u"PhaseChanged PLANNING"_s;
    QTest::newRow("a round of judges") << u"judges"_s << u"AgentCreated requirements_judge"_s;
    QTest::newRow("a job sent") << u"job"_s << u"changed THINKING"_s;
    QTest::newRow("a retry scheduled") << u"retry"_s << u"RetryScheduled Сервер перегружен"_s;
    QTest::newRow("a switched-off review") << u"switched off"_s << u"AgentSkipped risk_judge"_s;
}

// Here the listener cancels the task and starts another before the old step gets control back. The
// engine is active again by then, so the old step has to recognise that the task is no longer its
// own, or its jobs would land in the new one.
void EngineControlTest::stepOfAReplacedTaskStaysOutOfTheNext()
{
    QFETCH(QString, step);
    QFETCH(QString, heard);

    EngineKit kit;
    kit.engine.disabledAgents = {u"risk_judge"_s};
    // The planning row starts one phase earlier, so that planning() really changes the phase and
    // sends the event the listener waits for.
    kit.begin(step == u"planning" ? u"INTAKE"_s : u"PLANNING"_s);
    const QString first = kit.engine.taskId;
    bool continued = false;
    const auto continues = [&continued](const QJsonObject &) { continued = true; };
    if (step == u"retry") {
        // A retry needs a request already in flight, so this row sends its job before the
        // listeners are connected.
        kit.engine.enqueueDirect(u"specialist"_s, {}, continues);
        QVERIFY(!kit.pendingOf(u"specialist"_s).isEmpty());
    }

    bool replaced = false;
    const auto replace = [&](const QString &line) {
        if (replaced || line != heard)
            return;
        // Set before cancel() and start(), because both send signals that come back into this
        // lambda.
        replaced = true;
        kit.engine.cancel();
        kit.engine.start(u"Следующая задача"_s, false, 100000, {});
    };
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &e) {
        replace(e.value(u"type").toString() + u' ' + e.value(u"message").toString());
    });
    QObject::connect(&kit.engine, &tarq::Engine::changed, &kit.bus, [&] {
        for (const QJsonObject &record : std::as_const(kit.engine.runs)) {
            // Looks at runs of the first task alone, so a run of the next task reaching the same
            // status cannot trigger the replacement.
            if (record.value(u"task_id").toString() == first)
                replace(u"changed "_s + statusOf(record));
        }
    });

    if (step == u"planning") {
        kit.engine.planning();
    } else if (step == u"judges") {
        kit.engine.judges({u"requirements_judge"_s, u"architecture_judge"_s}, {},
            [&continued](const QString &, const QJsonArray &) { continued = true; });
    } else if (step == u"job") {
        kit.engine.enqueueDirect(u"specialist"_s, {}, continues);
    } else if (step == u"retry") {
        // A failure that can be retried makes the engine announce the retry, which is where the
        // listener steps in.
        kit.fake.replyOldest(failed(u"Сервер перегружен"_s, true));
    } else {
        kit.engine.enqueueDirect(u"risk_judge"_s, {}, continues);
    }
    QTRY_VERIFY(replaced);
    // The next task has already asked its orchestrator, so the checks below look at a task that is
    // truly under way.
    QVERIFY(!kit.pendingOf(u"orchestrator"_s).isEmpty());
    QVERIFY(tarq::test::settle());
    QVERIFY(tarq::test::settle());

    // The next task holds its own work alone: its orchestrator, and nothing the old step
    // went on to ask for.
    QVERIFY(kit.engine.taskId != first);
    QCOMPARE(kit.engine.phase, u"INTAKE"_s);
    QStringList roles;
    for (const QJsonObject &record : std::as_const(kit.engine.runs))
        roles.append(record.value(u"logical_role").toString());
    // A second entry would be a run of the old task, or one the old step created inside the new
    // task. The pending requests and the stored rows are checked for the same thing.
    QCOMPARE(roles, QStringList {u"orchestrator"_s});
    QStringList asked;
    for (const QString &requestId : kit.fake.pendingIds())
        asked.append(kit.fake.pending(requestId).role);
    QCOMPARE(asked, QStringList {u"orchestrator"_s});
    QCOMPARE(kit.store.list(u"agent_runs"_s, kit.engine.taskId).size(), 1);
    QVERIFY(!continued);
}

void EngineControlTest::endEventsNameTheEndedTask_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("outcome"); // the event after "PhaseChanged", if any
    QTest::newRow("failed") << u"fail"_s << u"FAILED"_s << u"TaskFailed"_s;
    QTest::newRow("cancelled") << u"cancel"_s << u"CANCELLED"_s << QString();
    QTest::newRow("answered without work") << u"answer"_s << u"COMPLETED"_s << u"TaskCompleted"_s;
}

// A listener of the end may start the next task at once; what follows of the end still speaks
// of the task that ended.
void EngineControlTest::endEventsNameTheEndedTask()
{
    QFETCH(QString, ending);
    QFETCH(QString, phase);
    QFETCH(QString, outcome);

    EngineKit kit;
    kit.engine.automaticRouting = true;
    kit.begin(u"INTAKE"_s);
    const QString first = kit.engine.taskId;
    if (ending == u"answer")
        kit.engine.intake();

    QString rowDuringEvent;
    QList<QJsonObject> outcomes;
    // Starts the next task while the end of the first is still being announced. The engine's
    // current task id changes at that point, so what is sent afterwards must use an id kept from
    // before. The new task begins in INTAKE, which does not match the awaited phase, so no further
    // start follows.
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &e) {
        const QString type = e.value(u"type").toString();
        if (type == u"PhaseChanged" && e.value(u"message").toString() == phase) {
            // Read by the first task's id and before start(), to show that its row was final when
            // the event went out.
            rowDuringEvent = kit.store.get(u"tasks"_s, first).value(u"phase").toString();
            kit.engine.start(u"Следующая задача"_s, false, 100000, {});
        } else if (type == u"TaskFailed" || type == u"TaskCompleted") {
            outcomes.append(e);
        }
    });
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);

    if (ending == u"fail") {
        kit.engine.fail(u"Сборка сломалась"_s);
    } else if (ending == u"cancel") {
        kit.engine.cancel();
    } else {
        // With the action ANSWER and no requirements, the reply closes the task at once, so it
        // goes from INTAKE to COMPLETED without any planning.
        QVERIFY(kit.answerRole(u"orchestrator"_s,
            tarq::json(QJsonObject {{u"title"_s, u"Вопрос"_s}, {u"requirements"_s, QJsonArray()},
                {u"acceptance_criteria"_s, QJsonArray()}, {u"questions"_s, QJsonArray()},
                {u"action"_s, u"ANSWER"_s}, {u"summary"_s, u"Так и есть."_s}})));
    }
    QTRY_COMPARE(finished.size(), 1);

    // finished() must carry the phase of the ended task, for example FAILED, although the engine
    // is in INTAKE for the next one by the time it is sent.
    QCOMPARE(finished.at(0).at(0).toString(), phase);
    QCOMPARE(rowDuringEvent, phase);
    QCOMPARE(kit.store.get(u"tasks"_s, first).value(u"phase").toString(), phase);
    // Zero for the cancelled row, whose ending has no outcome event; otherwise exactly one.
    QCOMPARE(outcomes.size(), outcome.isEmpty() ? 0 : 1);
    if (!outcome.isEmpty()) {
        QCOMPARE(outcomes.at(0).value(u"type").toString(), outcome);
        // This is the id that would be wrong if the event were built from the engine's current
        // task.
        QCOMPARE(outcomes.at(0).value(u"task_id").toString(), first);
    }
    QVERIFY(kit.engine.taskId != first);
    QCOMPARE(kit.engine.phase, u"INTAKE"_s);
}

// Creates a core application without a GUI. Its event loop drives the timers and the waiting
// checks used above.
QTEST_GUILESS_MAIN(EngineControlTest)
#include "test_engine_control.moc"
