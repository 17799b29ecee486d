/*
 * Walks the engine through planning, plan review, structuring and structure review while the test
 * plays each agent. answerOf picks up a role's pending request, answers it and hands back the
 * request, so the artifact the engine built can be compared; answerPanel does one review round,
 * judge by judge. Replies have to follow the order in which the engine asks: planner, plan judges,
 * structure, structure judges, with the coordinator after two rejecting rounds. The outcome is
 * then read from the phase events, the stored rows and the revision counters.
 */
#include "EngineTestKit.h"

using namespace Qt::StringLiterals;

using tarq::json;
using tarq::test::artifactOf;
using tarq::test::EngineKit;
using tarq::test::verdictAnswer;

namespace {

// answerPanel replies in the order of this list. The engine keeps reviews in the order the replies
// arrive, so a test that answers in another order has to expect its digests in that order.
const QStringList planJudges = {u"requirements_judge"_s, u"architecture_judge"_s, u"risk_judge"_s};
const QStringList structureJudges = {u"dependency_judge"_s, u"maintainability_judge"_s};

// The smallest usable plan: one code node without dependencies. The title also becomes the
// summary, so plans with different titles never compare equal. No revision is included, because
// the engine adds it; tests insert the number themselves before comparing.
QJsonObject planAnswer(const QString &title)
{
    return {
        {u"summary"_s, title},
        {u"nodes"_s,
            QJsonArray {QJsonObject {
                {u"id"_s, u"page"_s},
                {u"title"_s, title},
                {u"kind"_s, u"code"_s},
                {u"dependencies"_s, QJsonArray()},
                {u"priority"_s, 1},
                {u"input"_s,
                    QJsonObject {{u"path"_s, u"index.html"_s},
                        {u"instructions"_s, u"Страница калькулятора"_s}}},
            }}},
    };
}

// As with planAnswer, the revision is missing on purpose: the kept structure is this object plus
// the number the engine adds.
QJsonObject structureAnswer(const QString &item)
{
    return {{u"items"_s, QJsonArray {item}}};
}

// With needs_user false the engine returns to the rejected stage without asking anyone, which
// shows up as one AutomaticCorrection event and no CLARIFICATION phase.
const QString automaticCorrection
    = json({{u"needs_user"_s, false}, {u"summary"_s, u"Исправлю по замечаниям"_s}});

// Repeated visits stay in the list, so a test can count how many times a phase was entered. The
// phase passed to begin() is not part of it: the tests start in INTAKE, yet their lists open with
// PLANNING.
QStringList phasesEntered(const EngineKit &kit)
{
    QStringList phases;
    for (const QJsonObject &event : kit.eventsOf(u"PhaseChanged"_s))
        phases.append(event.value(u"message").toString());
    return phases;
}

// Answers one round of the panel, every judge with the same answer.
bool answerPanel(EngineKit &kit, const QStringList &roles, const QString &answer)
{
    // Failure is returned rather than checked here, since QVERIFY needs a void function and would
    // leave only this helper. Callers wrap the call in QVERIFY, so the test itself stops.
    for (const QString &role : roles) {
        if (!kit.answerRole(role, answer))
            return false;
    }
    return true;
}

// An approval that still carries an issue and a required change. It differs from a plain approval
// in that the panel is asked for a second round, though the result is accepted all the same.
const QString withNote = verdictAnswer(u"APPROVE"_s, {u"Мелочь"_s}, {u"Подписать кнопки"_s});
const QString rejection
    = verdictAnswer(u"REJECT"_s, {u"Нет проверки ввода"_s}, {u"Проверять ввод"_s});

// A review that rejects in both rounds, then the coordinator lets the engine correct itself.
bool rejectTwiceAndCorrect(EngineKit &kit, const QStringList &roles)
{
    // The && chain keeps the order and stops at the first reply that cannot be given. For the
    // three plan judges this makes 3 + 3 + 1 = 7 replies, for the two structure judges 2 + 2 + 1 =
    // 5.
    return answerPanel(kit, roles, rejection) && answerPanel(kit, roles, rejection)
        && kit.answerRole(u"coordinator"_s, automaticCorrection);
}

// The request of the role, answered with the text; the request itself for a closer look.
tarq::LLMRequest answerOf(EngineKit &kit, const QString &role, const QString &text)
{
    // The request is copied before the reply goes out, so the caller can still inspect it once the
    // engine has moved on.
    const QString requestId = kit.pendingOf(role);
    const tarq::LLMRequest request = kit.fake.pending(requestId);
    kit.fake.replyText(requestId, text);
    return request;
}

} // namespace

