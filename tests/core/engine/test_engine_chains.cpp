/*
 * Checks the user's agent chains: the custom agents that work before a stage's own job and hand it
 * their results. A test sets the roster, queues a stage with enqueue, and answers the members in
 * the fake provider as they are asked; once the chain is done, the job goes out with the results
 * under team_deliverables. Members wait for the agents in their after list, and a reviewer's
 * rejection sends the work back with feedback. The engine keeps a chain under way in
 * workflowGroups and a finished one in workflowResults, and later jobs of the stage reuse the
 * latter. The helpers find requests by agent and not by position, since the asking order is itself
 * under test.
 */
#include "EngineTestKit.h"

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::test::EngineKit;
using tarq::test::summaryAnswer;
using tarq::test::verdictAnswer;

namespace {

// A member of the user's chain before a stage.
QJsonObject member(const QString &id, const QStringList &after = {}, int priority = 50,
    const QString &parent = u"coding"_s)
{
    // Has no tasks key, which does not keep an agent out of the chain; an empty tasks list does,
    // as the "idle" agent in the choosing table shows.
    return {
        {u"id"_s, id},
        {u"name"_s, u"Агент "_s + id},
        {u"enabled"_s, true},
        {u"mode"_s, u"workflow"_s},
        {u"parent"_s, parent},
        {u"after"_s, QJsonArray::fromStringList(after)},
        {u"priority"_s, priority},
        {u"rules"_s, u"Правила "_s + id},
    };
}

// The review kind changes both the request and the answer: the agent is asked as workflow_reviewer
// and replies with a verdict instead of a summary.
QJsonObject reviewer(const QString &id, const QStringList &after)
{
    QJsonObject made = member(id, after);
    made.insert(u"kind"_s, u"review"_s);
    return made;
}

// Works on its own copy, so one base agent can serve several variants. Inserting an undefined
// value removes the key, which is how a row below gets an agent with no enabled key.
QJsonObject with(QJsonObject agent, const QString &key, const QJsonValue &value)
{
    agent.insert(key, value);
    return agent;
}

// The five-member chain: design, then frontend and backend, then merge, then the review.
QJsonArray fiveMembers()
{
    // Frontend stands before backend in the roster but has the lower priority, 40 against 80.
    // Asking order and roster order therefore differ, and the tests can tell which one a list
    // follows.
    return {member(u"design"_s), member(u"frontend"_s, {u"design"_s}, 40),
        member(u"backend"_s, {u"design"_s}, 80), member(u"merge"_s, {u"frontend"_s, u"backend"_s}),
        reviewer(u"review"_s, {u"merge"_s})};
}

// Gives the first pending request of the agent, or an empty id when it is not being asked. The
// waiting loops poll for that empty value.
QString requestOf(const EngineKit &kit, const QString &agent)
{
    for (const QString &requestId : kit.fake.pendingIds()) {
        if (kit.agentOf(requestId) == agent)
            return requestId;
    }
    return {};
}

// Waits until exactly these agents are asked, in this order, with nothing else waiting.
bool waitFor(EngineKit &kit, const QStringList &agents)
{
    // Compares the whole list, so an extra agent or a different order lets the five seconds run
    // out and returns false.
    return QTest::qWaitFor([&] { return kit.waitingAgents() == agents; }, 5000);
}

// Returns false when the agent has no pending request, so a test that answers too early fails at
// that step.
bool answer(EngineKit &kit, const QString &agent, const QString &text)
{
    const QString requestId = requestOf(kit, agent);
    return !requestId.isEmpty() && kit.fake.replyText(requestId, text);
}

// The round number makes results of different rounds distinct, so a result left over from an
// earlier round is noticed.
QString resultOf(const QString &agent, int round = 1)
{
    return summaryAnswer(u"Результат %1, круг %2"_s.arg(agent).arg(round));
}

QJsonObject resultObject(const QString &agent, int round = 1)
{
    return tarq::parseObject(resultOf(agent, round));
}

// Reads the context the agent was given. It has to be called while the agent's request is still
// pending, that is, before its answer.
QJsonObject artifactOf(const EngineKit &kit, const QString &agent)
{
    return kit.fake.pending(requestOf(kit, agent)).input.value(u"artifact").toObject();
}

// Runs design, backend, frontend and merge through one round and leaves the reviewer asked.
bool runUpToTheReview(EngineKit &kit, int round)
{
    // Each step is waited for by itself, since merge is asked only after both backend and frontend
    // have answered. The final wait also proves that nobody but the reviewer is being asked.
    for (const QString &step : {u"design"_s, u"backend"_s, u"frontend"_s, u"merge"_s}) {
        if (!QTest::qWaitFor([&] { return !requestOf(kit, step).isEmpty(); }, 5000)
            || !answer(kit, step, resultOf(step, round)))
            return false;
    }
    return waitFor(kit, {u"review"_s});
}

// What a stage's callback received: how often it ran and the last answer. A count of zero shows
// that the stage's own job has not been answered.
struct Stage
{
    int calls = 0;
    QJsonObject answer;
};

auto into(Stage &stage)
{
    // Holds the stage by reference, so the Stage must live for as long as the engine may still
    // call back.
    return [&stage](const QJsonObject &answer) {
        ++stage.calls;
        stage.answer = answer;
    };
}

QString codingAnswer()
{
    return tarq::json(QJsonObject {{u"files"_s,
        QJsonArray {QJsonObject {{u"path"_s, u"index.html"_s}, {u"content"_s, u"<p>"_s}}}}});
}

} // namespace

