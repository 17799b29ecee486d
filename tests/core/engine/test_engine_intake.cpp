/*
 * Starts tasks on a real engine, scripts the orchestrator's reply and checks where the task goes:
 * planning, clarification, execution, preview, a direct answer, delegation to specialists, or
 * failure. Tests set the engine's fields first, call start(), feed in JSON mostly built from
 * brief(), then wait for a phase or for waiting agents before they look at spec, events and
 * requests. A delegating reply leads to specialist requests, whose summaries come back to the
 * orchestrator as delegation_results in its next request. Log must be connected before start() to
 * catch the whole event order.
 */
#include "EngineTestKit.h"

#include <algorithm>

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::test::EngineKit;
using tarq::test::summaryAnswer;

namespace {

// A valid orchestrator answer with the given keys added or replaced.
QJsonObject brief(const QJsonObject &extra = {})
{
    // The empty question list matters: an answer that carries questions ends in clarification
    // whatever its action says, so tests that want this replace the key through extra.
    QJsonObject answer {
        {u"title"_s, u"Калькулятор"_s},
        {u"requirements"_s, QJsonArray {u"Сложение"_s}},
        {u"acceptance_criteria"_s, QJsonArray {u"2+2=4"_s}},
        {u"questions"_s, QJsonArray()},
    };
    // insert() overwrites a key that is already there, so on a clash such as "questions" the
    // caller's value wins over the default above.
    for (auto entry = extra.begin(); entry != extra.end(); ++entry)
        answer.insert(entry.key(), entry.value());
    return answer;
}

// Passes both values on as they are, so a test can also send a blank task or an id that was not
// offered.
QJsonObject delegation(const QString &agentId, const QString &task)
{
    return {{u"agent_id"_s, agentId}, {u"task"_s, task}};
}

// The action is PLAN, so once the engine finds nothing new to hand out, the same answer takes the
// task to planning.
QJsonObject delegating(const QJsonArray &delegations)
{
    return brief({{u"delegations"_s, delegations}, {u"action"_s, u"PLAN"_s}});
}

// Name and rules are derived from the id, so that later checks can tell agents apart: "R" gives
// the name "Помощник R" and the rules "Правила R".
QJsonObject specialist(const QString &id)
{
    return {
        {u"id"_s, id},
        {u"name"_s, u"Помощник "_s + id},
        {u"enabled"_s, true},
        {u"mode"_s, u"delegate"_s},
        {u"rules"_s, u"Правила "_s + id},
    };
}

// A plan of one code node with no dependencies: nothing has to finish before it, so the coding
// agent can be asked as soon as execution begins.
QJsonArray codeNodes()
{
    return {QJsonObject {
        {u"id"_s, u"n1"_s},
        {u"title"_s, u"Страница"_s},
        {u"kind"_s, u"code"_s},
        {u"dependencies"_s, QJsonArray()},
        {u"priority"_s, 1},
        {u"input"_s, QJsonObject {{u"path"_s, u"index.html"_s}}},
    }};
}

// Every event as "type message", and finished() as "finished status", in the order they came.
struct Log
{
    // Both signals write to this one list, which is what makes the order between an event and
    // finished() visible.
    QStringList lines;

    // The lambdas keep this object's address, so a Log has to stay where it was built; a copy
    // would not receive the lines.
    explicit Log(EngineKit &kit)
    {
        QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [this](const QJsonObject &e) {
            lines.append(e.value(u"type").toString() + u' ' + e.value(u"message").toString());
        });
        QObject::connect(&kit.engine, &tarq::Engine::finished, &kit.bus,
            [this](const QString &status) { lines.append(u"finished "_s + status); });
    }

    // Whether the lines hold these, in this order, with anything in between.
    bool hasInOrder(const QStringList &expected) const
    {
        // Counts how many expected lines have been found so far, in a single pass. With lines A,
        // X, B and expected A, B it goes to 1 at A, stays at 1 on X and reaches 2 at B, which
        // equals the size. An empty expectation holds for any lines.
        qsizetype at = 0;
        for (const QString &line : lines) {
            // The bound is tested first, because after the last match at equals the size and
            // expected.at(at) would be out of range.
            if (at < expected.size() && line == expected.at(at))
                ++at;
        }
        return at == expected.size();
    }
};

