/*
 * Checks how the engine shows its state and how it keeps that state in the store. Tests put an
 * EngineKit into a phase with begin(), change the engine's fields directly or through calls such
 * as stage(), saveRun() and priority(), and compare the snapshot held in memory with the rows that
 * were written. The two may differ for a while: listeners hear of a phase before it is stored, and
 * the row of a running task can wait for the end of an interval. Later tests open the database
 * file separately to see write times, count writes and check what survived a failed commit.
 */
#include "EngineTestKit.h"
#include "FullDisk.h"
#include "RawDatabase.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

using tarq::test::EngineKit;
using tarq::test::FakeProvider;
using tarq::test::node;

class EngineStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newEngineShowsAnIdleSnapshot();
    void persistsNothingBeforeTheFirstTask();
    void reenteringThePhaseRewritesRowsWithoutAnEvent();
    void listenersSeeTheNewPhaseBeforeItIsStored();
    void writesTheTaskRowAndOneRowPerNode();
    void keepsOnlyTheRunSummaryInTheTaskRow();
    void endedTaskKeepsTheTitleAndArchiveOfItsRow();
    void clampsNodePriorities_data();
    void clampsNodePriorities();
    void busyFollowsThePhase_data();
    void busyFollowsThePhase();
    void changesProviderOnlyWithoutABusyTask();
    void changesSettingsOnlyBetweenTasks();
    void listsPendingApprovalsEvenForAReplacedPlan();
    void writesOnlyTheNodesThatChanged();
    void writesARunningTasksRowOnceAnInterval();
    void aRowWrittenLaterIsAnnouncedOnceStored();
    void rowsLostWithABatchAreWrittenAgain();
};

// Compares the whole object, so a key added to the snapshot or missing from it fails as much as a
// wrong value does. A limit of 100000 and the provider's name are there before any task has
// started.
void EngineStateTest::newEngineShowsAnIdleSnapshot()
{
    EngineKit kit;
    // One millisecond of slack for the lower bound. The time is taken before the snapshot and
    // again after it, so updated has to fall between the two.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QJsonObject snapshot = kit.engine.snapshot();
    QJsonObject stable = snapshot;
    // The time differs on each run, so it is taken out of the exact comparison and checked by
    // range below.
    stable.remove(u"updated"_s);

    QCOMPARE(stable,
        (QJsonObject {
            {u"id"_s, QString()},
            {u"project_id"_s, kit.projectId},
            {u"phase"_s, u"IDLE"_s},
            {u"paused"_s, false},
            {u"simulation"_s, false},
            {u"error"_s, QString()},
            {u"spec"_s, QJsonObject()},
            {u"decision"_s, QJsonObject()},
            {u"plan"_s, QJsonObject()},
            {u"structure"_s, QJsonObject()},
            {u"graph"_s, QJsonArray()},
            {u"runs"_s, QJsonArray()},
            {u"pending"_s, QJsonArray()},
            {u"tokens"_s, 0},
            {u"token_limit"_s, 100000},
            {u"reserved_tokens"_s, 0},
            {u"provider"_s, u"Fake model"_s},
        }));
    const QDateTime updated
        = QDateTime::fromString(snapshot.value(u"updated").toString(), Qt::ISODateWithMs);
    QVERIFY(updated >= before);
    QVERIFY(updated <= QDateTime::currentDateTimeUtc());
    // The settings are wrapped objects, and the star reads the value inside.
    QCOMPARE(*kit.engine.parallel, 8);
    QVERIFY(!kit.engine.busy());
}

// With no task there is no row to write, but persist() still announces the change, so listeners
// can refresh.
void EngineStateTest::persistsNothingBeforeTheFirstTask()
{
    EngineKit kit;
    const QJsonObject rows = kit.everyRow();
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);

    kit.engine.persist();

    QCOMPARE(changed.size(), 1);
    QCOMPARE(kit.everyRow(), rows);
    QVERIFY(kit.events.isEmpty());
}

