#pragma once

#include "agents/Agent.h"
#include "base/BudgetManager.h"
#include "base/Core.h"
#include "model/StatusCodes.h"
#include "model/TaskGraph.h"
#include "tools/PermissionLevel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarq {

class EventBus;
class ILLMProvider;
class PermissionManager;
class Store;
class ToolRouter;
class Workspace;
struct LLMResult;

class Engine;

// One model call, shared by the queue, the running table and the callbacks of its
// request and retry timer. The same job serves its retries and its format repair.
struct EngineJob
{
    Agent agent; // the answering agent; name, role and prompt may differ from the role's
    ILLMProvider *provider = nullptr; // not owned
    QString role; // the logical role: selects the run status, the cap and the answer check
    QJsonObject context; // the model input
    QJsonObject run; // the AgentRun record
    std::function<void(QJsonObject)> done; // receives the parsed, checked answer
    int attempt = 0; // dispatches so far
    int formatRepairs = 0;
    int maxTokens = 2048;
    int priority = 50; // higher is sent first
    qint64 reservedTokens = 0; // reserved by the latest dispatch
    qint32 generation = 0; // the task it works for; a job of another is never sent
};

// One stage's chain of the user's agents in progress, shared by the chain table and the
// callbacks of its running members.
struct EngineWorkflowGroup
{
    QJsonArray members;
    QJsonObject context;
    QHash<QString, QJsonObject> results; // member id to accepted answer
    QHash<QString, QJsonObject> feedback; // member id to the verdict that sent it back
    QHash<QString, int> reviewRounds; // chain reviewer id to rejecting verdicts
    QSet<QString> running; // member ids in flight
    QList<std::function<void(QJsonArray)>> waiters;
};

// The state of the engine's current task (or of the last one, until the next start). Anyone
// may read it, through Engine::state(); only the engine changes it.
struct EngineState
{
    std::deque<std::shared_ptr<EngineJob>> queue; // waiting for a slot, in arrival order
    std::deque<std::function<void()>> deferred; // held while paused or a question is open
    QHash<QString, std::shared_ptr<EngineJob>> active; // in flight, by run id
    QHash<QString, qint32> pendingApprovals; // node id ":" fingerprint to graph index
    QHash<QString, Agent> agents; // by role
    QList<QJsonObject> runs; // AgentRun records in creation order
    qint32 generation = 0;
    qint32 planRevisions = 0;
    qint32 structureRevisions = 0;
    bool paused = false;
    bool simulation = false;
    QString taskId;
    QString phase = Phase::Idle;
    QString error;
    QJsonObject spec;
    QJsonObject plan;
    QJsonObject structure;
    QJsonObject decision; // the open PendingDecision, {} when none
    QString phaseBeforeDecision;
    std::function<void()> decisionContinuation;
    TaskGraph graph;
    BudgetManager budget {.limit = 100000, .used = 0, .reserved = 0};
    QHash<QString, std::shared_ptr<EngineWorkflowGroup>> workflowGroups; // by stage
    QHash<QString, QJsonArray> workflowResults; // by stage
    QJsonObject currentDelegations; // agent id to task text
    QSet<QString> delegationKeys;
    qint32 delegationRounds = 0;
};

// A setting that the owner of the engine writes before a task starts. Reading it is free at
// any time; assigning it while a task is busy is refused ("Stop the active task before
// changing settings"), so that a task runs to its end with the settings it started with:
// the providers that hold its calls among them.
template<typename T>
class EngineSetting
{
public:
    EngineSetting(const Engine &engine, T initial)
        : engine(engine)
        , held(std::move(initial))
    { }
    EngineSetting(const EngineSetting &) = delete;
    EngineSetting &operator=(const EngineSetting &) = delete;

    EngineSetting &operator=(T next);

    const T &operator*() const { return held; }
    const T *operator->() const { return &held; }
    operator const T &() const { return held; }

private:
    const Engine &engine;
    T held;
};

