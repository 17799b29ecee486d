/*
 * Checks how the engine answers a failed verification command, at two levels. The paused cases
 * build a node graph by hand, call recoverVerification with the index of the failed check and a
 * result object, and then compare node statuses, the recovery_fixes and recovery_attempts inputs,
 * events and stored state. The unpaused cases activate a small plan in ExecutionKit, play the
 * coding agent and the reviewers, and let /bin/sh run the checks, so that repair, review and rerun
 * follow one another through the scheduler. The helpers in the anonymous namespace supply the
 * nodes and results for the paused cases, and the expected issue and instruction texts.
 */
#include "ExecutionKit.h"
#include "Processes.h"

using namespace Qt::StringLiterals;
using namespace tarq;
using namespace tarq::test;

// What a failed command leads to: another round of fixes for the code a check depends on, or
// the end of the task. Most cases pause the task, so that the state recovery leaves behind is
// seen before any scheduling pass takes it further.
class TestEngineRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void failedCheckSendsItsOutputToTheCodeItDependsOn();
    void fixRecordKeepsTheEndOfLongOutput_data();
    void fixRecordKeepsTheEndOfLongOutput();
    void checkGetsThreeRecoveryCycles_data();
    void checkGetsThreeRecoveryCycles();
    void unrepairableFailureFailsTheTask_data();
    void unrepairableFailureFailsTheTask();
    void codeUnderRepairIsNotStartedTwice_data();
    void codeUnderRepairIsNotStartedTwice();
    void failingCheckIsRepairedUntilItPasses_data();
    void failingCheckIsRepairedUntilItPasses();
    void checkOfCodeUnderRepairRunsAgainAfterIt_data();
    void checkOfCodeUnderRepairRunsAgainAfterIt();
};

namespace {

// Compared for equality with what the engine writes into a fix record, so a change of wording
// there has to be made here as well.
const QString failedCheckIssue = u"Реальная проверка завершилась ошибкой"_s;
const QString fixInstruction
    = u"Исправь причину ошибки в своём файле. Не отключай тесты и не скрывай ошибки."_s;

// Leaves the kind as node() sets it; the status is COMPLETED, so a later QUEUED shows that
// recovery sent the node back.
Node codeNode(const QString &id, const QString &path, const QStringList &dependencies = {})
{
    Node made = node(id, u"COMPLETED"_s);
    made.input = QJsonObject {{u"path"_s, path}};
    made.dependencies = dependencies;
    return made;
}

// Builds a command node from a default input that extra can add to, overwrite or cut down.
Node toolNode(const QString &id, const QStringList &dependencies, const QJsonObject &extra = {},
    const QString &status = u"COMPLETED"_s)
{
    Node made = node(id, status);
    made.kind = u"tool"_s;
    made.dependencies = dependencies;
    made.input = QJsonObject {
        {u"program"_s, u"/usr/bin/node"_s},
        {u"arguments"_s, QJsonArray {u"--check"_s, u"app.js"_s}},
        {u"timeout_ms"_s, 120000},
    };
    // A null value removes the key instead of storing null. That is how a data row asks for a
    // check without recovery_attempts: it passes QJsonValue(), and the finished input has no such
    // key at all.
    for (auto entry = extra.begin(); entry != extra.end(); ++entry) {
        if (entry.value().isNull())
            made.input.remove(entry.key());
        else
            made.input.insert(entry.key(), entry.value());
    }
    return made;
}

// A command that ran and exited with 1. It has no "error" key, so a fix record made from it is
// expected to have none either.
QJsonObject failedResult(const QString &stdoutText = u"out"_s,
    const QString &stderrText = u"app.js:3\nSyntaxError: Unexpected token"_s)
{
    return QJsonObject {
        {u"id"_s, id()},
        {u"success"_s, false},
        {u"exit_code"_s, 1},
        {u"stdout"_s, stdoutText},
        {u"stderr"_s, stderrText},
        {u"timed_out"_s, false},
    };
}

// Returns a reference into the engine's own node list, so use it before anything changes the
// graph. An unknown id ends the whole test program through qFatal, which does not return; that is
// why nothing follows the loop.
const Node &named(const Engine &engine, const QString &id)
{
    for (const Node &each : engine.state().graph.nodes) {
        if (each.id == id)
            return each;
    }
    qFatal("no node %s", qPrintable(id));
}

// Puts a paused task under way with the nodes; the last one is the failed check.
void startPaused(EngineKit &kit, const QList<Node> &nodes)
{
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.nodes = nodes;
    kit.engine.pause();
    // Drops the events of the setup, so that the tests count only what recovery itself emits.
    kit.events.clear();
}

} // namespace

