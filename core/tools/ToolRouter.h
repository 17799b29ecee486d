#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarq {

class EventBus;
class PermissionManager;
class Workspace;

// The one door through which agents act on the machine: "read_file" and "write_file" go
// through the workspace, "run_command" runs a program in the project folder.
//
// Every call is checked in a fixed order (the agent's capability, the tool, its arguments,
// then a grant, using up a one-action grant) and ends with exactly one ToolResult, published
// as "ToolFinished" and then handed to the callback. Refusals, reads and writes end before
// execute() returns; a command that started ends later, from the event loop.
//
// A command runs confined in a ProcessJob with the project folder as its working folder, its
// arguments passed as a list (never through a shell). Each output channel keeps its first
// 1048576 bytes and the rest is read and dropped; at its time-out the command is killed with
// everything it started. cancelAll() ends every running command without reporting it, and
// destroying the router does the same.
class ToolRouter : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(QJsonObject)>;

    ToolRouter(Workspace &workspace, EventBus &bus, PermissionManager &permissions,
        QObject *parent = nullptr);
    ~ToolRouter() override;

    // Runs one tool call for an agent that may use the tools in capabilities; done receives
    // the ToolResult once. An exception thrown by done or by a listener of "ToolFinished"
    // goes to the caller of execute() when the result is delivered during the call.
    void execute(const QString &taskId, const QString &agentId, const QStringList &capabilities,
        const QString &tool, const QJsonObject &arguments, Done done);

    // Kills every running command at once; none of them is reported afterwards.
    void cancelAll();

    // Names one exact action: the SHA-256 (lower-case hex) of the tool name followed by the
    // compact JSON of the arguments, keys sorted.
    static QString fingerprint(const QString &tool, const QJsonObject &arguments);

    Workspace &workspace;
    EventBus &bus;
    PermissionManager &permissions;
    // The process of every running command by call id, from just before its start until its
    // end is reported.
    QHash<QString, QProcess *> processes;

private:
    struct Call;
    struct CommandRun;

    std::optional<QJsonObject> perform(const std::shared_ptr<Call> &call,
        const QStringList &capabilities, const QString &tool, const QJsonObject &arguments);
    void checkArguments(const QString &tool, const QJsonObject &arguments) const;
    QJsonObject readFile(const QJsonObject &arguments) const;
    QJsonObject writeFile(const QString &agentId, const QJsonObject &arguments);
    void runCommand(const std::shared_ptr<Call> &call, const QJsonObject &arguments);
    void deliver(Call &call, const QJsonObject &outcome);

    void drain(CommandRun &run) const;
    void onTimeout(CommandRun &run);
    void onCommandEnded(
        const std::shared_ptr<CommandRun> &run, int exitCode, QProcess::ExitStatus exitStatus);
};

} // namespace tarq