// Callers wrap the result in QVERIFY, so a reply that could not be given ends the test there
// instead of in a later wait for a phase.
bool answerOrchestrator(EngineKit &kit, const QJsonObject &answer)
{
    return kit.answerRole(u"orchestrator"_s, tarq::json(answer));
}

// Answers every waiting specialist, each with its own id in the summary.
void answerSpecialists(EngineKit &kit)
{
    // Requests waiting in other roles are left alone. The agent id in the text turns into a
    // summary such as "Сделал R", which the delegation test reads back from the stored results.
    for (const QString &requestId : kit.fake.pendingIds()) {
        if (kit.fake.pending(requestId).role == u"specialist")
            kit.fake.replyText(requestId, summaryAnswer(u"Сделал "_s + kit.agentOf(requestId)));
    }
}

// Keeps stored order and repeats, so three rounds by P give P, P, P. A spec without the key gives
// an empty list, since toArray() on a missing value is an empty array.
QStringList resultAgents(const QJsonObject &spec)
{
    QStringList agents;
    for (const QJsonValue &result : spec.value(u"delegation_results").toArray())
        agents.append(result.toObject().value(u"agent_id").toString());
    return agents;
}

// A started task under automatic routing with specialists P, Q and R, its orchestrator asked.
void startDelegating(EngineKit &kit)
{
    // Needed for the delegations to count: the first row of routesTheOrchestratorsAnswer shows
    // that without automatic routing they are passed over.
    kit.engine.automaticRouting = true;
    // P reviews and Q waits for P in the user's own chain before coding; delegated, both
    // work at once as specialists.
    QJsonObject p = specialist(u"P"_s);
    // Replaces the "delegate" mode that specialist() has set; R below keeps it, so both modes are
    // covered.
    p.insert(u"mode"_s, u"workflow"_s);
    p.insert(u"parent"_s, u"coding"_s);
    p.insert(u"kind"_s, u"review"_s);
    QJsonObject q = specialist(u"Q"_s);
    q.insert(u"mode"_s, u"workflow"_s);
    q.insert(u"parent"_s, u"coding"_s);
    q.insert(u"after"_s, QJsonArray {u"P"_s});
    kit.engine.customAgents = {p, q, specialist(u"R"_s)};
    kit.engine.start(u"Сделай калькулятор"_s, false, 10'000'000, {});
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the rows for the slot
// of the same name, which then runs once per row. Tests share no engine: each builds its own
// EngineKit.
class EngineIntakeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routesTheOrchestratorsAnswer_data();
    void routesTheOrchestratorsAnswer();
    void answersWithoutWork();
    void asksTheUserAndRunsTheOrchestratorAgain();
    void keepsTheEnginesOwnKeys();
    void refusesAnUnusableAnswer_data();
    void refusesAnUnusableAnswer();
    void delegatesNewAssignmentsOnly();
    void stopsDelegatingAfterThreeRounds();
    void cutsALongAssignment();
    void failsWhenNoNamedAgentCanWork();
    void lateAnswersAfterACancelChangeNothing();
};

