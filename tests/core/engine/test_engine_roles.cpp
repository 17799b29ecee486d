/*
 * Checks which agent the engine uses for a requested role and what happens when the user has
 * switched that role off. A switched-off review gets a ready approval without a model request,
 * while a switched-off work role is run by the orchestrator. For an enabled role a matching custom
 * agent can take over, bringing its own instructions and provider. The tests set the engine's
 * disabledAgents, customAgents or providers before begin(), call enqueueDirect() and then inspect
 * the answer, the recorded runs and the requests held by the fake provider.
 */
#include "agents/PromptManager.h"

#include "EngineTestKit.h"

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::test::EngineKit;
using tarq::test::FakeProvider;
using tarq::test::summaryAnswer;

namespace {

// Builds one roster entry. The defaults make an enabled agent in delegate mode, which can be
// chosen for its parent role by priority or by assignment.
QJsonObject customAgent(const QString &id, const QString &parent, const QJsonValue &priority,
    bool enabled = true, const QString &mode = u"delegate"_s)
{
    QJsonObject agent {
        {u"id"_s, id},
        {u"name"_s, u"Агент "_s + id},
        {u"enabled"_s, enabled},
        {u"parent"_s, parent},
        {u"mode"_s, mode},
        {u"instructions"_s, u"Инструкции "_s + id},
    };
    // An undefined priority leaves the key out altogether, which is how a row tests a missing
    // value.
    if (!priority.isUndefined())
        agent.insert(u"priority"_s, priority);
    return agent;
}

// The smallest context that assigns an agent: the id lies in node.input.agent_id.
QJsonObject assigned(const QString &agentId)
{
    return {{u"node"_s, QJsonObject {{u"input"_s, QJsonObject {{u"agent_id"_s, agentId}}}}}};
}

} // namespace

// The slots cover three matters in turn: switched-off roles, the choice among custom agents, and
// the provider that serves the chosen one.
class EngineRolesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void approvesASwitchedOffReviewWithoutAsking_data();
    void approvesASwitchedOffReviewWithoutAsking();
    void dropsTheApprovalWhenTheTaskEndsFirst();
    void runsASwitchedOffWorkRoleAsTheOrchestrator();
    void choosesACustomAgentForTheRole_data();
    void choosesACustomAgentForTheRole();
    void customAgentLendsItsProvider();
};

void EngineRolesTest::approvesASwitchedOffReviewWithoutAsking_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("paused");
    QTest::newRow("plan judge") << u"requirements_judge"_s << false;
    QTest::newRow("validator") << u"validator"_s << false;
    QTest::newRow("observer") << u"observer"_s << false;
    QTest::newRow("file reviewer") << u"correctness_reviewer"_s << false;
    // The pause matters because no model is asked: the ready approval is still delivered while the
    // engine is paused.
    QTest::newRow("even while paused") << u"risk_judge"_s << true;
}

void EngineRolesTest::approvesASwitchedOffReviewWithoutAsking()
{
    QFETCH(QString, role);
    QFETCH(bool, paused);

    EngineKit kit;
    kit.engine.disabledAgents = {role};
    kit.begin();
    if (paused) {
        kit.engine.pause();
        // Drops what was announced up to the pause, since the test later expects AgentSkipped to
        // be the only event.
        kit.events.clear();
    }
    QList<QJsonObject> answers;
    kit.engine.enqueueDirect(
        role, {}, [&answers](const QJsonObject &answer) { answers.append(answer); });
    // Like a model answer, it comes from the event loop.
    QVERIFY(answers.isEmpty());
    QTRY_COMPARE(answers.size(), 1);

    // The answer has the shape of a real verdict, with empty lists and full confidence, so the
    // caller's callback needs no special case. Only the summary tells that nothing was checked.
    QCOMPARE(answers.constFirst(),
        (QJsonObject {
            {u"verdict"_s, u"APPROVE"_s},
            {u"issues"_s, QJsonArray()},
            {u"required_changes"_s, QJsonArray()},
            {u"confidence"_s, 1.0},
            {u"summary"_s, u"Роль отключена пользователем; проверка не выполнялась."_s},
        }));
    QCOMPARE(kit.eventTypes(), QStringList {u"AgentSkipped"_s});
    QCOMPARE(kit.events.constFirst().value(u"message").toString(), role);
    // Skipping leaves no trace of work: no run, no agent created, no request and nothing reserved
    // in the budget.
    QVERIFY(kit.engine.runs.isEmpty());
    QVERIFY(kit.engine.agents.isEmpty());
    QVERIFY(kit.fake.requests.isEmpty());
    QCOMPARE(kit.engine.budget.reserved, 0);
}

