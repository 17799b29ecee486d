#include "mcp/McpClient.h"

#include "mcp/McpTexts.h"
#include "platform/ProcessJob.h"

#include <QJsonValue>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq {

McpClient::McpClient(QObject *parent)
    : QObject(parent)
{ }

McpClient::~McpClient()
{
    // Replies and processes go with the client; none of their signals may reach it while
    // it is half destroyed.
    const QList<QNetworkReply *> replies = network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        disconnect(reply, nullptr, this, nullptr);
    // Also the processes of earlier connections that are still being reaped.
    const QList<QProcess *> processes = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes)
        ProcessJob::reap(process, timeouts.exitWaitMs);
    // Waiting callbacks are dropped without being called.
    for (const ServerRef &server : std::as_const(servers))
        server->pending.clear();
}

void McpClient::setTimeouts(const McpTimeouts &value)
{
    timeouts = value;
}

McpClient::ServerRef McpClient::find(const QString &id) const
{
    return servers.value(id);
}

QJsonArray McpClient::list() const
{
    QJsonArray rows;
    for (const ServerRef &server : servers) {
        rows.append(QJsonObject {
            {u"id"_s, server->id},
            {u"name"_s, server->name},
            {u"status"_s, server->status},
            {u"error"_s, server->error},
            {u"source"_s, server->config.value(u"source")},
            {u"tool_count"_s, server->tools.size()},
        });
    }
    return rows;
}

QJsonArray McpClient::availableTools() const
{
    QJsonArray entries;
    for (const ServerRef &server : servers) {
        if (server->status != mcp::statusConnected)
            continue;
        for (const QJsonValue &tool : std::as_const(server->tools)) {
            QJsonObject entry = tool.toObject();
            entry.insert(u"server_id", server->id);
            entry.insert(u"server_name", server->name);
            entries.append(entry);
        }
    }
    return entries;
}

bool McpClient::isProjectServer(const QString &id) const
{
    const ServerRef server = find(id);
    return server && server->fromProject;
}

void McpClient::connectServer(const QString &id)
{
    const ServerRef server = find(id);
    if (!server || server->status == mcp::statusConnected
        || server->status == mcp::statusConnecting)
        return;
    server->status = mcp::statusConnecting;
    server->error.clear();
    server->stdoutBuffer.clear();
    server->sessionId.clear();
    Q_EMIT changed();

    // "url" wins over "command". The handshake over HTTP starts here, so that a refused URL
    // fails it before connectServer returns.
    if (server->config.value(u"url").isString())
        initialize(server);
    else
        startProcess(server);
}

void McpClient::disconnectServer(const QString &id)
{
    const ServerRef server = find(id);
    if (!server)
        return;
    failPending(server, mcp::closedByUser);
    // Nothing of the process may run the loss handling any more. HTTP requests still running
    // are left to end on their own: nothing waits for their answers.
    if (server->process) {
        retireProcess(server->process);
        server->process = nullptr;
    }
    server->stdoutBuffer.clear();
    server->sessionId.clear();
    server->status = mcp::statusDisconnected;
    server->tools = QJsonArray();
    // The callbacks above still saw the connection open; what they started went to it and
    // can never be answered. Failing it now, with the server closed, lets a caller that tries
    // again be refused at once instead of looping.
    failPending(server, mcp::closedByUser);
    Q_EMIT changed();
}

} // namespace tarq