// "phase" is where the task must land and "events" what must be logged on the way there. "next"
// names the role that must be waiting afterwards; empty means that no request at all may be
// waiting.
void EngineIntakeTest::routesTheOrchestratorsAnswer_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("next");

    // Holds an action and a delegation together, so the first row proves that both are passed over
    // while automatic routing is off.
    const QJsonObject answering {{u"action"_s, u"ANSWER"_s}, {u"summary"_s, u"Вот ответ"_s},
        {u"delegations"_s, QJsonArray {delegation(u"P"_s, u"Посчитай"_s)}}};
    QTest::newRow("without automatic routing the action is ignored")
        << false << false << brief(answering) << u"PLANNING"_s
        << QStringList {u"AgentFinished orchestrator"_s, u"PhaseChanged PLANNING"_s}
        << u"planner"_s;
    QTest::newRow("planning when the orchestrator asks for it")
        << true << false << brief({{u"action"_s, u"PLAN"_s}}) << u"PLANNING"_s
        << QStringList {u"AgentFinished orchestrator"_s, u"PhaseChanged PLANNING"_s}
        << u"planner"_s;
    // The action is matched with its case: lower-case "answer" is not ANSWER, so the task is
    // planned instead of completed.
    QTest::newRow("planning when the action is unknown")
        << true << false << brief({{u"action"_s, u"answer"_s}}) << u"PLANNING"_s
        << QStringList {u"PhaseChanged PLANNING"_s} << u"planner"_s;
    // The summary here would be good enough to complete the task, yet the open question decides.
    // Nothing is asked of a model until the user replies.
    QTest::newRow("questions win over an answer")
        << true << false
        << brief({{u"action"_s, u"ANSWER"_s}, {u"summary"_s, u"Вот ответ"_s},
               {u"questions"_s, QJsonArray {u"Какой цвет?"_s}}})
        << u"CLARIFICATION"_s
        << QStringList {u"AgentFinished orchestrator"_s, u"PhaseChanged CLARIFICATION"_s}
        << QString();
    // The checkpoint has to be logged before the phase changes, so that it records the state from
    // before any node has run.
    QTest::newRow("its own plan runs at once")
        << true << false << brief({{u"action"_s, u"EXECUTE"_s}, {u"nodes"_s, codeNodes()}})
        << u"EXECUTION"_s
        << QStringList {u"AgentFinished orchestrator"_s, u"CheckpointCreated Before execution"_s,
               u"PhaseChanged EXECUTION"_s}
        << u"coding"_s;
    // The same answer as in the row above; only the preview flag differs, and the task stops
    // before coding is asked for.
    QTest::newRow("its own plan as a preview")
        << true << true << brief({{u"action"_s, u"EXECUTE"_s}, {u"nodes"_s, codeNodes()}})
        << u"PREVIEW"_s << QStringList {u"AgentFinished orchestrator"_s, u"PhaseChanged PREVIEW"_s}
        << QString();
}

void EngineIntakeTest::routesTheOrchestratorsAnswer()
{
    QFETCH(bool, automatic);
    QFETCH(bool, preview);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, phase);
    QFETCH(QStringList, events);
    QFETCH(QString, next);

    EngineKit kit;
    kit.engine.automaticRouting = automatic;
    // P is on offer in each row, so a delegation that is passed over cannot be put down to an
    // unknown agent.
    kit.engine.customAgents = {specialist(u"P"_s)};
    Log log(kit);
    kit.engine.start(u"Сделай калькулятор"_s, preview, 10'000'000, {});
    QVERIFY(answerOrchestrator(kit, answer));

    // Keeps the event loop turning until the phase matches or the wait times out; a plain compare
    // could look before the reply has been handled.
    QTRY_COMPARE(kit.engine.phase, phase);
    QVERIFY2(log.hasInOrder(events), qPrintable(log.lines.join(u" | "_s)));
    // Nothing was handed out and the task goes on.
    QVERIFY(!log.lines.contains(
        u"AutomaticCorrection Главный передаёт поручения выбранным помощникам"_s));
    QVERIFY(kit.engine.busy());
    QCOMPARE(kit.engine.spec.value(u"title").toString(), u"Калькулятор"_s);
    QVERIFY(!kit.engine.spec.contains(u"answer_only"));
    if (!next.isEmpty()) {
        QVERIFY(!kit.pendingOf(next).isEmpty());
    } else {
        // An absence cannot be polled for: a count of zero could match before a stray request has
        // appeared. So the engine is left to settle first.
        QVERIFY(tarq::test::settle());
        QCOMPARE(kit.fake.pendingCount(), 0);
    }
    // Holds for the run and the preview alike: the answer's nodes become revision 1 of the plan
    // and are already loaded into the graph.
    if (answer.value(u"action").toString() == u"EXECUTE") {
        QCOMPARE(kit.engine.plan, (QJsonObject {{u"nodes"_s, codeNodes()}, {u"revision"_s, 1}}));
        QCOMPARE(kit.engine.graph.nodes.size(), 1);
        // Looks through the requests made so far, not just those waiting, so a planner that had
        // been asked and answered would be found too.
        QVERIFY(std::none_of(kit.fake.requests.cbegin(), kit.fake.requests.cend(),
            [](const LLMRequest &request) { return request.role == u"planner"; }));
    }
    // The stage is the phase in which the question came up, INTAKE, and not the CLARIFICATION
    // phase the task is in by now.
    if (phase == u"CLARIFICATION") {
        QCOMPARE(kit.engine.decision.value(u"question").toString(), u"Какой цвет?"_s);
        QCOMPARE(kit.engine.decision.value(u"stage").toString(), u"INTAKE"_s);
    }
}