// Qt Test calls this after every test function, and after each data row of one, so a shell left
// running is reported against the row that started it.
void TestEngineRecovery::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void TestEngineRecovery::failedCheckSendsItsOutputToTheCodeItDependsOn()
{
    EngineKit kit;
    // The check names no code node directly. It reaches "app" and "lib" through "install", and
    // "app" a second time through "notes", so this graph covers both the indirect walk and a node
    // found by two paths.
    const Node check = toolNode(
        u"check"_s, {u"install"_s, u"notes"_s}, {{u"verification"_s, true}}, u"FAILED"_s);
    startPaused(kit,
        {codeNode(u"app"_s, u"app.js"_s), codeNode(u"lib"_s, u"lib.js"_s),
            codeNode(u"other"_s, u"other.js"_s), toolNode(u"install"_s, {u"app"_s, u"lib"_s}),
            [] {
                Node research = node(u"notes"_s, u"COMPLETED"_s);
                research.kind = u"research"_s;
                research.dependencies = {u"app"_s};
                return research;
            }(),
            check});
    const QJsonObject result = failedResult();

    // The index is the check's position in the list above: app 0, lib 1, other 2, install 3, notes
    // 4, check 5.
    kit.engine.recoverVerification(5, result);

    // The command is the check's input from before the call, taken from the local copy, so it does
    // not yet hold the recovery_attempts that the call adds to the node.
    const QJsonObject fix {
        {u"issues"_s, QJsonArray {failedCheckIssue}},
        {u"command"_s, check.input},
        {u"stdout"_s, u"out"_s},
        {u"stderr"_s, u"app.js:3\nSyntaxError: Unexpected token"_s},
        {u"required_changes"_s, QJsonArray {fixInstruction}},
    };
    // The whole array is compared, so "app" must get a single record although two paths lead to
    // it.
    for (const QString &repaired : {u"app"_s, u"lib"_s}) {
        QCOMPARE(named(kit.engine, repaired).status, u"QUEUED"_s);
        QCOMPARE(
            named(kit.engine, repaired).input.value(u"recovery_fixes").toArray(), QJsonArray {fix});
    }
    // The check does not depend on it, and other kinds are never rewritten.
    QCOMPARE(named(kit.engine, u"other"_s).status, u"COMPLETED"_s);
    QVERIFY(!named(kit.engine, u"other"_s).input.contains(u"recovery_fixes"));
    QCOMPARE(named(kit.engine, u"install"_s).status, u"COMPLETED"_s);
    QCOMPARE(named(kit.engine, u"notes"_s).status, u"COMPLETED"_s);

    const Node &requeued = named(kit.engine, u"check"_s);
    QCOMPARE(requeued.status, u"QUEUED"_s);
    // The check started without a counter, and a missing one counts as 0.
    QCOMPARE(requeued.input.value(u"recovery_attempts"), QJsonValue(1));
    const QList<QJsonObject> corrections = kit.eventsOf(u"AutomaticCorrection"_s);
    QCOMPARE(corrections.size(), 1);
    QCOMPARE(corrections.at(0).value(u"message").toString(),
        u"Проверка не прошла. Исправляю код, цикл 1 из 3."_s);
    QCOMPARE(corrections.at(0).value(u"data").toObject(), fix);
    QVERIFY(kit.engine.busy());
    // The stored graph must already match the one in memory when the call returns, even though the
    // task is paused.
    QCOMPARE(kit.storedTask().value(u"graph").toArray(), kit.engine.graph.toJson());
}

