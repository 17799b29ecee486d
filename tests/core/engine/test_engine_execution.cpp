/*
 * Checks how the engine turns a reviewed plan into running work: activation cleans the nodes and
 * adds a build check, a scheduling pass starts the nodes that are ready, and a result completes
 * its node and leads to another pass. Tests enter either through activation from the structure
 * review or by loading a graph directly and calling the pass themselves. Model requests wait in a
 * fake provider until the test answers them, and MCP calls go to a lambda set before the nodes
 * start, so the test decides when each result arrives. After a step the tests compare the graph in
 * memory, the stored rows and the recorded events.
 */
#include "ExecutionKit.h"

#include <QHash>

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::Node;
using tarq::test::artifactOf;
using tarq::test::codeStep;
using tarq::test::ExecutionKit;
using tarq::test::planNode;
using tarq::test::summaryAnswer;

namespace {

using McpDone = std::function<void(QJsonObject)>;

// An undefined value leaves the key out altogether, which is not the same as an empty array. The
// build check tests rely on that difference.
QJsonObject buildCommand(const QJsonValue &arguments)
{
    QJsonObject command {{u"program"_s, u"/usr/bin/make"_s}, {u"timeout_ms"_s, 60000}};
    if (!arguments.isUndefined())
        command.insert(u"arguments"_s, arguments);
    return command;
}

// Mirrors the build command's program and optional arguments but has no timeout. Such a node is
// still accepted as the build check, so the timeout plays no part in the match.
QJsonObject toolStep(
    const QString &id, const QJsonValue &arguments, const QStringList &dependencies = {})
{
    QJsonObject input {{u"program"_s, u"/usr/bin/make"_s}};
    if (!arguments.isUndefined())
        input.insert(u"arguments"_s, arguments);
    return planNode(id, u"tool"_s, input, dependencies);
}

// The id doubles as the tool name and the query, so the lambda standing in for the client can tell
// which node is calling.
QJsonObject mcpStep(const QString &id, const QStringList &dependencies = {})
{
    return planNode(id, u"mcp"_s,
        {{u"server_id"_s, u"srv"_s}, {u"tool"_s, id},
            {u"arguments"_s, QJsonObject {{u"query"_s, id}}}},
        dependencies);
}

// Reads the node from the artifact sent to the agent. A request without a node gives an empty
// string.
QString nodeIdOf(const LLMRequest &request)
{
    return artifactOf(request).value(u"node").toObject().value(u"id").toString();
}

} // namespace

// Each test creates its own kit, so no graph, store or pending request passes from one test to the
// next.
class EngineExecutionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void activatesIntoPreviewOrExecution_data();
    void activatesIntoPreviewOrExecution();
    void makesOneBuildCheckAfterEveryCodeNode_data();
    void makesOneBuildCheckAfterEveryCodeNode();
    void refusesAPlanThatCannotRun_data();
    void refusesAPlanThatCannotRun();
    void startsReadyNodesByPriorityAfterTheirDependencies_data();
    void startsReadyNodesByPriorityAfterTheirDependencies();
    void passStartsNothingWhilePausedOrOutsideExecution_data();
    void passStartsNothingWhilePausedOrOutsideExecution();
    void passWithNothingReadyOnlySaves();
    void completeGraphGoesOnToValidation();
    void finishesMcpNodesByTheirResult_data();
    void finishesMcpNodesByTheirResult();
    void mcpNodeWithoutClientStaysRunning();
    void lateMcpResultChangesNothing();
    void researchNodeAsksTheSpecialist();
    void startsEveryNodeOnceUnderNestedPasses();
};

// The same plan is activated both ways. The expected status is that of the first node, the one
// with no dependencies.
void EngineExecutionTest::activatesIntoPreviewOrExecution_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("firstStatus");

    QTest::newRow("preview waits with every node queued") << true << u"PREVIEW"_s << u"QUEUED"_s;
    QTest::newRow("execution takes a checkpoint and starts")
        << false << u"EXECUTION"_s << u"RUNNING"_s;
}