// Every test makes its own kit and sets the roster before begin(), then plays the provider's part
// by hand.
class EngineChainsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choosesTheChainMembers_data();
    void choosesTheChainMembers();
    void automaticRoutingSkipsTheChain();
    void switchedOffRoleStillGetsItsChainFirst_data();
    void switchedOffRoleStillGetsItsChainFirst();
    void memberAnswersThroughItsOwnProvider();
    void runsAFiveMemberChainInOrder();
    void laterJobsOfTheStageShareTheResult();
    void reviewerSendsTheChainBackTwiceThenAsks_data();
    void reviewerSendsTheChainBackTwiceThenAsks();
    void reviewerWithoutLinksRunsAgainAlone();
    void memberWaitingOnAnAgentOutsideTheChainStartsAtOnce();
    void recordsMediaAnalyses();
    void failsAChainThatCannotGoOn();
    void lateAnswersChangeNothing_data();
    void lateAnswersChangeNothing();
};

// The members column lists the expected agents in the order they are asked; an empty list means
// that the job goes out without a chain.
void EngineChainsTest::choosesTheChainMembers_data()
{
    QTest::addColumn<QJsonArray>("roster");
    QTest::addColumn<QJsonArray>("media");
    QTest::addColumn<QStringList>("members");

    const QJsonArray image {QJsonObject {{u"kind"_s, u"image"_s}}};
    const QJsonArray video {QJsonObject {{u"kind"_s, u"video"_s}}};
    // Its one task is reading photos, so without an image it would have nothing to do.
    const QJsonObject photo = with(with(member(u"photo"_s), u"media_analysis"_s, u"photo"_s),
        u"tasks"_s, QJsonArray {u"photo"_s});
    // The docs task is work apart from media, and it keeps the agent in the chain even when
    // nothing is attached.
    const QJsonObject photoAndDocs = with(photo, u"tasks"_s, QJsonArray {u"photo"_s, u"docs"_s});
    // The ocr task counts as part of reading the video and not as other work, so this agent still
    // depends on a video being attached.
    const QJsonObject films = with(with(member(u"films"_s), u"media_analysis"_s, u"video"_s),
        u"tasks"_s, QJsonArray {u"video"_s, u"ocr"_s});
    const QJsonObject both = with(with(member(u"both"_s), u"media_analysis"_s, u"both"_s),
        u"tasks"_s, QJsonArray {u"photo"_s, u"video"_s});

    // Priorities 90, the default 50, and 10 give the order b, c, a, although the roster says a, b,
    // c.
    QTest::newRow("attached chain members in roster order, higher priority first")
        << QJsonArray {member(u"a"_s, {}, 10), member(u"b"_s, {}, 90), member(u"c"_s)}
        << QJsonArray() << QStringList {u"b"_s, u"c"_s, u"a"_s};
    // Five reasons to stay out, one per agent: switched off, no enabled key, another mode, another
    // parent stage, and an empty task list. The last agent has none of them.
    QTest::newRow("others never join") << QJsonArray {with(member(u"off"_s), u"enabled"_s, false),
        with(member(u"unset"_s), u"enabled"_s, QJsonValue::Undefined),
        with(member(u"delegate"_s), u"mode"_s, u"delegate"_s),
        member(u"planner_member"_s, {}, 50, u"planner"_s),
        with(member(u"idle"_s), u"tasks"_s, QJsonArray()), member(u"kept"_s)}
                                       << QJsonArray() << QStringList {u"kept"_s};
    QTest::newRow("a photo agent without an image stays out")
        << QJsonArray {photo} << video << QStringList();
    QTest::newRow("a photo agent with an image joins")
        << QJsonArray {photo} << image << QStringList {u"photo"_s};
    QTest::newRow("a photo agent with other work always joins")
        << QJsonArray {photoAndDocs} << QJsonArray() << QStringList {u"photo"_s};
    QTest::newRow("a video agent with reading only needs a video")
        << QJsonArray {films} << image << QStringList();
    QTest::newRow("a video agent with a video joins")
        << QJsonArray {films} << video << QStringList {u"films"_s};
    // One of the two kinds is enough; the agent does not wait for a video as well.
    QTest::newRow("an agent for both takes an image")
        << QJsonArray {both} << image << QStringList {u"both"_s};
    QTest::newRow("nobody attached") << QJsonArray() << image << QStringList();
}