// Runs the user's requests, one task at a time, through fixed phases: agent calls go through
// a job queue to the providers, tool calls through the tool router, MCP calls through the
// mcpCall hook. Everything happens on the GUI thread and every wait is a callback.
//
// Two rules hold for every callback the engine hands to Qt, a provider, the tool router or
// the MCP hook, and both are enforced by one helper each:
//   - bound(work) ties a callback to the task that asked for it: it runs only while the task
//     generation is unchanged and a task is busy, so nothing of an ended or replaced task
//     ever reaches the next one;
//   - guarded(work) contains exceptions: one thrown by work fails the task with its message
//     and never unwinds into the caller.
//
// Listeners. changed(), finished() and the task's events on the bus reach their listeners
// synchronously, in the middle of a step of the task. A listener must return normally: it
// catches its own exceptions (the application's handlers do). One that escapes all the same
// is logged and dropped where the engine emits (tarq::contain): it never fails the task, and
// never makes the engine's operation throw to its caller. A listener may read the engine at
// will, and it may end the task or start the next one: the step that reached it then goes no
// further, and nothing it asked for (a job, a retry, an approval) reaches the next task.
//
// A task ends in this order: its rows are written with the end phase, then "PhaseChanged",
// then "TaskFailed" on failure or "TaskCompleted" on completion, then finished(status); all
// of them name the task that ended, even when a listener has started the next one meanwhile.
// Every step is persisted (changed() follows each): run records and the end of a task at
// once, a running task's own rows at most every rowWriteIntervalMs (see persist), so that a
// long task costs the same to write at its thousandth run as at its first.
//
// The owner reads the task's state through state() and snapshot() and never changes it; it
// writes the settings between tasks (a task keeps those it started with) and drives the task
// through the operations below.
class Engine : public QObject, protected EngineState
{
    Q_OBJECT

public:
    using Job = EngineJob;
    using WorkflowGroup = EngineWorkflowGroup;

    Engine(Store &store, Workspace &workspace, EventBus &bus, PermissionManager &permissions,
        ToolRouter &tools, ILLMProvider *provider, QObject *parent = nullptr);
    // Writes what the last persist left for later, so the store must outlive the engine.
    ~Engine() override;

    // --- State and persistence ---

    // Enters a phase: publishes "PhaseChanged" when it differs from the current one, then
    // persists; an end phase is persisted first, so that its rows are final before anyone hears
    // of it. Does nothing once the task has ended: only a new task leaves an end phase.
    //
    // This and every operation below that reaches listeners (persist, saveRun, announce)
    // returns whether the task it worked for is still the one under way: a listener may have
    // ended it or started the next one meanwhile, and the caller then goes no further.
    bool stage(const QString &phase);
    // Writes the task row and the node rows that changed in one transaction, then emits
    // changed(). Before the first task nothing is written, but changed() is still emitted.
    //
    // The task row holds every run of the task, so it grows with the task; while the task runs
    // it is written at most once every rowWriteIntervalMs (or every twenty times as long as
    // its last write took, when that is longer): a persist within that time of the last write
    // leaves its rows to a write at the end of the interval, which takes in every change made
    // until then and emits changed() again once they are written, so that a listener that
    // reads the store on changed() sees them. The first write of a task and the end of a task
    // are written at once, and so is every step of a task slower than that. The full run
    // records of "agent_runs" are written at once in any case.
    bool persist();
    // Publishes one of the task's events.
    bool announce(const QString &type, const QString &message, const QJsonObject &data = {});
    bool busy() const;
    // Throws "Stop the active task before changing provider" while a task is busy.
    void setProvider(ILLMProvider *provider);
    // Sets the priority (clamped to 0..2) of every node with that id and persists.
    void priority(const QString &nodeId, qint32 priority);
    // The TaskSnapshot of the current task.
    QJsonObject snapshot() const;

    // --- Task control ---

    // Begins a new task in INTAKE and asks the orchestrator. Throws "A task is already
    // active", "Create or select a project first", "Enter a task request" or the roster
    // check's message, each before anything of the new task is written.
    void start(const QString &request, bool simulation, qint64 tokenLimit,
        const QJsonObject &buildCommand);
    // Throws "No task to pause" unless a task is busy.
    void pause();
    // Ends the task in FAILED with the reason; does nothing when no task is busy.
    void fail(const QString &reason);
    // Ends the task in CANCELLED; does nothing when no task is busy.
    void cancel();
    // Throws "No task to resume" unless a task is busy; runs the held continuations in order.
    void resume();
    void clarify(const QString &answer);
    void runPreview();
    void approve(const QString &key, bool approved);
    // Replaces the run with the same id (or appends it), writes its "agent_runs" row and
    // persists.
    bool saveRun(const QJsonObject &run);

    // --- Agent jobs ---