void EngineRolesTest::dropsTheApprovalWhenTheTaskEndsFirst()
{
    EngineKit kit;
    kit.engine.disabledAgents = {u"validator"_s};
    kit.begin();
    bool called = false;
    kit.engine.enqueueDirect(u"validator"_s, {}, [&called](const QJsonObject &) { called = true; });
    // Cancels before the event loop has had a turn, so the approval is still waiting to be
    // delivered and must be discarded.
    kit.engine.cancel();
    QVERIFY(tarq::test::settle());
    QVERIFY(!called);
}

// Unlike a review, planning yields a result the task needs, so it cannot be replaced by an
// approval and the job is still sent to a model.
void EngineRolesTest::runsASwitchedOffWorkRoleAsTheOrchestrator()
{
    EngineKit kit;
    kit.engine.disabledAgents = {u"planner"_s};
    kit.begin();
    kit.engine.enqueueDirect(u"planner"_s, {}, [](const QJsonObject &) {});
    QTRY_COMPARE(kit.fake.pendingCount(), 1);

    // The run records both sides: the orchestrator as the one doing the work, and planner as the
    // logical role, which still decides the status and the system prompt.
    const QJsonObject run = kit.engine.runs.constFirst();
    QCOMPARE(run.value(u"role").toString(), u"orchestrator"_s);
    QCOMPARE(run.value(u"name").toString(), u"Главный · planner"_s);
    QCOMPARE(run.value(u"logical_role").toString(), u"planner"_s);
    QCOMPARE(run.value(u"status").toString(), u"PLANNING"_s);
    QCOMPARE(run.value(u"system_prompt").toString(), tarq::PromptManager::get(u"planner"_s));
    // Only the job's copy changes; the task's planner stays itself.
    QCOMPARE(kit.engine.agents.value(u"planner"_s).name, u"planner"_s);
    QCOMPARE(kit.engine.agents.value(u"planner"_s).role, u"planner"_s);
}

// Each row gives the roster, the context of the job and the id of the expected agent; an empty id
// means that the role's own agent does the work.
void EngineRolesTest::choosesACustomAgentForTheRole_data()
{
    QTest::addColumn<QJsonArray>("roster");
    QTest::addColumn<QJsonObject>("context");
    QTest::addColumn<QString>("chosen");

    const QString role = u"specialist"_s;
    // Two agents share the top priority of 90, so the result also depends on roster order: high1
    // stands before high2 and wins.
    const QJsonArray ranked {customAgent(u"low"_s, role, 10), customAgent(u"high1"_s, role, 90),
        customAgent(u"plain"_s, role, QJsonValue::Undefined), customAgent(u"high2"_s, role, 90)};
    QTest::newRow("highest priority, earliest among equals")
        << ranked << QJsonObject() << u"high1"_s;
    QTest::newRow("the node's assignment wins") << ranked << assigned(u"low"_s) << u"low"_s;
    // The missing value is ranked as 50, which beats 40; counted as 0, it would lose.
    QTest::newRow("a missing priority counts as 50")
        << QJsonArray {customAgent(u"forty"_s, role, 40),
               customAgent(u"plain"_s, role, QJsonValue::Undefined)}
        << QJsonObject() << u"plain"_s;
    QTest::newRow("a fractional priority counts as 50")
        << QJsonArray {customAgent(u"half"_s, role, 2.5), customAgent(u"sixty"_s, role, 60)}
        << QJsonObject() << u"sixty"_s;
    // If the text "90" were read as a number it would beat 60. It counts as 50, so the agent with
    // 60 is chosen.
    QTest::newRow("a priority in text counts as 50")
        << QJsonArray {customAgent(u"sixty"_s, role, 60), customAgent(u"text"_s, role, u"90"_s)}
        << QJsonObject() << u"sixty"_s;
    // The three added agents have priority 100, above the 90 of high1, but each is unfit in one
    // way: another parent role, switched off, or in workflow mode. Choosing high1 shows that they
    // are passed over both as the assignee and by priority.
    QJsonArray mixed = ranked;
    mixed.append(customAgent(u"other_role"_s, u"coding"_s, 100));
    mixed.append(customAgent(u"off"_s, role, 100, false));
    mixed.append(customAgent(u"member"_s, role, 100, true, u"workflow"_s));
    QTest::newRow("an assignment to another role's agent is ignored")
        << mixed << assigned(u"other_role"_s) << u"high1"_s;
    QTest::newRow("an assignment to a switched-off agent is ignored")
        << mixed << assigned(u"off"_s) << u"high1"_s;
    QTest::newRow("an assignment to a chain member is ignored")
        << mixed << assigned(u"member"_s) << u"high1"_s;
    // Here the agent itself is passed in the context instead of being looked up, so the workflow
    // mode that bars it from the ordinary choice does not matter.
    QTest::newRow("a chain names its member even in workflow mode")
        << mixed
        << QJsonObject {{u"workflow_agent"_s,
               customAgent(u"member"_s, role, 100, true, u"workflow"_s)}}
        << u"member"_s;
    QTest::newRow("no candidate leaves the role's own agent")
        << QJsonArray {customAgent(u"off"_s, role, 100, false)} << QJsonObject() << QString();
}

