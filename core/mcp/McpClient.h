#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QProcess;
class QTimer;

namespace tarq {

// Time limits of the MCP client. Tests shorten them; the defaults are the production values.
struct McpTimeouts
{
    int handshakeMs = 30000; // each of initialize and tools/list
    int callMs = 120000; // tools/call
    int httpTransferMs = 120000; // an HTTP reply on which no data moves for that long is aborted
    int exitWaitMs = 1000; // how long the destructor waits for each killed server process
};

// Receives the McpCallResult of one tool call: the server's result object plus "success"
// and, on failure, "error".
using McpCallDone = std::function<void(QJsonObject)>;

// The system's one gateway to MCP servers. It keeps no server list of its own: scan() finds
// the servers that other desktop tools list in their configuration files and registers each
// once, for the life of the client. connectServer() reaches a server over a confined child
// process (JSON-RPC, one object per line) or over HTTP POST with server-sent events, performs
// the handshake and lists its tools; call() runs one tool; cancelAll() ends everything.
//
// It never throws. Every request ends exactly once, through its callback: with the answer, a
// time-out, the loss of the server, a disconnection, or at once when it is refused (possibly
// before the call that made it returns). Only the destruction of the client drops waiting
// callbacks without calling them; the destructor kills every server's process group.
// Outcomes of connections arrive as statuses, changed() and statusMessage().
class McpClient : public QObject
{
    Q_OBJECT

public:
    explicit McpClient(QObject *parent = nullptr);
    ~McpClient() override;

    // Reads the configuration files of the user's tools and, when root is not empty, the
    // project's own files under root, looks for Roblox Studio's launcher, and registers the
    // servers not yet known. root becomes the value of "${workspaceFolder}" and the working
    // folder of server processes. Emits changed() once, also when nothing was added.
    void scan(const QString &root);

    // One McpServerSummary {id, name, status, error, source, tool_count} per known server,
    // in no promised order.
    QJsonArray list() const;

    // One McpToolEntry (the tool as the server describes it, plus "server_id" and
    // "server_name") per tool of every connected server.
    QJsonArray availableTools() const;

    // Whether the server was found in a project folder's own configuration file. A project
    // can be downloaded or written by agents, so such a server is started only when the user
    // asks for it, never by automatic connection. False for an unknown id.
    bool isProjectServer(const QString &id) const;

    // Starts connecting the server; nothing while it is connected or connecting, nothing for
    // an unknown id.
    void connectServer(const QString &id);

    // Fails the server's waiting requests, kills its process and marks it disconnected.
    void disconnectServer(const QString &id);

    // Runs one tool of a connected server; done receives the McpCallResult exactly once.
    void call(const QString &serverId, const QString &tool, const QJsonObject &arguments,
        McpCallDone done);

    // Sends a cancellation notice for every waiting request, disconnects every server and
    // aborts every open HTTP reply. Every waiting callback has run when it returns.
    void cancelAll();

    void setTimeouts(const McpTimeouts &timeouts);

Q_SIGNALS:
    // A server's record changed (status, error or tools), or a scan ended.
    void changed();
    // A one-line Russian report on a server's connection for the chat.
    void statusMessage(const QString &text);

private:
    // Receives a request's "result" (empty when there is none) and an error text that is
    // empty exactly on success.
    using RpcCallback = std::function<void(QJsonObject result, QString error)>;

    struct Pending
    {
        RpcCallback callback;
        QTimer *timer = nullptr; // the request's time-out, owned by the client
    };

    // One MCP server. Shared, because the handlers of its process, replies and timers hold it
    // and may outlive a connection; it is never removed while the client lives.
    struct Server
    {
        QJsonObject config; // the entry as its file gives it, plus "source"
        QString id;
        QString name;
        QString status;
        QString error;
        QString sessionId; // handed out by an HTTP server
        QJsonArray tools; // of the last successful tools/list answer
        QProcess *process = nullptr; // a child of the client, for a server run from a command
        QByteArray stdoutBuffer; // output of the process not yet ended by a line feed
        QHash<qint64, Pending> pending; // waiting requests by number
        bool fromProject = false; // found in a project folder's own configuration file
    };
    using ServerRef = std::shared_ptr<Server>;

    // What the two handlers of one HTTP reply share.
    struct HttpExchange
    {
        QJsonObject message; // the message that was posted
        QByteArray buffer; // reply data not yet consumed
        bool handled = false; // the answer was found in an event stream and delivered
    };
    using HttpExchangeRef = std::shared_ptr<HttpExchange>;

    // Discovery
    void add(const QString &name, QJsonObject config, const QString &source, bool fromProject);
    QString expand(const QString &text) const;
    ServerRef find(const QString &id) const;

    // JSON-RPC bookkeeping
    void rpc(const ServerRef &server, const QString &method, const QJsonObject &params,
        RpcCallback callback, int timeoutMs);
    void send(const ServerRef &server, const QJsonObject &message);
    void receive(const ServerRef &server, const QJsonObject &message);
    void onRequestTimedOut(const ServerRef &server, qint64 number);
    std::optional<RpcCallback> takePending(const ServerRef &server, qint64 number);
    void failPending(const ServerRef &server, const QString &error);

    // The handshake
    void initialize(const ServerRef &server);
    void onInitializeAnswer(const ServerRef &server, const QString &error);
    void onToolsAnswer(const ServerRef &server, const QJsonObject &result, const QString &error);

    // The child process channel
    void startProcess(const ServerRef &server);
    void writeToProcess(const ServerRef &server, const QJsonObject &message);
    void onProcessOutput(const ServerRef &server, QProcess *process);
    void onProcessError(const ServerRef &server, QProcess *process, int error);
    void onProcessLost(const ServerRef &server);
    void retireProcess(QProcess *process);

    // The HTTP channel
    void post(const ServerRef &server, const QJsonObject &message);
    void onHttpData(const ServerRef &server, QNetworkReply *reply, const HttpExchangeRef &exchange);
    void onHttpFinished(
        const ServerRef &server, QNetworkReply *reply, const HttpExchangeRef &exchange);
    void abortOpenReplies();

    QHash<QString, ServerRef> servers;
    QNetworkAccessManager network;
    qint64 nextId = 1;
    QString projectRoot;
    McpTimeouts timeouts;
};

} // namespace tarq
