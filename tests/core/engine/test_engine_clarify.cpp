/*
 * Checks how an engine takes the user's answer to an open question and how it turns a preview into
 * a real run. A test builds an EngineKit, brings the task to a phase, sets engine members directly
 * where needed and then calls clarify() or runPreview(). Results are read from the engine's
 * members, the store's rows and the events recorded in kit.events. Specialist replies come from
 * kit.fake when a test sends them, and a reply accepted while a question is open is held in
 * engine.deferred until the answer arrives. Requests and replies travel through the event loop, so
 * tests wait before they check counts.
 */
#include "EngineTestKit.h"

#include <QFile>

using namespace Qt::StringLiterals;

using tarq::Grant;
using tarq::PermissionLevel;
using tarq::test::EngineKit;
using tarq::test::summaryAnswer;

namespace {

// Already in the spec before the new question is answered, so a test can tell appending to the
// decision list from replacing it.
const QJsonObject earlierDecision {{u"id"_s, u"d0"_s}, {u"question"_s, u"Какой язык?"_s},
    {u"options"_s, QJsonArray()}, {u"stage"_s, u"INTAKE"_s}, {u"answer"_s, u"Русский"_s}};

// Queues specialist jobs whose handlers record their label.
void askSpecialists(EngineKit &kit, QStringList &ran, const QStringList &labels)
{
    for (const QString &label : labels) {
        // ran is held by reference, so the caller's list must still exist when a reply is handled.
        // label is copied because the loop variable is gone by then.
        kit.engine.enqueueDirect(u"specialist"_s, {{u"label"_s, label}},
            [&ran, label](const QJsonObject &) { ran.append(label); });
    }
}

// Answers every waiting request and waits until every answer has been accepted.
bool answerAll(EngineKit &kit)
{
    // Earlier agents may have finished already, so the wait is for a rise from this count: 1
    // before and 2 waiting means waiting for 3.
    const qsizetype before = kit.eventsOf(u"AgentFinished"_s).size();
    // Taken once, so the list stays fixed while replies go out and its size tells how many
    // finishes to expect.
    const QStringList ids = kit.fake.pendingIds();
    for (const QString &requestId : ids)
        kit.fake.replyText(requestId, summaryAnswer());
    // Gives false after five seconds, so callers wrap it in QVERIFY. A finished agent does not
    // mean that its handler ran: with a question open, the handler is still waiting in deferred.
    return QTest::qWaitFor(
        [&] { return kit.eventsOf(u"AgentFinished"_s).size() == before + ids.size(); }, 5000);
}

} // namespace

// A slot ending in _data fills the table for the test of the same name, which then runs once per
// row. QFETCH finds columns by variable name and type, so both must agree with addColumn.
class EngineClarifyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusesWithoutAnOpenQuestionOrAnAnswer_data();
    void refusesWithoutAnOpenQuestionOrAnAnswer();
    void answerReturnsToThePhaseOfTheQuestion_data();
    void answerReturnsToThePhaseOfTheQuestion();
    void answerRunsFirstThenHeldWorkInOrder_data();
    void answerRunsFirstThenHeldWorkInOrder();
    void newQuestionFromHeldWorkKeepsTheRestWaiting();
    void throwingWorkFailsTheTask_data();
    void throwingWorkFailsTheTask();
    void previewRefusedOutsideThePreview_data();
    void previewRefusedOutsideThePreview();
    void previewBecomesARealRunWithOneWriteGrant();
    void previewThatCannotRunFailsOrStays_data();
    void previewThatCannotRunFailsOrStays();
};

// An answer needs the CLARIFICATION phase, an open question and text that is not blank. Every row
// breaks at least one of these, and the message tells a missing question from a missing answer.
void EngineClarifyTest::refusesWithoutAnOpenQuestionOrAnAnswer_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");

    const QString none = u"Нет ожидающего уточнения."_s;
    QTest::newRow("no question") << u"PLAN_REVIEW"_s << false << u"Да"_s << none;
    QTest::newRow("question, but another phase") << u"EXECUTION"_s << true << u"Да"_s << none;
    QTest::newRow("clarification without a question")
        << u"CLARIFICATION"_s << false << u"Да"_s << none;
    QTest::newRow("no task") << u"IDLE"_s << false << u"Да"_s << none;
    // Made of whitespace, so a plain isEmpty() check would let it through.
    QTest::newRow("blank answer") << u"CLARIFICATION"_s << true << u" \t\n "_s
                                  << u"Введите ответ."_s;
    QTest::newRow("empty answer") << u"CLARIFICATION"_s << true << QString() << u"Введите ответ."_s;
}