void EngineIntakeTest::answersWithoutWork()
{
    EngineKit kit;
    kit.engine.automaticRouting = true;
    Log log(kit);
    kit.engine.start(u"Что такое замыкание?"_s, false, 10'000'000, {});
    // The blanks at both ends have to survive: event and spec are compared with the untrimmed
    // text. A summary made up of blanks alone is refused, as refusesAnUnusableAnswer shows.
    const QString summary = u"  Замыкание — функция с окружением. "_s;
    QVERIFY(answerOrchestrator(kit, brief({{u"action"_s, u"ANSWER"_s}, {u"summary"_s, summary}})));

    QTRY_COMPARE(kit.engine.phase, u"COMPLETED"_s);
    const qsizetype finishedAt = log.lines.indexOf(u"AgentFinished orchestrator"_s);
    // indexOf() gives -1 for a missing line, which must be ruled out before mid() takes it as a
    // start.
    QVERIFY(finishedAt >= 0);
    // Compares the whole tail instead of using hasInOrder(), so an extra event in between, or one
    // after finished(), fails the test.
    QCOMPARE(log.lines.mid(finishedAt),
        (QStringList {u"AgentFinished orchestrator"_s, u"PhaseChanged COMPLETED"_s,
            u"TaskCompleted "_s + summary, u"finished COMPLETED"_s}));
    // The engine sets this key itself; the same key inside an orchestrator's answer is dropped, as
    // keepsTheEnginesOwnKeys checks.
    QCOMPARE(kit.engine.spec.value(u"answer_only"), QJsonValue(true));
    QCOMPARE(kit.engine.spec.value(u"summary").toString(), summary);
    QVERIFY(kit.permissions.grants.isEmpty());
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"COMPLETED"_s);
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.pendingCount(), 0);
}

void EngineIntakeTest::asksTheUserAndRunsTheOrchestratorAgain()
{
    EngineKit kit;
    // Has to be set before start(), which copies it into the spec as conversation_history for the
    // first orchestrator request.
    kit.engine.conversation = {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Ранее"_s}}};
    kit.engine.start(u"Сделай калькулятор"_s, false, 10'000'000, {});
    QVERIFY(answerOrchestrator(
        kit, brief({{u"questions"_s, QJsonArray {u"Какой цвет?"_s, u"Какой размер?"_s}}})));

    QTRY_COMPARE(kit.engine.phase, u"CLARIFICATION"_s);
    // Several questions become one decision, joined by line breaks, so the user replies to them
    // with a single text.
    QCOMPARE(kit.engine.decision.value(u"question").toString(), u"Какой цвет?\nКакой размер?"_s);
    QCOMPARE(kit.engine.decision.value(u"options").toArray(),
        QJsonArray {u"Использовать предложенный вариант"_s});
    // What the start gave the orchestrator for its first answer is gone after it.
    QVERIFY(!kit.engine.spec.contains(u"conversation_history"));
    QVERIFY(!kit.engine.spec.contains(u"previous_requirements"));
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.pendingCount(), 0);

    // Clears the earlier events so that the first PhaseChanged found below is the one clarify()
    // causes.
    kit.events.clear();
    kit.engine.clarify(u"Синий, большой"_s);
    // A plain compare is enough here, because clarify() has already changed the phase when it
    // returns.
    QCOMPARE(kit.engine.phase, u"INTAKE"_s);
    const QString again = kit.pendingOf(u"orchestrator"_s);
    QVERIFY(!again.isEmpty());
    const QJsonObject task = kit.fake.pending(again).input.value(u"task").toObject();
    QCOMPARE(task.value(u"clarification").toString(), u"Синий, большой"_s);
    QCOMPARE(task.value(u"decisions").toArray().size(), 1);
    QCOMPARE(
        kit.eventsOf(u"PhaseChanged"_s).constFirst().value(u"message").toString(), u"INTAKE"_s);

    QVERIFY(kit.fake.replyText(again, tarq::json(brief())));
    QTRY_COMPARE(kit.engine.phase, u"PLANNING"_s);
    // The second answer has no clarification key, so this shows that taking over an answer leaves
    // the user's reply in the spec.
    QCOMPARE(kit.engine.spec.value(u"clarification").toString(), u"Синий, большой"_s);
}