// Each test builds its own EngineKit, begins in INTAKE and calls planning() directly, so no state
// passes from one test or data row to the next.
class EnginePlanningTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scriptedTaskPassesBothReviews_data();
    void scriptedTaskPassesBothReviews();
    void rejectedPlanIsRevisedThenApproved_data();
    void rejectedPlanIsRevisedThenApproved();
    void rejectedStructureGoesBackWithTheReviews();
    void revisionsStopAfterTheThird_data();
    void revisionsStopAfterTheThird();
    void lateAnswerAfterCancelChangesNothing();
};

// Each row varies two things: simulation decides the phase after the reviews, PREVIEW or
// EXECUTION, and the structure verdict decides whether one round of review is enough.
void EnginePlanningTest::scriptedTaskPassesBothReviews_data()
{
    QTest::addColumn<bool>("simulation");
    QTest::addColumn<QString>("structureVerdict");
    QTest::addColumn<QString>("reached");

    QTest::newRow("preview, clean approvals") << true << verdictAnswer() << u"PREVIEW"_s;
    QTest::newRow("execution, approvals with notes") << false << withNote << u"EXECUTION"_s;
}

void EnginePlanningTest::scriptedTaskPassesBothReviews()
{
    QFETCH(bool, simulation);
    QFETCH(QString, structureVerdict);
    QFETCH(QString, reached);

    EngineKit kit;
    kit.begin(u"INTAKE"_s);
    // Set before planning() so that the flag is in place when the engine leaves the structure
    // review.
    kit.engine.simulation = simulation;
    const QString taskId = kit.engine.taskId;
    kit.engine.planning();

    const tarq::LLMRequest planner
        = answerOf(kit, u"planner"_s, json(planAnswer(u"Калькулятор"_s)));
    // The first request carries previous_plan as an empty object; the key is not left out.
    QCOMPARE(artifactOf(planner), (QJsonObject {{u"previous_plan"_s, QJsonObject()}}));
    QVERIFY(answerPanel(kit, planJudges, verdictAnswer()));
    // The structure agent receives the plan as the engine keeps it, with revision 1, not the
    // planner's bare answer.
    QJsonObject plan = planAnswer(u"Калькулятор"_s);
    plan.insert(u"revision"_s, 1);
    const tarq::LLMRequest structure
        = answerOf(kit, u"structure"_s, json(structureAnswer(u"index.html"_s)));
    QCOMPARE(artifactOf(structure),
        (QJsonObject {{u"plan"_s, plan}, {u"previous_structure"_s, QJsonObject()}}));
    QVERIFY(answerPanel(kit, structureJudges, structureVerdict));
    // Notes on an approval bring the same two judges back once, so this row needs four structure
    // replies where the clean one needs two.
    if (structureVerdict == withNote)
        QVERIFY(answerPanel(kit, structureJudges, withNote));
    QTRY_COMPARE(kit.engine.phase, reached);

    // Only the first five entries are compared, so phases entered after the reached one cannot
    // break the test.
    QCOMPARE(phasesEntered(kit).mid(0, 5),
        (QStringList {
            u"PLANNING"_s, u"PLAN_REVIEW"_s, u"STRUCTURING"_s, u"STRUCTURE_REVIEW"_s, reached}));
    QCOMPARE(kit.engine.plan, plan);
    // Rows are keyed by task id, a colon and the revision, so a later revision gets a row of its
    // own.
    QCOMPARE(kit.store.get(u"plans"_s, taskId + u":1"_s), plan);
    QJsonObject accepted = structureAnswer(u"index.html"_s);
    accepted.insert(u"revision"_s, 1);
    // The notes of an approving review are not held against the structure.
    QCOMPARE(kit.engine.structure, accepted);
    QCOMPARE(kit.store.get(u"structures"_s, taskId + u":1"_s), accepted);
    // The graph is built from the plan's nodes: the single node "page" must arrive there under its
    // own id.
    QCOMPARE(kit.engine.graph.nodes.size(), 1);
    QCOMPARE(kit.engine.graph.nodes.constFirst().id, u"page"_s);
    // The counters go up when an attempt begins, so a plan accepted at once leaves 1, not 0.
    QCOMPARE(kit.engine.planRevisions, 1);
    QCOMPARE(kit.engine.structureRevisions, 1);
    QVERIFY(kit.eventsOf(u"AutomaticCorrection"_s).isEmpty());
    // Judges of both stages see the plan, but a structure may appear only in artifacts of the
    // structure review, as none exists while the plan is being judged.
    for (const QJsonValue &row : kit.store.list(u"reviews"_s, taskId)) {
        const QJsonObject artifact = row.toObject().value(u"artifact").toObject();
        const bool planReview = artifact.value(u"review_stage") == QJsonValue(u"PLAN_REVIEW"_s);
        QCOMPARE(artifact.value(u"plan").toObject(), plan);
        QCOMPARE(artifact.contains(u"structure"), !planReview);
    }
}