void EngineRolesTest::choosesACustomAgentForTheRole()
{
    QFETCH(QJsonArray, roster);
    QFETCH(QJsonObject, context);
    QFETCH(QString, chosen);

    EngineKit kit;
    kit.engine.customAgents = roster;
    kit.begin();
    kit.engine.enqueueDirect(u"specialist"_s, context, [](const QJsonObject &) {});
    QTRY_COMPARE(kit.fake.pendingCount(), 1);

    const QJsonObject run = kit.engine.runs.constFirst();
    const LLMRequest request = kit.fake.requests.constFirst();
    QCOMPARE(run.value(u"logical_role").toString(), u"specialist"_s);
    // The chain's agent entry only steers the choice; it must not reach the model, either at the
    // top level of the input or within the artifact.
    QCOMPARE(request.input.contains(u"workflow_agent"), false);
    QCOMPARE(request.input.value(u"artifact").toObject().contains(u"workflow_agent"), false);
    if (chosen.isEmpty()) {
        QCOMPARE(run.value(u"role").toString(), u"specialist"_s);
        QCOMPARE(run.value(u"name").toString(), u"specialist"_s);
        // The role's own agent sends no such key at all, rather than an empty text.
        QVERIFY(!request.input.contains(u"specialist_instructions"));
    } else {
        QCOMPARE(run.value(u"role").toString(), chosen);
        QCOMPARE(run.value(u"name").toString(), u"Агент "_s + chosen);
        QCOMPARE(
            request.input.value(u"specialist_instructions").toString(), u"Инструкции "_s + chosen);
    }
}

void EngineRolesTest::customAgentLendsItsProvider()
{
    EngineKit kit;
    FakeProvider own(u"Своя модель"_s);
    FakeProvider coding(u"Модель кода"_s);
    kit.engine.customAgents = {customAgent(u"custom_art"_s, u"specialist"_s, 70)};
    // Providers are looked up by custom agent id or by role. Planner has neither entry, so its
    // request must go to the kit's default provider.
    kit.engine.providers = {{u"custom_art"_s, &own}, {u"coding"_s, &coding}};
    kit.begin();
    QJsonObject answer;
    kit.engine.enqueueDirect(
        u"specialist"_s, {}, [&answer](const QJsonObject &given) { answer = given; });
    kit.engine.enqueueDirect(u"coding"_s, {}, [](const QJsonObject &) {});
    kit.engine.enqueueDirect(u"planner"_s, {}, [](const QJsonObject &) {});
    // One request at each of the three providers shows that none was sent to the wrong one or sent
    // twice.
    QTRY_COMPARE(own.pendingCount(), 1);
    QCOMPARE(coding.pendingCount(), 1);
    QCOMPARE(kit.fake.pendingCount(), 1);

    // Runs stand in the order the jobs were queued, so the indexes 0, 1 and 2 are specialist,
    // coding and planner.
    QCOMPARE(kit.engine.runs.at(0).value(u"model").toString(), u"Своя модель"_s);
    QCOMPARE(kit.engine.runs.at(1).value(u"model").toString(), u"Модель кода"_s);
    QCOMPARE(kit.engine.runs.at(2).value(u"model").toString(), u"Fake model"_s);
    // Only the custom agent's provider replies; the other two requests stay pending, so the answer
    // can have come from nowhere else.
    own.replyOldest(tarq::test::answered(summaryAnswer(u"нарисовано"_s)));
    QTRY_COMPARE(answer.value(u"summary").toString(), u"нарисовано"_s);
}

QTEST_GUILESS_MAIN(EngineRolesTest)
#include "test_engine_roles.moc"