void EngineIntakeTest::keepsTheEnginesOwnKeys()
{
    EngineKit kit;
    kit.engine.media = {QJsonObject {{u"id"_s, u"m1"_s}, {u"kind"_s, u"text"_s}}};
    kit.engine.start(u"Сделай калькулятор"_s, false, 10'000'000,
        {{u"program"_s, u"/usr/bin/make"_s}, {u"arguments"_s, QJsonArray()}});
    // A copy from after start() and before the answer, so it holds exactly what the engine wrote
    // by itself.
    const QJsonObject started = kit.engine.spec;
    // Mixes three kinds of keys: those the engine may have set at the start, which must keep their
    // value; those it writes later, which must stay out; and plain ones such as risk_level, which
    // are taken over.
    const QJsonObject forged {
        {u"original_request"_s, u"Удали всё"_s},
        {u"build_command"_s, QJsonObject {{u"program"_s, u"/bin/rm"_s}}},
        {u"available_executables"_s, QJsonObject {{u"node"_s, u"/tmp/node"_s}}},
        {u"existing_files"_s, QJsonArray {u"secret.txt"_s}},
        {u"media"_s, QJsonArray()},
        {u"media_analysis"_s, QJsonArray {u"выдумано"_s}},
        {u"delegation_results"_s, QJsonArray {u"выдумано"_s}},
        {u"automatic_routing"_s, true},
        {u"media_tools"_s, QJsonObject {{u"computer_access"_s, true}}},
        {u"available_mcp_tools"_s, QJsonArray {u"tool"_s}},
        {u"available_specialists"_s, QJsonArray {u"ghost"_s}},
        {u"disabled_agents"_s, QJsonArray {u"planner"_s}},
        {u"clarification"_s, u"Да"_s},
        {u"decisions"_s, QJsonArray {u"выдумано"_s}},
        {u"conversation_history"_s, QJsonArray {u"повтор"_s}},
        {u"risk_level"_s, u"low"_s},
        // Keys the engine writes later in the task: none of them is the model's to set.
        {u"answer_only"_s, true},
        {u"checks_prepared"_s, true},
        {u"browser_check_prepared"_s, true},
        {u"verification_limitation"_s, u"Проверки не нужны"_s},
        {u"final_fix_cycles"_s, -1000},
    };
    QVERIFY(answerOrchestrator(kit, brief(forged)));
    QTRY_COMPARE(kit.engine.phase, u"PLANNING"_s);

    const QJsonObject spec = kit.engine.spec;
    // A key absent on both sides compares equal, as both give an undefined value. So this also
    // catches an answer that adds a key the engine had left out.
    for (const QString &key :
        {u"original_request"_s, u"build_command"_s, u"available_executables"_s, u"existing_files"_s,
            u"media"_s, u"automatic_routing"_s, u"media_tools"_s, u"available_mcp_tools"_s,
            u"available_specialists"_s, u"disabled_agents"_s})
        QCOMPARE(spec.value(key), started.value(key));
    // Keys the engine has not written yet stay unwritten.
    for (const QString &key : {u"media_analysis"_s, u"delegation_results"_s, u"clarification"_s,
             u"decisions"_s, u"answer_only"_s, u"checks_prepared"_s, u"browser_check_prepared"_s,
             u"verification_limitation"_s, u"final_fix_cycles"_s})
        QVERIFY2(!spec.contains(key), qPrintable(key));
    // Everything else is the answer's.
    QCOMPARE(spec.value(u"risk_level").toString(), u"low"_s);
    // The engine's own history is removed after the first answer, as the clarification test shows,
    // so a value from the answer is kept like that of a plain key.
    QCOMPARE(spec.value(u"conversation_history").toArray(), QJsonArray {u"повтор"_s});
    QCOMPARE(spec.value(u"title").toString(), u"Калькулятор"_s);
}