// Queues one coding job and checks who is asked before it. With no members the job must go out
// unchanged and leave no chain state behind.
void EngineChainsTest::choosesTheChainMembers()
{
    QFETCH(QJsonArray, roster);
    QFETCH(QJsonArray, media);
    QFETCH(QStringList, members);

    EngineKit kit;
    kit.engine.customAgents = roster;
    kit.engine.media = media;
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {{u"label"_s, 1}}, into(coding));

    if (members.isEmpty()) {
        // No chain: the job itself goes to the queue at once, as it came.
        QCOMPARE(kit.engine.runs.size(), 1);
        QCOMPARE(kit.engine.runs.constFirst().value(u"logical_role").toString(), u"coding"_s);
        QTRY_COMPARE(kit.fake.pendingCount(), 1);
        QCOMPARE(kit.fake.requests.constFirst().input.value(u"artifact").toObject(),
            (QJsonObject {{u"label"_s, 1}}));
        QVERIFY(kit.engine.workflowGroups.isEmpty());
        QVERIFY(kit.engine.workflowResults.isEmpty());
        return;
    }
    // Queued in one pass, higher priority first, so their runs are made in that order too.
    QStringList queued;
    for (const QJsonObject &run : std::as_const(kit.engine.runs))
        queued.append(run.value(u"role").toString());
    // The runs exist as soon as enqueue returns, so they are compared without waiting; the
    // requests themselves follow later.
    QCOMPARE(queued, members);
    QVERIFY(waitFor(kit, members));
    for (const QString &agent : std::as_const(members))
        QVERIFY(answer(kit, agent, resultOf(agent)));
    // With no links between the members all are asked together, and the job appears after the last
    // of them has answered.
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const LLMRequest job = kit.fake.pending(kit.fake.pendingIds().constFirst());
    QCOMPARE(job.role, u"coding"_s);
    // One deliverable for each member, so no result was lost or counted twice.
    QCOMPARE(job.input.value(u"artifact").toObject().value(u"team_deliverables").toArray().size(),
        members.size());
}

// With automatic routing on, the same roster that would start with design is passed over. The job
// is asked at once, its context has no added keys, and no group is made.
void EngineChainsTest::automaticRoutingSkipsTheChain()
{
    EngineKit kit;
    kit.engine.customAgents = fiveMembers();
    kit.engine.automaticRouting = true;
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {{u"label"_s, 1}}, into(coding));

    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const LLMRequest job = kit.fake.requests.constFirst();
    QCOMPARE(job.role, u"coding"_s);
    QCOMPARE(job.input.value(u"artifact").toObject(), (QJsonObject {{u"label"_s, 1}}));
    QVERIFY(kit.engine.workflowGroups.isEmpty());
}

void EngineChainsTest::switchedOffRoleStillGetsItsChainFirst_data()
{
    QTest::addColumn<QString>("role");
    QTest::newRow("a review role") << u"correctness_reviewer"_s;
    QTest::newRow("a work role") << u"planner"_s;
}

// Switching a role off does not switch off its chain. The helper works first, and only then is the
// role replaced: a review is approved without a request, and other work goes to the orchestrator.
void EngineChainsTest::switchedOffRoleStillGetsItsChainFirst()
{
    QFETCH(QString, role);

    EngineKit kit;
    kit.engine.disabledAgents = {role};
    kit.engine.customAgents = {member(u"helper"_s, {}, 50, role)};
    kit.begin(u"EXECUTION"_s);
    Stage stage;
    kit.engine.enqueue(role, {}, into(stage));
    QVERIFY(waitFor(kit, {u"helper"_s}));
    // The skip must not be announced yet, because the role's turn comes after its chain.
    QVERIFY(kit.eventsOf(u"AgentSkipped"_s).isEmpty());
    QVERIFY(answer(kit, u"helper"_s, resultOf(u"helper"_s)));

    if (role == u"correctness_reviewer") {
        // The review itself is then approved without asking anyone.
        QTRY_COMPARE(stage.calls, 1);
        QCOMPARE(stage.answer.value(u"verdict").toString(), u"APPROVE"_s);
        QCOMPARE(kit.eventsOf(u"AgentSkipped"_s).size(), 1);
        // That single request was the helper's; the approval came from the engine itself.
        QCOMPARE(kit.fake.requests.size(), 1);
        return;
    }
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const QString job = kit.fake.pendingIds().constFirst();
    // The orchestrator stands in for the planner, and the run's name shows both of them.
    QCOMPARE(kit.agentOf(job), u"orchestrator"_s);
    QCOMPARE(kit.engine.runs.constLast().value(u"name").toString(), u"Главный · planner"_s);
    QCOMPARE(
        tarq::test::artifactOf(kit.fake.pending(job)).value(u"team_deliverables").toArray().size(),
        1);
}