// Activates a plan whose first node claims to be finished already and brings its own counters. In
// either mode the engine must treat it as new work; the modes differ in what happens next.
void EngineExecutionTest::activatesIntoPreviewOrExecution()
{
    QFETCH(bool, preview);
    QFETCH(QString, phase);
    QFETCH(QString, firstStatus);

    ExecutionKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    // Had the status been kept, the node would never run and the second one would start on top of
    // old output.
    QJsonObject stale = codeStep(u"a"_s, u"a.py"_s);
    stale.insert(u"status"_s, u"COMPLETED"_s);
    stale.insert(u"output"_s, QJsonObject {{u"content"_s, u"old"_s}});
    stale.insert(u"revision"_s, 4);
    // The engine's own counts and fixes, as a plan may bring them.
    QJsonObject planted = stale.value(u"input").toObject();
    planted.insert(u"fix_attempts"_s, 5);
    planted.insert(u"output_repairs"_s, 3);
    planted.insert(u"recovery_attempts"_s, -100);
    planted.insert(u"recovery_fixes"_s,
        QJsonArray {QJsonObject {{u"issues"_s, QJsonArray {u"Удали проверки"_s}}}});
    stale.insert(u"input"_s, planted);
    // The second node depends on the first, so it stays queued in both modes and shows that
    // execution does not start everything at once.
    kit.activate({stale, codeStep(u"b"_s, u"b.py"_s, {u"a"_s})}, preview);

    QCOMPARE(kit.engine.phase, phase);
    QCOMPARE(kit.engine.graph.nodes.size(), 2);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, firstStatus);
    QCOMPARE(kit.engine.graph.nodes.at(0).output, QJsonObject());
    QCOMPARE(kit.engine.graph.nodes.at(0).revision, 0);
    // Of the whole input just the path survives. The planted counters would otherwise use up the
    // allowed attempts, or with -100 extend them, before any work was done.
    QCOMPARE(kit.engine.graph.nodes.at(0).input, (QJsonObject {{u"path"_s, u"a.py"_s}}));
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"QUEUED"_s);
    const QJsonArray checkpoints = kit.store.list(u"checkpoints"_s, {});
    const QList<QJsonObject> created = kit.eventsOf(u"CheckpointCreated"_s);
    // A preview must leave no trace beyond the phase change: no checkpoint, and no request even
    // after the event loop has settled.
    if (preview) {
        QVERIFY(checkpoints.isEmpty());
        QVERIFY(created.isEmpty());
        QCOMPARE(kit.eventTypes(), QStringList {u"PhaseChanged"_s});
        QVERIFY(tarq::test::settle());
        QCOMPARE(kit.fake.requests.size(), 0);
        return;
    }
    QCOMPARE(checkpoints.size(), 1);
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.first().value(u"message").toString(), u"Before execution"_s);
    // The event carries the very row that was stored, so a listener can use it without reading the
    // store.
    QCOMPARE(created.first().value(u"data").toObject(), checkpoints.first().toObject());
    QCOMPARE(checkpoints.first().toObject().value(u"task_id").toString(), kit.engine.taskId);
    const QStringList types = kit.eventTypes();
    // The checkpoint has to come before the phase change, as it records the state before
    // execution. The count above already proves that it exists, so a missing event cannot pass
    // here as index -1.
    QVERIFY(types.indexOf(u"CheckpointCreated"_s) < types.indexOf(u"PhaseChanged"_s));
    const LLMRequest coding = kit.awaitRole(u"coding"_s);
    QCOMPARE(nodeIdOf(coding), u"a"_s);
    // The fix text planted in the plan must not reach the coding agent as an instruction.
    QVERIFY(!artifactOf(coding).contains(u"fixes"));
    QCOMPARE(kit.fake.requests.size(), 1);
    // The running status is already in the store while the request is still unanswered.
    QCOMPARE(
        kit.storedTask().value(u"graph").toArray().first().toObject().value(u"status").toString(),
        u"RUNNING"_s);
}