void EngineClarifyTest::refusesWithoutAnOpenQuestionOrAnAnswer()
{
    QFETCH(QString, phase);
    QFETCH(bool, open);
    QFETCH(QString, answer);
    QFETCH(QString, message);

    EngineKit kit;
    if (phase != u"IDLE")
        kit.begin(u"PLAN_REVIEW"_s);
    bool ran = false;
    // The question has to be asked before the phase is forced below, since asking changes the
    // phase itself. This order makes the odd pair of an open question in EXECUTION possible.
    if (open)
        kit.engine.askDecision(u"Какой фон?"_s, {u"Синий"_s}, [&ran] { ran = true; });
    if (phase != u"IDLE")
        kit.engine.stage(phase);
    // Drops the events of the setup, so that an empty list later proves the refused call sent
    // none.
    kit.events.clear();
    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const QJsonObject rows = kit.everyRow();

    TARQ_VERIFY_THROWS(kit.engine.clarify(answer), message);

    QVERIFY(!ran);
    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    QVERIFY(kit.events.isEmpty());
    // A refusal must not use up the question: its continuation is still there if the row opened
    // one, and the user can answer again.
    QCOMPARE(bool(kit.engine.decisionContinuation), open);
}

void EngineClarifyTest::answerReturnsToThePhaseOfTheQuestion_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("intake") << u"INTAKE"_s;
    QTest::newRow("plan review") << u"PLAN_REVIEW"_s;
    QTest::newRow("execution") << u"EXECUTION"_s;
}

// Follows one answer through the engine: the phase is restored and the spec updated before the
// continuation runs, then the message, the stored task and the waiting queue are checked.
void EngineClarifyTest::answerReturnsToThePhaseOfTheQuestion()
{
    QFETCH(QString, phase);

    EngineKit kit;
    kit.begin(phase);
    kit.engine.spec.insert(u"decisions"_s, QJsonArray {earlierDecision});
    int ran = 0;
    QString phaseWhenRan;
    QJsonObject specWhenRan;
    // Phase and spec are copied at the moment the continuation runs. Checks made after clarify()
    // returns could not tell whether they were set before it or after it.
    kit.engine.askDecision(u"Какой фон?"_s, {u"Синий"_s, u"Белый"_s}, [&] {
        ++ran;
        phaseWhenRan = kit.engine.phase;
        specWhenRan = kit.engine.spec;
    });
    // A copy is needed because clarify() empties engine.decision.
    const QJsonObject asked = kit.engine.decision;
    // Queued while the question is open, so no request may reach the fake model yet. settle()
    // gives a wrong request time to show up before the count is checked.
    kit.engine.enqueueDirect(u"specialist"_s, {}, [](const QJsonObject &) {});
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.pendingCount(), 0);
    kit.events.clear();

    // The outer spaces show that the answer is kept as typed in the decision, the spec and the
    // message, even though a blank one is refused.
    kit.engine.clarify(u"  Синий  "_s);

    QCOMPARE(ran, 1);
    QCOMPARE(phaseWhenRan, phase);
    QJsonObject answered = asked;
    // The recorded decision is the question as asked with the answer added, so its other keys must
    // come through unchanged.
    answered.insert(u"answer"_s, u"  Синий  "_s);
    const QJsonArray decisions {earlierDecision, answered};
    QCOMPARE(specWhenRan.value(u"decisions").toArray(), decisions);
    QCOMPARE(specWhenRan.value(u"clarification").toString(), u"  Синий  "_s);
    QCOMPARE(kit.engine.phase, phase);
    QVERIFY(kit.engine.decision.isEmpty());
    QVERIFY(!kit.engine.decisionContinuation);
    // Back in the phase first; then the queue, held by the question, moves again.
    QCOMPARE(kit.eventTypes(), (QStringList {u"PhaseChanged"_s, u"AgentStarted"_s}));
    QCOMPARE(kit.events.constFirst().value(u"message").toString(), phase);

    const QJsonArray messages = kit.store.list(u"messages"_s, kit.engine.taskId);
    QCOMPARE(messages.size(), 1);
    const QJsonObject message = messages.first().toObject();
    QCOMPARE(message.value(u"role").toString(), u"user"_s);
    QCOMPARE(message.value(u"content").toString(), u"  Синий  "_s);
    QVERIFY(!message.value(u"time").toString().isEmpty());

    const QJsonObject stored = kit.storedTask();
    QCOMPARE(stored.value(u"phase").toString(), phase);
    QCOMPARE(stored.value(u"decision").toObject(), QJsonObject());
    QCOMPARE(stored.value(u"spec").toObject().value(u"decisions").toArray(), decisions);
    // The specialist queued during the question now gets its request, which may arrive after
    // clarify() has returned.
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
}