void TestEngineRecovery::fixRecordKeepsTheEndOfLongOutput_data()
{
    QTest::addColumn<QJsonObject>("result");
    QTest::addColumn<QJsonObject>("expected"); // the record's stdout, stderr and error

    // 4000 + 15999 + 1 = 20000 characters. The tail is exactly the last 16000, and the closing "!"
    // shows that the end is kept; a single "h" left in the record would mean that the cut came too
    // early.
    const QString head(4000, u'h');
    const QString tail = QString(15999, u't') + u'!';
    QJsonObject longOutput = failedResult(head + tail, u"short"_s);
    QTest::newRow("20000 characters keep their last 16000")
        << longOutput << QJsonObject {{u"stdout"_s, tail}, {u"stderr"_s, u"short"_s}};
    // 1 + 15999 = 16000 characters, right at the limit. The leading "s" would be the first to go
    // if the limit were off by one.
    const QString whole = u's' + QString(15999, u'x');
    QTest::newRow("exactly 16000 characters stay whole")
        << failedResult(u""_s, whole) << QJsonObject {{u"stdout"_s, u""_s}, {u"stderr"_s, whole}};
    // This result has no stdout or stderr at all. The record must still hold both as empty
    // strings, next to the error.
    QTest::newRow("a refused command carries its error")
        << QJsonObject {{u"success"_s, false}, {u"error"_s, u"Executable not found"_s}}
        << QJsonObject {
               {u"stdout"_s, u""_s}, {u"stderr"_s, u""_s}, {u"error"_s, u"Executable not found"_s}};
}

void TestEngineRecovery::fixRecordKeepsTheEndOfLongOutput()
{
    QFETCH(QJsonObject, result);
    QFETCH(QJsonObject, expected);

    EngineKit kit;
    startPaused(kit,
        {codeNode(u"app"_s, u"app.js"_s),
            toolNode(u"check"_s, {u"app"_s}, {{u"verification"_s, true}}, u"FAILED"_s)});

    kit.engine.recoverVerification(1, result);

    // toObject() gives a copy, so taking keys out of it leaves the graph alone. Removing the fixed
    // parts first allows one comparison of all that remains, which also fails on an unexpected
    // key.
    QJsonObject fix = kit.engine.graph.nodes.at(0).input.value(u"recovery_fixes")[0].toObject();
    QCOMPARE(fix.take(u"issues"), QJsonValue(QJsonArray {failedCheckIssue}));
    QCOMPARE(fix.take(u"required_changes"), QJsonValue(QJsonArray {fixInstruction}));
    fix.remove(u"command"_s);
    QCOMPARE(fix, expected);
}

void TestEngineRecovery::checkGetsThreeRecoveryCycles_data()
{
    QTest::addColumn<QJsonValue>("attempts"); // recovery cycles the check already had
    QTest::addColumn<QString>("announced"); // empty when the task fails

    // The null never reaches the node, because toolNode drops the key; the check looks as if it
    // had not failed before.
    QTest::newRow("first failure")
        << QJsonValue() << u"Проверка не прошла. Исправляю код, цикл 1 из 3."_s;
    QTest::newRow("second failure")
        << QJsonValue(1) << u"Проверка не прошла. Исправляю код, цикл 2 из 3."_s;
    QTest::newRow("third failure")
        << QJsonValue(2) << u"Проверка не прошла. Исправляю код, цикл 3 из 3."_s;
    // With three cycles used up there is no fourth, so nothing is announced.
    QTest::newRow("fourth failure") << QJsonValue(3) << QString();
}