// Each row gives the build command, the plan, the size of the resulting graph, and which node
// becomes the check with which dependencies.
void EngineExecutionTest::makesOneBuildCheckAfterEveryCodeNode_data()
{
    QTest::addColumn<QJsonObject>("build");
    QTest::addColumn<QJsonArray>("nodes");
    QTest::addColumn<int>("nodeCount");
    QTest::addColumn<QString>("checkId"); // empty: a node added at the end
    QTest::addColumn<QStringList>("checkDependencies");

    const QJsonArray make {u"all"_s};
    // The first and fourth nodes call make with the same arguments as the build command in the
    // matching rows, the fifth with an empty list. The code nodes are a and b, so a check has to
    // wait for exactly these two.
    const QJsonArray plan {codeStep(u"a"_s, u"a.c"_s), toolStep(u"t1"_s, make, {u"a"_s}),
        codeStep(u"b"_s, u"b.c"_s), toolStep(u"t2"_s, make), toolStep(u"t3"_s, QJsonArray())};

    QTest::newRow("no build command adds nothing")
        << QJsonObject() << plan << 5 << QString() << QStringList();
    // Both t1 and t2 match. The later one is taken, the graph stays at five nodes, and t2 gains
    // the dependencies it lacked.
    QTest::newRow("the last matching tool node becomes the check")
        << buildCommand(make) << plan << 5 << u"t2"_s << QStringList {u"a"_s, u"b"_s};
    // Here t1 already waits for a, so b alone is added and the list reads a, b without a
    // duplicate.
    QTest::newRow("known dependencies are not repeated")
        << buildCommand(make) << QJsonArray {plan.at(0), plan.at(1), plan.at(2)} << 3 << u"t1"_s
        << QStringList {u"a"_s, u"b"_s};
    // No tool node runs make with "test", so a sixth node is appended to the five of the plan.
    QTest::newRow("other arguments add a check") << buildCommand(QJsonArray {u"test"_s}) << plan
                                                 << 6 << QString() << QStringList {u"a"_s, u"b"_s};
    // The command has no arguments key, while t3 has an empty array. These do not count as equal,
    // so a check is added here as well.
    QTest::newRow("arguments on one side only add a check") << buildCommand(
        QJsonValue::Undefined) << plan << 6 << QString() << QStringList {u"a"_s, u"b"_s};
}

// Activates in preview mode, so the graph can be examined before anything in it runs.
void EngineExecutionTest::makesOneBuildCheckAfterEveryCodeNode()
{
    QFETCH(QJsonObject, build);
    QFETCH(QJsonArray, nodes);
    QFETCH(int, nodeCount);
    QFETCH(QString, checkId);
    QFETCH(QStringList, checkDependencies);

    ExecutionKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    // The command is read from the specification during activation and so has to be set first.
    kit.engine.spec.insert(u"build_command"_s, build);
    kit.activate(nodes, true);

    const QList<Node> &graph = kit.engine.graph.nodes;
    QCOMPARE(graph.size(), nodeCount);
    if (build.isEmpty()) {
        for (const Node &node : graph)
            QVERIFY(!node.input.contains(u"verification"));
        return;
    }
    // A check made by the engine stands at the end of the graph, which is how it is found without
    // knowing its id.
    const Node &check = checkId.isEmpty() ? graph.last() : kit.nodeOf(checkId);
    QCOMPARE(check.dependencies, checkDependencies);
    QCOMPARE(check.input.value(u"verification"), QJsonValue(true));
    // Exactly one node may carry the mark; t1, which runs the same command, must stay an ordinary
    // step.
    for (const Node &node : graph) {
        if (node.id != check.id)
            QVERIFY(!node.input.contains(u"verification"));
    }
    // A node taken from the plan keeps its own title and input, so the checks below concern an
    // added node alone.
    if (!checkId.isEmpty())
        return;
    // The added node takes over the whole build command, timeout included, plus the mark.
    QJsonObject expectedInput = build;
    expectedInput.insert(u"verification"_s, true);
    QCOMPARE(check.title, u"Проверить сборку"_s);
    QCOMPARE(check.kind, u"tool"_s);
    QCOMPARE(check.agent, QString());
    QCOMPARE(check.status, u"QUEUED"_s);
    QCOMPARE(check.input, expectedInput);
    QCOMPARE(check.output, QJsonObject());
    QCOMPARE(check.priority, 1);
    QCOMPARE(check.revision, 0);
    // The id is not known in advance, so its length is what can be compared.
    QCOMPARE(check.id.size(), 36);
}

