#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/TaskRow.h"
#include "providers/LLMProvider.h"
#include "store/Store.h"
#include "workspace/Workspace.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The task list names an ended task and archives it in its stored row, beside what the
// engine holds; a later write of the ended task (a priority change) keeps both. Only a row
// that already shows the task's end can hold them: the list changes neither while the task
// runs, and the write that ends the task finds the row of a running one.
QJsonObject withListKeys(QJsonObject row, const QJsonObject &stored)
{
    if (stored.value(u"phase") != row.value(u"phase"))
        return row;
    if (stored.contains(u"archived"))
        row.insert(u"archived"_s, stored.value(u"archived"));
    const QJsonObject storedSpec = stored.value(u"spec").toObject();
    if (storedSpec.contains(u"title")) {
        QJsonObject spec = row.value(u"spec").toObject();
        spec.insert(u"title"_s, storedSpec.value(u"title"));
        row.insert(u"spec"_s, spec);
    }
    return row;
}

} // namespace

Engine::Engine(Store &store, Workspace &workspace, EventBus &bus, PermissionManager &permissions,
    ToolRouter &tools, ILLMProvider *provider, QObject *parent)
    : QObject(parent)
    , store(store)
    , workspace(workspace)
    , bus(bus)
    , permissions(permissions)
    , tools(tools)
    , provider(provider)
{
    pendingWrite.setSingleShot(true);
    // What the window shows of the task's row is what the store holds: the write that was left
    // for later is announced like any other.
    connect(&pendingWrite, &QTimer::timeout, this, [this] {
        if (guarded([this] { writeRows(); }))
            contain("changed()", [this] { Q_EMIT changed(); });
    });
}

Engine::~Engine()
{
    if (!pendingWrite.isActive())
        return;
    try {
        writeRows();
    } catch (const std::exception &thrown) {
        qCritical("The task's last rows were not written: %s", thrown.what());
    }
}

bool Engine::announce(const QString &type, const QString &message, const QJsonObject &data)
{
    const qint32 announcedIn = generation;
    bus.publish(taskId, type, message, data);
    return generation == announcedIn;
}

bool Engine::stage(const QString &code)
{
    // A listener of one of the task's own events may end it while a step is still under way;
    // what that step does next must not bring the ended task back.
    if (!busy() && phase != Phase::Idle)
        return false;
    const qint32 stagedIn = generation;
    if (code == phase)
        return persist();
    const QString task = taskId;
    phase = code;
    if (!busy()) {
        // A listener of the end may start the next task at once.
        persist();
        bus.publish(task, u"PhaseChanged"_s, code, {});
        return generation == stagedIn;
    }
    bus.publish(task, u"PhaseChanged"_s, code, {});
    return generation == stagedIn && persist();
}

bool Engine::persist()
{
    const qint32 persistedIn = generation;
    forgetLostRows();
    if (!taskId.isEmpty()) {
        // A large task takes long to write; it is written less often, so that writing never
        // takes more than a twentieth of the time.
        const qint64 interval = std::max<qint64>(rowWriteIntervalMs, 20 * lastWriteMs);
        const bool due = !busy() || taskId != writtenTask || rowWriteIntervalMs <= 0
            || sinceWritten.hasExpired(interval);
        if (due)
            writeRows();
        else if (!pendingWrite.isActive())
            pendingWrite.start(int(std::max<qint64>(0, interval - sinceWritten.elapsed())));
    }
    contain("changed()", [this] { Q_EMIT changed(); });
    return generation == persistedIn;
}

// A batch of the store that was rolled back after the rows were written took them along:
// what the last write wrote is no longer known, so the next one writes everything, at once.
// The runs' own records went too, and a run that ended in the lost batch is never saved again.
void Engine::forgetLostRows()
{
    if (store.lostBatches() == lostBatchesSeen)
        return;
    lostBatchesSeen = store.lostBatches();
    writtenTask.clear();
    writtenNodes.clear();
    runsLost = true;
}

