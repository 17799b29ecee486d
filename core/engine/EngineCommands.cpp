#include "engine/Engine.h"

#include "agents/AgentFactory.h"
#include "base/Core.h"
#include "base/EventBus.h"
#include "store/Store.h"
#include "tools/CommandCheck.h"
#include "tools/GrantScope.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

// Tool nodes: each runs one exact command under the task's terminal agent, once a grant covers
// that command or the user approved it.

namespace tarq {

namespace {

const QString commandTool = u"run_command"_s;
const QString terminalRole = u"terminal"_s;

// The operations of the program's own media worker that only edit files of the project.
// Searching for files and importing read outside it, so they are always asked about.
const QStringList mediaEdits {u"image"_s, u"obj_transform"_s, u"video"_s, u"frame"_s};

QString commandFingerprint(const QJsonObject &input)
{
    return ToolRouter::fingerprint(commandTool, input);
}

// Verification recovery sends code back for repair while commands that depend on it may be
// waiting for their approval or running. What such a command finds says nothing about the
// repaired code, so it runs once that code is complete again.
bool waitsForDependencies(const TaskGraph &graph, const Node &command)
{
    return std::any_of(command.dependencies.cbegin(), command.dependencies.cend(),
        [&graph](const QString &dependency) {
            return std::any_of(graph.nodes.cbegin(), graph.nodes.cend(), [&](const Node &node) {
                return node.id == dependency && node.status != Status::Completed;
            });
        });
}

// What keeps the command from running, in words the user can act on; nothing when it can run.
std::optional<QString> whyUnrunnable(const QJsonObject &input)
{
    const CommandCheck check = checkCommand(input);
    const QString program = input.value(u"program").toString();
    switch (check.fault) {
    case CommandFault::None:
        return std::nullopt;
    case CommandFault::NoProgram:
        return u"в ней не указана программа"_s;
    case CommandFault::ProgramNotAbsolute:
        return u"путь к программе «%1» не полный: нужен путь от корня диска"_s.arg(program);
    case CommandFault::ProgramMissing:
        return u"программа «%1» не найдена"_s.arg(program);
    case CommandFault::ArgumentsNotList:
        return u"её аргументы не заданы списком строк"_s;
    case CommandFault::ArgumentNotText:
        return u"её аргумент №%1 не строка"_s.arg(check.argument + 1);
    case CommandFault::ArgumentWithNul:
        return u"её аргумент №%1 содержит нулевой символ"_s.arg(check.argument + 1);
    case CommandFault::ProgramNotFile:
        return u"«%1» — папка, а не программа"_s.arg(program);
    case CommandFault::ProgramNotExecutable:
        return u"файл «%1» не разрешено запускать как программу"_s.arg(program);
    }
    Q_UNREACHABLE();
}

} // namespace

void Engine::runTool(int index)
{
    require(index >= 0 && index < graph.nodes.size(), u"Unknown plan node"_s);
    const QJsonObject input = graph.nodes.at(index).input;
    const QString fingerprint = commandFingerprint(input);
    // One grant for every call: each run uses one up, and what is left expires with the task.
    if (computerAccess)
        grantCommand(fingerprint);
    if (ownMediaJob(input))
        grantCommand(fingerprint);

    if (!permissions.allowed(commandTool, PermissionLevel::Execute, taskId, workspace.projectId,
            fingerprint, false)) {
        // Allowing a command that cannot run could only fail it, so the user is not asked.
        if (const std::optional<QString> why = whyUnrunnable(input)) {
            const QString title = graph.nodes.at(index).title;
            fail(u"Команда «%1» не может быть запущена: %2. Разрешение на неё не запрашивалось."_s
                     .arg(title.isEmpty() ? graph.nodes.at(index).id : title, *why));
            return;
        }
        Node &blocked = graph.nodes[index];
        blocked.status = Status::Blocked;
        const QString key = blocked.id + u':' + fingerprint;
        pendingApprovals.insert(key, index);
        if (announce(u"PermissionRequested"_s, u"Approve exact terminal command"_s,
                QJsonObject {{u"id"_s, key}, {u"arguments"_s, input}, {u"cwd"_s, workspace.root}}))
            persist();
        return;
    }
    // The grant stays unused until a scheduling pass after the resume, or after the code the
    // command depends on is complete again, starts the node again.
    if (paused || waitsForDependencies(graph, graph.nodes.at(index))) {
        graph.nodes[index].status = Status::Queued;
        persist();
        return;
    }
    graph.nodes[index].status = Status::Running;
    const QString nodeId = graph.nodes.at(index).id;
    const qint32 askedIn = generation;
    const Agent terminal = terminalAgent();
    // A listener of the new agent's event may have ended the task; nothing is run for it.
    if (generation != askedIn)
        return;
    const QJsonObject run {
        {u"id"_s, id()},
        {u"agent_id"_s, terminal.id},
        {u"role"_s, terminalRole},
        {u"task_id"_s, taskId},
        {u"status"_s, Status::UsingTool},
        {u"model"_s, u"ToolRouter / QProcess"_s},
        {u"started_at"_s, now()},
        {u"context"_s, input},
    };
    if (!saveRun(run))
        return;
    tools.execute(taskId, terminal.id, terminal.allowedTools, commandTool, input,
        bound([this, index, nodeId, run](
                  const QJsonObject &result) { onCommandEnded(index, nodeId, run, result); }));
}

void Engine::onCommandEnded(
    int index, const QString &nodeId, QJsonObject run, const QJsonObject &result)
{
    const bool ok = result.value(u"success").toBool();
    run.insert(u"status"_s, ok ? Status::Completed : Status::Error);
    run.insert(u"output"_s, result);
    run.insert(u"finished_at"_s, now());
    if (!saveRun(run))
        return;
    store.put(u"tool_calls"_s, result.value(u"id").toString(), taskId, result);
    require(index < graph.nodes.size() && graph.nodes.at(index).id == nodeId,
        u"The command's plan node is gone"_s);
    Node &ended = graph.nodes[index];
    ended.output = result;
    ended.status = ok ? Status::Completed : Status::Failed;
    if (ok && waitsForDependencies(graph, ended))
        ended.status = Status::Queued;
    if (!persist())
        return;
    if (ok)
        scheduleNodes();
    else
        recoverVerification(index, result);
}

void Engine::approve(const QString &key, bool approved)
{
    require(pendingApprovals.contains(key), u"Approval is no longer pending"_s);
    const qint32 index = pendingApprovals.take(key);
    if (!approved) {
        fail(u"Terminal permission denied"_s);
        return;
    }
    // The key carries the fingerprint of the command the user was shown. What is granted is
    // that command and nothing else: a node whose command changed since then is asked about
    // again as it is now.
    const qsizetype colon = key.lastIndexOf(u':');
    require(index >= 0 && index < graph.nodes.size() && graph.nodes.at(index).id == key.left(colon),
        u"Approval is no longer pending"_s);
    const QString fingerprint = commandFingerprint(graph.nodes.at(index).input);
    if (fingerprint != key.mid(colon + 1)) {
        if (graph.nodes.at(index).status == Status::Blocked)
            runTool(index);
        persist();
        require(false, u"Command changed after it was shown; approve it again"_s);
    }
    grantCommand(fingerprint);
    store.put(u"permissions"_s, id(), taskId,
        QJsonObject {
            {u"tool"_s, commandTool},
            {u"scope"_s, GrantScope::ThisAction},
            {u"action"_s, key},
            {u"granted_at"_s, now()},
        });
    const qint32 approvedIn = generation;
    if (!announce(u"PermissionGranted"_s, u"Exact command approved"_s))
        return;
    runTool(index);
    if (generation == approvedIn)
        persist();
}

void Engine::grantCommand(const QString &fingerprint)
{
    grant(commandTool, PermissionLevel::Execute, GrantScope::ThisAction, fingerprint);
}

// The program's own media worker needs no approval only for an exact call: this very
// executable, "--media-job" and one job that edits files of the open project with the task's
// own ffmpeg. Anything else is an ordinary command.
bool Engine::ownMediaJob(const QJsonObject &input) const
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (self.isEmpty() || input.value(u"program") != QJsonValue(self))
        return false;
    const QJsonArray arguments = input.value(u"arguments").toArray();
    if (arguments.size() != 2 || arguments.at(0) != QJsonValue(u"--media-job"_s))
        return false;
    const QJsonObject job = QJsonDocument::fromJson(arguments.at(1).toString().toUtf8()).object();
    if (!mediaEdits.contains(job.value(u"operation").toString()))
        return false;
    if (workspace.root.isEmpty() || job.value(u"root") != QJsonValue(workspace.root))
        return false;
    // The worker runs whatever ffmpeg the job names, so only the task's own may go unasked.
    const QJsonValue ffmpeg = job.value(u"ffmpeg");
    if (!ffmpeg.isUndefined() && ffmpeg != QJsonValue(QString())
        && ffmpeg != mediaTools->value(u"ffmpeg"))
        return false;
    try {
        workspace.resolve(job.value(u"input").toString());
        workspace.resolve(job.value(u"output").toString());
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// The task's terminal agent, made for the first command of the task.
Agent Engine::terminalAgent()
{
    auto known = agents.constFind(terminalRole);
    if (known != agents.cend())
        return *known;
    const Agent made
        = AgentFactory::create(terminalRole, u"Terminal Agent"_s, {u"process"_s}, {commandTool});
    store.put(u"agents"_s, made.id, taskId, made.toJson());
    agents.insert(terminalRole, made);
    // A copy: a listener of the event may start another task, which lets go of every agent.
    bus.publish(taskId, u"AgentCreated"_s, made.name, made.toJson());
    return made;
}

} // namespace tarq