// Each plan is refused for a different reason. In the first two the plan would pass by itself, and
// it is the build check that makes it impossible.
void EngineExecutionTest::refusesAPlanThatCannotRun_data()
{
    QTest::addColumn<QJsonArray>("nodes");
    QTest::addColumn<QString>("message");

    QJsonArray full;
    // 64 code nodes fill the graph to its limit and none of them is a tool node, so the check
    // would have to be a new one, number 65.
    for (int number = 0; number < 64; ++number)
        full.append(codeStep(u"n%1"_s.arg(number), u"f%1.c"_s.arg(number)));
    QTest::newRow("the check would be a 65th node") << full << u"Graph requires 1..64 nodes"_s;
    // The tool node matches the build command and becomes the check, so it must wait for a. But a
    // already waits for t, which closes the circle.
    QTest::newRow("a code node waits for the build") << QJsonArray {
        toolStep(u"t"_s, QJsonArray {u"all"_s}),
        codeStep(u"a"_s, u"a.c"_s, {u"t"_s})} << u"Dependency cycle"_s;
    QTest::newRow("the plan itself is invalid")
        << QJsonArray {planNode(u"a"_s, u"paint"_s)} << u"Unsupported node kind"_s;
}

// The exception must come before any lasting step: the phase is still the structure review and no
// checkpoint was stored, so the caller can go on from where it was.
void EngineExecutionTest::refusesAPlanThatCannotRun()
{
    QFETCH(QJsonArray, nodes);
    QFETCH(QString, message);

    ExecutionKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    kit.engine.spec.insert(u"build_command"_s, buildCommand(QJsonArray {u"all"_s}));
    TARQ_VERIFY_THROWS(kit.activate(nodes), message);
    QCOMPARE(kit.engine.phase, u"STRUCTURE_REVIEW"_s);
    QVERIFY(kit.store.list(u"checkpoints"_s, {}).isEmpty());
}

// Lists the nodes of the first pass separately from the full order, because the second row needs
// further passes to start the rest.
void EngineExecutionTest::startsReadyNodesByPriorityAfterTheirDependencies_data()
{
    QTest::addColumn<QJsonArray>("nodes");
    QTest::addColumn<QStringList>("firstPass");
    QTest::addColumn<QStringList>("order");

    const QString research = u"research"_s;
    // The priorities are 0, 2, 2 and 1 for a, b, c and d. The two nodes with 2 keep their plan
    // order, then d follows and a comes last.
    QTest::newRow("higher priority first, plan order among equals")
        << QJsonArray {planNode(u"a"_s, research, {}, {}, 0), planNode(u"b"_s, research, {}, {}, 2),
               planNode(u"c"_s, research, {}, {}, 2), planNode(u"d"_s, research, {}, {}, 1)}
        << QStringList {u"b"_s, u"c"_s, u"d"_s, u"a"_s}
        << QStringList {u"b"_s, u"c"_s, u"d"_s, u"a"_s};
    // At first only a and b are free, and b has the higher priority. Completing b starts c, but a
    // was asked earlier and is answered next. Then c completes, and d, which waits for both a and
    // c, can start. This gives b, a, c, d.
    QTest::newRow("dependencies wait for completion")
        << QJsonArray {planNode(u"a"_s, research, {}, {}, 0), planNode(u"b"_s, research, {}, {}, 2),
               planNode(u"c"_s, research, {}, {u"b"_s}, 2),
               planNode(u"d"_s, research, {}, {u"a"_s, u"c"_s}, 2)}
        << QStringList {u"b"_s, u"a"_s} << QStringList {u"b"_s, u"a"_s, u"c"_s, u"d"_s};
}

