/*
 * Runs a stage's chain of user-defined agents and hands the collected answers to the jobs waiting
 * for them. A stage's first request builds a group in workflowGroups, and the pump starts the
 * members whose dependencies have answered. Answers come back through memberAnswered, which
 * records them and pumps again, or sends part of the chain back when a reviewer refuses. Once the
 * members all have results, the list is stored in workflowResults, which serves later requests for
 * the stage. The generation counter is compared around calls that may end the task, so work for an
 * old task stops.
 */
#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/LinkWalk.h"
#include "model/WholeNumber.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Reviewer verdicts that send the chain back before the user is asked whether to go on.
constexpr int automaticRevisions = 2;

const QString delegationNote = u"\nТекущее поручение главного: "_s;

QString idOf(const QJsonObject &member)
{
    return member.value(u"id").toString();
}

bool isChainReviewer(const QJsonObject &member)
{
    return member.value(u"kind").toString() == u"review";
}

// A media agent is only worth running when the request has the media it analyses, unless it
// also has work of another kind.
bool fitsTheMedia(const QJsonObject &agent, const QJsonArray &media)
{
    const QString analysis = agent.value(u"media_analysis").toString();
    if (analysis.isEmpty())
        return true;
    // An unknown value sets neither flag, so no media item can match and the agent then depends on
    // its tasks alone.
    const bool photos = analysis == u"photo" || analysis == u"both";
    const bool videos = analysis == u"video" || analysis == u"both";
    for (const QJsonValue &item : media) {
        const QString kind = item.toObject().value(u"kind").toString();
        if ((kind == u"image" && photos) || (kind == u"video" && videos))
            return true;
    }
    // With analysis "photo" and only a video attached, tasks ["ocr"] leave the agent out, while
    // one further task of another name keeps it in.
    for (const QJsonValue &task : agent.value(u"tasks").toArray()) {
        const QString name = task.toString();
        if (name != u"photo" && name != u"video" && name != u"ocr")
            return true;
    }
    return false;
}

// Every member of the chain the reviewer builds on, directly or through others.
QStringList upstreamOf(const QJsonArray &members, const QString &reviewerId)
{
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue &entry : members)
        byId.insert(idOf(entry.toObject()), entry.toObject());
    return reachable(reviewerId, [&byId](const QString &id) {
        QStringList links;
        for (const QJsonValue &link : byId.value(id).value(u"after").toArray()) {
            // Links to agents outside the chain are dropped, so the walk stays among members that
            // can be run again.
            if (byId.contains(link.toString()))
                links.append(link.toString());
        }
        return links;
    });
}

} // namespace

void Engine::runWorkflow(
    const QString &stage, const QJsonObject &context, std::function<void(QJsonArray)> done)
{
    const auto stored = workflowResults.constFind(stage);
    if (stored != workflowResults.cend()) {
        done(*stored);
        return;
    }
    // A second request joins the chain already in progress. Its own context is not used: the
    // members work from the first caller's.
    if (const std::shared_ptr<WorkflowGroup> running = workflowGroups.value(stage)) {
        running->waiters.append(std::move(done));
        return;
    }
    auto group = std::make_shared<WorkflowGroup>();
    group->members = chainMembers(stage);
    if (group->members.isEmpty()) {
        // Nothing is kept, so the next job of the stage looks at the roster again.
        done({});
        return;
    }
    group->context = context;
    group->context.insert(u"project_plan"_s, plan);
    group->context.insert(u"project_structure"_s, structure);
    group->waiters.append(std::move(done));
    // The group must be registered before the pump runs, because the pump finds it by stage name.
    workflowGroups.insert(stage, group);
    pumpWorkflow(stage);
}