// Providers are looked up by agent id, so a chain member can use its own while the stage's job
// stays with the default one.
void EngineChainsTest::memberAnswersThroughItsOwnProvider()
{
    EngineKit kit;
    tarq::test::FakeProvider own(u"Own model"_s);
    kit.engine.providers = {{u"design"_s, &own}};
    kit.engine.customAgents = {member(u"design"_s)};
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {}, into(coding));

    QTRY_COMPARE(own.pendingCount(), 1);
    QCOMPARE(kit.fake.pendingCount(), 0);
    // The run records the name of the provider that was really asked.
    QCOMPARE(kit.engine.runs.constFirst().value(u"model").toString(), u"Own model"_s);
    QVERIFY(own.replyText(own.pendingIds().constFirst(), resultOf(u"design"_s)));
    // The stage's own job goes to the default provider.
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    QCOMPARE(kit.fake.pending(kit.fake.pendingIds().constFirst()).role, u"coding"_s);
}

// Walks the whole chain once and checks three different orders: members are asked by links and
// priority, steps are reported as they finish, and deliverables are passed on in roster order.
void EngineChainsTest::runsAFiveMemberChainInOrder()
{
    EngineKit kit;
    kit.engine.customAgents = fiveMembers();
    kit.begin(u"EXECUTION"_s);
    kit.engine.plan = {{u"nodes"_s, QJsonArray()}, {u"revision"_s, 1}};
    kit.engine.structure = {{u"items"_s, QJsonArray {u"index.html"_s}}};
    Stage coding;
    const QJsonObject stageContext {{u"node"_s, QJsonObject {{u"id"_s, u"n1"_s}}}};
    kit.engine.enqueue(u"coding"_s, stageContext, into(coding));

    QVERIFY(waitFor(kit, {u"design"_s}));
    // A member sees the stage's own context with the plan, the structure, the stage name and the
    // results of the agents it waits for added to it.
    QJsonObject design = artifactOf(kit, u"design"_s);
    QCOMPARE(design.value(u"node").toObject(), stageContext.value(u"node").toObject());
    QCOMPARE(design.value(u"project_plan").toObject(), kit.engine.plan);
    QCOMPARE(design.value(u"project_structure").toObject(), kit.engine.structure);
    QCOMPARE(design.value(u"workflow_stage").toString(), u"coding"_s);
    QCOMPARE(design.value(u"upstream_deliverables").toArray(), QJsonArray());
    QCOMPARE(design.value(u"disabled_dependencies").toArray(), QJsonArray());
    QCOMPARE(design.value(u"feedback").toObject(), QJsonObject());
    // Members are asked as specialists whichever stage they serve; their own rules are what sets
    // them apart.
    QCOMPARE(kit.fake.pending(requestOf(kit, u"design"_s)).role, u"specialist"_s);
    QCOMPARE(kit.fake.pending(requestOf(kit, u"design"_s)).input.value(u"agent_rules").toString(),
        u"Правила design"_s);
    QVERIFY(answer(kit, u"design"_s, resultOf(u"design"_s)));

    // Both wait only for the design; the higher priority is asked first.
    QVERIFY(waitFor(kit, {u"backend"_s, u"frontend"_s}));
    QCOMPARE(artifactOf(kit, u"frontend"_s).value(u"upstream_deliverables").toArray(),
        (QJsonArray {
            QJsonObject {{u"agent_id"_s, u"design"_s}, {u"result"_s, resultObject(u"design"_s)}}}));
    QVERIFY(answer(kit, u"backend"_s, resultOf(u"backend"_s)));
    // Backend alone must not release merge, which waits for frontend too. Settling first gives a
    // wrong early request time to show up.
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.waitingAgents(), QStringList {u"frontend"_s});
    QVERIFY(answer(kit, u"frontend"_s, resultOf(u"frontend"_s)));

    QVERIFY(waitFor(kit, {u"merge"_s}));
    // Frontend comes first although backend finished first, so the list does not follow the order
    // of answers.
    QCOMPARE(artifactOf(kit, u"merge"_s).value(u"upstream_deliverables").toArray(),
        (QJsonArray {QJsonObject {{u"agent_id"_s, u"frontend"_s},
                         {u"result"_s, resultObject(u"frontend"_s)}},
            QJsonObject {
                {u"agent_id"_s, u"backend"_s}, {u"result"_s, resultObject(u"backend"_s)}}}));
    QVERIFY(answer(kit, u"merge"_s, resultOf(u"merge"_s)));

    QVERIFY(waitFor(kit, {u"review"_s}));
    QCOMPARE(kit.fake.pending(requestOf(kit, u"review"_s)).role, u"workflow_reviewer"_s);
    // Five requests for five members: nobody was asked twice, and the stage's job is still held
    // until the reviewer approves.
    QVERIFY(coding.calls == 0 && kit.fake.requests.size() == 5);
    QVERIFY(answer(kit, u"review"_s, verdictAnswer()));

    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const LLMRequest job = kit.fake.pending(kit.fake.pendingIds().constFirst());
    QCOMPARE(job.role, u"coding"_s);
    const QJsonObject artifact = job.input.value(u"artifact").toObject();
    QCOMPARE(artifact.value(u"node").toObject(), stageContext.value(u"node").toObject());
    // The plan was added for the chain members; the job itself gets back its original context with
    // team_deliverables.
    QVERIFY(!artifact.contains(u"project_plan"));
    // In roster order, not in the order they finished.
    QJsonArray expected;
    for (const QString &agent : {u"design"_s, u"frontend"_s, u"backend"_s, u"merge"_s}) {
        expected.append(QJsonObject {{u"agent_id"_s, agent}, {u"name"_s, u"Агент "_s + agent},
            {u"result"_s, resultObject(agent)}});
    }
    expected.append(QJsonObject {{u"agent_id"_s, u"review"_s}, {u"name"_s, u"Агент review"_s},
        {u"result"_s, tarq::parseObject(verdictAnswer())}});
    QCOMPARE(artifact.value(u"team_deliverables").toArray(), expected);
    // Stored under the stage's name so that later jobs of the stage can reuse it, while the group
    // itself is removed once the chain is finished.
    QCOMPARE(kit.engine.workflowResults.value(u"coding"_s), expected);
    QVERIFY(kit.engine.workflowGroups.isEmpty());

    QStringList steps;
    for (const QJsonObject &event : kit.eventsOf(u"WorkflowStepCompleted"_s)) {
        QCOMPARE(event.value(u"data").toObject().value(u"stage").toString(), u"coding"_s);
        steps.append(event.value(u"data").toObject().value(u"agent_id").toString() + u' '
            + event.value(u"message").toString());
    }
    // Here backend comes before frontend, because steps are reported in the order of their
    // answers.
    QCOMPARE(steps,
        (QStringList {u"design Агент design"_s, u"backend Агент backend"_s,
            u"frontend Агент frontend"_s, u"merge Агент merge"_s, u"review Агент review"_s}));

    QVERIFY(kit.fake.replyText(kit.fake.pendingIds().constFirst(), codingAnswer()));
    QTRY_COMPARE(coding.calls, 1);
}