void EngineClarifyTest::answerRunsFirstThenHeldWorkInOrder_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("running") << false;
    QTest::newRow("paused until resumed") << true;
}

// The answer's continuation must run before replies that were held earlier, and those keep their
// own order. A pause delays this but must not reorder it.
void EngineClarifyTest::answerRunsFirstThenHeldWorkInOrder()
{
    QFETCH(bool, paused);

    EngineKit kit;
    kit.begin(u"PLAN_REVIEW"_s);
    QStringList ran;
    askSpecialists(kit, ran, {u"первый"_s, u"второй"_s});
    // Both jobs must be under way before the question opens, because a job still in the queue
    // would not start while it is open and there would be nothing to hold.
    QTRY_COMPARE(kit.fake.pendingCount(), 2);
    kit.engine.askDecision(u"Какой фон?"_s, {}, [&ran] { ran.append(u"ответ"_s); });
    QVERIFY(answerAll(kit));
    QCOMPARE(kit.engine.deferred.size(), 2);
    if (paused)
        kit.engine.pause();

    kit.engine.clarify(u"Синий"_s);

    // A pause does not stop the answer from being recorded or the phase from being restored. The
    // continuation joins the two held replies, which makes three, and still runs ahead of them
    // after resume().
    if (paused) {
        QVERIFY(ran.isEmpty());
        QCOMPARE(kit.engine.phase, u"PLAN_REVIEW"_s);
        QCOMPARE(kit.engine.spec.value(u"clarification").toString(), u"Синий"_s);
        QCOMPARE(kit.engine.deferred.size(), 3);
        kit.engine.resume();
    }
    QCOMPARE(ran, (QStringList {u"ответ"_s, u"первый"_s, u"второй"_s}));
    QVERIFY(kit.engine.deferred.empty());
}

// Held work may ask a question of its own. The engine must then stop working through deferred and
// keep the rest until that question is answered too.
void EngineClarifyTest::newQuestionFromHeldWorkKeepsTheRestWaiting()
{
    EngineKit kit;
    kit.begin(u"EXECUTION"_s);
    QStringList ran;
    // First in the held list, so it runs right after the first answer's continuation and opens the
    // second question while one more reply is waiting.
    kit.engine.enqueueDirect(u"specialist"_s, {}, [&](const QJsonObject &) {
        ran.append(u"спрашивает"_s);
        kit.engine.askDecision(u"Какой шрифт?"_s, {u"Arial"_s}, [&ran] { ran.append(u"шрифт"_s); });
    });
    askSpecialists(kit, ran, {u"ждёт"_s});
    QTRY_COMPARE(kit.fake.pendingCount(), 2);
    kit.engine.askDecision(u"Какой фон?"_s, {}, [&ran] { ran.append(u"фон"_s); });
    QVERIFY(answerAll(kit));

    kit.engine.clarify(u"Синий"_s);

    // Two replies were held. The first ran and asked again, so the second is still in deferred and
    // its label is missing here.
    QCOMPARE(ran, (QStringList {u"фон"_s, u"спрашивает"_s}));
    QCOMPARE(kit.engine.phase, u"CLARIFICATION"_s);
    QCOMPARE(kit.engine.decision.value(u"question").toString(), u"Какой шрифт?"_s);
    // The first answer had restored EXECUTION before the held work ran. Had the phase still been
    // CLARIFICATION, the second answer would have nowhere to return to.
    QCOMPARE(kit.engine.phaseBeforeDecision, u"EXECUTION"_s);
    QCOMPARE(kit.engine.deferred.size(), 1);

    kit.engine.clarify(u"Arial"_s);

    QCOMPARE(ran, (QStringList {u"фон"_s, u"спрашивает"_s, u"шрифт"_s, u"ждёт"_s}));
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    // Decisions pile up, one for each answer, while clarification holds the latest answer.
    QCOMPARE(kit.engine.spec.value(u"decisions").toArray().size(), 2);
    QCOMPARE(kit.engine.spec.value(u"clarification").toString(), u"Arial"_s);
}

