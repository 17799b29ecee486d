/*
 * Drives Engine::start through refusals, accepted tasks and a second task that follows an earlier
 * one. Each test builds a fresh EngineKit, sets up the engine or its workspace, calls start() and
 * then compares the engine's fields with the recorded events, stored rows, permission grants and
 * the requests that reached the fake provider. The orchestrator's request arrives only once the
 * event loop runs, so tests wait for it with QTRY_COMPARE, and call settle() before checking that
 * nothing more has come. PATH belongs to the whole process, so it is saved before a test and put
 * back after it.
 */
#include "agents/PromptManager.h"
#include "tools/GrantScope.h"

#include "EngineTestKit.h"

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

using tarq::Grant;
using tarq::LLMRequest;
using tarq::PermissionLevel;
using tarq::test::EngineKit;
using tarq::test::summaryAnswer;

namespace {

// Builds one roster entry: three defaults, then the caller's fields on top. The instructions
// default matters to the listing test, which expects that key to be gone from the brief.
QJsonObject agent(const QString &id, const QJsonObject &fields)
{
    QJsonObject made {
        {u"id"_s, id},
        {u"name"_s, u"Агент "_s + id},
        {u"instructions"_s, u"Только для самого агента"_s},
    };
    // insert() replaces the value of a key that is already there, so a caller can override a
    // default as well as add keys.
    for (auto field = fields.begin(); field != fields.end(); ++field)
        made.insert(field.key(), field.value());
    return made;
}

// Keeps the order of the array, so a comparison with the result also checks the order. An entry
// without an id becomes an empty string and still counts.
QStringList idsOf(const QJsonArray &agents)
{
    QStringList ids;
    for (const QJsonValue &entry : agents)
        ids.append(entry.toObject().value(u"id").toString());
    return ids;
}

} // namespace

class EngineStartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void refusesToStart_data();
    void refusesToStart();
    void refusesAnInvalidChainRosterBeforeWritingAnything();
    void startsTheTaskAndAsksTheOrchestrator();
    void writesTheBrief();
    void listsTheSpecialistsTheOrchestratorMayUse_data();
    void listsTheSpecialistsTheOrchestratorMayUse();
    void keepsTheTokenLimitAtLeast1000_data();
    void keepsTheTokenLimitAtLeast1000();
    void grantsReadingAndUnlessPreviewWriting_data();
    void grantsReadingAndUnlessPreviewWriting();
    void forgetsThePreviousTask();

private:
    // Held as the raw bytes qgetenv returned, so that restoring it needs no decoding and encoding.
    QByteArray m_path;
};

void EngineStartTest::init()
{
    m_path = qgetenv("PATH");
}

// Qt Test calls this after a failed test function too, so a check that fails in writesTheBrief
// cannot leave its temporary PATH to the tests after it.
void EngineStartTest::cleanup()
{
    qputenv("PATH", m_path);
}

// The first four rows break one condition each. The last two break several at once and so fix the
// order of the checks: running task, then project, then request.
void EngineStartTest::refusesToStart_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("project");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("message");

    QTest::newRow("a task is running")
        << true << true << u"Сделай сайт"_s << u"A task is already active"_s;
    QTest::newRow("no project") << false << false << u"Сделай сайт"_s
                                << u"Create or select a project first"_s;
    QTest::newRow("an empty request") << false << true << QString() << u"Enter a task request"_s;
    QTest::newRow("a request of blanks")
        << false << true << u" \t\n "_s << u"Enter a task request"_s;
    // Here the project is missing and the request is blank as well, yet the message must be the
    // one about the running task.
    QTest::newRow("a running task comes first")
        << true << false << u"  "_s << u"A task is already active"_s;
    QTest::newRow("the project before the request")
        << false << false << u"  "_s << u"Create or select a project first"_s;
}

