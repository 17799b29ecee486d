#include "engine/Engine.h"

#include "base/EventBus.h"
#include "model/RoleKinds.h"
#include "model/WholeNumber.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// A review nobody wants still has to let the stage go on.
QJsonObject automaticApproval()
{
    return QJsonObject {
        {u"verdict"_s, u"APPROVE"_s},
        {u"issues"_s, QJsonArray()},
        {u"required_changes"_s, QJsonArray()},
        {u"confidence"_s, 1.0},
        {u"summary"_s, u"Роль отключена пользователем; проверка не выполнялась."_s},
    };
}

// A custom agent's place in the queue; anything but a whole 32-bit number counts as 50.
int customPriority(const QJsonObject &agent)
{
    return wholeInt(agent.value(u"priority")).value_or(50);
}

// An agent of the roster that may take a call of the role by itself: enabled, working
// under that role, and not a member of a chain (those run only when their chain names them).
bool isCandidate(const QJsonObject &agent, const QString &role)
{
    return agent.value(u"enabled") == QJsonValue(true) && agent.value(u"parent") == QJsonValue(role)
        && agent.value(u"mode") != QJsonValue(u"workflow"_s);
}

} // namespace

bool Engine::switchedOffReview(const QString &role) const
{
    return disabledAgents->contains(role) && checksWork(role);
}

// Answered from the event loop, like a model answer, and not held by a pause or an open
// question: there is nothing for the user to wait for.
void Engine::answerSwitchedOff(const QString &role, std::function<void(QJsonObject)> done)
{
    if (!announce(u"AgentSkipped"_s, role))
        return;
    QTimer::singleShot(0, this, bound([done = std::move(done)] { done(automaticApproval()); }));
}

std::optional<QJsonObject> Engine::chooseCustomAgent(
    const QString &role, const QJsonObject &context) const
{
    // A chain runs its members by naming them, whatever the roster says.
    if (context.contains(u"workflow_agent")) {
        const QJsonValue named = context.value(u"workflow_agent");
        if (named.isObject())
            return named.toObject();
        return std::nullopt;
    }
    QList<QJsonObject> candidates;
    for (const QJsonValue &entry : *customAgents) {
        const QJsonObject agent = entry.toObject();
        if (isCandidate(agent, role))
            candidates.append(agent);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return customPriority(a) > customPriority(b);
        });
    const QString assigned = context.value(u"node")
                                 .toObject()
                                 .value(u"input")
                                 .toObject()
                                 .value(u"agent_id")
                                 .toString();
    // Ids are unique in a checked roster; should one repeat, the last match wins.
    const auto match = std::find_if(
        candidates.crbegin(), candidates.crend(), [&assigned](const QJsonObject &candidate) {
            return !assigned.isEmpty() && candidate.value(u"id").toString() == assigned;
        });
    return match != candidates.crend() ? *match : candidates.constFirst();
}

// The chosen agent lends the job its identity, its place in the queue and its provider; a
// switched-off role still answers, under the orchestrator's label. Only the job's copy of
// the agent changes.
void Engine::applyChoice(Job &job, const std::optional<QJsonObject> &chosen) const
{
    if (chosen) {
        job.agent.role = chosen->value(u"id").toString();
        job.agent.name = chosen->value(u"name").toString();
        job.priority = customPriority(*chosen);
    } else if (disabledAgents->contains(job.role)) {
        job.agent.role = u"orchestrator"_s;
        job.agent.name = u"Главный · "_s + job.role;
    }
    ILLMProvider *own = providers->value(chosen ? job.agent.role : job.role, nullptr);
    job.provider = own ? own : provider;
}

} // namespace tarq
