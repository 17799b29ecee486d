#pragma once

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "store/Store.h"
#include "store/Tables.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include "FakeProvider.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// What the engine tests share: an engine over a real store file and a real project folder,
// both in temporary folders, with a FakeProvider as its default provider and a log of every
// event it publishes.
namespace tarq::test {

using namespace Qt::StringLiterals;

// The text of a valid answer for the roles the tests ask most: every role outside the
// built-in contracts owes a summary.
inline QString summaryAnswer(const QString &summary = u"готово"_s)
{
    return json(QJsonObject {{u"summary"_s, summary}});
}

// A judge's answer as the judges' contract wants it, with any notes.
inline QString verdictAnswer(const QString &verdict = u"APPROVE"_s, const QStringList &issues = {},
    const QStringList &requiredChanges = {})
{
    return json(QJsonObject {
        {u"verdict"_s, verdict},
        {u"issues"_s, QJsonArray::fromStringList(issues)},
        {u"required_changes"_s, QJsonArray::fromStringList(requiredChanges)},
        {u"confidence"_s, 0.9},
    });
}

inline LLMResult answered(const QString &text, int inputTokens = 0, int outputTokens = 0)
{
    LLMResult result;
    result.text = text;
    result.inputTokens = inputTokens;
    result.outputTokens = outputTokens;
    return result;
}

inline LLMResult failed(const QString &error, bool retryable = false, bool truncated = false)
{
    LLMResult result;
    result.error = error;
    result.retryable = retryable;
    result.truncated = truncated;
    return result;
}

// The stage's own context in a model request.
inline QJsonObject artifactOf(const LLMRequest &request)
{
    return request.input.value(u"artifact").toObject();
}

// A code node of a plan.
inline Node node(const QString &id, const QString &status = u"QUEUED"_s)
{
    Node made;
    made.id = id;
    made.title = u"Шаг "_s + id;
    made.kind = u"code"_s;
    made.status = status;
    return made;
}

// The oldest request of the role waiting at the provider, once one is there; empty when none
// comes within five seconds.
inline QString waitingRequest(const FakeProvider &provider, const QString &role)
{
    QString found;
    const bool came = QTest::qWaitFor(
        [&] {
            for (const QString &requestId : provider.pendingIds()) {
                if (provider.pending(requestId).role == role) {
                    found = requestId;
                    return true;
                }
            }
            return false;
        },
        5000);
    return came ? found : QString();
}

// Lets every timer and posted event that is already due run: a zero-delay timer started now
// fires after every zero-delay timer started before it.
inline bool settle()
{
    QTimer sentinel;
    sentinel.setSingleShot(true);
    QSignalSpy fired(&sentinel, &QTimer::timeout);
    sentinel.start(0);
    return fired.wait(5000);
}

// The engine with its task state open to the test, which sets up the situation it is about
// directly instead of playing a whole task up to it, and reads the rows right after each step:
// they are written at every persist (how writes are spread out over a running task has tests
// of its own).
class OpenEngine : public Engine
{
public:
    OpenEngine(Store &store, Workspace &workspace, EventBus &bus, PermissionManager &permissions,
        ToolRouter &tools, ILLMProvider *provider)
        : Engine(store, workspace, bus, permissions, tools, provider)
    {
        rowWriteIntervalMs = 0;
    }

    using EngineState::active;
    using EngineState::agents;
    using EngineState::budget;
    using EngineState::currentDelegations;
    using EngineState::decision;
    using EngineState::decisionContinuation;
    using EngineState::deferred;
    using EngineState::delegationKeys;
    using EngineState::delegationRounds;
    using EngineState::error;
    using EngineState::generation;
    using EngineState::graph;
    using EngineState::paused;
    using EngineState::pendingApprovals;
    using EngineState::phase;
    using EngineState::phaseBeforeDecision;
    using EngineState::plan;
    using EngineState::planRevisions;
    using EngineState::queue;
    using EngineState::runs;
    using EngineState::simulation;
    using EngineState::spec;
    using EngineState::structure;
    using EngineState::structureRevisions;
    using EngineState::taskId;
    using EngineState::workflowGroups;
    using EngineState::workflowResults;
};

struct EngineKit
{
    QTemporaryDir data;
    QTemporaryDir project;
    Store store {data.filePath(u"tarq.sqlite"_s)};
    Workspace workspace {&store};
    EventBus bus;
    PermissionManager permissions;
    ToolRouter tools {workspace, bus, permissions};
    FakeProvider fake;
    OpenEngine engine {store, workspace, bus, permissions, tools, &fake};
    QList<QJsonObject> events;
    QString projectId = id();

    EngineKit()
    {
        workspace.open(project.path(), projectId);
        QObject::connect(&bus, &EventBus::event, &bus,
            [this](const QJsonObject &event) { events.append(event); });
        engine.retryDelayUnitMs = 0;
    }

    // Puts a task under way in the given phase, as the start of a task would, without
    // asking any agent.
    void begin(const QString &phase = u"PLANNING"_s, qint64 tokenLimit = 10'000'000)
    {
        engine.taskId = id();
        engine.phase = u"IDLE"_s;
        engine.budget = BudgetManager {.limit = tokenLimit, .used = 0, .reserved = 0};
        engine.stage(phase);
        events.clear();
    }

    QStringList eventTypes() const
    {
        QStringList types;
        for (const QJsonObject &event : events)
            types.append(event.value(u"type").toString());
        return types;
    }

    QList<QJsonObject> eventsOf(const QString &type) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events) {
            if (event.value(u"type").toString() == type)
                found.append(event);
        }
        return found;
    }

    // The oldest waiting request of the role, once one is there; empty when none comes
    // within five seconds.
    QString pendingOf(const QString &role) { return waitingRequest(fake, role); }

    // Answers the oldest waiting request of the role; false when none came.
    bool answerRole(const QString &role, const QString &text)
    {
        const QString requestId = pendingOf(role);
        return !requestId.isEmpty() && fake.replyText(requestId, text);
    }

    // Who a request is made as: its run's role, which is a custom agent's id when one
    // answers; empty for a request of no run of this task.
    QString agentOf(const QString &requestId) const
    {
        for (const QJsonObject &run : engine.runs) {
            if (run.value(u"id").toString() == requestId)
                return run.value(u"role").toString();
        }
        return {};
    }

    // The agents of the waiting requests, oldest first.
    QStringList waitingAgents() const
    {
        QStringList agents;
        for (const QString &requestId : fake.pendingIds())
            agents.append(agentOf(requestId));
        return agents;
    }

    QJsonObject storedTask() const { return store.get(u"tasks"_s, engine.taskId); }

    // Every row of every table, for proving that nothing was written.
    QJsonObject everyRow() const
    {
        QJsonObject rows;
        for (const QString &table : tables)
            rows.insert(table, store.list(table, {}));
        return rows;
    }
};

// The snapshot without its time stamp, which changes on every read.
inline QJsonObject stableSnapshot(const Engine &engine)
{
    QJsonObject snapshot = engine.snapshot();
    snapshot.remove(u"updated"_s);
    return snapshot;
}

} // namespace tarq::test