void EngineClarifyTest::throwingWorkFailsTheTask_data()
{
    QTest::addColumn<bool>("answerThrows"); // else a held answer's handler throws
    QTest::newRow("the answer's own work") << true;
    QTest::newRow("held work") << false;
}

// A failure in work started by clarify() ends the task and does not reach the caller as an
// exception. Held work that has not run yet is dropped.
void EngineClarifyTest::throwingWorkFailsTheTask()
{
    QFETCH(bool, answerThrows);

    EngineKit kit;
    kit.begin(u"PLAN_REVIEW"_s);
    const QString reason = u"План не загрузился"_s;
    QStringList ran;
    kit.engine.enqueueDirect(u"specialist"_s, {}, [&](const QJsonObject &) {
        ran.append(u"первый"_s);
        // This condition and the one in the continuation below are opposites, so exactly one of
        // the two handlers fails in a row.
        tarq::require(answerThrows, reason);
    });
    askSpecialists(kit, ran, {u"второй"_s});
    QTRY_COMPARE(kit.fake.pendingCount(), 2);
    kit.engine.askDecision(u"Какой фон?"_s, {}, [&] {
        ran.append(u"ответ"_s);
        tarq::require(!answerThrows, reason);
    });
    QVERIFY(answerAll(kit));
    // Created just before the answer, so the single signal counted later comes from this call.
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);

    kit.engine.clarify(u"Синий"_s);

    // The second specialist's label is in neither list: after a failure, nothing further is run
    // from deferred.
    const QStringList expected
        = answerThrows ? QStringList {u"ответ"_s} : QStringList {u"ответ"_s, u"первый"_s};
    QCOMPARE(ran, expected);
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, reason);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(kit.eventsOf(u"TaskFailed"_s).constFirst().value(u"message").toString(), reason);
    QVERIFY(kit.engine.deferred.empty());
    // The answer itself was taken before the work failed.
    QCOMPARE(kit.engine.spec.value(u"clarification").toString(), u"Синий"_s);
    QCOMPARE(kit.store.list(u"messages"_s, kit.engine.taskId).size(), 1);
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"FAILED"_s);
}

void EngineClarifyTest::previewRefusedOutsideThePreview_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("no task") << u"IDLE"_s;
    QTest::newRow("still planning") << u"PLAN_REVIEW"_s;
    QTest::newRow("already running") << u"EXECUTION"_s;
    QTest::newRow("completed") << u"COMPLETED"_s;
}

void EngineClarifyTest::previewRefusedOutsideThePreview()
{
    QFETCH(QString, phase);

    EngineKit kit;
    if (phase != u"IDLE") {
        kit.begin(phase);
        // Set even for phases that are not a preview, so the refusal must come from the phase and
        // not from a missing flag. The flag must also survive the refusal.
        kit.engine.simulation = true;
    }
    const QJsonObject rows = kit.everyRow();

    TARQ_VERIFY_THROWS(kit.engine.runPreview(), u"No preview ready"_s);

    QCOMPARE(kit.engine.phase, phase);
    QCOMPARE(kit.engine.simulation, phase != u"IDLE");
    QVERIFY(kit.permissions.grants.isEmpty());
    QCOMPARE(kit.everyRow(), rows);
}

