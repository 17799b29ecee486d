/*
 * Takes a task from its brief to an approved plan and structure, then starts the work. Planner and
 * structure answers are numbered, stored and put before their judges. A rejection attaches the
 * reviews to the rejected version, which goes through consult() and back to the same role as the
 * previous version. An approved plan leads to structuring, an approved structure to
 * activatePlan().
 */
#include "engine/Engine.h"

#include "store/Store.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// A task gets at most this many plans and this many structures.
constexpr int revisionLimit = 3;

const QStringList planJudges = {u"requirements_judge"_s, u"architecture_judge"_s, u"risk_judge"_s};
const QStringList structureJudges = {u"dependency_judge"_s, u"maintainability_judge"_s};

} // namespace

void Engine::planning()
{
    // Counted before the check, so calls 1 to 3 go on and the fourth (4 > 3) fails the task.
    // finalFix() also comes here when the graph has no code node, and draws on the same count.
    if (++planRevisions > revisionLimit) {
        fail(u"Plan revision limit reached"_s);
        return;
    }
    if (!stage(Phase::Planning))
        return;
    enqueue(u"planner"_s, {{u"previous_plan"_s, plan}},
        [this](const QJsonObject &answer) { onPlan(answer); });
}

// The stored row keeps the plan as the planner gave it; the reviews' demands are added to the
// plan in memory only.
void Engine::onPlan(const QJsonObject &answer)
{
    plan = answer;
    plan.insert(u"revision"_s, planRevisions);
    store.put(u"plans"_s, taskId + u':' + QString::number(planRevisions), taskId, plan);
    if (!stage(Phase::PlanReview))
        return;
    judges(
        planJudges, {{u"plan"_s, plan}}, [this](const QString &verdict, const QJsonArray &reviews) {
            onPlanReview(verdict, reviews);
        });
}

void Engine::onPlanReview(const QString &verdict, const QJsonArray &reviews)
{
    if (verdict == u"APPROVE") {
        structuring();
        return;
    }
    const QJsonArray digests = reviewDigests(reviews);
    // Must precede consult(), which copies the plan into its context. The next planner request
    // carries these demands inside previous_plan; onPlan() then replaces the whole plan, so they
    // do not pile up.
    plan.insert(u"required_changes"_s, digests);
    consult(u"plan"_s, {{u"plan"_s, plan}, {u"reviews"_s, digests}}, [this] { planning(); });
}

void Engine::structuring()
{
    if (++structureRevisions > revisionLimit) {
        fail(u"Structure revision limit reached"_s);
        return;
    }
    if (!stage(Phase::Structuring))
        return;
    enqueue(u"structure"_s, {{u"plan"_s, plan}, {u"previous_structure"_s, structure}},
        [this](const QJsonObject &answer) { onStructure(answer); });
}

void Engine::onStructure(const QJsonObject &answer)
{
    structure = answer;
    structure.insert(u"revision"_s, structureRevisions);
    store.put(
        u"structures"_s, taskId + u':' + QString::number(structureRevisions), taskId, structure);
    if (!stage(Phase::StructureReview))
        return;
    judges(structureJudges, {{u"plan"_s, plan}, {u"structure"_s, structure}},
        [this](const QString &verdict, const QJsonArray &reviews) {
            onStructureReview(verdict, reviews);
        });
}

// An approval with notes still starts the work; the notes are not kept on the structure.
void Engine::onStructureReview(const QString &verdict, const QJsonArray &reviews)
{
    if (verdict == u"APPROVE") {
        // The graph is loaded from the plan's nodes, not from the structure.
        activatePlan();
        return;
    }
    const QJsonArray digests = reviewDigests(reviews);
    structure.insert(u"required_changes"_s, digests);
    consult(u"structure"_s,
        {{u"plan"_s, plan}, {u"structure"_s, structure}, {u"reviews"_s, digests}},
        [this] { structuring(); });
}

} // namespace tarq