// A refusal must leave no trace, so the state is captured after the setup and compared again after
// the call throws.
void EngineStartTest::refusesToStart()
{
    QFETCH(bool, active);
    QFETCH(bool, project);
    QFETCH(QString, request);
    QFETCH(QString, message);

    EngineKit kit;
    if (active)
        kit.begin();
    // An empty workspace root is what start() reports as having no project. It is cleared after
    // begin(), so the running task is still set up with a project.
    if (!project)
        kit.workspace.root.clear();
    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const QJsonObject rows = kit.everyRow();
    const qint32 generation = kit.engine.generation;
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);

    TARQ_VERIFY_THROWS(kit.engine.start(request, false, 100000, {}), message);

    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    QCOMPARE(kit.engine.generation, generation);
    QVERIFY(kit.permissions.grants.isEmpty());
    QVERIFY(kit.events.isEmpty());
    QCOMPARE(changed.count(), 0);
    // Lets queued work run first. Without this, the list of requests could be empty merely because
    // a request had not been sent yet.
    QVERIFY(tarq::test::settle());
    QVERIFY(kit.fake.requests.isEmpty());
}

// This refusal comes later than those in refusesToStart: start() has already dropped the leftovers
// of the last task and raised the generation when it finds the cycle. The stored rows, the task id
// and the phase must still be those of the cancelled task.
void EngineStartTest::refusesAnInvalidChainRosterBeforeWritingAnything()
{
    EngineKit kit;
    kit.engine.start(u"Первая задача"_s, false, 100000, {});
    kit.engine.cancel();
    // Planted after cancel(), so that finding them empty at the end is the work of the second
    // start() and not of the cancellation.
    kit.engine.workflowResults.insert(u"coding"_s, QJsonArray {1});
    kit.engine.currentDelegations = {{u"helper"_s, u"Поручение"_s}};
    kit.engine.delegationKeys = {u"key"_s};
    kit.engine.delegationRounds = 2;
    const QString previousTask = kit.engine.taskId;
    // Read after cancel(), so the expected generation + 1 counts the second start() alone.
    const qint32 generation = kit.engine.generation;
    const QJsonObject rows = kit.everyRow();
    // Drops the events of the first task; whatever is recorded from here on would come from the
    // refused call.
    kit.events.clear();

    // Both agents share the mode and the parent and are enabled, so they belong to one chain. With
    // first after second and second after first, neither could ever begin.
    const QJsonObject waiting {
        {u"mode"_s, u"workflow"_s}, {u"parent"_s, u"coding"_s}, {u"enabled"_s, true}};
    QJsonObject first = agent(u"first"_s, waiting);
    first.insert(u"after"_s, QJsonArray {u"second"_s});
    QJsonObject second = agent(u"second"_s, waiting);
    second.insert(u"after"_s, QJsonArray {u"first"_s});
    // The roster can be assigned here because the first task is cancelled; during a running task
    // the assignment itself would throw.
    kit.engine.customAgents = {first, second};
    TARQ_VERIFY_THROWS(kit.engine.start(u"Вторая задача"_s, false, 100000, {}),
        u"Связь создаёт цикл: агент не может ждать сам себя"_s);

    QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
    QCOMPARE(kit.engine.taskId, previousTask);
    QCOMPARE(kit.engine.generation, generation + 1);
    QVERIFY(kit.engine.workflowResults.isEmpty());
    QVERIFY(kit.engine.workflowGroups.isEmpty());
    QVERIFY(kit.engine.currentDelegations.isEmpty());
    QVERIFY(kit.engine.delegationKeys.isEmpty());
    QCOMPARE(kit.engine.delegationRounds, 0);
    QCOMPARE(kit.everyRow(), rows);
    QVERIFY(kit.events.isEmpty());
    // Cancelling took away the first task's grants, and the refused start must not have added new
    // ones.
    QVERIFY(kit.permissions.grants.isEmpty());
}

