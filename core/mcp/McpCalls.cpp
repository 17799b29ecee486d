#include "mcp/McpClient.h"
#include "mcp/McpMessages.h"
#include "mcp/McpTexts.h"

#include <QJsonValue>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

QJsonObject refusal(const QString &error)
{
    return {{u"success"_s, false}, {u"error"_s, error}};
}

bool listsTool(const QJsonArray &tools, const QString &name)
{
    return std::any_of(tools.begin(), tools.end(),
        [&name](const QJsonValue &tool) { return tool.toObject().value(u"name") == name; });
}

} // namespace

void McpClient::call(
    const QString &serverId, const QString &tool, const QJsonObject &arguments, McpCallDone done)
{
    const ServerRef server = find(serverId);
    if (!server || server->status != mcp::statusConnected) {
        done(refusal(mcp::notConnected));
        return;
    }
    // The arguments are the server's to check against the tool's input schema.
    if (!listsTool(server->tools, tool)) {
        done(refusal(mcp::toolNotFound));
        return;
    }
    const QJsonObject params {{u"name"_s, tool}, {u"arguments"_s, arguments}};
    rpc(
        server, u"tools/call"_s, params,
        [done = std::move(done)](QJsonObject result, const QString &error) {
            // A tool that reports its own failure through "isError" explains it in its
            // content, so no "error" is added then.
            result.insert(u"success", error.isEmpty() && result.value(u"isError") != true);
            if (!error.isEmpty())
                result.insert(u"error", error);
            done(result);
        },
        timeouts.callMs);
}

void McpClient::cancelAll()
{
    // Callbacks run from here may change the table.
    const QList<ServerRef> known = servers.values();
    for (const ServerRef &server : known) {
        const QList<qint64> waiting = server->pending.keys();
        for (const qint64 number : waiting) {
            const QJsonObject params {
                {u"requestId"_s, number},
                {u"reason"_s, mcp::cancelReason},
            };
            send(server, mcp::notification(u"notifications/cancelled"_s, params));
        }
        disconnectServer(server->id);
    }
    // The notices just posted go with the rest: nothing waits for their delivery.
    abortOpenReplies();
}

} // namespace tarq