void TestEngineRecovery::checkGetsThreeRecoveryCycles()
{
    QFETCH(QJsonValue, attempts);
    QFETCH(QString, announced);

    EngineKit kit;
    startPaused(kit,
        {codeNode(u"app"_s, u"app.js"_s),
            toolNode(u"check"_s, {u"app"_s},
                {{u"verification"_s, true}, {u"recovery_attempts"_s, attempts}}, u"FAILED"_s)});
    const QJsonObject result = failedResult();

    kit.engine.recoverVerification(1, result);

    if (announced.isEmpty()) {
        QCOMPARE(kit.engine.phase, u"FAILED"_s);
        QCOMPARE(kit.engine.error,
            u"Проверка не прошла после трёх циклов исправления. Файлы и журнал сохранены."_s);
        // The code node must not be sent back when no cycle is left to check the result.
        QCOMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
        return;
    }
    QVERIFY(kit.engine.busy());
    // value(0) yields an empty object when there was no event, so a missing announcement fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(
        kit.eventsOf(u"AutomaticCorrection"_s).value(0).value(u"message").toString(), announced);
    // A null counts as 0 in toInt(), so the rows expect 1, 2 and 3.
    QCOMPARE(kit.engine.graph.nodes.at(1).input.value(u"recovery_attempts"),
        QJsonValue(attempts.toInt() + 1));
}

void TestEngineRecovery::unrepairableFailureFailsTheTask_data()
{
    QTest::addColumn<QList<Node>>("nodes"); // the last one failed
    QTest::addColumn<QString>("reason");

    const QString commandFailed
        = u"Команда завершилась ошибкой. Подробности сохранены в журнале инструмента."_s;
    const QString nothingToFix
        = u"Проверка завершилась ошибкой; в плане нет файлов для автоматического исправления."_s;
    // Each row contains this finished code node, so a task that fails does so despite code being
    // in the plan: either the command is not marked as a check, or the check's dependencies do not
    // lead to the code.
    const Node app = codeNode(u"app"_s, u"app.js"_s);
    QTest::newRow("a plan command that is not a check")
        << QList<Node> {app, toolNode(u"cmd"_s, {u"app"_s}, {}, u"FAILED"_s)} << commandFailed;
    QTest::newRow("the dependency install") << QList<Node> {app,
        toolNode(u"install"_s, {u"app"_s}, {{u"verification"_s, false}}, u"FAILED"_s)}
                                            << commandFailed;
    // The flag has to be the JSON boolean true; the string "true" leaves the command an ordinary
    // one.
    QTest::newRow("a flag that is only text") << QList<Node> {app,
        toolNode(u"cmd"_s, {u"app"_s}, {{u"verification"_s, u"true"_s}}, u"FAILED"_s)}
                                              << commandFailed;
    QTest::newRow("a check that depends on nothing")
        << QList<Node> {app, toolNode(u"check"_s, {}, {{u"verification"_s, true}}, u"FAILED"_s)}
        << nothingToFix;
    // The dependencies end at another command, and "app" is not among them, so there is no file to
    // send back.
    QTest::newRow("a check of commands only") << QList<Node> {app, toolNode(u"prepare"_s, {}),
        toolNode(u"check"_s, {u"prepare"_s}, {{u"verification"_s, true}}, u"FAILED"_s)}
                                              << nothingToFix;
}

void TestEngineRecovery::unrepairableFailureFailsTheTask()
{
    QFETCH(QList<Node>, nodes);
    QFETCH(QString, reason);

    EngineKit kit;
    startPaused(kit, nodes);
    // Attached after the setup, so the single signal expected below comes from the failure.
    QSignalSpy finished(&kit.engine, &Engine::finished);

    kit.engine.recoverVerification(int(nodes.size()) - 1, failedResult());

    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, reason);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!kit.engine.graph.nodes.at(0).input.contains(u"recovery_fixes"));
    QVERIFY(!kit.eventTypes().contains(u"AutomaticCorrection"_s));
}

void TestEngineRecovery::codeUnderRepairIsNotStartedTwice_data()
{
    QTest::addColumn<QString>("status");

    QTest::newRow("being written") << u"RUNNING"_s;
    QTest::newRow("being reviewed") << u"REVIEWING"_s;
    QTest::newRow("waiting for its fix") << u"REVISION_REQUIRED"_s;
}