void EngineStateTest::reenteringThePhaseRewritesRowsWithoutAnEvent()
{
    EngineKit kit;
    kit.begin(u"PLANNING"_s);
    // Set only in memory. Finding it in the stored row afterwards proves that stage() wrote the
    // row, even though the phase stayed the same.
    kit.engine.error = u"записано заново"_s;
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);

    kit.engine.stage(u"PLANNING"_s);

    QVERIFY(kit.events.isEmpty());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(kit.storedTask().value(u"error").toString(), u"записано заново"_s);

    // Phases are compared with regard to case, so the lower-case name counts as a different phase
    // and does produce an event.
    kit.engine.stage(u"planning"_s);
    QCOMPARE(kit.eventTypes(), QStringList {u"PhaseChanged"_s});
}

// Fixes the order inside stage(): the phase changes in memory, the event goes out, and the row is
// written last.
void EngineStateTest::listenersSeeTheNewPhaseBeforeItIsStored()
{
    EngineKit kit;
    kit.begin(u"PLANNING"_s);
    QString seenInSnapshot;
    QString seenInRow;
    QJsonObject event;
    // Runs while stage() is still in progress, so it catches the moment between the two steps: the
    // snapshot already says PLAN_REVIEW while the row still says PLANNING.
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &record) {
        event = record;
        seenInSnapshot = kit.engine.snapshot().value(u"phase").toString();
        seenInRow = kit.storedTask().value(u"phase").toString();
    });

    kit.engine.stage(u"PLAN_REVIEW"_s);

    QCOMPARE(event.value(u"type").toString(), u"PhaseChanged"_s);
    QCOMPARE(event.value(u"message").toString(), u"PLAN_REVIEW"_s);
    QCOMPARE(event.value(u"task_id").toString(), kit.engine.taskId);
    QCOMPARE(event.value(u"data").toObject(), QJsonObject());
    QCOMPARE(seenInSnapshot, u"PLAN_REVIEW"_s);
    QCOMPARE(seenInRow, u"PLANNING"_s);
    // Once stage() has returned, the row has caught up.
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"PLAN_REVIEW"_s);
}

// The nodes are stored twice: as the graph inside the task row, and as a row of their own for each
// node.
void EngineStateTest::writesTheTaskRowAndOneRowPerNode()
{
    EngineKit kit;
    kit.begin();
    const QString taskId = kit.engine.taskId;
    kit.engine.graph.nodes = {node(u"a"_s), node(u"b"_s)};
    kit.engine.persist();

    QCOMPARE(kit.store.list(u"tasks"_s, kit.projectId).size(), 1);
    QCOMPARE(kit.storedTask().value(u"project_id").toString(), kit.projectId);
    QCOMPARE(kit.storedTask().value(u"graph").toArray(), kit.engine.graph.toJson());
    // The key of a node row is the task id, a colon and the node id, so equal node ids in
    // different tasks do not collide.
    QCOMPARE(kit.store.get(u"task_nodes"_s, taskId + u":a"_s), node(u"a"_s).toJson());
    QCOMPARE(kit.store.list(u"task_nodes"_s, taskId).size(), 2);

    // A node that leaves the plan keeps its last row.
    kit.engine.graph.nodes = {node(u"c"_s)};
    kit.engine.persist();
    QCOMPARE(kit.store.get(u"task_nodes"_s, taskId + u":a"_s), node(u"a"_s).toJson());
    // The rows of a and b from the first write plus the new one of c. The graph holds only c by
    // now, so the number of node rows says nothing about the size of the current plan.
    QCOMPARE(kit.store.list(u"task_nodes"_s, taskId).size(), 3);
}