// Leaving the preview clears the simulation flag, takes a checkpoint and gives the task one write
// permission.
void EngineClarifyTest::previewBecomesARealRunWithOneWriteGrant()
{
    EngineKit kit;
    kit.begin(u"PREVIEW"_s);
    kit.engine.simulation = true;
    kit.engine.graph.nodes = {tarq::test::node(u"page"_s)};

    kit.engine.runPreview();

    QVERIFY(!kit.engine.simulation);
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    // The grant is compared as a whole, so a different scope, level, task or project would fail
    // the test.
    const Grant write {
        .tool = u"write_file"_s,
        .taskId = kit.engine.taskId,
        .projectId = kit.projectId,
        .fingerprint = {},
        .scope = u"CURRENT_TASK"_s,
        .level = PermissionLevel::Write,
    };
    QCOMPARE(kit.permissions.grants, QList<Grant> {write});
    QCOMPARE(kit.eventsOf(u"CheckpointCreated"_s).size(), 1);
    QCOMPARE(kit.store.list(u"checkpoints"_s, kit.projectId).size(), 1);
    QVERIFY(!kit.storedTask().value(u"simulation").toBool());

    // The phase is no longer PREVIEW, so a second call is refused and must not add another grant.
    TARQ_VERIFY_THROWS(kit.engine.runPreview(), u"No preview ready"_s);
    QCOMPARE(kit.permissions.grants.size(), 1);
}

void EngineClarifyTest::previewThatCannotRunFailsOrStays_data()
{
    // A checkpoint refused by the project, or a first node that cannot start.
    QTest::addColumn<bool>("externalChange");
    QTest::addColumn<QString>("message");
    QTest::newRow("checkpoint refused") << true << u"Checkpoint conflict: external changes"_s;
    QTest::newRow("first node cannot start") << false << u"MCP-клиент недоступен"_s;
}

// Where the failure happens decides its effect: before execution starts, the exception reaches the
// caller and the preview stays; after that, the task itself fails.
void EngineClarifyTest::previewThatCannotRunFailsOrStays()
{
    QFETCH(bool, externalChange);
    QFETCH(QString, message);

    EngineKit kit;
    kit.begin(u"PREVIEW"_s);
    kit.engine.simulation = true;
    // Loaded in both rows, but reached in the second one alone. A refused checkpoint must leave
    // this node QUEUED.
    tarq::Node lookup = tarq::test::node(u"lookup"_s);
    lookup.kind = u"mcp"_s;
    lookup.input = {{u"server_id"_s, u"files"_s}, {u"tool"_s, u"list"_s}};
    kit.engine.graph.nodes = {lookup};
    if (externalChange) {
        // The workspace records this write, and the file is then changed behind its back through
        // QFile. Disk and record now differ, which is what the checkpoint refuses.
        kit.workspace.write(u"notes.txt"_s, "записано", u"user"_s, 0);
        QFile changed(kit.workspace.resolve(u"notes.txt"_s));
        QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        changed.write("изменено снаружи");
        changed.close();
        // The preview stays for the user to try again once the project is in order.
        TARQ_VERIFY_THROWS(kit.engine.runPreview(), message);
        QCOMPARE(kit.engine.phase, u"PREVIEW"_s);
        QCOMPARE(kit.engine.graph.nodes.at(0).status, u"QUEUED"_s);
        QVERIFY(kit.events.isEmpty());
        return;
    }

    // Once the task has entered execution, nothing is left to move it on: it fails.
    kit.engine.runPreview();
    // runPreview() returned normally here, so the reason has to be read from engine.error and the
    // TaskFailed event.
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, message);
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"FAILED"_s);
    QCOMPARE(kit.eventsOf(u"TaskFailed"_s).size(), 1);
    QCOMPARE(kit.eventsOf(u"TaskFailed"_s).constFirst().value(u"message").toString(), message);
}

QTEST_GUILESS_MAIN(EngineClarifyTest)
#include "test_engine_clarify.moc"