// Without automatic routing a stage's chain is the user's agents attached to it; with it,
// the orchestrator's current assignments, all started at once as specialists.
QJsonArray Engine::chainMembers(const QString &stage) const
{
    QJsonArray members;
    for (const QJsonValue &entry : *customAgents) {
        QJsonObject agent = entry.toObject();
        // Only a JSON true enables an agent; a missing field, a number or a string leaves it out.
        if (agent.value(u"enabled") != QJsonValue(true))
            continue;
        if (!automaticRouting) {
            if (agent.value(u"mode").toString() != u"workflow"
                || agent.value(u"parent") != QJsonValue(stage))
                continue;
        } else {
            if (!currentDelegations.contains(idOf(agent)))
                continue;
            const QString assignment = currentDelegations.value(idOf(agent)).toString();
            agent.insert(u"after"_s, QJsonArray());
            // This overwrites a "review" kind as well, so delegated chains have no reviewer and
            // never go through revision rounds.
            agent.insert(u"kind"_s, u"specialist"_s);
            agent.insert(
                u"rules"_s, agent.value(u"rules").toString() + delegationNote + assignment);
        }
        // An agent without a tasks field passes, but one whose list is present and empty has
        // nothing to do and is skipped.
        if (agent.contains(u"tasks") && agent.value(u"tasks").toArray().isEmpty())
            continue;
        if (!fitsTheMedia(agent, *media))
            continue;
        members.append(agent);
    }
    return members;
}

// Works out the next step afresh from results and running instead of keeping a queue, so it can be
// called after any change: members that are running or already answered are passed over.
void Engine::pumpWorkflow(const QString &stage)
{
    if (!busy())
        return;
    const std::shared_ptr<WorkflowGroup> group = workflowGroups.value(stage);
    if (!group)
        return;
    // Results are keyed by id, so this count can only match when member ids are unique.
    if (group->results.size() == group->members.size()) {
        finishChain(group, stage);
        return;
    }
    QSet<QString> ids;
    for (const QJsonValue &entry : std::as_const(group->members))
        ids.insert(idOf(entry.toObject()));
    QList<QJsonObject> ready;
    for (const QJsonValue &entry : std::as_const(group->members)) {
        const QJsonObject member = entry.toObject();
        const QString id = idOf(member);
        if (group->running.contains(id) || group->results.contains(id))
            continue;
        const QJsonArray after = member.value(u"after").toArray();
        // Only links to members of this chain hold a member back. With after [A, X] and X not in
        // the chain, it waits for A alone.
        const bool waiting = std::any_of(after.begin(), after.end(), [&](const QJsonValue &link) {
            return ids.contains(link.toString()) && !group->results.contains(link.toString());
        });
        if (!waiting)
            ready.append(member);
    }
    // Higher priority starts first, a missing or non-whole one counts as 50, and the stable sort
    // keeps roster order among equals.
    std::stable_sort(ready.begin(), ready.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return wholeInt(a.value(u"priority")).value_or(50)
            > wholeInt(b.value(u"priority")).value_or(50);
    });
    // Nothing can start and no answer is due, as when A waits for B and B for A. If something is
    // still running, its answer will pump the chain again.
    if (ready.isEmpty() && group->running.isEmpty()) {
        fail(u"Цепочка агентов не может продолжиться: проверьте связи"_s);
        return;
    }
    // Starting a member reaches listeners, which may end the task before the next starts.
    const qint32 startedIn = generation;
    for (const QJsonObject &member : std::as_const(ready)) {
        if (generation != startedIn)
            return;
        startMember(group, stage, member);
    }
}

void Engine::startMember(
    const std::shared_ptr<WorkflowGroup> &group, const QString &stage, const QJsonObject &member)
{
    const QString id = idOf(member);
    QJsonArray upstream;
    QJsonArray missing;
    for (const QJsonValue &link : member.value(u"after").toArray()) {
        const QString linked = link.toString();
        // The pump has already waited for links inside the chain, so a link without a result here
        // points outside it and is reported to the agent as disabled.
        const auto result = group->results.constFind(linked);
        if (result != group->results.cend())
            upstream.append(QJsonObject {{u"agent_id"_s, linked}, {u"result"_s, *result}});
        else
            missing.append(linked);
    }
    QJsonObject context = group->context;
    context.insert(u"workflow_agent"_s, member);
    context.insert(u"upstream_deliverables"_s, upstream);
    context.insert(u"disabled_dependencies"_s, missing);
    context.insert(u"workflow_stage"_s, stage);
    context.insert(u"feedback"_s, group->feedback.value(id));
    // Marked before the request is queued, so that a pump triggered meanwhile does not start the
    // same member twice.
    group->running.insert(id);
    const QString role = isChainReviewer(member) ? u"workflow_reviewer"_s : u"specialist"_s;
    // Not bound(): a stage's refusal must reach the answer handling, which marks the run.
    enqueueDirect(
        role, context, [this, group, stage, member, asked = generation](const QJsonObject &answer) {
            if (generation == asked && busy())
                memberAnswered(group, stage, member, answer);
        });
}