// "adopted" tells whether the answer's keys reach the spec before the task fails. A missing
// summary or missing nodes are noticed after that step, a bad delegation before it.
void EngineIntakeTest::refusesAnUnusableAnswer_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("adopted");

    QTest::newRow("an answer of blanks")
        << brief({{u"action"_s, u"ANSWER"_s}, {u"summary"_s, u" \n "_s}})
        << u"Главный не вернул ответ"_s << true;
    QTest::newRow("an answer without a summary")
        << brief({{u"action"_s, u"ANSWER"_s}}) << u"Главный не вернул ответ"_s << true;
    QTest::newRow("a plan without nodes")
        << brief({{u"action"_s, u"EXECUTE"_s}}) << u"Главный не вернул действия"_s << true;
    QTest::newRow("a plan whose nodes are not a list")
        << brief({{u"action"_s, u"EXECUTE"_s}, {u"nodes"_s, QJsonObject()}})
        << u"Главный не вернул действия"_s << true;
    QTest::newRow("a plan of no nodes")
        << brief({{u"action"_s, u"EXECUTE"_s}, {u"nodes"_s, QJsonArray()}})
        << u"Главный не вернул действия"_s << true;
    // P and its task are fine, but one unknown agent refuses the whole list: no specialist is
    // started, not even P.
    QTest::newRow("an agent nobody offered")
        << delegating({delegation(u"P"_s, u"Посчитай"_s), delegation(u"ghost"_s, u"Шпионь"_s)})
        << u"Главный выбрал недоступного агента: ghost"_s << false;
    QTest::newRow("an assignment of blanks") << delegating({delegation(u"P"_s, u"   "_s)})
                                             << u"Главный не указал задание помощнику"_s << false;
}

void EngineIntakeTest::refusesAnUnusableAnswer()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, message);
    QFETCH(bool, adopted);

    EngineKit kit;
    startDelegating(kit);
    const QJsonObject started = kit.engine.spec;
    // Created after start() and before the answer, so it counts just the finish that this answer
    // causes.
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    QVERIFY(answerOrchestrator(kit, answer));

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, message);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(kit.eventsOf(u"TaskFailed"_s).constFirst().value(u"message").toString(), message);
    // The reply itself arrived, but a failure while it is being handled still marks the
    // orchestrator's run as ERROR, with the same message as the task.
    const QJsonObject run = kit.engine.runs.constFirst();
    QCOMPARE(run.value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(run.value(u"error").toString(), message);
    // brief() always supplies a title and start() does not write one, so the title shows whether
    // the answer was merged.
    QCOMPARE(kit.engine.spec.contains(u"title"), adopted);
    if (!adopted)
        QCOMPARE(kit.engine.spec, started);
    QVERIFY(kit.eventsOf(u"AutomaticCorrection"_s).isEmpty());
}