void EngineStartTest::startsTheTaskAndAsksTheOrchestrator()
{
    EngineKit kit;
    // The blanks at both ends must come through unchanged in the spec, the event and the stored
    // message. A request is trimmed at most to decide whether it is empty, not before it is kept.
    const QString request = u"  Сделай калькулятор \n"_s;
    QSignalSpy changed(&kit.engine, &tarq::Engine::changed);
    kit.engine.start(request, false, 100000, {});

    QVERIFY(kit.engine.busy());
    QCOMPARE(kit.engine.phase, u"INTAKE"_s);
    QVERIFY(!kit.engine.taskId.isEmpty());
    QCOMPARE(kit.engine.spec.value(u"original_request").toString(), request);
    // value() gives Undefined for a missing key, and that is not equal to Null. The check
    // therefore demands that the key is present and holds null when there is no earlier task.
    QCOMPARE(kit.engine.spec.value(u"previous_requirements"), QJsonValue(QJsonValue::Null));
    QCOMPARE(kit.engine.spec.value(u"build_command"), QJsonValue(QJsonObject()));
    const QStringList types = kit.eventTypes();
    // Only the first two events are pinned down, in this order; others may follow them.
    QCOMPARE(types.mid(0, 2), (QStringList {u"PhaseChanged"_s, u"TaskCreated"_s}));
    QCOMPARE(kit.events.at(0).value(u"message").toString(), u"INTAKE"_s);
    QCOMPARE(kit.events.at(1).value(u"message").toString(), request);
    QCOMPARE(kit.events.at(1).value(u"data").toObject(), QJsonObject());
    // This covers the first PhaseChanged too, so the new task id has to be in place before the
    // phase changes.
    for (const QJsonObject &event : std::as_const(kit.events))
        QCOMPARE(event.value(u"task_id").toString(), kit.engine.taskId);
    QVERIFY(changed.count() > 0);

    const QJsonArray messages = kit.store.list(u"messages"_s, kit.engine.taskId);
    QCOMPARE(messages.size(), 1);
    const QJsonObject message = messages.at(0).toObject();
    QCOMPARE(message.value(u"role").toString(), u"user"_s);
    QCOMPARE(message.value(u"content").toString(), request);
    QVERIFY(!message.value(u"time").toString().isEmpty());

    const QJsonObject stored = kit.storedTask();
    QCOMPARE(stored.value(u"phase").toString(), u"INTAKE"_s);
    QCOMPARE(stored.value(u"project_id").toString(), kit.projectId);

    // The orchestrator is the first agent, with the task's brief as its task and
    // nothing of its own.
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    // The request carries the same spec object the engine holds, so a change to the brief made
    // only in the engine or only in the request would show up here.
    const LLMRequest asked = kit.fake.requests.constFirst();
    QCOMPARE(asked.role, u"orchestrator"_s);
    QCOMPARE(asked.system, tarq::PromptManager::get(u"orchestrator"_s));
    QCOMPARE(asked.input.value(u"task").toObject(), kit.engine.spec);
    QCOMPARE(asked.input.value(u"artifact").toObject(), QJsonObject());
    QCOMPARE(kit.engine.runs.size(), 1);
    QCOMPARE(kit.engine.runs.constFirst().value(u"logical_role").toString(), u"orchestrator"_s);
}