    // The front door of every stage: the user's chain of the stage may work first.
    void enqueue(
        const QString &role, const QJsonObject &context, std::function<void(QJsonObject)> done);
    // Queues one job for the role; done runs later, at most once, with the checked answer.
    void enqueueDirect(
        const QString &role, const QJsonObject &context, std::function<void(QJsonObject)> done);
    // Hands done the chain result of the stage exactly once: at once when it is known or
    // nobody is in the chain, else when the chain has finished.
    void runWorkflow(
        const QString &stage, const QJsonObject &context, std::function<void(QJsonArray)> done);
    // Sends queued jobs, highest priority first, while slots are free.
    void pump();
    void dispatch(std::shared_ptr<Job> job);

    // --- Stages ---

    void intake();
    void planning();
    void structuring();
    void judges(const QStringList &roles, const QJsonObject &context,
        std::function<void(QString, QJsonArray)> done);
    void judgeRound(QStringList roles, QJsonObject context, int round,
        std::function<void(QString, QJsonArray)> done);
    void consult(const QString &topic, QJsonObject context, std::function<void()> continuation);
    void askDecision(
        const QString &question, const QJsonArray &options, std::function<void()> continuation);
    void activatePlan();
    void execution();
    void scheduleNodes();
    void executeNode(int index);
    void codeNode(int index, const QJsonArray &fixes);
    void documentPart(
        int index, const QJsonObject &context, const QString &accepted, int target, int part);
    void runTool(int index);
    void reviewFile(int index, const QJsonObject &result);
    void writeCodeResult(int index, const QJsonObject &answer);
    void finalValidation();
    // The observer's answer in the final validation: publishes its summary and asks the
    // validator to judge the graph list and project files that the validation built.
    void observerAnswered(
        const QJsonObject &answer, const QJsonArray &graphList, const QJsonArray &files);

    // --- Commands, recovery and checks (EngineCommands.cpp, EngineRecovery.cpp,
    // EngineChecks.cpp) ---

    // Hands a failed command's output to the code nodes it checks, or fails the task.
    void recoverVerification(int index, const QJsonObject &result);
    // Adds the project's dependency install, build or syntax checks, once per task. True when
    // the final validation must not go on now: a check was added and the scheduling restarted,
    // or the task is no longer the one under way.
    bool prepareProjectChecks();
    // Adds the check of the task's web page in the browser, once per task; true as above.
    bool prepareBrowserCheck();

    // --- Callback discipline ---

    // Runs work at once. An exception it throws fails the task with its message (unless the
    // task it was thrown for has already ended or been replaced) and goes no further.
    // Returns false when work threw.
    bool guarded(const std::function<void()> &work) noexcept;

    // A callback for later, tied to the task generation current now: when called it does
    // nothing once the generation has moved on, no task is busy or the engine is gone, and
    // otherwise runs work with the callback's arguments inside guarded().
    template<typename Work>
    auto bound(Work work);

    // The task state, read-only: the snapshot is its JSON form.
    const EngineState &state() const { return *this; }

    // Settings the owner writes before each start (refused while a task is busy).
    EngineSetting<qint32> parallel {*this, 8}; // most model calls in flight, used clamped to 1..8
    EngineSetting<bool> computerAccess {*this, false};
    EngineSetting<bool> automaticRouting {*this, false};
    // Role or custom agent id to its provider, not owned. A call goes to the provider of its
    // agent, else to the default one.
    EngineSetting<QHash<QString, ILLMProvider *>> providers {*this, {}};
    EngineSetting<QSet<QString>> disabledAgents {*this, {}};
    EngineSetting<QJsonArray> customAgents {*this, {}};
    EngineSetting<QJsonObject> roleSkills {*this, {}}; // role to skill record
    EngineSetting<QJsonObject> previousSpec {*this, {}};
    EngineSetting<QJsonArray> conversation {*this, {}};
    EngineSetting<QJsonArray> media {*this, {}};
    EngineSetting<QJsonObject> mediaTools {*this, {}};
    using McpCall = std::function<void(const QString &serverId, const QString &tool,
        const QJsonObject &arguments, std::function<void(QJsonObject)> done)>;
    EngineSetting<McpCall> mcpCall {*this, {}};

    // The tools of the connected MCP servers, replaced whenever they change, also while a task
    // runs: each job is offered those connected when it is queued.
    QJsonArray mcpTools;