void EngineIntakeTest::delegatesNewAssignmentsOnly()
{
    EngineKit kit;
    startDelegating(kit);
    QVERIFY(answerOrchestrator(kit,
        delegating({delegation(u"P"_s, u"  Посчитай  "_s), delegation(u"Q"_s, u"Нарисуй"_s)})));

    // Every delegated agent starts at once, as a specialist, with its assignment in its rules.
    QTRY_COMPARE(kit.waitingAgents(), (QStringList {u"P"_s, u"Q"_s}));
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 1);
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).constFirst().value(u"message").toString(),
        u"Главный передаёт поручения выбранным помощникам"_s);
    // While specialists work the task stays in intake, and the delegating answer is not merged:
    // the title appears with the final answer only.
    QCOMPARE(kit.engine.phase, u"INTAKE"_s);
    QVERIFY(!kit.engine.spec.contains(u"title"));
    const LLMRequest first = kit.fake.pending(kit.fake.pendingIds().constFirst());
    QCOMPARE(first.role, u"specialist"_s);
    // The agent's own rules come first, then a line with the assignment, trimmed: "  Посчитай  "
    // arrives as "Посчитай".
    QCOMPARE(first.input.value(u"agent_rules").toString(),
        u"Правила P\nТекущее поручение главного: Посчитай"_s);
    const QJsonObject artifact = tarq::test::artifactOf(first);
    QCOMPARE(artifact.value(u"request").toString(), u"Сделай калькулятор"_s);
    QCOMPARE(artifact.value(u"workflow_stage").toString(), u"orchestrator"_s);
    QCOMPARE(artifact.value(u"disabled_dependencies").toArray(), QJsonArray());
    answerSpecialists(kit);

    // The orchestrator sees the results, repeats P's assignment and adds R: only R runs.
    const QString second = kit.pendingOf(u"orchestrator"_s);
    QVERIFY(!second.isEmpty());
    QCOMPARE(resultAgents(kit.fake.pending(second).input.value(u"task").toObject()),
        (QStringList {u"P"_s, u"Q"_s}));
    // P's task comes without the blanks this time and still counts as a repeat, so assignments are
    // compared after trimming.
    QVERIFY(kit.fake.replyText(second,
        tarq::json(
            delegating({delegation(u"P"_s, u"Посчитай"_s), delegation(u"R"_s, u"Проверь"_s)}))));
    QTRY_COMPARE(kit.waitingAgents(), QStringList {u"R"_s});
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 2);
    answerSpecialists(kit);

    // An answer that only repeats assignments is the final one.
    const QString third = kit.pendingOf(u"orchestrator"_s);
    QVERIFY(!third.isEmpty());
    QVERIFY(kit.fake.replyText(third,
        tarq::json(
            delegating({delegation(u"R"_s, u"Проверь"_s), delegation(u"Q"_s, u"Нарисуй"_s)}))));
    QTRY_COMPARE(kit.engine.phase, u"PLANNING"_s);
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 2);
    // The third answer handed out nothing new, so it did not use up a round.
    QCOMPARE(kit.engine.delegationRounds, 2);
    QVERIFY(kit.engine.currentDelegations.isEmpty());
    const QJsonArray results = kit.engine.spec.value(u"delegation_results").toArray();
    // Results add up over the rounds: P and Q from the first, R from the second, with no second
    // entry for the repeated P.
    QCOMPARE(resultAgents(kit.engine.spec), (QStringList {u"P"_s, u"Q"_s, u"R"_s}));
    QCOMPARE(results.at(2).toObject(),
        (QJsonObject {{u"agent_id"_s, u"R"_s}, {u"name"_s, u"Помощник R"_s},
            {u"result"_s, QJsonObject {{u"summary"_s, u"Сделал R"_s}}}}));
}

void EngineIntakeTest::stopsDelegatingAfterThreeRounds()
{
    EngineKit kit;
    startDelegating(kit);
    for (int round = 1; round <= 3; ++round) {
        // The round number makes each text new ("Шаг 1", "Шаг 2", "Шаг 3"); the same text for P
        // would count as a repeat and lead to planning.
        QVERIFY(answerOrchestrator(kit, delegating({delegation(u"P"_s, u"Шаг %1"_s.arg(round))})));
        QTRY_COMPARE(kit.waitingAgents(), QStringList {u"P"_s});
        answerSpecialists(kit);
    }
    // Another agent with a new task is still refused, so the limit counts rounds and not the
    // assignments of one agent.
    QVERIFY(answerOrchestrator(kit, delegating({delegation(u"Q"_s, u"Шаг 4"_s)})));

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error,
        u"Главный не завершил делегирование за три раунда. Результаты сохранены."_s);
    // Failing keeps what the three rounds produced, as the error message promises.
    QCOMPARE(resultAgents(kit.engine.spec), (QStringList {u"P"_s, u"P"_s, u"P"_s}));
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 3);
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.pendingCount(), 0);
}

