#include "mcp/McpClient.h"
#include "mcp/McpMessages.h"
#include "mcp/McpTexts.h"

#include <QJsonValue>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq {

// Requests are numbered across all servers and never reused while the client lives, so an
// answer that comes too late, or from a connection that was replaced, finds nothing waiting.
void McpClient::rpc(const ServerRef &server, const QString &method, const QJsonObject &params,
    RpcCallback callback, int timeoutMs)
{
    const qint64 number = nextId++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
        [this, server, number] { onRequestTimedOut(server, number); });
    timer->start(timeoutMs);
    server->pending.insert(number, {.callback = std::move(callback), .timer = timer});
    // May answer at once (a refused URL); the caller has nothing left to do by then.
    send(server, mcp::request(number, method, params));
}

void McpClient::send(const ServerRef &server, const QJsonObject &message)
{
    if (server->process)
        writeToProcess(server, message);
    else
        post(server, message);
}

void McpClient::receive(const ServerRef &server, const QJsonObject &message)
{
    // Requests and notifications of the server are never answered.
    if (message.contains(u"method"))
        return;
    const std::optional<RpcCallback> callback = takePending(server, mcp::answerNumber(message));
    if (callback)
        (*callback)(message.value(u"result").toObject(), mcp::answerError(message));
}

void McpClient::onRequestTimedOut(const ServerRef &server, qint64 number)
{
    // Nothing is sent to the server; its late answer is dropped.
    if (const std::optional<RpcCallback> callback = takePending(server, number))
        (*callback)({}, mcp::timedOut);
}

// The request leaves the table before its callback runs, so the callback may start new ones.
std::optional<McpClient::RpcCallback> McpClient::takePending(const ServerRef &server, qint64 number)
{
    const auto found = server->pending.constFind(number);
    if (found == server->pending.cend())
        return std::nullopt;
    Pending request = *found;
    server->pending.erase(found);
    request.timer->deleteLater();
    return std::move(request.callback);
}

void McpClient::failPending(const ServerRef &server, const QString &error)
{
    const QHash<qint64, Pending> waiting = std::exchange(server->pending, {});
    for (const Pending &request : waiting) {
        request.timer->deleteLater();
        request.callback({}, error);
    }
}

void McpClient::initialize(const ServerRef &server)
{
    const QJsonObject params {
        {u"protocolVersion"_s, QString::fromLatin1(mcp::protocolVersion)},
        {u"capabilities"_s, QJsonObject()},
        {u"clientInfo"_s, QJsonObject {{u"name"_s, u"TARQ"_s}, {u"version"_s, u"1.1"_s}}},
    };
    rpc(
        server, u"initialize"_s, params,
        [this, server](
            const QJsonObject &, const QString &error) { onInitializeAnswer(server, error); },
        timeouts.handshakeMs);
}

void McpClient::onInitializeAnswer(const ServerRef &server, const QString &error)
{
    if (!error.isEmpty()) {
        server->status = mcp::statusError;
        server->error = error;
        Q_EMIT changed();
        Q_EMIT statusMessage(server->name + u": "_s + error);
        return;
    }
    send(server, mcp::notification(u"notifications/initialized"_s));
    rpc(
        server, u"tools/list"_s, {},
        [this, server](const QJsonObject &result, const QString &listError) {
            onToolsAnswer(server, result, listError);
        },
        timeouts.handshakeMs);
}

void McpClient::onToolsAnswer(
    const ServerRef &server, const QJsonObject &result, const QString &error)
{
    if (!error.isEmpty()) {
        server->status = mcp::statusError;
        server->error = error;
    } else if (!result.value(u"tools").isArray()) {
        server->status = mcp::statusError;
        server->error = mcp::invalidToolList;
    } else {
        server->tools = result.value(u"tools").toArray();
        server->status = mcp::statusConnected;
        server->error.clear();
    }
    Q_EMIT changed();
    Q_EMIT statusMessage(server->name + u": "_s + server->status + mcp::toolCount
        + QString::number(server->tools.size()));
}

} // namespace tarq
