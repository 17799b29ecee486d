#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/AgentWorkflow.h"
#include "platform/ExecutableLocator.h"
#include "store/Store.h"
#include "tools/GrantScope.h"
#include "tools/PermissionManager.h"
#include "workspace/Workspace.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The smallest budget a task is given, whatever the caller asked for.
constexpr qint64 smallestTokenLimit = 1000;

// The project's live files as the agents see them: path and revision, nothing removed.
QJsonArray existingFiles(const QJsonArray &records)
{
    QJsonArray files;
    for (const QJsonValue &entry : records) {
        const QJsonObject record = entry.toObject();
        if (record.value(u"deleted").toBool())
            continue;
        files.append(QJsonObject {
            {u"path"_s, record.value(u"path")},
            {u"revision"_s, record.value(u"revision")},
        });
    }
    return files;
}

QJsonArray sortedCodes(const QSet<QString> &codes)
{
    QStringList sorted(codes.cbegin(), codes.cend());
    sorted.sort();
    return QJsonArray::fromStringList(sorted);
}

} // namespace

void Engine::start(
    const QString &request, bool preview, qint64 tokenLimit, const QJsonObject &buildCommand)
{
    require(!busy(), u"A task is already active"_s);
    require(!workspace.root.isEmpty(), u"Create or select a project first"_s);
    require(!request.trimmed().isEmpty(), u"Enter a task request"_s);
    ++generation;
    workflowGroups.clear();
    workflowResults.clear();
    currentDelegations = {};
    delegationKeys.clear();
    delegationRounds = 0;
    validateAgentWorkflow(customAgents);
    resetTask(preview, tokenLimit);
    spec = taskSpec(request, buildCommand);
    store.put(u"messages"_s, id(), taskId,
        QJsonObject {
            {u"role"_s, u"user"_s},
            {u"content"_s, request},
            {u"time"_s, now()},
        });
    grantTask();
    if (stage(Phase::Intake) && announce(u"TaskCreated"_s, request))
        intake();
}

// Nothing of the previous task survives in memory; its rows stay in the store.
void Engine::resetTask(bool preview, qint64 tokenLimit)
{
    queue.clear();
    deferred.clear();
    active.clear();
    pendingApprovals.clear();
    agents.clear();
    runs.clear();
    runIndex.clear();
    graph = TaskGraph();
    decision = {};
    decisionContinuation = nullptr;
    plan = {};
    structure = {};
    error.clear();
    phase = Phase::Idle;
    paused = false;
    simulation = preview;
    planRevisions = 0;
    structureRevisions = 0;
    budget = BudgetManager {
        .limit = std::max(tokenLimit, smallestTokenLimit),
        .used = 0,
        .reserved = 0,
    };
    taskId = id();
}

QJsonObject Engine::taskSpec(const QString &request, const QJsonObject &buildCommand) const
{
    const QJsonValue requirements = previousSpec->value(u"requirements");
    return QJsonObject {
        {u"original_request"_s, request},
        {u"build_command"_s, buildCommand},
        {u"available_executables"_s, ExecutableLocator::available()},
        {u"existing_files"_s, existingFiles(workspace.files())},
        {u"media"_s, *media},
        {u"media_tools"_s, *mediaTools},
        {u"conversation_history"_s, *conversation},
        {u"previous_requirements"_s, requirements.isUndefined() ? QJsonValue() : requirements},
        {u"available_mcp_tools"_s, mcpTools},
        {u"available_specialists"_s, availableSpecialists()},
        {u"automatic_routing"_s, *automaticRouting},
        {u"disabled_agents"_s, sortedCodes(*disabledAgents)},
    };
}

// The custom agents the orchestrator may hand work to. Without automatic routing only those
// attached to a stage count; an agent whose every task was switched off is never offered.
// The instructions stay out: they are the agent's own, not the orchestrator's to read.
QJsonArray Engine::availableSpecialists() const
{
    QJsonArray listed;
    for (const QJsonValue &entry : *customAgents) {
        QJsonObject agent = entry.toObject();
        if (agent.value(u"enabled") != QJsonValue(true))
            continue;
        const QJsonValue parent = agent.value(u"parent");
        if (!automaticRouting && (!parent.isString() || parent.toString().isEmpty()))
            continue;
        if (agent.contains(u"tasks") && agent.value(u"tasks").toArray().isEmpty())
            continue;
        agent.remove(u"instructions"_s);
        listed.append(agent);
    }
    return listed;
}

// A preview reads the project but must not change it.
void Engine::grantTask()
{
    if (!simulation)
        grant(u"write_file"_s, PermissionLevel::Write, GrantScope::CurrentTask);
    grant(u"read_file"_s, PermissionLevel::Read, GrantScope::CurrentTask);
}

void Engine::grant(
    const QString &tool, PermissionLevel level, const QString &scope, const QString &fingerprint)
{
    permissions.grants.append(Grant {
        .tool = tool,
        .taskId = taskId,
        .projectId = workspace.projectId,
        .fingerprint = fingerprint,
        .scope = scope,
        .level = level,
    });
}

} // namespace tarq