// Both rows end with the same second plan. They differ in whether the coordinator's answer sends
// the engine back to planning directly or through a question to the user.
void EnginePlanningTest::rejectedPlanIsRevisedThenApproved_data()
{
    QTest::addColumn<bool>("userDecides");
    QTest::newRow("engine corrects by itself") << false;
    QTest::newRow("user decides first") << true;
}

void EnginePlanningTest::rejectedPlanIsRevisedThenApproved()
{
    QFETCH(bool, userDecides);

    EngineKit kit;
    kit.begin(u"INTAKE"_s);
    const QString taskId = kit.engine.taskId;
    kit.engine.planning();
    answerOf(kit, u"planner"_s, json(planAnswer(u"Первый план"_s)));
    // The second round mixes approve, revise and reject, while the first rejects throughout. A
    // digest left over from the first round would therefore show up in the comparison.
    const QString revise = verdictAnswer(u"REVISE"_s, {u"Нет тестов"_s}, {u"Добавить тесты"_s});
    QVERIFY(answerPanel(kit, planJudges, rejection));
    QVERIFY(kit.answerRole(u"requirements_judge"_s, verdictAnswer()));
    QVERIFY(kit.answerRole(u"architecture_judge"_s, revise));
    QVERIFY(kit.answerRole(u"risk_judge"_s, rejection));

    // Every review of the last round, approving ones included, in the order they came.
    const QJsonArray digests {
        QJsonObject {{u"reviewer"_s, u"requirements_judge"_s}, {u"verdict"_s, u"APPROVE"_s},
            {u"issues"_s, QJsonArray()}, {u"required_changes"_s, QJsonArray()}},
        QJsonObject {{u"reviewer"_s, u"architecture_judge"_s}, {u"verdict"_s, u"REVISE"_s},
            {u"issues"_s, QJsonArray {u"Нет тестов"_s}},
            {u"required_changes"_s, QJsonArray {u"Добавить тесты"_s}}},
        QJsonObject {{u"reviewer"_s, u"risk_judge"_s}, {u"verdict"_s, u"REJECT"_s},
            {u"issues"_s, QJsonArray {u"Нет проверки ввода"_s}},
            {u"required_changes"_s, QJsonArray {u"Проверять ввод"_s}}},
    };
    QJsonObject firstPlan = planAnswer(u"Первый план"_s);
    firstPlan.insert(u"revision"_s, 1);
    // The reviewed copy holds whole digests under required_changes, not just the change texts.
    // firstPlan stays without them because the stored row is compared with it later.
    QJsonObject reviewedPlan = firstPlan;
    reviewedPlan.insert(u"required_changes"_s, digests);
    const QString coordinatorAnswer = userDecides
        ? json({{u"needs_user"_s, true}, {u"summary"_s, u"Нужен выбор"_s},
            {u"question"_s, u"Добавить тесты?"_s}, {u"options"_s, QJsonArray {u"Да"_s, u"Нет"_s}}})
        : automaticCorrection;
    const tarq::LLMRequest coordinator = answerOf(kit, u"coordinator"_s, coordinatorAnswer);
    QCOMPARE(artifactOf(coordinator),
        (QJsonObject {
            {u"plan"_s, reviewedPlan}, {u"reviews"_s, digests}, {u"topic"_s, u"plan"_s}}));
    // The engine waits in CLARIFICATION, so the planner's next request comes only after clarify().
    if (userDecides) {
        QTRY_COMPARE(kit.engine.phase, u"CLARIFICATION"_s);
        kit.engine.clarify(u"Да"_s);
    }

    // The planner's artifact is the same on both paths: the reviewed plan and nothing else. The
    // user's "Да" is not part of it.
    const tarq::LLMRequest planner
        = answerOf(kit, u"planner"_s, json(planAnswer(u"Второй план"_s)));
    QCOMPARE(artifactOf(planner), (QJsonObject {{u"previous_plan"_s, reviewedPlan}}));
    QVERIFY(answerPanel(kit, planJudges, verdictAnswer()));
    QTRY_COMPARE(kit.engine.phase, u"STRUCTURING"_s);

    // After the user's answer the engine enters PLAN_REVIEW again before returning to PLANNING.
    // That makes seven phases in all with the question and five without.
    const QStringList review = userDecides
        ? QStringList {u"PLAN_REVIEW"_s, u"CLARIFICATION"_s, u"PLAN_REVIEW"_s}
        : QStringList {u"PLAN_REVIEW"_s};
    const QStringList phases = QStringList {u"PLANNING"_s} + review
        + QStringList {u"PLANNING"_s, u"PLAN_REVIEW"_s, u"STRUCTURING"_s};
    QCOMPARE(phasesEntered(kit), phases);
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), userDecides ? 0 : 1);
    QCOMPARE(kit.engine.planRevisions, 2);
    QJsonObject secondPlan = planAnswer(u"Второй план"_s);
    secondPlan.insert(u"revision"_s, 2);
    // The second plan starts clean: the required_changes attached to the first one must not carry
    // over.
    QCOMPARE(kit.engine.plan, secondPlan);
    // The stored first plan stays as the planner gave it.
    QCOMPARE(kit.store.get(u"plans"_s, taskId + u":1"_s), firstPlan);
    QCOMPARE(kit.store.get(u"plans"_s, taskId + u":2"_s), secondPlan);
}