    // The retry after attempt n of a failed model call waits retryDelayUnitMs × 2^n ms
    // (500 ms after the first attempt, 1000 ms after the second).
    int retryDelayUnitMs = 250;
    // The shortest time between two writes of a running task's rows (see persist).
    int rowWriteIntervalMs = 250;

Q_SIGNALS:
    void changed();
    void finished(const QString &status);

protected:
    Store &store;
    Workspace &workspace;
    EventBus &bus;
    PermissionManager &permissions;
    ToolRouter &tools;
    ILLMProvider *provider; // the default provider, not owned

private:
    // State (EngineState.cpp): the snapshot with the given runs.
    QJsonObject snapshotWith(const QJsonArray &runList) const;
    QJsonArray trimmedRuns();

    // Answers (EngineAnswers.cpp)
    void onReply(const std::shared_ptr<Job> &job, int attempt, const LLMResult &result);
    void onFailedCall(const std::shared_ptr<Job> &job, const LLMResult &result);
    void repairFormat(const std::shared_ptr<Job> &job, const QString &fault);
    void accept(const std::shared_ptr<Job> &job, const QJsonObject &answer);
    void handOver(const std::shared_ptr<Job> &job, const QJsonObject &answer);
    void endRun(const std::shared_ptr<Job> &job, const QString &reason);

    // Roles (EngineRoles.cpp)
    bool switchedOffReview(const QString &role) const;
    void answerSwitchedOff(const QString &role, std::function<void(QJsonObject)> done);
    std::optional<QJsonObject> chooseCustomAgent(
        const QString &role, const QJsonObject &context) const;
    void applyChoice(Job &job, const std::optional<QJsonObject> &chosen) const;

    // Queue (EngineQueue.cpp)
    Agent roleAgent(const QString &role);
    QJsonObject jobContext(const QString &role, const QJsonObject &context) const;
    void addInstructions(
        Job &job, const std::optional<QJsonObject> &chosen, const QJsonObject &context) const;
    void postPump();

    // Control (EngineControl.cpp)
    // Ends the task in the end phase: its rows, "PhaseChanged", the outcome event when there is
    // one, then finished(phase), all for the ended task even when a listener of one of them
    // starts the next task.
    void end(const QString &status, const QString &outcome = {}, const QString &message = {},
        const QJsonObject &data = {});
    void releaseDeferred();
    void stopTask();
    void cancelRuns(const QString &status);
    void endNodes(const QString &status);

    // Start and intake (EngineStart.cpp, EngineIntake.cpp)
    void resetTask(bool preview, qint64 tokenLimit);
    QJsonObject taskSpec(const QString &request, const QJsonObject &buildCommand) const;
    QJsonArray availableSpecialists() const;
    void grantTask();
    // Appends a grant of the tool up to the level, for the task and its project.
    void grant(const QString &tool, PermissionLevel level, const QString &scope,
        const QString &fingerprint = {});
    void intakeAnswer(const QJsonObject &answer);
    bool delegate(const QJsonObject &answer);
    void delegationDone(const QJsonArray &results);
    void adoptBrief(const QJsonObject &answer);
    void answerOnly(const QJsonObject &answer);
    void executeOwnPlan(const QJsonObject &answer);

    // Chains (EngineChains.cpp)
    QJsonArray chainMembers(const QString &stage) const;
    void pumpWorkflow(const QString &stage);
    void startMember(const std::shared_ptr<WorkflowGroup> &group, const QString &stage,
        const QJsonObject &member);
    void memberAnswered(const std::shared_ptr<WorkflowGroup> &group, const QString &stage,
        const QJsonObject &member, const QJsonObject &answer);
    void reviseChain(const std::shared_ptr<WorkflowGroup> &group, const QString &stage,
        const QString &reviewerId, const QJsonObject &verdict);
    void finishChain(const std::shared_ptr<WorkflowGroup> &group, const QString &stage);

    // Judges (EngineJudges.cpp)
    void afterFirstRound(const QStringList &roles, QJsonObject context, const QString &verdict,
        const QJsonArray &reviews, std::function<void(QString, QJsonArray)> done);
    // {reviewer, verdict, issues, required_changes} of every review, in list order.
    static QJsonArray reviewDigests(const QJsonArray &reviews);