// Fills each source of the brief with a recognisable value before start(), then checks the exact
// set of keys and where each value ended up.
void EngineStartTest::writesTheBrief()
{
    // A private folder with its own node and git makes the result independent of what is installed
    // on the machine. npm-cli.js lies under lib, outside the one folder on PATH, so searching PATH
    // by name would not find it.
    QTemporaryDir programs;
    const QDir folder(programs.path());
    QVERIFY(tarq::test::writeScript(folder.filePath(u"bin/node"_s)));
    QVERIFY(tarq::test::writeScript(folder.filePath(u"bin/git"_s)));
    QVERIFY(tarq::test::writeScript(folder.filePath(u"lib/node_modules/npm/bin/npm-cli.js"_s)));
    // Must come before start(), which looks the programs up. encodeName turns the path into the
    // bytes the system uses for file names.
    qputenv("PATH", QFile::encodeName(folder.filePath(u"bin"_s)));

    EngineKit kit;
    // Builds a short history: kept.txt exists before the checkpoint, removed.txt is written after
    // it and goes away with the rollback, and later.txt is written twice after that.
    kit.workspace.write(u"kept.txt"_s, "один", u"user"_s, -1);
    const QJsonObject checkpoint = kit.workspace.checkpoint(u"earlier"_s, {});
    kit.workspace.write(u"removed.txt"_s, "два", u"user"_s, -1);
    kit.workspace.rollback(checkpoint.value(u"id").toString());
    kit.workspace.write(u"later.txt"_s, "три", u"user"_s, -1);
    kit.workspace.write(u"later.txt"_s, "три и четыре", u"user"_s, -1);

    const QJsonObject build {
        {u"program"_s, u"/usr/bin/make"_s}, {u"arguments"_s, QJsonArray {u"all"_s}}};
    const QJsonArray media {QJsonObject {{u"id"_s, u"m1"_s}, {u"kind"_s, u"image"_s}}};
    const QJsonObject mediaTools {{u"ffmpeg"_s, u"/usr/bin/ffmpeg"_s}};
    const QJsonArray conversation {
        QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Привет"_s}}};
    const QJsonArray mcpTools {QJsonObject {{u"name"_s, u"echo"_s}, {u"server_id"_s, u"s1"_s}}};
    kit.engine.media = media;
    kit.engine.mediaTools = mediaTools;
    kit.engine.conversation = conversation;
    kit.engine.mcpTools = mcpTools;
    // Of the previous spec, the requirements array alone is expected in the brief, under the key
    // previous_requirements.
    kit.engine.previousSpec = {{u"requirements"_s, QJsonArray {u"быстро"_s}}};
    kit.engine.disabledAgents = {u"risk_judge"_s, u"observer"_s};
    kit.engine.automaticRouting = true;
    kit.engine.start(u"Сделай сайт"_s, false, 100000, build);

    const QJsonObject spec = kit.engine.spec;
    // keys() returns the names sorted, so the list is written in alphabetical order. Comparing the
    // whole list makes a key added to the brief, or dropped from it, fail here.
    QCOMPARE(spec.keys(),
        (QStringList {u"automatic_routing"_s, u"available_executables"_s, u"available_mcp_tools"_s,
            u"available_specialists"_s, u"build_command"_s, u"conversation_history"_s,
            u"disabled_agents"_s, u"existing_files"_s, u"media"_s, u"media_tools"_s,
            u"original_request"_s, u"previous_requirements"_s}));
    QCOMPARE(spec.value(u"build_command").toObject(), build);
    QCOMPARE(spec.value(u"available_executables").toObject(),
        (QJsonObject {{u"node"_s, folder.filePath(u"bin/node"_s)},
            {u"git"_s, folder.filePath(u"bin/git"_s)},
            {u"npm_cli"_s, folder.filePath(u"lib/node_modules/npm/bin/npm-cli.js"_s)}}));
    // later.txt was written twice, hence revision 2, and the rolled back removed.txt is absent.
    // The revision of kept.txt is asked from the workspace, so the test does not depend on what
    // the rollback does to that number.
    QCOMPARE(spec.value(u"existing_files").toArray(),
        (QJsonArray {QJsonObject {{u"path"_s, u"kept.txt"_s},
                         {u"revision"_s, kit.workspace.latest(u"kept.txt"_s).value(u"revision")}},
            QJsonObject {{u"path"_s, u"later.txt"_s}, {u"revision"_s, 2}}}));
    QCOMPARE(spec.value(u"media").toArray(), media);
    QCOMPARE(spec.value(u"media_tools").toObject(), mediaTools);
    QCOMPARE(spec.value(u"conversation_history").toArray(), conversation);
    QCOMPARE(spec.value(u"previous_requirements"), QJsonValue(QJsonArray {u"быстро"_s}));
    QCOMPARE(spec.value(u"available_mcp_tools").toArray(), mcpTools);
    QCOMPARE(spec.value(u"automatic_routing"), QJsonValue(true));
    // The order of the disabled agents in the brief is not part of the contract, so the codes are
    // sorted before the comparison.
    QStringList disabled;
    for (const QJsonValue &code : spec.value(u"disabled_agents").toArray())
        disabled.append(code.toString());
    std::sort(disabled.begin(), disabled.end());
    QCOMPARE(disabled, (QStringList {u"observer"_s, u"risk_judge"_s}));
}

// One roster serves both routing modes; its entries differ in the fields that decide whether an
// agent is listed: enabled, parent and tasks.
void EngineStartTest::listsTheSpecialistsTheOrchestratorMayUse_data()
{
    QTest::addColumn<QJsonArray>("roster");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QStringList>("listed");

    // off, text_enabled and no_tasks must never be listed: enabled has to be a real boolean, so
    // the text "true" does not count, and an empty tasks array leaves no work. A missing tasks key
    // is no restriction, as attached shows.
    const QJsonArray roster {
        agent(u"attached"_s, {{u"enabled"_s, true}, {u"parent"_s, u"coding"_s}}),
        agent(u"free"_s, {{u"enabled"_s, true}}),
        agent(u"blank_parent"_s, {{u"enabled"_s, true}, {u"parent"_s, QString()}}),
        agent(u"off"_s, {{u"enabled"_s, false}, {u"parent"_s, u"coding"_s}}),
        agent(u"text_enabled"_s, {{u"enabled"_s, u"true"_s}, {u"parent"_s, u"coding"_s}}),
        agent(u"no_tasks"_s,
            {{u"enabled"_s, true}, {u"parent"_s, u"coding"_s}, {u"tasks"_s, QJsonArray()}}),
        agent(u"some_tasks"_s,
            {{u"enabled"_s, true}, {u"tasks"_s, QJsonArray {u"photo"_s}},
                {u"mode"_s, u"workflow"_s}, {u"parent"_s, u"orchestrator"_s}}),
    };
    // Without automatic routing an agent needs a parent that is not empty, which drops free and
    // blank_parent. some_tasks stays, although its parent is the orchestrator and not a coding
    // role.
    QTest::newRow("automatic routing off: attached agents only")
        << roster << false << QStringList {u"attached"_s, u"some_tasks"_s};
    // With automatic routing the parent no longer matters, so free and blank_parent join. The
    // order is still that of the roster.
    QTest::newRow("automatic routing on: every enabled agent with work")
        << roster << true
        << QStringList {u"attached"_s, u"free"_s, u"blank_parent"_s, u"some_tasks"_s};
    QTest::newRow("no agents") << QJsonArray() << true << QStringList();
}

// Checks which agents are listed, and that each listed entry equals its roster entry in everything
// but the instructions, which are meant for the agent itself.
void EngineStartTest::listsTheSpecialistsTheOrchestratorMayUse()
{
    QFETCH(QJsonArray, roster);
    QFETCH(bool, automatic);
    QFETCH(QStringList, listed);

    EngineKit kit;
    kit.engine.customAgents = roster;
    kit.engine.automaticRouting = automatic;
    kit.engine.start(u"Сделай сайт"_s, false, 100000, {});

    const QJsonArray specialists = kit.engine.spec.value(u"available_specialists").toArray();
    QCOMPARE(idsOf(specialists), listed);
    for (const QJsonValue &entry : specialists) {
        // This value is a fallback; the loop below replaces it with the roster entry that has the
        // same id. Comparing whole objects shows that fields such as mode, parent and tasks pass
        // through untouched.
        QJsonObject expected = agent(entry.toObject().value(u"id").toString(), {});
        for (const QJsonValue &original : roster) {
            if (original.toObject().value(u"id") == entry.toObject().value(u"id"))
                expected = original.toObject();
        }
        expected.remove(u"instructions"_s);
        QCOMPARE(entry.toObject(), expected);
    }
}

// The rows stand on both sides of the lower bound: 0, -5 and 500 are raised to 1000, while 1000
// and 1000000 stay as asked.
void EngineStartTest::keepsTheTokenLimitAtLeast1000_data()
{
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("none") << qint64(0) << qint64(1000);
    QTest::newRow("negative") << qint64(-5) << qint64(1000);
    QTest::newRow("too small") << qint64(500) << qint64(1000);
    QTest::newRow("exactly the least") << qint64(1000) << qint64(1000);
    QTest::newRow("a million") << qint64(1000000) << qint64(1000000);
}

void EngineStartTest::keepsTheTokenLimitAtLeast1000()
{
    QFETCH(qint64, asked);
    QFETCH(qint64, limit);

    EngineKit kit;
    kit.engine.start(u"Сделай сайт"_s, false, asked, {});
    // Read straight after start(), before the event loop runs again, so used and reserved show the
    // fresh budget of a task that has not spent anything.
    QCOMPARE(kit.engine.budget.limit, limit);
    QCOMPARE(kit.engine.budget.used, 0);
    QCOMPARE(kit.engine.budget.reserved, 0);
}

// The order of the tools matters: the test compares grants by index, with write_file expected
// before read_file.
void EngineStartTest::grantsReadingAndUnlessPreviewWriting_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QStringList>("tools");
    QTest::newRow("a normal task") << false << QStringList {u"write_file"_s, u"read_file"_s};
    QTest::newRow("a preview") << true << QStringList {u"read_file"_s};
}