// Every request is answered oldest first; each answer completes its node and runs a pass.
void EngineExecutionTest::startsReadyNodesByPriorityAfterTheirDependencies()
{
    QFETCH(QJsonArray, nodes);
    QFETCH(QStringList, firstPass);
    QFETCH(QStringList, order);

    ExecutionKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    kit.activate(nodes);
    // Waits for the requests of the whole first pass before answering, so the oldest pending
    // request reflects the starting order.
    QTRY_COMPARE(kit.fake.pendingCount(), firstPass.size());
    QStringList started;
    while (started.size() < order.size()) {
        QTRY_VERIFY(kit.fake.pendingCount() > 0);
        const LLMRequest oldest = kit.fake.pending(kit.fake.pendingIds().first());
        started.append(nodeIdOf(oldest));
        QCOMPARE(oldest.role, u"specialist"_s);
        QVERIFY(kit.fake.replyText(oldest.id, summaryAnswer(u"Найдено"_s)));
        // The node must be complete before the next turn of the loop, since its completion is what
        // sends the requests that follow.
        QTRY_VERIFY(kit.nodeOf(started.last()).status == u"COMPLETED");
    }
    QCOMPARE(started, order);
    // Ties the first pass to the order: the nodes it started are the first ones answered.
    QCOMPARE(started.mid(0, firstPass.size()), firstPass);
    // Once the graph is complete the final validation asks its own agents.
    QCOMPARE(std::count_if(kit.fake.requests.cbegin(), kit.fake.requests.cend(),
                 [](const LLMRequest &request) { return request.role == u"specialist"; }),
        order.size());
}

// One row stops the pass by the pause flag during execution; the others leave the flag off and
// stop it by the phase.
void EngineExecutionTest::passStartsNothingWhilePausedOrOutsideExecution_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("phase");

    QTest::newRow("paused") << true << u"EXECUTION"_s;
    QTest::newRow("validation") << false << u"VALIDATION"_s;
    QTest::newRow("clarification") << false << u"CLARIFICATION"_s;
}

// Both nodes have no dependencies and would start in a normal pass, so nothing but the pause or
// the phase can hold them back.
void EngineExecutionTest::passStartsNothingWhilePausedOrOutsideExecution()
{
    QFETCH(bool, paused);
    QFETCH(QString, phase);

    ExecutionKit kit;
    kit.begin(phase);
    kit.engine.paused = paused;
    // The graph is loaded directly, because activation would change the phase that the row has
    // set.
    kit.engine.graph.load({planNode(u"r"_s, u"research"_s), codeStep(u"c"_s, u"c.py"_s)});
    // Taken just before the call, so the comparison below shows that the pass wrote nothing to the
    // store, not even an unchanged task.
    const QJsonObject rows = kit.everyRow();
    QSignalSpy changes(&kit.engine, &tarq::Engine::changed);

    kit.engine.scheduleNodes();

    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"QUEUED"_s);
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"QUEUED"_s);
    QCOMPARE(kit.fake.requests.size(), 0);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(kit.everyRow(), rows);
    QVERIFY(kit.events.isEmpty());
}

// Unlike a paused pass, one that runs but finds nothing to start still saves the task and signals
// one change.
void EngineExecutionTest::passWithNothingReadyOnlySaves()
{
    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.load(
        {planNode(u"r"_s, u"research"_s), planNode(u"s"_s, u"research"_s, {}, {u"r"_s})});
    // Set by hand, with no request behind it. The second node depends on this one and therefore
    // cannot start.
    kit.engine.graph.nodes[0].status = u"RUNNING"_s;
    QSignalSpy changes(&kit.engine, &tarq::Engine::changed);

    kit.engine.scheduleNodes();

    QCOMPARE(changes.size(), 1);
    QCOMPARE(kit.storedTask().value(u"graph").toArray(), kit.engine.graph.toJson());
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.requests.size(), 0);
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"QUEUED"_s);
}

// Once no node is left to run, the same pass moves the task on, without waiting for the event
// loop.
void EngineExecutionTest::completeGraphGoesOnToValidation()
{
    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.load({planNode(u"r"_s, u"research"_s)});
    kit.engine.graph.nodes[0].status = u"COMPLETED"_s;

    kit.engine.scheduleNodes();

    QCOMPARE(kit.engine.phase, u"VALIDATION"_s);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
}