// A stage's chain runs once, however its jobs arrive. A job queued during the chain waits for it,
// and a job queued afterwards takes the stored result; all three end with the same deliverables.
void EngineChainsTest::laterJobsOfTheStageShareTheResult()
{
    EngineKit kit;
    kit.engine.customAgents = {member(u"helper"_s)};
    kit.begin(u"EXECUTION"_s);
    QList<int> done;
    kit.engine.enqueue(
        u"coding"_s, {{u"label"_s, 1}}, [&done](const QJsonObject &) { done.append(1); });
    QVERIFY(waitFor(kit, {u"helper"_s}));
    // The second job joins the chain under way; the helper sees only the first job's context.
    kit.engine.enqueue(
        u"coding"_s, {{u"label"_s, 2}}, [&done](const QJsonObject &) { done.append(2); });
    QCOMPARE(artifactOf(kit, u"helper"_s).value(u"label").toInt(), 1);
    QVERIFY(tarq::test::settle());
    // Still one request: the second job neither starts another helper nor goes ahead without the
    // result.
    QCOMPARE(kit.fake.pendingCount(), 1);
    QVERIFY(answer(kit, u"helper"_s, resultOf(u"helper"_s)));

    QTRY_COMPARE(kit.fake.pendingCount(), 2);
    const QStringList jobs = kit.fake.pendingIds();
    const QJsonArray shared {QJsonObject {{u"agent_id"_s, u"helper"_s},
        {u"name"_s, u"Агент helper"_s}, {u"result"_s, resultObject(u"helper"_s)}}};
    // Pending ids follow the order in which the jobs were queued, so label 1 is at index 0 and
    // label 2 at index 1. Each job keeps its own label.
    for (int label = 1; label <= 2; ++label) {
        const QJsonObject artifact
            = kit.fake.pending(jobs.at(label - 1)).input.value(u"artifact").toObject();
        QCOMPARE(artifact.value(u"label").toInt(), label);
        QCOMPARE(artifact.value(u"team_deliverables").toArray(), shared);
    }

    // A third job later gets the stored result at once, without the helper.
    const qsizetype asked = kit.fake.requests.size();
    kit.engine.enqueue(
        u"coding"_s, {{u"label"_s, 3}}, [&done](const QJsonObject &) { done.append(3); });
    // The last run is already the job's own right after enqueue, which shows that no chain was
    // started for it.
    QCOMPARE(kit.engine.runs.constLast().value(u"logical_role").toString(), u"coding"_s);
    QTRY_COMPARE(kit.fake.requests.size(), asked + 1);
    QCOMPARE(kit.fake.requests.constLast()
                 .input.value(u"artifact")
                 .toObject()
                 .value(u"team_deliverables")
                 .toArray(),
        shared);
    for (const QString &requestId : kit.fake.pendingIds())
        QVERIFY(kit.fake.replyText(requestId, codingAnswer()));
    // Replies are given in queue order, so the callbacks must run as 1, 2, 3, each of them once.
    QTRY_COMPARE(done, (QList<int> {1, 2, 3}));
}