// A run can carry a long context, a prompt and whole files. The copy in the task row is cut down,
// while the snapshot and the agent_runs row keep the full record.
void EngineStateTest::keepsOnlyTheRunSummaryInTheTaskRow()
{
    EngineKit kit;
    kit.begin();
    const QJsonObject withFiles {
        {u"id"_s, u"r1"_s},
        {u"status"_s, u"COMPLETED"_s},
        {u"context"_s, QJsonObject {{u"task"_s, QJsonObject()}}},
        {u"system_prompt"_s, u"Ты агент"_s},
        {u"output"_s,
            QJsonObject {{u"summary"_s, u"Файлы готовы"_s},
                {u"files"_s, QJsonArray {QJsonObject {{u"path"_s, u"a.txt"_s}}}}}},
    };
    // A run that has no output yet, to show that the short form has the same shape for it.
    const QJsonObject waiting {{u"id"_s, u"r2"_s}, {u"status"_s, u"WAITING"_s}};
    kit.engine.saveRun(withFiles);
    kit.engine.saveRun(waiting);

    const QJsonArray stored = kit.storedTask().value(u"runs").toArray();
    QCOMPARE(stored.size(), 2);
    // Context, system prompt and files are gone. Verdict and issues were never set and appear as
    // null, since a default QJsonValue is Null.
    QCOMPARE(stored.at(0).toObject(),
        (QJsonObject {
            {u"id"_s, u"r1"_s},
            {u"status"_s, u"COMPLETED"_s},
            {u"output"_s,
                QJsonObject {{u"summary"_s, u"Файлы готовы"_s}, {u"verdict"_s, QJsonValue()},
                    {u"issues"_s, QJsonValue()}}},
        }));
    // The output object is made even though the run has none, with its three keys set to null, so
    // readers of the row need not test whether it exists.
    QCOMPARE(stored.at(1).toObject(),
        (QJsonObject {
            {u"id"_s, u"r2"_s},
            {u"status"_s, u"WAITING"_s},
            {u"output"_s,
                QJsonObject {{u"summary"_s, QJsonValue()}, {u"verdict"_s, QJsonValue()},
                    {u"issues"_s, QJsonValue()}}},
        }));
    QCOMPARE(kit.engine.snapshot().value(u"runs").toArray().at(0).toObject(), withFiles);
    QCOMPARE(kit.store.get(u"agent_runs"_s, u"r1"_s), withFiles);
}

// Ownership of the title and the archive mark changes when the task ends: until then the engine's
// values win, afterwards those in the row do.
void EngineStateTest::endedTaskKeepsTheTitleAndArchiveOfItsRow()
{
    EngineKit kit;
    kit.begin(u"EXECUTION"_s);
    kit.engine.spec = {{u"title"_s, u"Калькулятор"_s}, {u"original_request"_s, u"Сделай"_s}};
    // While the task runs, its row is the engine's own: a title written beside it is replaced.
    const auto writeListKeys = [&](const QString &title) {
        QJsonObject row = kit.storedTask();
        QJsonObject spec = row.value(u"spec").toObject();
        spec.insert(u"title"_s, title);
        row.insert(u"spec"_s, spec);
        row.insert(u"archived"_s, true);
        kit.store.put(u"tasks"_s, kit.engine.taskId, kit.projectId, row);
    };
    kit.engine.persist();
    writeListKeys(u"Чужое название"_s);
    kit.engine.persist();
    QCOMPARE(kit.storedTask()[u"spec"][u"title"].toString(), u"Калькулятор"_s);
    QVERIFY(!kit.storedTask().contains(u"archived"_s));
    // The write that ends the task still finds the row of a running one.
    writeListKeys(u"Чужое название"_s);
    kit.engine.stage(u"COMPLETED"_s);
    QCOMPARE(kit.storedTask()[u"spec"][u"title"].toString(), u"Калькулятор"_s);
    QVERIFY(!kit.storedTask().contains(u"archived"_s));

    // Once it has ended, the task list's title and archive outlive the engine's writes.
    writeListKeys(u"Новое название"_s);
    // Used here only to make the engine write the row again after the end. The stored title must
    // be the one from the list, not the one the engine still holds in memory.
    kit.engine.priority(u"a"_s, 2);

    const QJsonObject stored = kit.storedTask();
    QCOMPARE(stored[u"spec"][u"title"].toString(), u"Новое название"_s);
    // The two specs are merged key by key: the title comes from the row, while the original
    // request is still the engine's.
    QCOMPARE(stored[u"spec"][u"original_request"].toString(), u"Сделай"_s);
    QCOMPARE(stored.value(u"archived"), QJsonValue(true));
    QCOMPARE(stored.value(u"phase").toString(), u"COMPLETED"_s);
}

