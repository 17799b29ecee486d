#include "mcp/McpClient.h"
#include "mcp/McpMessages.h"
#include "mcp/McpTexts.h"

#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

// The channel to a server reached over HTTP: one POST per message; the answer is the reply's
// JSON body or one event of its server-sent event stream. No stream is kept open for
// messages the server starts on its own.
namespace tarq {

namespace {

// Anything over https; plain http only to this machine, where nobody can listen in.
bool allowedEndpoint(const QUrl &url)
{
    if (url.scheme() == u"https")
        return true;
    const QString host = url.host();
    return url.scheme() == u"http"
        && (host == u"localhost" || host == u"127.0.0.1" || host == u"::1");
}

QNetworkRequest mcpRequest(const QUrl &url, const QString &sessionId, const QJsonObject &headers)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json, text/event-stream");
    request.setRawHeader("MCP-Protocol-Version", mcp::protocolVersion);
    if (!sessionId.isEmpty())
        request.setRawHeader("Mcp-Session-Id", sessionId.toUtf8());
    // Applied last, so that a configured header replaces a fixed one of the same name.
    for (auto header = headers.begin(); header != headers.end(); ++header) {
        // A null value would remove the header instead of sending it empty.
        const QByteArray value = header.value().toString().toUtf8();
        request.setRawHeader(header.key().toUtf8(), value.isNull() ? ""_ba : value);
    }
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

void McpClient::post(const ServerRef &server, const QJsonObject &message)
{
    const QUrl url(server->config.value(u"url").toString(), QUrl::TolerantMode);
    if (!allowedEndpoint(url)) {
        receive(server, mcp::errorAnswer(message, mcp::endpointRefused));
        return;
    }
    QNetworkRequest request
        = mcpRequest(url, server->sessionId, server->config.value(u"headers").toObject());
    request.setTransferTimeout(timeouts.httpTransferMs);

    QNetworkReply *reply = network.post(request, mcp::encode(message));
    const auto exchange = std::make_shared<HttpExchange>();
    exchange->message = message;
    connect(reply, &QNetworkReply::readyRead, this,
        [this, server, reply, exchange] { onHttpData(server, reply, exchange); });
    connect(reply, &QNetworkReply::finished, this,
        [this, server, reply, exchange] { onHttpFinished(server, reply, exchange); });
}

void McpClient::onHttpData(
    const ServerRef &server, QNetworkReply *reply, const HttpExchangeRef &exchange)
{
    exchange->buffer += reply->readAll();
    if (exchange->buffer.size() > mcp::maxMessageBytes) {
        reply->abort(); // the end handling runs on what was buffered
        return;
    }
    // Every reply may hand out the session id; the latest wins.
    if (reply->hasRawHeader("Mcp-Session-Id"))
        server->sessionId = QString::fromUtf8(reply->rawHeader("Mcp-Session-Id"));
    if (exchange->handled || !reply->rawHeader("Content-Type").contains("text/event-stream"))
        return;

    // Consumed line by line as it arrives; an event's data is not joined across lines.
    exchange->buffer = mcp::forEachLine(exchange->buffer, [&](QByteArrayView line) {
        line = line.trimmed();
        if (!line.startsWith("data:"))
            return true;
        const QJsonObject message = mcp::decode(line.sliced(5).trimmed());
        if (!mcp::answers(message, exchange->message))
            return true;
        exchange->handled = true;
        // Stopped once the event loop is back, not from inside its own data signal.
        QTimer::singleShot(0, reply, [reply] { reply->abort(); });
        receive(server, message);
        return false;
    });
}

void McpClient::onHttpFinished(
    const ServerRef &server, QNetworkReply *reply, const HttpExchangeRef &exchange)
{
    reply->deleteLater();
    if (reply->isOpen())
        exchange->buffer += reply->readAll();
    // The last piece may arrive only here; the limit holds for it too.
    const bool oversized = exchange->buffer.size() > mcp::maxMessageBytes;
    // A reply whose body never arrived in pieces (no content, an error page read at once)
    // still hands out its session id.
    if (reply->hasRawHeader("Mcp-Session-Id"))
        server->sessionId = QString::fromUtf8(reply->rawHeader("Mcp-Session-Id"));
    // A reply to a notification only sets the session id.
    if (exchange->handled || !exchange->message.contains(u"id"))
        return;

    // A plain reply ends the exchange: when its body answers anything but this request, this
    // request has no other way to be answered.
    const QJsonObject answer = oversized ? QJsonObject() : mcp::decode(exchange->buffer);
    if (mcp::answers(answer, exchange->message)) {
        receive(server, answer);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    receive(
        server, mcp::errorAnswer(exchange->message, mcp::noHttpAnswer + QString::number(status)));
}

void McpClient::abortOpenReplies()
{
    const QList<QNetworkReply *> replies = network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

} // namespace tarq