void Engine::memberAnswered(const std::shared_ptr<WorkflowGroup> &group, const QString &stage,
    const QJsonObject &member, const QJsonObject &answer)
{
    // A chain that is no longer the stage's own has nothing left to do with answers.
    if (workflowGroups.value(stage) != group)
        return;
    const QString id = idOf(member);
    group->running.remove(id);
    if (isChainReviewer(member) && answer.value(u"verdict").toString() != u"APPROVE") {
        // Refusals one and two are corrected automatically and the third asks the user. Anything
        // but an exact "APPROVE", including a missing verdict, counts as a refusal.
        if (++group->reviewRounds[id] <= automaticRevisions) {
            if (announce(u"AutomaticCorrection"_s, u"Команда исправляет замечания к проекту"_s))
                reviseChain(group, stage, id, answer);
            return;
        }
        askDecision(
            u"Проверка цепочки снова нашла замечания. Результаты сохранены. Продолжить исправление?"_s,
            QJsonArray {u"Продолжить исправление"_s, u"Остановить задачу"_s},
            [this, group, stage, id, answer] {
                if (spec.value(u"clarification")
                        .toString()
                        .contains(u"Остановить", Qt::CaseInsensitive)) {
                    cancel();
                    return;
                }
                // Agreeing to continue grants the reviewer two more automatic rounds before the
                // question returns.
                group->reviewRounds[id] = 0;
                reviseChain(group, stage, id, answer);
            });
        return;
    }
    group->results.insert(id, answer);
    if (announce(u"WorkflowStepCompleted"_s, member.value(u"name").toString(),
            QJsonObject {{u"agent_id"_s, id}, {u"stage"_s, stage}}))
        pumpWorkflow(stage);
}

// The reviewer and everything it builds on answer again, each told what the reviewer found;
// members off that path keep their answers.
void Engine::reviseChain(const std::shared_ptr<WorkflowGroup> &group, const QString &stage,
    const QString &reviewerId, const QJsonObject &verdict)
{
    QStringList targets = upstreamOf(group->members, reviewerId);
    targets.prepend(reviewerId);
    for (const QString &target : std::as_const(targets)) {
        // Without a result a member counts as unanswered, so the pump starts the targets again in
        // dependency order, with the reviewer after those it builds on.
        group->results.remove(target);
        group->feedback.insert(target, verdict);
    }
    pumpWorkflow(stage);
}

void Engine::finishChain(const std::shared_ptr<WorkflowGroup> &group, const QString &stage)
{
    QJsonArray result;
    // Starts from the analyses already in the spec, so those of earlier chains are kept.
    QJsonArray analyses = spec.value(u"media_analysis").toArray();
    for (const QJsonValue &entry : std::as_const(group->members)) {
        const QJsonObject member = entry.toObject();
        const QJsonObject answer = group->results.value(idOf(member));
        result.append(QJsonObject {
            {u"agent_id"_s, idOf(member)},
            {u"name"_s, member.value(u"name")},
            {u"result"_s, answer},
        });
        if (!member.value(u"media_analysis").toString().isEmpty())
            analyses.append(
                QJsonObject {{u"agent"_s, member.value(u"name")}, {u"result"_s, answer}});
    }
    if (!analyses.isEmpty())
        spec.insert(u"media_analysis"_s, analyses);
    // Stored before the waiters are called, so one that asks for the same stage again gets this
    // result at once instead of starting a new chain.
    workflowResults.insert(stage, result);
    workflowGroups.remove(stage);
    const QList<std::function<void(QJsonArray)>> waiters = group->waiters;
    const qint32 finishedIn = generation;
    for (const auto &waiter : waiters) {
        if (generation != finishedIn)
            return;
        waiter(result);
    }
}

} // namespace tarq