void EngineStartTest::grantsReadingAndUnlessPreviewWriting()
{
    QFETCH(bool, preview);
    QFETCH(QStringList, tools);

    EngineKit kit;
    // Belongs to another task, so it must survive both the start and the cancellation, and stay
    // first because new grants are appended.
    const Grant earlier {.tool = u"run_command"_s,
        .taskId = u"other"_s,
        .projectId = kit.projectId,
        .fingerprint = u"f"_s,
        .scope = tarq::GrantScope::ThisAction,
        .level = PermissionLevel::Execute};
    kit.permissions.grants.append(earlier);
    kit.engine.start(u"Сделай сайт"_s, preview, 100000, {});

    QCOMPARE(kit.engine.simulation, preview);
    // One more than the new grants because of the earlier one: 3 for a normal task, 2 for a
    // preview. The loop below skips it with index + 1.
    QCOMPARE(kit.permissions.grants.size(), tools.size() + 1);
    QCOMPARE(kit.permissions.grants.constFirst(), earlier);
    for (qsizetype index = 0; index < tools.size(); ++index) {
        const Grant &grant = kit.permissions.grants.at(index + 1);
        QCOMPARE(grant.tool, tools.at(index));
        QCOMPARE(grant.taskId, kit.engine.taskId);
        QCOMPARE(grant.projectId, kit.projectId);
        QCOMPARE(grant.fingerprint, QString());
        QCOMPARE(grant.scope, u"CURRENT_TASK"_s);
        QCOMPARE(grant.level,
            tools.at(index) == u"write_file" ? PermissionLevel::Write : PermissionLevel::Read);
    }
    // Asks the permission check itself, not just the list: writing is allowed exactly when the
    // task is not a preview, while reading is allowed in both cases.
    QCOMPARE(kit.permissions.allowed(u"write_file"_s, PermissionLevel::Write, kit.engine.taskId,
                 kit.projectId, {}, false),
        !preview);
    QVERIFY(kit.permissions.allowed(
        u"read_file"_s, PermissionLevel::Read, kit.engine.taskId, kit.projectId, {}, false));

    // The grants end with the task.
    kit.engine.cancel();
    QCOMPARE(kit.permissions.grants, QList<Grant> {earlier});
}

