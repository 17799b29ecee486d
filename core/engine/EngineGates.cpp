#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "workspace/Workspace.h"

using namespace Qt::StringLiterals;

namespace tarq {

void Engine::observerAnswered(
    const QJsonObject &answer, const QJsonArray &graphList, const QJsonArray &files)
{
    // Only the summary is shown; the rest of the observer's answer has no say in the task.
    if (!announce(u"ObserverReport"_s, answer.value(u"summary").toString()))
        return;
    const QJsonObject context {
        {u"graph"_s, graphList},
        {u"project_files"_s, files},
        {u"open_fixes"_s, store.list(u"fix_requests"_s, taskId)},
    };
    enqueue(u"validator"_s, context,
        [this, graphList](const QJsonObject &verdict) { validatorAnswered(verdict, graphList); });
}

void Engine::validatorAnswered(const QJsonObject &verdict, const QJsonArray &graphList)
{
    if (verdict.value(u"verdict").toString() != u"APPROVE") {
        const QJsonObject context {{u"review"_s, verdict}, {u"graph"_s, graphList}};
        consult(u"final"_s, context, [this, verdict] { finalFix(verdict); });
        return;
    }
    checkFinalGates();
    complete();
}

// The validator judged what it was shown; these checks hold the verdict against the
// engine's own records and the files as they are on disk now, so that a fix opened, an
// approval left waiting or a file changed while the validator was thinking still stops the
// completion. The first failing check throws and nothing after it runs.
void Engine::checkFinalGates() const
{
    require(graph.complete(), u"Final gate: graph incomplete"_s);
    require(pendingApprovals.isEmpty(), u"Final gate: permissions pending"_s);
    const QJsonArray fixes = store.list(u"fix_requests"_s, taskId);
    for (const QJsonValue &fix : fixes)
        require(fix.toObject().value(u"status").toString() != Status::Open,
            u"Final gate: unresolved fixes"_s);
    for (const Node &node : graph.nodes) {
        if (node.kind != u"code")
            continue;
        const QString path = node.output.value(u"path").toString();
        require(!workspace.stale(path, node.revision), u"Final gate: stale file revision"_s);
        require(digest(workspace.read(path)) == node.output.value(u"hash").toString(),
            u"Final gate: external file change"_s);
    }
}

void Engine::complete()
{
    const qint64 tokens = budget.used;
    const qsizetype runCount = runs.size();
    const QJsonArray nodes = graph.toJson();
    store.put(u"artifacts"_s, id(), taskId,
        QJsonObject {
            {u"type"_s, u"FinalReport"_s},
            {u"version"_s, 1},
            {u"nodes"_s, nodes},
            {u"tokens"_s, tokens},
            {u"runs"_s, runCount},
        });
    permissions.expireTask(taskId);
    end(Phase::Completed, u"TaskCompleted"_s,
        u"Acceptance review and core completion gates passed"_s,
        QJsonObject {
            {u"tokens"_s, tokens},
            {u"runs"_s, runCount},
            {u"nodes"_s, nodes.size()},
        });
}

} // namespace tarq