// The rows start from priority 1 and show a range of 0 to 2: -5 is stored as 0, and 7 as 2.
void EngineStateTest::clampsNodePriorities_data()
{
    QTest::addColumn<QString>("nodeId");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QList<int>>("stored");

    QTest::newRow("below the range") << u"a"_s << -5 << QList<int> {0, 1, 1};
    QTest::newRow("above the range") << u"a"_s << 7 << QList<int> {2, 1, 1};
    // An id used twice is not resolved to its first node; both nodes named b go from 1 to 0.
    QTest::newRow("every node with that id") << u"b"_s << 0 << QList<int> {1, 0, 0};
    QTest::newRow("unknown id changes nothing") << u"z"_s << 2 << QList<int> {1, 1, 1};
}

void EngineStateTest::clampsNodePriorities()
{
    QFETCH(QString, nodeId);
    QFETCH(int, priority);
    QFETCH(QList<int>, stored);

    EngineKit kit;
    kit.begin();
    kit.engine.graph.nodes = {node(u"a"_s), node(u"b"_s), node(u"b"_s)};
    // The change is made after the task has ended, so priority() must work without a running task.
    // The spy is created after this step, so the signal from stage() is not counted.
    kit.engine.stage(u"COMPLETED"_s);
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);

    kit.engine.priority(nodeId, priority);

    // Also expected for the unknown id: the engine announces the call once although no priority
    // changed.
    QCOMPARE(changed.size(), 1);
    QList<int> inRow;
    for (const QJsonValue &entry : kit.storedTask().value(u"graph").toArray())
        inRow.append(entry.toObject().value(u"priority").toInt());
    QCOMPARE(inRow, stored);
}

// The four phases in the first loop are the only idle ones listed. Anything else counts as busy,
// including a name the engine does not know and the lower-case "completed".
void EngineStateTest::busyFollowsThePhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("busy");
    for (const QString &phase : {u"IDLE"_s, u"COMPLETED"_s, u"FAILED"_s, u"CANCELLED"_s})
        QTest::newRow(qPrintable(phase)) << phase << false;
    for (const QString &phase : {u"INTAKE"_s, u"CLARIFICATION"_s, u"PREVIEW"_s, u"EXECUTION"_s,
             u"VALIDATION"_s, u"INTERRUPTED"_s, u"completed"_s, u"SOMETHING_ELSE"_s})
        QTest::newRow(qPrintable(phase)) << phase << true;
}

void EngineStateTest::busyFollowsThePhase()
{
    QFETCH(QString, phase);
    QFETCH(bool, busy);

    EngineKit kit;
    // Assigned directly and not through stage(), so busy() is tested on the name alone, without
    // rows or events.
    kit.engine.phase = phase;
    QCOMPARE(kit.engine.busy(), busy);
}

void EngineStateTest::changesProviderOnlyWithoutABusyTask()
{
    EngineKit kit;
    FakeProvider other(u"Другая модель"_s);
    FakeProvider own(u"Своя модель"_s);
    // Has to be set before begin(), because a running task refuses changes to its settings.
    kit.engine.providers = {{u"coding"_s, &own}};
    kit.begin();

    TARQ_VERIFY_THROWS(
        kit.engine.setProvider(&other), u"Stop the active task before changing provider"_s);
    QCOMPARE(kit.engine.snapshot().value(u"provider").toString(), u"Fake model"_s);

    kit.engine.cancel();
    kit.engine.setProvider(&other);
    QCOMPARE(kit.engine.snapshot().value(u"provider").toString(), u"Другая модель"_s);
    // setProvider() replaces the general provider only; the one chosen for coding is still the
    // same pointer.
    QCOMPARE(kit.engine.providers->value(u"coding"_s), &own);
}