    // Decisions (EngineDecisions.cpp)
    void onCoordinatorAnswer(
        const QString &topic, const QJsonObject &answer, std::function<void()> continuation);
    bool alreadyAnswered(const QString &normalisedQuestion) const;

    // Planning (EnginePlanning.cpp)
    void onPlan(const QJsonObject &answer);
    void onPlanReview(const QString &verdict, const QJsonArray &reviews);
    void onStructure(const QJsonObject &answer);
    void onStructureReview(const QString &verdict, const QJsonArray &reviews);
    // Execution (EngineExecution.cpp, EngineCode.cpp, EngineWrites.cpp, EngineReviews.cpp)
    struct DocumentProgress
    {
        int index = 0; // the node's position in the graph
        QJsonObject context; // the request of the last part, its segment included
        QString accepted; // the text of every part accepted so far
        int target = 0; // the document's length in characters
        int part = 1; // the number of the part last asked for
    };
    Node &nodeAt(int index);
    void addBuildCheck(const QJsonObject &build);
    bool startable(int index) const;
    void startMcpNode(int index);
    void onMcpResult(int index, const QJsonObject &result);
    void startResearchNode(int index);
    void onResearchAnswer(int index, const QJsonObject &answer);
    void requeueVerification();
    // The node as agents see it: everything but its output.
    static QJsonObject plainNode(const Node &node);
    QJsonObject codeContext(int index, const QJsonArray &fixes, bool withPreviousFile);
    QJsonArray dependencyOutputs(const Node &node) const;
    void addDocumentPart(const DocumentProgress &progress, const QJsonObject &answer);
    void adoptPath(int index, const QJsonArray &files, QString &expected);
    QString answerFault(int index, const QJsonArray &files, const QString &expected);
    void correctAnswer(int index, const QString &expected, const QString &fault);
    QList<std::pair<int, QJsonObject>> splitAnswer(
        int index, const QJsonArray &files, const QString &expected);
    void writeFile(int index, const QJsonObject &file);
    void onFileWritten(int index, const QJsonObject &result);
    void onFileReviewed(
        int index, const QJsonObject &revision, const QString &verdict, const QJsonArray &reviews);
    void resolveFixes(const Node &node);
    void requestFixes(int index, const QJsonObject &revision, const QJsonArray &reviews);

    // Commands (EngineCommands.cpp)
    void grantCommand(const QString &fingerprint);
    bool ownMediaJob(const QJsonObject &input) const;
    Agent terminalAgent();
    void onCommandEnded(
        int index, const QString &nodeId, QJsonObject run, const QJsonObject &result);

    // Checks (EngineChecks.cpp)
    QString addCheck(const QString &title, const QJsonArray &arguments, bool verification,
        const QStringList &dependencies);

    // Final validation (EngineFinal.cpp, EngineGates.cpp)
    QJsonArray validationGraph() const;
    QJsonArray validationFiles() const;
    void validatorAnswered(const QJsonObject &verdict, const QJsonArray &graphList);
    void checkFinalGates() const;
    void complete();
    void finalFix(const QJsonObject &verdict);

    // Persisting (EngineState.cpp)
    void writeRows();
    void forgetLostRows();

    // The runs of the last write and their trimmed copies, in step with each other.
    QList<QJsonObject> trimmedFrom;
    QJsonArray trimmed;
    // Where each run is in runs, by its id.
    QHash<QString, qsizetype> runIndex;
    // What the last write of the task's rows wrote, so that the next one writes what changed.
    QString writtenTask;
    QHash<QString, Node> writtenNodes; // by node id
    QElapsedTimer sinceWritten;
    qint64 lastWriteMs = 0; // how long that write took
    qint64 lostBatchesSeen = 0; // the store's count when the rows above were last known
    bool runsLost = false; // the next write also writes every run's record again
    QTimer pendingWrite;
};

template<typename Work>
auto Engine::bound(Work work)
{
    return [self = QPointer<Engine>(this), asked = generation, work = std::move(work)](
               auto &&...arguments) mutable {
        if (!self || self->generation != asked || !self->busy())
            return;
        self->guarded([&] { work(std::forward<decltype(arguments)>(arguments)...); });
    };
}

template<typename T>
EngineSetting<T> &EngineSetting<T>::operator=(T next)
{
    require(!engine.busy(), QStringLiteral("Stop the active task before changing settings"));
    held = std::move(next);
    return *this;
}

} // namespace tarq