// The structure counterpart of the plan revision: the plan is approved at once, the structure is
// sent back, and the plan has to stay untouched throughout.
void EnginePlanningTest::rejectedStructureGoesBackWithTheReviews()
{
    EngineKit kit;
    kit.begin(u"INTAKE"_s);
    kit.engine.planning();
    answerOf(kit, u"planner"_s, json(planAnswer(u"План"_s)));
    QVERIFY(answerPanel(kit, planJudges, verdictAnswer()));
    answerOf(kit, u"structure"_s, json(structureAnswer(u"index.html"_s)));
    const QString revise = verdictAnswer(u"REVISE"_s, {u"Нет стилей"_s}, {u"Добавить style.css"_s});
    QVERIFY(answerPanel(kit, structureJudges, revise));
    // The judges answer in reverse here, so the expected items start with maintainability_judge.
    // This shows that arrival order counts, not the order of the panel.
    QVERIFY(kit.answerRole(u"maintainability_judge"_s, revise));
    QVERIFY(kit.answerRole(u"dependency_judge"_s, revise));

    const QJsonObject item {{u"verdict"_s, u"REVISE"_s},
        {u"issues"_s, QJsonArray {u"Нет стилей"_s}},
        {u"required_changes"_s, QJsonArray {u"Добавить style.css"_s}}};
    // QJsonObject copies have value semantics, so adding a reviewer to one leaves item and the
    // other copy unchanged.
    QJsonObject fromMaintainability = item;
    fromMaintainability.insert(u"reviewer"_s, u"maintainability_judge"_s);
    QJsonObject fromDependency = item;
    fromDependency.insert(u"reviewer"_s, u"dependency_judge"_s);
    const QJsonArray items {fromMaintainability, fromDependency};
    QJsonObject plan = planAnswer(u"План"_s);
    plan.insert(u"revision"_s, 1);
    QJsonObject reviewed = structureAnswer(u"index.html"_s);
    reviewed.insert(u"revision"_s, 1);
    reviewed.insert(u"required_changes"_s, items);
    const tarq::LLMRequest coordinator = answerOf(kit, u"coordinator"_s, automaticCorrection);
    // The required changes are attached to the structure only; the plan beside it goes to the
    // coordinator without any.
    QCOMPARE(artifactOf(coordinator),
        (QJsonObject {{u"plan"_s, plan}, {u"structure"_s, reviewed}, {u"reviews"_s, items},
            {u"topic"_s, u"structure"_s}}));

    const tarq::LLMRequest again
        = answerOf(kit, u"structure"_s, json(structureAnswer(u"style.css"_s)));
    QCOMPARE(
        artifactOf(again), (QJsonObject {{u"plan"_s, plan}, {u"previous_structure"_s, reviewed}}));
    // The counter already stands at 2 here, with the review of the second structure still to be
    // awaited. The plan counter has not moved.
    QCOMPARE(kit.engine.structureRevisions, 2);
    QCOMPARE(kit.engine.planRevisions, 1);
    QTRY_COMPARE(kit.engine.phase, u"STRUCTURE_REVIEW"_s);
    QCOMPARE(kit.engine.structure.value(u"revision").toInt(), 2);
    QVERIFY(!kit.engine.structure.contains(u"required_changes"));
}