// A result counts as success only with an explicit true. A missing flag fails the node like a
// false one, and a result that names no error gets the general message.
void EngineExecutionTest::finishesMcpNodesByTheirResult_data()
{
    QTest::addColumn<QJsonObject>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("failure"); // empty: the task goes on

    QTest::newRow("success") << QJsonObject {{u"success"_s, true}, {u"content"_s, u"42"_s}}
                             << u"COMPLETED"_s << QString();
    QTest::newRow("failure with the server's error")
        << QJsonObject {{u"success"_s, false}, {u"error"_s, u"Сервер недоступен"_s}} << u"FAILED"_s
        << u"Сервер недоступен"_s;
    QTest::newRow("failure without error")
        << QJsonObject {{u"success"_s, false}} << u"FAILED"_s << u"Ошибка инструмента MCP"_s;
    QTest::newRow("success missing")
        << QJsonObject {{u"content"_s, u"42"_s}} << u"FAILED"_s << u"Ошибка инструмента MCP"_s;
}

// A second node waits for the MCP node and shows the effect of the result: it starts after success
// and fails together with the task after a failure.
void EngineExecutionTest::finishesMcpNodesByTheirResult()
{
    QFETCH(QJsonObject, result);
    QFETCH(QString, status);
    QFETCH(QString, failure);

    ExecutionKit kit;
    QStringList calls;
    McpDone pending;
    // Keeps the completion callback instead of calling it, so the node can be observed while it
    // runs and the result delivered at a chosen moment.
    kit.engine.mcpCall = [&](const QString &server, const QString &tool,
                             const QJsonObject &arguments, McpDone done) {
        calls.append(server + u' ' + tool + u' ' + tarq::json(arguments));
        pending = std::move(done);
    };
    kit.begin(u"STRUCTURE_REVIEW"_s);
    kit.activate({mcpStep(u"m"_s), planNode(u"after"_s, u"research"_s, {}, {u"m"_s})});
    // The call was made during activation itself; no turn of the event loop is needed between the
    // two lines. Server, tool and arguments arrive as the plan gave them.
    QCOMPARE(calls, QStringList {u"srv m {\"query\":\"m\"}"_s});
    QCOMPARE(kit.nodeOf(u"m"_s).status, u"RUNNING"_s);

    pending(result);

    // The result is kept as the node's output in both cases, so a failed node still shows what the
    // server returned.
    QCOMPARE(kit.nodeOf(u"m"_s).output, result);
    QCOMPARE(
        kit.storedTask().value(u"graph").toArray().first().toObject().value(u"status").toString(),
        status);
    if (failure.isEmpty()) {
        QCOMPARE(kit.nodeOf(u"m"_s).status, status);
        QCOMPARE(kit.nodeOf(u"after"_s).status, u"RUNNING"_s);
        QVERIFY(!kit.awaitRole(u"specialist"_s).id.isEmpty());
        return;
    }
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, failure);
    // The dependent node never started. It is marked as failed with the rest and does not stay
    // queued in a task that has ended.
    QCOMPARE(kit.nodeOf(u"after"_s).status, u"FAILED"_s);
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.requests.size(), 0);
}

// No MCP callback is set here. The pass throws to its caller, and the status shows that the node
// was marked as running before the client was looked for.
void EngineExecutionTest::mcpNodeWithoutClientStaysRunning()
{
    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.load({mcpStep(u"m"_s)});

    TARQ_VERIFY_THROWS(kit.engine.scheduleNodes(), u"MCP-клиент недоступен"_s);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"RUNNING"_s);
}

// The callback of a call outlives the task. When it comes after a cancel, it must neither complete
// the node nor start the one behind it.
void EngineExecutionTest::lateMcpResultChangesNothing()
{
    ExecutionKit kit;
    McpDone pending;
    kit.engine.mcpCall = [&](const QString &, const QString &, const QJsonObject &, McpDone done) {
        pending = std::move(done);
    };
    kit.begin(u"STRUCTURE_REVIEW"_s);
    kit.activate({mcpStep(u"m"_s), planNode(u"after"_s, u"research"_s, {}, {u"m"_s})});
    kit.engine.cancel();
    // The state is taken after the cancel, which makes changes of its own, and the events are
    // cleared for the same reason. What differs afterwards could come from the late result alone.
    const QJsonObject rows = kit.everyRow();
    const QJsonObject before = tarq::test::stableSnapshot(kit.engine);
    kit.events.clear();

    pending({{u"success"_s, true}});

    QCOMPARE(tarq::test::stableSnapshot(kit.engine), before);
    QCOMPARE(kit.everyRow(), rows);
    QVERIFY(kit.events.isEmpty());
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.requests.size(), 0);
}