// Two syntax checks of the same file fail one after the other: the first failure started the
// file's repair, so the second leaves it to that repair and waits for it.
void TestEngineRecovery::codeUnderRepairIsNotStartedTwice()
{
    QFETCH(QString, status);

    EngineKit kit;
    Node app = codeNode(u"app"_s, u"app.js"_s);
    app.status = status;
    // Kept to show that the second failure adds nothing to the code node: neither its input nor
    // its status may change while the repair is under way.
    const QJsonObject input = app.input;
    startPaused(
        kit, {app, toolNode(u"check"_s, {u"app"_s}, {{u"verification"_s, true}}, u"FAILED"_s)});

    kit.engine.recoverVerification(1, failedResult());

    QVERIFY(kit.engine.busy());
    QCOMPARE(kit.engine.graph.nodes.at(0).status, status);
    QCOMPARE(kit.engine.graph.nodes.at(0).input, input);
    // The check is still requeued and still uses up one of its cycles, although it started no
    // repair of its own.
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"QUEUED"_s);
    QCOMPARE(kit.engine.graph.nodes.at(1).input.value(u"recovery_attempts"), QJsonValue(1));
}

void TestEngineRecovery::failingCheckIsRepairedUntilItPasses_data()
{
    QTest::addColumn<int>("passesAt"); // the run of the check that passes; 0 for none
    QTest::addColumn<bool>("askUser"); // computer access off: every run is approved by hand

    QTest::newRow("fails twice, then passes") << 3 << false;
    QTest::newRow("fails twice, then passes, each run approved") << 3 << true;
    QTest::newRow("never passes") << 0 << false;
}