void Engine::writeRows()
{
    pendingWrite.stop();
    forgetLostRows();
    QElapsedTimer writing;
    writing.start();
    if (taskId != writtenTask)
        writtenNodes.clear();
    QList<qsizetype> changedNodes;
    for (qsizetype index = 0; index < graph.nodes.size(); ++index) {
        const Node &node = graph.nodes.at(index);
        const auto written = writtenNodes.constFind(node.id);
        if (written == writtenNodes.cend() || *written != node)
            changedNodes.append(index);
    }
    store.atomic([&] {
        QJsonObject row = snapshotWith(trimmedRuns());
        if (!busy())
            row = withListKeys(std::move(row), store.get(u"tasks"_s, taskId));
        store.put(u"tasks"_s, taskId, workspace.projectId, row);
        for (const qsizetype index : std::as_const(changedNodes)) {
            const Node &node = graph.nodes.at(index);
            store.put(u"task_nodes"_s, taskId + u':' + node.id, taskId, node.toJson());
        }
        if (runsLost) {
            for (const QJsonObject &run : std::as_const(runs))
                store.put(u"agent_runs"_s, run.value(u"id").toString(), taskId, run);
        }
    });
    runsLost = false;
    // Only what is in the file counts as written; a failed write leaves it all for the next.
    for (const qsizetype index : std::as_const(changedNodes))
        writtenNodes.insert(graph.nodes.at(index).id, graph.nodes.at(index));
    writtenTask = taskId;
    lastWriteMs = writing.elapsed();
    sinceWritten.start();
}

// A persist follows nearly every change of a single run, so the trimmed copies of the
// others are kept from the last write: a run that is still the same shared object is equal
// at no cost, and only a changed run is trimmed again.
QJsonArray Engine::trimmedRuns()
{
    while (trimmedFrom.size() > runs.size()) {
        trimmedFrom.removeLast();
        trimmed.removeLast();
    }
    for (qsizetype index = 0; index < runs.size(); ++index) {
        const QJsonObject &run = runs.at(index);
        if (index == trimmedFrom.size()) {
            trimmedFrom.append(run);
            trimmed.append(trimmedRun(run));
        } else if (trimmedFrom.at(index) != run) {
            trimmedFrom[index] = run;
            trimmed.replace(index, trimmedRun(run));
        }
    }
    return trimmed;
}

bool Engine::busy() const
{
    return phase != Phase::Idle && phase != Phase::Completed && phase != Phase::Failed
        && phase != Phase::Cancelled;
}

void Engine::setProvider(ILLMProvider *next)
{
    require(!busy(), u"Stop the active task before changing provider"_s);
    provider = next;
}

void Engine::priority(const QString &nodeId, qint32 value)
{
    const int clamped = std::clamp(value, 0, 2);
    for (Node &node : graph.nodes) {
        if (node.id == nodeId)
            node.priority = clamped;
    }
    persist();
}

QJsonObject Engine::snapshot() const
{
    QJsonArray runList;
    for (const QJsonObject &run : runs)
        runList.append(run);
    return snapshotWith(runList);
}

QJsonObject Engine::snapshotWith(const QJsonArray &runList) const
{
    QJsonArray pending;
    for (auto entry = pendingApprovals.cbegin(); entry != pendingApprovals.cend(); ++entry) {
        // A plan replaced under a waiting approval must not index past the new graph.
        const qint32 index = entry.value();
        const bool known = index >= 0 && index < graph.nodes.size();
        pending.append(QJsonObject {
            {u"id"_s, entry.key()},
            {u"node"_s, known ? graph.nodes.at(index).toJson() : QJsonObject()},
        });
    }
    return QJsonObject {
        {u"id"_s, taskId},
        {u"project_id"_s, workspace.projectId},
        {u"phase"_s, phase},
        {u"paused"_s, paused},
        {u"simulation"_s, simulation},
        {u"error"_s, error},
        {u"spec"_s, spec},
        {u"decision"_s, decision},
        {u"plan"_s, plan},
        {u"structure"_s, structure},
        {u"graph"_s, graph.toJson()},
        {u"runs"_s, runList},
        {u"pending"_s, pending},
        {u"tokens"_s, budget.used},
        {u"token_limit"_s, budget.limit},
        {u"reserved_tokens"_s, budget.reserved},
        {u"provider"_s, provider ? provider->name() : QString()},
        {u"updated"_s, now()},
    };
}

} // namespace tarq