// Dirties the state of a first task, ends it by failure and starts a second one, which must begin
// clean. Then the first task's provider answers late, and that answer must change nothing.
void EngineStartTest::forgetsThePreviousTask()
{
    EngineKit kit;
    // Preview mode and a limit of 200000 differ from what the second start() gets, so values
    // carried over would be noticed.
    kit.engine.start(u"Первая задача"_s, true, 200000, {});
    // The request has to be waiting at the provider before its id can be taken; the late answer
    // further down is sent to that id.
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const QString firstRequest = kit.fake.pendingIds().constFirst();
    const QString firstTask = kit.engine.taskId;
    kit.engine.plan = {{u"nodes"_s, QJsonArray()}, {u"revision"_s, 2}};
    kit.engine.structure = {{u"items"_s, QJsonArray()}};
    kit.engine.graph.nodes = {tarq::test::node(u"n1"_s)};
    kit.engine.planRevisions = 2;
    kit.engine.structureRevisions = 1;
    kit.engine.pause();
    kit.engine.workflowResults.insert(u"planner"_s, QJsonArray {1});
    kit.engine.delegationKeys = {u"key"_s};
    kit.engine.delegationRounds = 3;
    kit.engine.currentDelegations = {{u"helper"_s, u"Поручение"_s}};
    // Makes the fake keep the request after the engine gives it up, so that it can still be
    // answered once the second task runs.
    kit.fake.keepPendingOnCancel = true;
    // Failing instead of cancelling leaves an error text behind, which gives the next start()
    // something to clear. The generation is read only after this, so the later + 1 belongs to the
    // new start alone.
    kit.engine.fail(u"Сломалось"_s);
    const qint32 generation = kit.engine.generation;

    kit.engine.start(u"Вторая задача"_s, false, 100000, {});
    QVERIFY(kit.engine.taskId != firstTask);
    QCOMPARE(kit.engine.generation, generation + 1);
    QCOMPARE(kit.engine.error, QString());
    QCOMPARE(kit.engine.paused, false);
    QCOMPARE(kit.engine.simulation, false);
    QCOMPARE(kit.engine.plan, QJsonObject());
    QCOMPARE(kit.engine.structure, QJsonObject());
    QVERIFY(kit.engine.graph.nodes.isEmpty());
    QCOMPARE(kit.engine.planRevisions, 0);
    QCOMPARE(kit.engine.structureRevisions, 0);
    QVERIFY(kit.engine.workflowResults.isEmpty());
    QVERIFY(kit.engine.delegationKeys.isEmpty());
    QCOMPARE(kit.engine.delegationRounds, 0);
    QVERIFY(kit.engine.currentDelegations.isEmpty());
    QCOMPARE(kit.engine.decision, QJsonObject());
    QCOMPARE(kit.engine.budget.limit, 100000);
    // Every role gets a new agent, so the new orchestrator's run is the only one.
    QCOMPARE(kit.engine.runs.size(), 1);
    QCOMPARE(kit.engine.agents.keys(), QStringList {u"orchestrator"_s});
    QCOMPARE(kit.store.list(u"agents"_s, kit.engine.taskId).size(), 1);
    // Two are waiting now: the abandoned request of the first task and the new orchestrator's own.
    QTRY_COMPARE(kit.fake.pendingCount(), 2);

    // The first task's orchestrator answers late: nothing of it reaches the new task.
    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const QJsonObject rows = kit.everyRow();
    const qsizetype events = kit.events.size();
    kit.fake.replyText(firstRequest, summaryAnswer(), 100, 100);
    // Going from two requests to one shows that the late answer was delivered. settle() then
    // leaves time for its effects, if it had any, before the comparisons.
    QTRY_COMPARE(kit.fake.inFlight(), 1);
    QVERIFY(tarq::test::settle());
    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    QCOMPARE(kit.events.size(), events);
    // The first task's rows stay in the store.
    QCOMPARE(kit.store.get(u"tasks"_s, firstTask).value(u"phase").toString(), u"FAILED"_s);
}

// A QCoreApplication is enough here: the tests need an event loop but no display. The moc file is
// included below because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(EngineStartTest)
#include "test_engine_start.moc"