// The whole cycle with a real check: the coding agent writes app.js, the reviewers approve it,
// and /bin/sh checks it, failing until the given run. Every failure goes back to the coding
// agent with the check's output; the task stops after the third repair.
void TestEngineRecovery::failingCheckIsRepairedUntilItPasses()
{
    QFETCH(int, passesAt);
    QFETCH(bool, askUser);

    ExecutionKit kit;
    kit.engine.computerAccess = !askUser;
    kit.beginWriting();
    // The script keeps its run number in the file "runs" in its working directory: the first run
    // finds none, falls back to 0 and writes 1. It prints the number to stdout and exits with 0
    // when it equals passesAt, otherwise it writes to stderr and exits with 1. As the count starts
    // at 1, a passesAt of 0 never matches.
    const QString script = u"n=$(cat runs 2>/dev/null || echo 0); n=$((n+1)); echo $n > runs; "
                           u"echo \"run $n\"; [ $n -eq %1 ] && exit 0; "
                           u"echo \"app.js:1: broken in run $n\" >&2; exit 1"_s.arg(passesAt);
    kit.activate({codeStep(u"app"_s, u"app.js"_s),
        planNode(u"check"_s, u"tool"_s,
            {{u"program"_s, u"/bin/sh"_s}, {u"arguments"_s, QJsonArray {u"-c"_s, script}},
                {u"verification"_s, true}},
            {u"app"_s}),
        planNode(u"notes"_s, u"research"_s, {}, {u"check"_s})});

    QStringList approved;
    // At most four runs: the first one and one after each of the three repairs.
    for (int run = 1; run <= 4; ++run) {
        const LLMRequest coding = kit.awaitRole(u"coding"_s);
        QVERIFY2(!coding.id.isEmpty(), qPrintable(u"no coding request for run %1"_s.arg(run)));
        const QJsonArray fixes = artifactOf(coding).value(u"fixes").toArray();
        if (run == 1) {
            QVERIFY(fixes.isEmpty());
        } else {
            // One record even on the third and fourth run: the newest failure replaces the earlier
            // one instead of being added to it.
            QCOMPARE(fixes.size(), 1);
            const QJsonObject fix = fixes.at(0).toObject();
            QCOMPARE(fix.value(u"issues").toArray(), QJsonArray {failedCheckIssue});
            QCOMPARE(fix.value(u"stdout").toString(), u"run %1\n"_s.arg(run - 1));
            QCOMPARE(
                fix.value(u"stderr").toString(), u"app.js:1: broken in run %1\n"_s.arg(run - 1));
            // The record holds the command as it was when it failed, before its counter was
            // raised. The fix seen in run 2 comes from run 1, which had no counter; run 3 sees 1
            // and run 4 sees 2.
            QCOMPARE(fix.value(u"command").toObject().value(u"recovery_attempts"),
                run == 2 ? QJsonValue(QJsonValue::Undefined) : QJsonValue(run - 2));
        }
        QVERIFY(kit.fake.replyText(coding.id, filesAnswer({{u"app.js"_s, u"// v%1"_s.arg(run)}})));
        QVERIFY(kit.review(u"APPROVE"_s));
        if (askUser) {
            // Each run is another command (its recovery count changed), asked about anew.
            QTRY_COMPARE(kit.engine.pendingApprovals.size(), 1);
            const QString key = kit.engine.pendingApprovals.keys().at(0);
            QVERIFY(!approved.contains(key));
            approved.append(key);
            kit.engine.approve(key, true);
        }
        if (run == passesAt) {
            QTRY_COMPARE(kit.nodeOf(u"check"_s).status, u"COMPLETED"_s);
            // "notes" depends on the check, so a specialist request shows that the plan moved on
            // once the check had passed.
            QVERIFY(!kit.awaitRole(u"specialist"_s).id.isEmpty());
            break;
        }
        if (run == 4) {
            QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
            QCOMPARE(kit.engine.error,
                u"Проверка не прошла после трёх циклов исправления. Файлы и журнал сохранены."_s);
        }
    }

    QStringList cycles;
    for (const QJsonObject &event : kit.eventsOf(u"AutomaticCorrection"_s)) {
        const QString message = event.value(u"message").toString();
        if (message.startsWith(u"Проверка не прошла"))
            cycles.append(message);
    }
    QStringList expected;
    // The passing run needs no repair: passing at run 3 means two cycles, never passing means all
    // three.
    for (int cycle = 1; cycle <= (passesAt ? passesAt - 1 : 3); ++cycle)
        expected.append(u"Проверка не прошла. Исправляю код, цикл %1 из 3."_s.arg(cycle));
    QCOMPARE(cycles, expected);
    // One stored tool call for each run of the check, and app.js holds the version written for the
    // last run: 3 and v3, or 4 and v4.
    QCOMPARE(kit.store.list(u"tool_calls"_s, kit.engine.taskId).size(), passesAt ? passesAt : 4);
    QCOMPARE(
        readFile(kit.inProject(u"app.js"_s)), u"// v%1"_s.arg(passesAt ? passesAt : 4).toUtf8());
}

void TestEngineRecovery::checkOfCodeUnderRepairRunsAgainAfterIt_data()
{
    QTest::addColumn<bool>("askUser"); // computer access off: every run is approved by hand

    QTest::newRow("approved while the code is being repaired") << true;
    QTest::newRow("running while the code is sent back") << false;
}

