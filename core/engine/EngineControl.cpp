#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "providers/LLMProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"

#include <QtGlobal>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

void Engine::pause()
{
    require(busy(), u"No task to pause"_s);
    paused = true;
    if (announce(u"TaskPaused"_s, u"Current requests may finish; queued actions wait"_s))
        persist();
}

void Engine::fail(const QString &reason)
{
    if (!busy())
        return;
    const QString why = reason; // it may be text of the task's own, which a listener resets
    error = why;
    stopTask();
    cancelRuns(Status::Cancelled);
    endNodes(Status::Failed);
    budget.reserved = 0;
    permissions.expireTask(taskId);
    end(Phase::Failed, u"TaskFailed"_s, why);
}

void Engine::cancel()
{
    if (!busy())
        return;
    stopTask();
    cancelRuns(Status::Cancelled);
    endNodes(Status::Cancelled);
    permissions.expireTask(taskId);
    budget.reserved = 0;
    end(Phase::Cancelled);
}

void Engine::end(
    const QString &status, const QString &outcome, const QString &message, const QJsonObject &data)
{
    const QString ended = taskId;
    const QString endPhase = status;
    stage(endPhase);
    if (!outcome.isEmpty())
        bus.publish(ended, outcome, message, data);
    contain("finished()", [this, &endPhase] { Q_EMIT finished(endPhase); });
}

// Moving the generation on comes first, so that whatever the cancellations below set off
// already finds its task gone.
void Engine::stopTask()
{
    ++generation;
    // The task's calls are held by the providers its running jobs were sent to; each of them
    // is asked once.
    QSet<ILLMProvider *> holding;
    for (const std::shared_ptr<Job> &job : std::as_const(active))
        holding.insert(job->provider);
    for (ILLMProvider *held : std::as_const(holding))
        held->cancelAll();
    tools.cancelAll();
    queue.clear();
    deferred.clear();
    active.clear();
    pendingApprovals.clear();
    decision = {};
    decisionContinuation = nullptr;
}

void Engine::cancelRuns(const QString &status)
{
    for (QJsonObject &run : runs) {
        const QString current = run.value(u"status").toString();
        if (current == Status::Completed || current == Status::Error)
            continue;
        run.insert(u"status"_s, status);
        store.put(u"agent_runs"_s, run.value(u"id").toString(), taskId, run);
    }
}

void Engine::endNodes(const QString &status)
{
    for (Node &node : graph.nodes) {
        if (node.status != Status::Completed)
            node.status = status;
    }
}

bool Engine::saveRun(const QJsonObject &run)
{
    const QString id = run.value(u"id").toString();
    const qsizetype known = runIndex.value(id, -1);
    if (known >= 0 && known < runs.size() && runs.at(known).value(u"id").toString() == id) {
        runs[known] = run;
    } else {
        runIndex.insert(id, runs.size());
        runs.append(run);
    }
    store.put(u"agent_runs"_s, id, taskId, run);
    return persist();
}

void Engine::resume()
{
    require(busy(), u"No task to resume"_s);
    paused = false;
    const qint32 resumedIn = generation;
    if (!announce(u"TaskResumed"_s, u"Scheduling resumed"_s))
        return;
    guarded([this] { releaseDeferred(); });
    // Work held back may start a stage that fails (the last node completed while paused, so
    // the final validation starts here): that fails the task rather than leaving it busy.
    guarded([this, resumedIn] {
        if (generation != resumedIn)
            return;
        pump();
        scheduleNodes();
    });
    if (generation == resumedIn)
        persist();
}

// Each action may fail the task, pause it or open a question, so the conditions are read
// again before every one; what is left keeps its order for the next release.
void Engine::releaseDeferred()
{
    while (!deferred.empty() && busy() && !paused && decision.isEmpty()) {
        const std::function<void()> action = std::move(deferred.front());
        deferred.pop_front();
        action();
    }
}

bool Engine::guarded(const std::function<void()> &work) noexcept
{
    const qint32 askedIn = generation;
    QString reason;
    try {
        work();
        return true;
    } catch (const std::exception &thrown) {
        reason = errorText(thrown);
    } catch (...) {
        reason = u"Unexpected failure"_s;
    }
    // A task that was already ended or replaced while work ran is not failed twice, and the
    // task that replaced it is not failed for it.
    if (generation != askedIn)
        return false;
    try {
        fail(reason);
    } catch (const std::exception &thrown) {
        // Failing itself could not write its rows; nothing is left to report it to.
        qCritical("Failing the task failed: %s", thrown.what());
    } catch (...) {
        qCritical("Failing the task failed");
    }
    return false;
}

} // namespace tarq