// What counts is whether the reply contains the word for "stop", in either case and anywhere in
// the sentence. Any of the other replies here means going on, not just the offered option.
void EngineChainsTest::reviewerSendsTheChainBackTwiceThenAsks_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("stops");
    QTest::newRow("go on") << u"Продолжить исправление"_s << false;
    QTest::newRow("stop") << u"Остановить задачу"_s << true;
    QTest::newRow("stop in lower case") << u"остановить"_s << true;
    QTest::newRow("stop in capitals, in a sentence") << u"Лучше ОСТАНОВИТЬ всё"_s << true;
    QTest::newRow("anything else goes on") << u"Да, ещё раз"_s << false;
}

// Two rejections are corrected without the user and the third becomes a question. The reply either
// cancels the task or starts another revision with a fresh count.
void EngineChainsTest::reviewerSendsTheChainBackTwiceThenAsks()
{
    QFETCH(QString, reply);
    QFETCH(bool, stops);

    EngineKit kit;
    kit.engine.customAgents = fiveMembers();
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {}, into(coding));
    const QJsonObject revise = tarq::parseObject(
        verdictAnswer(u"REVISE"_s, {u"Нет адаптивной вёрстки"_s}, {u"Добавить её"_s}));

    const QString correction = u"Команда исправляет замечания к проекту"_s;
    // Rounds 1 and 2 each end in an automatic correction. Round 3 ends in the question, so the
    // correction checks are left out for it.
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(runUpToTheReview(kit, round));
        if (round > 1) {
            // The reviewer is reminded of what it found last time.
            QCOMPARE(artifactOf(kit, u"review"_s).value(u"feedback").toObject(), revise);
        }
        QVERIFY(answer(kit, u"review"_s, tarq::json(revise)));
        if (round < 3) {
            // The count grows by one per rejection, so a correction that is started twice fails
            // here.
            QTRY_COMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), round);
            QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).constLast().value(u"message"),
                QJsonValue(correction));
            // Everything upstream of the reviewer runs again, told why.
            QVERIFY(waitFor(kit, {u"design"_s}));
            QCOMPARE(artifactOf(kit, u"design"_s).value(u"feedback").toObject(), revise);
            QCOMPARE(artifactOf(kit, u"design"_s).value(u"upstream_deliverables").toArray(),
                QJsonArray());
        }
    }

    // The third rejection asks the user instead.
    QTRY_COMPARE(kit.engine.phase, u"CLARIFICATION"_s);
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 2);
    QCOMPARE(kit.engine.decision.value(u"question").toString(),
        u"Проверка цепочки снова нашла замечания. Результаты сохранены. Продолжить исправление?"_s);
    // The options are plain suggestions: the table above also replies with other texts.
    QCOMPARE(kit.engine.decision.value(u"options").toArray(),
        (QJsonArray {u"Продолжить исправление"_s, u"Остановить задачу"_s}));
    // The question remembers the phase it interrupted, and going on has to return to it.
    QCOMPARE(kit.engine.decision.value(u"stage").toString(), u"EXECUTION"_s);
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.pendingCount(), 0);

    // Created before the reply, because stopping ends the task inside clarify and the signal would
    // be missed afterwards.
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    kit.engine.clarify(reply);
    if (stops) {
        QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().constFirst().toString(), u"CANCELLED"_s);
        QVERIFY(tarq::test::settle());
        QCOMPARE(kit.fake.pendingCount(), 0);
        QCOMPARE(coding.calls, 0);
        return;
    }
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    // Going on starts a revision without a correction event and counts afresh: two more
    // rejections revise by themselves.
    for (int round = 4; round <= 6; ++round) {
        QVERIFY(runUpToTheReview(kit, round));
        QVERIFY(
            answer(kit, u"review"_s, round < 6 ? tarq::json(revise) : verdictAnswer(u"APPROVE"_s)));
    }
    // Two corrections before the question and two after it. The revision that the user allowed is
    // not counted as an automatic one.
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 4);
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const QJsonArray deliverables = kit.fake.pending(kit.fake.pendingIds().constFirst())
                                        .input.value(u"artifact")
                                        .toObject()
                                        .value(u"team_deliverables")
                                        .toArray();
    QCOMPARE(deliverables.size(), 5);
    // The design result is from round 6, so a revision replaces the earlier results instead of
    // adding to them.
    QCOMPARE(
        deliverables.at(0).toObject().value(u"result").toObject(), resultObject(u"design"_s, 6));
    QCOMPARE(deliverables.at(4).toObject().value(u"result").toObject().value(u"verdict"),
        QJsonValue(u"APPROVE"_s));
    QCOMPARE(finished.count(), 0);
}