// A task runs to its end with the settings it started with; only the tools of the connected
// MCP servers follow the servers.
void EngineStateTest::changesSettingsOnlyBetweenTasks()
{
    EngineKit kit;
    FakeProvider own(u"Своя модель"_s);
    FakeProvider other(u"Другая модель"_s);
    kit.engine.providers = {{u"coding"_s, &own}};
    kit.engine.customAgents = {QJsonObject {{u"id"_s, u"helper"_s}}};
    kit.begin();
    const QString refused = u"Stop the active task before changing settings"_s;

    // The extra parentheses are needed because braces do not protect commas from the preprocessor:
    // without them the macro would see more arguments than it takes.
    TARQ_VERIFY_THROWS((kit.engine.providers = {{u"coding"_s, &other}}), refused);
    TARQ_VERIFY_THROWS(kit.engine.parallel = 2, refused);
    TARQ_VERIFY_THROWS(kit.engine.computerAccess = true, refused);
    TARQ_VERIFY_THROWS(kit.engine.customAgents = QJsonArray(), refused);
    TARQ_VERIFY_THROWS(kit.engine.mcpCall = nullptr, refused);
    // A refused assignment must also leave the old value in place, so the settings are read back
    // after the exceptions.
    QCOMPARE(kit.engine.providers->value(u"coding"_s), &own);
    QCOMPARE(*kit.engine.parallel, 8);
    QVERIFY(!kit.engine.computerAccess);
    QCOMPARE(kit.engine.customAgents->size(), 1);
    const QJsonArray tools {QJsonObject {{u"name"_s, u"search"_s}}};
    // The one assignment in this test that is accepted while the task runs.
    kit.engine.mcpTools = tools;
    QCOMPARE(kit.engine.mcpTools, tools);

    kit.engine.cancel();
    kit.engine.providers = {{u"coding"_s, &other}};
    kit.engine.parallel = 2;
    QCOMPARE(kit.engine.providers->value(u"coding"_s), &other);
    QCOMPARE(*kit.engine.parallel, 2);
}

void EngineStateTest::listsPendingApprovalsEvenForAReplacedPlan()
{
    EngineKit kit;
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.nodes = {node(u"build"_s)};
    // The key joins a node id and a second part with a colon, and the value is the node's index in
    // the graph, so an approval can outlive the plan it pointed into.
    kit.engine.pendingApprovals.insert(u"build:f1"_s, 0);
    // An index the graph no longer has must not be read.
    kit.engine.pendingApprovals.insert(u"gone:f2"_s, 5);

    // Collected by id, so the order in which the snapshot lists the approvals does not matter.
    QJsonObject byId;
    for (const QJsonValue &entry : kit.engine.snapshot().value(u"pending").toArray())
        byId.insert(entry.toObject().value(u"id").toString(), entry.toObject().value(u"node"));
    // Index 5 lies outside a graph of one node. The approval is still listed, with an empty object
    // for its node, so that it can be seen and answered.
    QCOMPARE(byId,
        (QJsonObject {{u"build:f1"_s, node(u"build"_s).toJson()}, {u"gone:f2"_s, QJsonObject()}}));
}

// A node's output holds the whole file it wrote, so a node row is written again only when the
// node changed.
void EngineStateTest::writesOnlyTheNodesThatChanged()
{
    EngineKit kit;
    kit.begin(u"EXECUTION"_s);
    const QString taskId = kit.engine.taskId;
    kit.engine.graph.nodes = {node(u"a"_s), node(u"b"_s)};
    kit.engine.persist();
    // Opens the file by its path, because the test needs the updated column of the table and not
    // only the stored object.
    const tarq::test::RawDatabase raw(kit.data.filePath(u"tarq.sqlite"_s));
    const auto stamp = [&](const QString &nodeId) {
        return raw.value(u"SELECT updated FROM task_nodes WHERE id=?"_s, {taskId + u':' + nodeId})
            .toString();
    };
    const QString unchanged = stamp(u"a"_s);
    const QString changing = stamp(u"b"_s);

    // Changes b alone. Its row must get a later time, while the time of a stays the same, which
    // shows that a was not written again.
    kit.engine.graph.nodes[1].status = u"RUNNING"_s;
    kit.engine.persist();

    QCOMPARE(stamp(u"a"_s), unchanged);
    QVERIFY(stamp(u"b"_s) > changing);
    QCOMPARE(
        kit.store.get(u"task_nodes"_s, taskId + u":b"_s), kit.engine.graph.nodes.at(1).toJson());
    // The graph in the task row is current for both nodes, although only one node row was
    // rewritten.
    QCOMPARE(kit.storedTask().value(u"graph").toArray(), kit.engine.graph.toJson());
}