// Two checks of app.js: "broken" fails once and sends app.js back for repair, while "reader"
// is still waiting for its approval or still running. Whatever "reader" finds in the file
// being repaired says nothing about the repaired file, so it must check that one as well.
void TestEngineRecovery::checkOfCodeUnderRepairRunsAgainAfterIt()
{
    QFETCH(bool, askUser);

    ExecutionKit kit;
    kit.engine.computerAccess = !askUser;
    kit.beginWriting();
    // Without approvals both checks start together; "reader" then holds on until the test
    // lets it go, which it does once the repair of app.js has begun.
    const QString reader = askUser
        ? u"cat app.js >> seen"_s
        : u"while [ ! -f go ]; do sleep 0.02; done; cat app.js >> seen"_s;
    // The marker file "failed" makes the first run fail and each later one pass.
    const QString broken = u"[ -f failed ] && exit 0; touch failed; exit 1"_s;
    const auto check = [](const QString &id, const QString &script) {
        return planNode(id, u"tool"_s,
            {{u"program"_s, u"/bin/sh"_s}, {u"arguments"_s, QJsonArray {u"-c"_s, script}},
                {u"verification"_s, true}},
            {u"app"_s});
    };
    kit.activate({codeStep(u"app"_s, u"app.js"_s), check(u"broken"_s, broken),
        check(u"reader"_s, reader), planNode(u"notes"_s, u"research"_s, {}, {u"reader"_s})});
    QVERIFY(kit.answerRole(u"coding"_s, filesAnswer({{u"app.js"_s, u"v1\n"_s}})));
    QVERIFY(kit.review(u"APPROVE"_s));
    // Approval keys start with the node id and a colon; matching the colon too keeps an id from
    // matching a longer one that begins with it. Returns an empty string when nothing is pending
    // for the node.
    const auto keyOf = [&kit](const QString &nodeId) {
        for (const QString &key : kit.engine.pendingApprovals.keys()) {
            if (key.startsWith(nodeId + u':'))
                return key;
        }
        return QString();
    };
    // Both checks must be waiting before one is approved, so that the approval of "reader" is
    // still open when "broken" fails.
    if (askUser) {
        QTRY_COMPARE(kit.engine.pendingApprovals.size(), 2);
        kit.engine.approve(keyOf(kit.nodeOf(u"broken"_s).id), true);
    }

    // The second coding request is the repair. It stays unanswered for now, which keeps "app"
    // RUNNING while "reader" is let go.
    const LLMRequest repair = kit.awaitRole(u"coding"_s);
    QVERIFY(!repair.id.isEmpty());
    QCOMPARE(kit.nodeOf(u"app"_s).status, u"RUNNING"_s);
    if (askUser) {
        kit.engine.approve(keyOf(kit.nodeOf(u"reader"_s).id), true);
    } else {
        QVERIFY(writeFile(kit.inProject(u"go"_s), {}));
        // Here "reader" really ran and succeeded, but on the old text. Waiting for its output and
        // for the second stored call makes sure that its result exists before the status is
        // checked.
        QTRY_COMPARE(readFile(kit.inProject(u"seen"_s)), QByteArray("v1\n"));
        QTRY_COMPARE(kit.store.list(u"tool_calls"_s, kit.engine.taskId).size(), 2);
    }
    QVERIFY(settle());
    // Neither the approval nor the successful run may complete "reader" now. It waits in the
    // queue, and with the repair as the only open request, "notes" has not been started on the
    // outdated result.
    QCOMPARE(kit.nodeOf(u"reader"_s).status, u"QUEUED"_s);
    QVERIFY(kit.fake.pendingIds() == QStringList {repair.id});

    QVERIFY(kit.fake.replyText(repair.id, filesAnswer({{u"app.js"_s, u"v2\n"_s}})));
    QVERIFY(kit.review(u"APPROVE"_s));
    // The rerun checks may ask for approval again, at times that are not fixed, so every poll
    // approves whatever is pending. With computer access on there is nothing to approve, and the
    // loop just waits.
    QVERIFY(QTest::qWaitFor(
        [&kit] {
            for (const QString &key : kit.engine.pendingApprovals.keys())
                kit.engine.approve(key, true);
            return kit.nodeOf(u"reader"_s).status == u"COMPLETED"
                && kit.nodeOf(u"broken"_s).status == u"COMPLETED";
        },
        5000));
    // Only the end is compared, because without approvals the file also holds "v1" from the run
    // during the repair.
    QVERIFY(readFile(kit.inProject(u"seen"_s)).endsWith("v2\n"));
    QVERIFY(!kit.awaitRole(u"specialist"_s).id.isEmpty());
}

QTEST_GUILESS_MAIN(TestEngineRecovery)
#include "test_engine_recovery.moc"