// A reviewer with an empty after list has nobody upstream to send back. Its rejection repeats the
// reviewer itself, and the writer's result is kept.
void EngineChainsTest::reviewerWithoutLinksRunsAgainAlone()
{
    EngineKit kit;
    kit.engine.customAgents = {member(u"writer"_s), reviewer(u"lonely"_s, {})};
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {}, into(coding));
    // Neither waits for the other and both have priority 50, so they are asked together in roster
    // order.
    QVERIFY(waitFor(kit, {u"writer"_s, u"lonely"_s}));
    QVERIFY(answer(kit, u"writer"_s, resultOf(u"writer"_s)));
    const QString reject = verdictAnswer(u"REJECT"_s, {u"Мало"_s}, {u"Больше"_s});
    QVERIFY(answer(kit, u"lonely"_s, reject));

    QVERIFY(waitFor(kit, {u"lonely"_s}));
    // The repeated reviewer gets its own rejection as feedback.
    QCOMPARE(artifactOf(kit, u"lonely"_s).value(u"feedback").toObject(), tarq::parseObject(reject));
    QVERIFY(answer(kit, u"lonely"_s, verdictAnswer()));
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    // The writer once, the reviewer twice and the coding job once make four requests.
    QCOMPARE(kit.fake.requests.size(), 4);
    QCOMPARE(kit.fake.pending(kit.fake.pendingIds().constFirst()).role, u"coding"_s);
}

// A link to an agent that is not in the chain must not block it. The link is ignored for waiting,
// and the missing agent is named to the member as a disabled dependency.
void EngineChainsTest::memberWaitingOnAnAgentOutsideTheChainStartsAtOnce()
{
    EngineKit kit;
    kit.engine.customAgents = {with(member(u"off"_s), u"enabled"_s, false), member(u"first"_s),
        member(u"second"_s, {u"off"_s, u"first"_s})};
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {}, into(coding));
    // The second member still has one link that counts, so it waits for the first.
    QVERIFY(waitFor(kit, {u"first"_s}));
    QVERIFY(answer(kit, u"first"_s, resultOf(u"first"_s)));
    QVERIFY(waitFor(kit, {u"second"_s}));
    const QJsonObject second = artifactOf(kit, u"second"_s);
    QCOMPARE(second.value(u"disabled_dependencies").toArray(), QJsonArray {u"off"_s});
    // Holds the first member's result alone; the switched-off agent adds no empty entry.
    QCOMPARE(second.value(u"upstream_deliverables").toArray(),
        (QJsonArray {
            QJsonObject {{u"agent_id"_s, u"first"_s}, {u"result"_s, resultObject(u"first"_s)}}}));

    // Here the only link leads outside the chain, so the member is ready from the start.
    EngineKit alone;
    alone.engine.customAgents
        = {with(member(u"off"_s), u"enabled"_s, false), member(u"waiting"_s, {u"off"_s})};
    alone.begin(u"EXECUTION"_s);
    alone.engine.enqueue(u"coding"_s, {}, into(coding));
    QVERIFY(waitFor(alone, {u"waiting"_s}));
    QCOMPARE(artifactOf(alone, u"waiting"_s).value(u"disabled_dependencies").toArray(),
        QJsonArray {u"off"_s});
}

// The results of media-reading members are also copied into the task's spec, so that they are kept
// there along with earlier analyses.
void EngineChainsTest::recordsMediaAnalyses()
{
    EngineKit kit;
    kit.engine.media = {QJsonObject {{u"kind"_s, u"image"_s}}};
    kit.engine.customAgents = {
        member(u"plain"_s, {}, 50, u"orchestrator"_s),
        with(with(member(u"eye"_s, {}, 50, u"orchestrator"_s), u"media_analysis"_s, u"photo"_s),
            u"tasks"_s, QJsonArray {u"photo"_s}),
    };
    kit.begin(u"INTAKE"_s);
    const QJsonObject earlier {{u"agent"_s, u"Прежний"_s}, {u"result"_s, QJsonObject()}};
    // An analysis is already there, which shows that the new one is appended and does not replace
    // the list.
    kit.engine.spec = {{u"media_analysis"_s, QJsonArray {earlier}}};
    Stage orchestrator;
    kit.engine.enqueue(u"orchestrator"_s, {}, into(orchestrator));
    QVERIFY(waitFor(kit, {u"plain"_s, u"eye"_s}));
    QVERIFY(answer(kit, u"eye"_s, resultOf(u"eye"_s)));
    QVERIFY(answer(kit, u"plain"_s, resultOf(u"plain"_s)));
    QTRY_COMPARE(kit.fake.pendingCount(), 1);

    // Only the eye agent is added, since the plain member has no media_analysis key. The entry
    // names the agent by its name, whereas deliverables use its id as well.
    QCOMPARE(kit.engine.spec.value(u"media_analysis").toArray(),
        (QJsonArray {earlier,
            QJsonObject {{u"agent"_s, u"Агент eye"_s}, {u"result"_s, resultObject(u"eye"_s)}}}));
    // The orchestrator sees the analysis in its task.
    const LLMRequest job = kit.fake.pending(kit.fake.pendingIds().constFirst());
    QCOMPARE(job.role, u"orchestrator"_s);
    // The earlier analysis and the new one make two, so the spec was updated before the
    // orchestrator's request was built.
    QCOMPARE(job.input.value(u"task").toObject().value(u"media_analysis").toArray().size(), 2);
}