void EnginePlanningTest::revisionsStopAfterTheThird_data()
{
    QTest::addColumn<bool>("plans"); // else structures
    QTest::addColumn<QString>("message");
    QTest::newRow("plan") << true << u"Plan revision limit reached"_s;
    QTest::newRow("structure") << false << u"Structure revision limit reached"_s;
}

// Three attempts are rejected in full; the fourth is refused before any request is made, and the
// task fails with the stage's own message.
void EnginePlanningTest::revisionsStopAfterTheThird()
{
    QFETCH(bool, plans);
    QFETCH(QString, message);

    EngineKit kit;
    kit.begin(u"INTAKE"_s);
    const QString taskId = kit.engine.taskId;
    kit.engine.planning();
    const QString agent = plans ? u"planner"_s : u"structure"_s;
    const QStringList roles = plans ? planJudges : structureJudges;
    // The structure stage is reachable only through an approved plan, which is why planRevisions
    // ends at 1 in that row.
    if (!plans) {
        answerOf(kit, u"planner"_s, json(planAnswer(u"План"_s)));
        QVERIFY(answerPanel(kit, planJudges, verdictAnswer()));
    }
    // The spy is connected before the loop, because the third correction is what leads to the
    // failure and the signal could otherwise be missed.
    QSignalSpy finished(&kit.engine, &tarq::Engine::finished);
    for (int revision = 1; revision <= 3; ++revision) {
        const QString answer = plans ? json(planAnswer(u"План %1"_s.arg(revision)))
                                     : json(structureAnswer(u"файл%1"_s.arg(revision)));
        answerOf(kit, agent, answer);
        // The coordinator asks for a correction on the third pass too, so it is the limit that
        // ends the task and not the coordinator's answer.
        QVERIFY(rejectTwiceAndCorrect(kit, roles));
    }
    QTRY_COMPARE(finished.size(), 1);

    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, message);
    QCOMPARE(kit.eventsOf(u"TaskFailed"_s).constFirst().value(u"message").toString(), message);
    int agentRequests = 0;
    for (const tarq::LLMRequest &request : std::as_const(kit.fake.requests))
        agentRequests += request.role == agent ? 1 : 0;
    // Three requests, three phase entries and three rows: the refused fourth attempt leaves no
    // trace in any of them.
    QCOMPARE(agentRequests, 3);
    const QString working = plans ? u"PLANNING"_s : u"STRUCTURING"_s;
    QCOMPARE(phasesEntered(kit).count(working), 3);
    QCOMPARE(phasesEntered(kit).constLast(), u"FAILED"_s);
    const QString table = plans ? u"plans"_s : u"structures"_s;
    QCOMPARE(kit.store.list(table, taskId).size(), 3);
    for (int revision = 1; revision <= 3; ++revision) {
        const QJsonObject row = kit.store.get(table, taskId + u':' + QString::number(revision));
        QCOMPARE(row.value(u"revision").toInt(), revision);
    }
    // Neither stage counts against the other.
    QCOMPARE(kit.engine.planRevisions, plans ? 4 : 1);
    // The refused attempt is still counted, hence 4 after three real ones. Structures stay at 0 in
    // the plan row because no plan was ever approved.
    QCOMPARE(kit.engine.structureRevisions, plans ? 0 : 4);
}

// The planner's answer arrives when the task is already cancelled. It must not set a plan, store a
// row or start the review.
void EnginePlanningTest::lateAnswerAfterCancelChangesNothing()
{
    EngineKit kit;
    kit.begin(u"INTAKE"_s);
    kit.engine.planning();
    const QString requestId = kit.pendingOf(u"planner"_s);
    QVERIFY(!requestId.isEmpty());
    // Keeps the request in the fake provider past cancel(), so that there is still something to
    // answer afterwards.
    kit.fake.keepPendingOnCancel = true;
    kit.engine.cancel();
    kit.fake.replyText(requestId, json(planAnswer(u"Поздний план"_s)));
    QVERIFY(tarq::test::settle());
    QVERIFY(tarq::test::settle());

    QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
    QCOMPARE(kit.engine.plan, QJsonObject());
    QVERIFY(kit.store.list(u"plans"_s, kit.engine.taskId).isEmpty());
    // Just the planner's own request: a second one would mean that the late plan had reached the
    // judges.
    QCOMPARE(kit.fake.requests.size(), 1);
}

QTEST_GUILESS_MAIN(EnginePlanningTest)
#include "test_engine_planning.moc"