// The task row holds every run; a burst of steps writes it once, and the end of the task at
// once, with everything before it.
void EngineStateTest::writesARunningTasksRowOnceAnInterval()
{
    EngineKit kit;
    // Long enough that the steps below come well within it, on a loaded machine too.
    kit.engine.rowWriteIntervalMs = 1000;
    kit.begin();
    const QString taskId = kit.engine.taskId;
    const tarq::test::RawDatabase raw(kit.data.filePath(u"tarq.sqlite"_s));
    // The table and its trigger are created after begin(), when the task row already exists, so
    // only later updates of it are counted.
    QVERIFY(raw.run(u"CREATE TABLE row_writes(id TEXT)"_s));
    QVERIFY(raw.run(u"CREATE TRIGGER count_row_writes AFTER UPDATE ON tasks "
                    u"BEGIN INSERT INTO row_writes VALUES(new.id); END"_s));
    const auto rowWrites
        = [&raw] { return raw.value(u"SELECT count(*) FROM row_writes"_s).toInt(); };
    // Reduces the runs to their ids in stored order, which is enough to see which saves had
    // reached the row.
    const auto runIds = [](const QJsonArray &list) {
        QStringList ids;
        for (const QJsonValue &entry : list)
            ids.append(entry.toObject().value(u"id").toString());
        return ids;
    };
    const auto record = [&taskId](const QString &runId) {
        return QJsonObject {{u"id"_s, runId}, {u"task_id"_s, taskId}, {u"status"_s, u"WAITING"_s}};
    };
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);

    for (const QString &runId : {u"a"_s, u"b"_s, u"c"_s})
        kit.engine.saveRun(record(runId));

    // Saving a run announces it and writes its own agent_runs row at once. Only the task row
    // waits: it still shows no runs after three saves.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(kit.store.list(u"agent_runs"_s, taskId).size(), 3);
    QCOMPARE(kit.storedTask().value(u"runs").toArray(), QJsonArray());
    // QTRY_COMPARE keeps the event loop running, which the delayed write needs, and by default
    // waits five seconds, well beyond the interval of one second.
    QTRY_COMPARE(
        runIds(kit.storedTask().value(u"runs").toArray()), (QStringList {u"a"_s, u"b"_s, u"c"_s}));
    QCOMPARE(rowWrites(), 1);

    // The write for d is still due when the task fails. The row must then hold FAILED and the four
    // runs right away, without waiting for the interval.
    kit.engine.saveRun(record(u"d"_s));
    kit.engine.fail(u"Сборка сломалась"_s);

    const QJsonObject stored = kit.storedTask();
    QCOMPARE(stored.value(u"phase").toString(), u"FAILED"_s);
    QCOMPARE(
        runIds(stored.value(u"runs").toArray()), (QStringList {u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
    // Read through the separate connection as well, to show that the end of the task is in the
    // file and not just visible through the kit's own store.
    QCOMPARE(raw.value(u"SELECT json_extract(body, '$.phase') FROM tasks WHERE id=?"_s, {taskId})
                 .toString(),
        u"FAILED"_s);
}

// A listener that reads the store on changed() sees what was written: the write left for the
// end of the interval is announced too, once it is in the store.
void EngineStateTest::aRowWrittenLaterIsAnnouncedOnceStored()
{
    EngineKit kit;
    // Long enough that the steps below come well within it, on a loaded machine too.
    kit.engine.rowWriteIntervalMs = 1000;
    kit.begin();
    const QString taskId = kit.engine.taskId;
    QStringList heard; // the stored row's runs at each changed()
    // Reads the store, not the engine, at each signal. That makes visible what a listener would
    // find in the row at that moment.
    connect(&kit.engine, &tarq::Engine::changed, this, [&] {
        QStringList ids;
        for (const QJsonValue &run : kit.storedTask().value(u"runs").toArray())
            ids.append(run[u"id"].toString());
        heard.append(ids.join(u','));
    });

    for (const QString &runId : {u"a"_s, u"b"_s, u"c"_s}) {
        kit.engine.saveRun(
            QJsonObject {{u"id"_s, runId}, {u"task_id"_s, taskId}, {u"status"_s, u"WAITING"_s}});
    }

    // Three signals, one for each save, and each finds the row without runs. The list is checked
    // before the event loop runs again, so the delayed write cannot have happened yet.
    QCOMPARE(heard, (QStringList {QString(), QString(), QString()}));
    // The fourth signal comes from the delayed write and has to follow it, since the listener must
    // already find the three runs in the row.
    QTRY_COMPARE(heard.size(), 4);
    QCOMPARE(heard.last(), u"a,b,c"_s);
}

// Rows written into a batch of the store whose commit then failed (a full disk) are not in the
// file: the next persist writes every row again, not only those that changed since, and the
// full record of every run with them, since a run that ended in the lost batch changes no more.
void EngineStateTest::rowsLostWithABatchAreWrittenAgain()
{
    EngineKit kit;
    kit.begin(u"EXECUTION"_s);
    const QString taskId = kit.engine.taskId;
    const QString path = kit.data.filePath(u"tarq.sqlite"_s);
    kit.engine.graph.nodes = {node(u"a"_s), node(u"b"_s)};
    QJsonObject run {{u"id"_s, u"r"_s}, {u"task_id"_s, taskId}, {u"status"_s, u"WORKING"_s}};
    kit.engine.saveRun(run);
    // What was written up to here must outlive the batch that is lost later: further down, row b
    // is expected back in this first state.
    kit.store.batchWrites([] { });

    // Node b and the run change inside the batch that will be lost; node a does not change again
    // at all.
    kit.engine.graph.nodes[1].status = u"RUNNING"_s;
    run.insert(u"status"_s, u"COMPLETED"_s);
    kit.engine.saveRun(run);
    // One MiB of text, far more than the 64 KiB of room left below, so the commit cannot fit.
    kit.store.put(u"artifacts"_s, u"bulk"_s, taskId, {{u"text"_s, QString(1024 * 1024, u'x')}});
    {
        // The room is counted from the larger of the database file and its -wal file, because a
        // commit may have to grow either. The block limits the full disk to this one commit, so
        // the writes after it can succeed.
        tarq::test::FullDisk disk(
            std::max(tarq::test::fileSize(path), tarq::test::fileSize(path + u"-wal"_s))
            + 64 * 1024);
        // Makes sure the limit is really in force; otherwise the refusal below would prove
        // nothing.
        QVERIFY(disk.holds());
        QVERIFY(tarq::test::refusedForDisk([&] { kit.store.commitBatch(); }));
    }
    QCOMPARE(kit.store.lostBatches(), 1);
    // The store gives the old row again, so the engine can no longer go by what it remembers
    // having written.
    QCOMPARE(kit.store.get(u"task_nodes"_s, taskId + u":b"_s), node(u"b"_s).toJson());

    // Nothing in the engine has changed since the failed commit and saveRun() is not called again,
    // so persist() alone has to bring back the node, the graph and the finished run.
    kit.engine.persist();
    kit.store.commitBatch();
    // A second store opened on the same file sees only what was committed, so these checks do not
    // rest on anything the first store holds in memory.
    const tarq::Store reader(path);
    QCOMPARE(reader.get(u"task_nodes"_s, taskId + u":b"_s), kit.engine.graph.nodes.at(1).toJson());
    QCOMPARE(reader.get(u"tasks"_s, taskId).value(u"graph").toArray(), kit.engine.graph.toJson());
    QCOMPARE(reader.get(u"agent_runs"_s, u"r"_s), run);
}

QTEST_GUILESS_MAIN(EngineStateTest)
#include "test_engine_state.moc"
