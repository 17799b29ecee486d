/*
 * Checks a tool request, carries it out and delivers its outcome. execute() wraps the request in a
 * shared Call and passes it to perform(), whose checks throw through require(); what they throw
 * becomes a failure outcome, so a refused call takes the same way out as a finished read or write.
 * A command instead keeps its share of the Call and reaches deliver() from its own end handler.
 */
#include "tools/ToolRouter.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/WholeNumber.h"
#include "tools/CommandCheck.h"
#include "tools/PermissionManager.h"
#include "tools/ToolCall.h"
#include "tools/ToolResult.h"
#include "workspace/Workspace.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString readTool = u"read_file"_s;
const QString writeTool = u"write_file"_s;
const QString commandTool = u"run_command"_s;

PermissionLevel levelOf(const QString &tool)
{
    if (tool == readTool)
        return PermissionLevel::Read;
    if (tool == writeTool)
        return PermissionLevel::Write;
    require(tool == commandTool, u"Unknown tool"_s);
    return PermissionLevel::Execute;
}

} // namespace

// Only references are kept, so the workspace, the bus and the permissions must outlive the router.
ToolRouter::ToolRouter(
    Workspace &workspace, EventBus &bus, PermissionManager &permissions, QObject *parent)
    : QObject(parent)
    , workspace(workspace)
    , bus(bus)
    , permissions(permissions)
{ }

QString ToolRouter::fingerprint(const QString &tool, const QJsonObject &arguments)
{
    // The arguments go in whole, so a write_file with one changed character of content, or another
    // expected_revision, has a different fingerprint and needs a grant that covers it.
    return digest((tool + json(arguments)).toUtf8());
}

void ToolRouter::execute(const QString &taskId, const QString &agentId,
    const QStringList &capabilities, const QString &tool, const QJsonObject &arguments, Done done)
{
    const auto call = std::make_shared<Call>(Call {
        .taskId = taskId,
        .started = ToolResult::started(tool, agentId, arguments),
        .done = std::move(done),
    });
    std::optional<QJsonObject> outcome;
    try {
        outcome = perform(call, capabilities, tool, arguments);
    } catch (const std::exception &error) {
        // A failure of the delivery itself is the caller's, not one more result.
        if (call->delivered)
            throw;
        outcome = ToolResult::failure(errorText(error));
    }
    // Delivery stands outside the try, so an exception from the callback or a listener leaves
    // execute() and is not turned into a failure outcome.
    if (outcome)
        deliver(*call, *outcome);
}

// The checks and the work of one call; nothing when a command was started, which reports
// its own end.
std::optional<QJsonObject> ToolRouter::perform(const std::shared_ptr<Call> &call,
    const QStringList &capabilities, const QString &tool, const QJsonObject &arguments)
{
    require(capabilities.contains(tool), u"Agent does not have this tool capability"_s);
    const PermissionLevel level = levelOf(tool);
    checkArguments(tool, arguments);
    // Last of the checks, because it uses up a THIS_ACTION grant: bad arguments are refused before
    // this and leave the grant in place. Once matched, the grant is spent even if the work then
    // fails, for example on a stale revision.
    require(permissions.allowed(
                tool, level, call->taskId, workspace.projectId, fingerprint(tool, arguments), true),
        u"Permission required for this action"_s);
    // A refused call never gets here, so it publishes "ToolFinished" without a "ToolCalled" before
    // it.
    bus.publish(call->taskId, u"ToolCalled"_s, tool, call->started);

    if (tool == readTool)
        return readFile(arguments);
    if (tool == writeTool)
        return writeFile(call->started.value(u"agent_id").toString(), arguments);
    runCommand(call, arguments);
    return std::nullopt;
}

void ToolRouter::checkArguments(const QString &tool, const QJsonObject &arguments) const
{
    if (tool == commandTool) {
        switch (checkCommand(arguments).fault) {
        case CommandFault::NoProgram:
        case CommandFault::ProgramNotAbsolute:
            require(false, u"Terminal requires absolute executable path"_s);
            break;
        case CommandFault::ProgramMissing:
            require(false, u"Executable not found"_s);
            break;
        case CommandFault::ArgumentsNotList:
            require(false, u"arguments must be an array"_s);
            break;
        case CommandFault::ArgumentNotText:
            require(false, u"Argument must be a string"_s);
            break;
        case CommandFault::ArgumentWithNul:
            require(false, u"Argument must not contain a NUL character"_s);
            break;
        // Started all the same: the start fails, and the result says so with exit code -1.
        case CommandFault::ProgramNotFile:
        case CommandFault::ProgramNotExecutable:
        case CommandFault::None:
            break;
        }
        return;
    }
    const QJsonValue path = arguments.value(u"path");
    require(path.isString(), u"path must be a string"_s);
    // Called for its checks alone, so that a refused path throws before a grant is spent; the
    // workspace locates the path again when it reads or writes.
    workspace.resolve(path.toString());
    // An absent member is not a string and is refused too, while an empty string passes and writes
    // an empty file.
    if (tool == writeTool)
        require(arguments.value(u"content").isString(), u"content must be a string"_s);
}

QJsonObject ToolRouter::readFile(const QJsonObject &arguments) const
{
    const QByteArray bytes = workspace.read(arguments.value(u"path").toString());
    return {{u"success"_s, true}, {u"content"_s, QString::fromUtf8(bytes)}, {u"duration_ms"_s, 0}};
}

QJsonObject ToolRouter::writeFile(const QString &agentId, const QJsonObject &arguments)
{
    // Without a usable expected_revision the value is -1, and the workspace skips its comparison
    // for negative numbers. With the latest record at 4, a 3 is refused as stale and a 4 writes
    // revision 5; a 0 fits only a path without a record.
    const QJsonObject revision = workspace.write(arguments.value(u"path").toString(),
        arguments.value(u"content").toString().toUtf8(), agentId,
        wholeInt(arguments.value(u"expected_revision")).value_or(-1));
    return {{u"success"_s, true}, {u"revision"_s, revision}, {u"duration_ms"_s, 0}};
}

void ToolRouter::deliver(Call &call, const QJsonObject &outcome)
{
    // Set before publishing, so a result whose listener or callback throws still counts as
    // delivered.
    call.delivered = true;
    const QJsonObject result = ToolResult::finished(call.started, outcome);
    const bool success = result.value(u"success").toBool();
    bus.publish(
        call.taskId, u"ToolFinished"_s, success ? u"Tool completed"_s : u"Tool failed"_s, result);
    call.done(result);
}

} // namespace tarq