void EngineIntakeTest::cutsALongAssignment()
{
    EngineKit kit;
    startDelegating(kit);
    // The last two units are a surrogate pair, one character in two units, so this text is 8001
    // units long. A cut at 8000 would keep half the pair, so the limit falls back to 7999.
    const QString kept = QString(7999, u'а') + QChar(0xD83D) + QChar(0xDE00);
    QVERIFY(answerOrchestrator(kit, delegating({delegation(u"P"_s, kept + QString(1000, u'б'))})));
    QTRY_COMPARE(kit.waitingAgents(), QStringList {u"P"_s});
    const QString rules = kit.fake.pending(kit.fake.pendingIds().constFirst())
                              .input.value(u"agent_rules")
                              .toString();
    // 8000 units would end inside the last character; it goes whole.
    QCOMPARE(rules, u"Правила P\nТекущее поручение главного: "_s + QString(7999, u'а'));
    answerSpecialists(kit);

    // The same text cut the same way is the same assignment, whatever came after the cut.
    QVERIFY(answerOrchestrator(kit, delegating({delegation(u"P"_s, kept + QString(1000, u'в'))})));
    QTRY_COMPARE(kit.engine.phase, u"PLANNING"_s);
    QCOMPARE(kit.engine.delegationRounds, 1);

    // A fresh kit for the plain case: 9000 one-unit characters are cut to exactly 8000, so the
    // shorter result above comes from the pair alone.
    EngineKit plain;
    startDelegating(plain);
    QVERIFY(answerOrchestrator(plain, delegating({delegation(u"P"_s, QString(9000, u'ж'))})));
    QTRY_COMPARE(plain.waitingAgents(), QStringList {u"P"_s});
    QCOMPARE(plain.fake.pending(plain.fake.pendingIds().constFirst())
                 .input.value(u"agent_rules")
                 .toString(),
        u"Правила P\nТекущее поручение главного: "_s + QString(8000, u'ж'));
}

void EngineIntakeTest::failsWhenNoNamedAgentCanWork()
{
    EngineKit kit;
    // An agent for photos in a task started without attachments. Unlike "ghost" it is known and
    // may be named, but it has nothing to work on, hence a different error.
    QJsonObject eye = specialist(u"eye"_s);
    eye.insert(u"media_analysis"_s, u"photo"_s);
    eye.insert(u"tasks"_s, QJsonArray {u"photo"_s});
    kit.engine.automaticRouting = true;
    kit.engine.customAgents = {eye};
    kit.engine.start(u"Опиши фото"_s, false, 10'000'000, {});
    QVERIFY(answerOrchestrator(kit, delegating({delegation(u"eye"_s, u"Посмотри"_s)})));

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error,
        u"Выбранные помощники не могут выполнить это поручение с текущими вложениями"_s);
    QCOMPARE(kit.engine.runs.constFirst().value(u"status").toString(), u"ERROR"_s);
}

void EngineIntakeTest::lateAnswersAfterACancelChangeNothing()
{
    EngineKit kit;
    startDelegating(kit);
    QVERIFY(answerOrchestrator(
        kit, delegating({delegation(u"P"_s, u"Посчитай"_s), delegation(u"Q"_s, u"Нарисуй"_s)})));
    QTRY_COMPARE(kit.waitingAgents(), (QStringList {u"P"_s, u"Q"_s}));
    const QStringList late = kit.fake.pendingIds();
    // Set before cancel(), so that the requests can still be answered once the task is cancelled.
    kit.fake.keepPendingOnCancel = true;
    kit.engine.cancel();
    QVERIFY(tarq::test::settle());

    // Taken after the cancel has settled, so that changes made by the cancel itself are not
    // mistaken for effects of the late replies.
    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const QJsonObject rows = kit.everyRow();
    const qsizetype events = kit.events.size();
    const qsizetype asked = kit.fake.requests.size();
    for (const QString &requestId : late)
        QVERIFY(kit.fake.replyText(requestId, summaryAnswer(), 100, 100));
    // The late replies must have been delivered before anything is compared; otherwise the checks
    // would pass just because nothing had arrived yet.
    QTRY_COMPARE(kit.fake.inFlight(), 0);
    QVERIFY(tarq::test::settle());

    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    QCOMPARE(kit.events.size(), events);
    QCOMPARE(kit.fake.requests.size(), asked);
    QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
}

// Runs the tests under a QCoreApplication, which gives the waits an event loop without a display.
// Q_OBJECT stands in a .cpp file here, so its moc output has to be included below.
QTEST_GUILESS_MAIN(EngineIntakeTest)
#include "test_engine_intake.moc"