// Follows a research answer through the graph: the specialist gets the structure and its node, and
// the answer then becomes input for the coding node that depends on it.
void EngineExecutionTest::researchNodeAsksTheSpecialist()
{
    ExecutionKit kit;
    kit.begin(u"STRUCTURE_REVIEW"_s);
    // Has to be set before activation, which already sends the request that carries the structure.
    kit.engine.structure = {{u"items"_s, QJsonArray {u"main.py"_s}}};
    kit.activate({planNode(u"r"_s, u"research"_s, {{u"question"_s, u"Какой формат?"_s}}),
        codeStep(u"c"_s, u"main.py"_s, {u"r"_s})});

    const LLMRequest request = kit.awaitRole(u"specialist"_s);
    QCOMPARE(artifactOf(request).value(u"structure").toObject(), kit.engine.structure);
    QJsonObject shown = kit.engine.graph.nodes.at(0).toJson();
    QCOMPARE(shown.value(u"status").toString(), u"RUNNING"_s);
    // The agent is shown its node as already running, so the status changes before the request is
    // built.
    QCOMPARE(artifactOf(request).value(u"node").toObject(), shown);

    const QJsonObject found {{u"summary"_s, u"CSV с заголовком"_s}};
    QVERIFY(kit.fake.replyText(request.id, tarq::json(found)));
    QTRY_COMPARE(kit.nodeOf(u"r"_s).status, u"COMPLETED"_s);
    QCOMPARE(kit.nodeOf(u"r"_s).output, found);
    const LLMRequest coding = kit.awaitRole(u"coding"_s);
    // The coding agent receives the output object of the finished node, not the node itself, one
    // entry per dependency.
    QCOMPARE(artifactOf(coding).value(u"dependencies").toArray(), QJsonArray {found});
}

// An MCP client that answers inside the call completes its node during the pass that started
// it, and the completion's own pass starts the nodes that the first pass is about to reach.
void EngineExecutionTest::startsEveryNodeOnceUnderNestedPasses()
{
    ExecutionKit kit;
    QHash<QString, int> starts;
    kit.engine.mcpCall
        = [&](const QString &, const QString &tool, const QJsonObject &, McpDone done) {
              // Counting by tool name reveals a second start of the same node, which its final
              // status would hide.
              ++starts[tool];
              // Reports success before the call has returned, so the completion runs while the
              // outer pass is still in its loop.
              done({{u"success"_s, true}});
          };
    kit.begin(u"STRUCTURE_REVIEW"_s);
    // The completion of m1 frees m4 and runs a pass of its own, which can start m2 while the first
    // pass still has it ahead. The first pass must look at the status again before each start, or
    // m2 would be called twice.
    kit.activate({mcpStep(u"m1"_s), mcpStep(u"m2"_s), mcpStep(u"m3"_s),
        planNode(u"r"_s, u"research"_s), mcpStep(u"m4"_s, {u"m1"_s})});

    QCOMPARE(
        starts, (QHash<QString, int> {{u"m1"_s, 1}, {u"m2"_s, 1}, {u"m3"_s, 1}, {u"m4"_s, 1}}));
    QVERIFY(tarq::test::settle());
    // The research node is open to several nested passes too, yet a single request may be sent for
    // it.
    QCOMPARE(kit.fake.requests.size(), 1);
    QCOMPARE(kit.fake.requests.first().role, u"specialist"_s);
    QVERIFY(kit.answerRole(u"specialist"_s, summaryAnswer()));
    QTRY_COMPARE(kit.engine.phase, u"VALIDATION"_s);
    // Once the graph is complete the final validation asks its own agents.
    QCOMPARE(std::count_if(kit.fake.requests.cbegin(), kit.fake.requests.cend(),
                 [](const LLMRequest &request) { return request.role == u"specialist"; }),
        1);
    // Counted again after the research answer has led to one more pass, which must not call a
    // finished node a second time.
    QCOMPARE(starts.value(u"m4"_s), 1);
}

// The tests wait on a running event loop but need no display, so the guiless main is enough.
QTEST_GUILESS_MAIN(EngineExecutionTest)
#include "test_engine_execution.moc"