// The two members wait for each other, so none is ready at the start. Instead of waiting for ever
// the engine must fail the task and ask nobody.
void EngineChainsTest::failsAChainThatCannotGoOn()
{
    EngineKit kit;
    kit.engine.customAgents = {member(u"a"_s, {u"b"_s}), member(u"b"_s, {u"a"_s})};
    kit.begin(u"EXECUTION"_s);
    // Set up before enqueue, because the failure happens inside that call; the checks below
    // therefore need no waiting.
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {}, into(coding));

    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, u"Цепочка агентов не может продолжиться: проверьте связи"_s);
    QCOMPARE(finished.count(), 1);
    QVERIFY(tarq::test::settle());
    QVERIFY(kit.fake.requests.isEmpty());
}

void EngineChainsTest::lateAnswersChangeNothing_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("cancelled") << u"cancel"_s;
    QTest::newRow("failed") << u"fail"_s;
    QTest::newRow("replaced by a new task") << u"new task"_s;
}

// Replies that arrive after their task has ended must leave the engine, the store, the events and
// the budget as they were. The state is captured after the ending, and compared again after three
// late replies.
void EngineChainsTest::lateAnswersChangeNothing()
{
    QFETCH(QString, ending);

    EngineKit kit;
    // The reviewer has no links, so it is asked along with the other two and all three requests
    // are open when the task ends.
    kit.engine.customAgents = {member(u"left"_s), member(u"right"_s), reviewer(u"check"_s, {})};
    kit.begin(u"EXECUTION"_s);
    Stage coding;
    kit.engine.enqueue(u"coding"_s, {}, into(coding));
    QVERIFY(waitFor(kit, {u"left"_s, u"right"_s, u"check"_s}));
    // Saved before the ending, in the order left, right, check; the indexes used below rely on
    // that.
    const QStringList requests = kit.fake.pendingIds();
    // Has to be set before the task ends. The fake then keeps the cancelled requests, and they can
    // still be answered late.
    kit.fake.keepPendingOnCancel = true;
    if (ending == u"fail")
        kit.engine.fail(u"Сломалось"_s);
    else
        kit.engine.cancel();
    if (ending == u"new task")
        kit.engine.start(u"Новая задача"_s, false, 100000, {});
    QVERIFY(tarq::test::settle());

    // Taken after settling, so the effects of the ending, and the start of a new task, belong to
    // the baseline.
    const QJsonObject snapshot = tarq::test::stableSnapshot(kit.engine);
    const QJsonObject rows = kit.everyRow();
    const qsizetype events = kit.events.size();
    const qsizetype asked = kit.fake.requests.size();
    const qint64 used = kit.engine.budget.used;
    // Each late reply reports 200 tokens, so charging even one of them would show in the budget.
    QVERIFY(kit.fake.replyText(requests.at(0), resultOf(u"left"_s), 100, 100));
    // A rejection is the most telling late reply: if it were taken, it would start a correction
    // and new requests.
    QVERIFY(kit.fake.replyText(requests.at(2), verdictAnswer(u"REVISE"_s), 100, 100));
    QVERIFY(kit.fake.replyText(requests.at(1), resultOf(u"right"_s), 100, 100));
    // The new task may have one request of its own in flight; after a cancel or a failure there
    // must be none left.
    QTRY_VERIFY(kit.fake.inFlight() <= (ending == u"new task" ? 1 : 0));
    QVERIFY(tarq::test::settle());
    // A late call of the front door asks nobody either.
    if (ending != u"new task")
        kit.engine.enqueue(u"coding"_s, {}, into(coding));
    QVERIFY(tarq::test::settle());

    QCOMPARE(tarq::test::stableSnapshot(kit.engine), snapshot);
    QCOMPARE(kit.everyRow(), rows);
    QCOMPARE(kit.events.size(), events);
    QCOMPARE(kit.fake.requests.size(), asked);
    QCOMPARE(kit.engine.budget.used, used);
    // The old stage's callback must not have run, not even for the task that took its place.
    QCOMPARE(coding.calls, 0);
}

// The same GUI-less main as the other engine tests, with the event loop that the waits run on.
QTEST_GUILESS_MAIN(EngineChainsTest)
#include "test_engine_chains.moc"
