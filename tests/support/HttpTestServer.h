#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QTcpSocket;

namespace tarq::test {

// One request as the server read it.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as on the request line: a path, or a whole URL when used as a proxy
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    int connection = 0; // the connection it came on, counted from 1
    qint64 receivedMs = 0; // milliseconds since the server started

    QByteArray path() const; // the target without scheme, host and query
    QByteArray header(const QByteArray &name) const; // empty when absent; any case
    QJsonObject json() const; // the body as a JSON object, empty when it is none
};

// A scripted answer: a status, headers, then a body sent at once or a script of steps run
// in order (pieces of a streamed body, pauses on timers, a dropped or stalled connection).
// A streamed body goes out with chunked transfer encoding, or, after untilClose(), ends
// when the server closes the connection, as a stream without length does.
class HttpReply
{
public:
    explicit HttpReply(int status = 200);

    static HttpReply json(const QJsonObject &body, int status = 200);
    // A server-sent-event stream of these pieces, with a pause between them.
    static HttpReply events(const QList<QByteArray> &pieces, int pauseMs = 0);
    // One server-sent event: "data: " and the compact JSON, then a blank line.
    static QByteArray sse(const QJsonObject &event);

    HttpReply &header(const QByteArray &name, const QByteArray &value);
    HttpReply &body(const QByteArray &bytes); // the whole body, with Content-Length
    HttpReply &chunk(const QByteArray &bytes); // one piece of a streamed body
    HttpReply &pause(int ms);
    HttpReply &untilClose();
    HttpReply &dropConnection(); // closes the connection where the script stands
    HttpReply &stall(); // sends nothing more and keeps the connection open
    HttpReply &silent(); // sends nothing at all, not even the status line

private:
    friend class HttpTestServer;

    enum class Framing { Length, Chunked, Close };
    struct Step
    {
        enum Kind { Send, Pause, Drop, Stall } kind = Send;
        QByteArray bytes;
        int ms = 0;
    };

    QByteArray head() const;

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray wholeBody;
    QList<Step> steps;
    Framing framing = Framing::Length;
    bool quiet = false;
};

// An HTTP/1.1 server on 127.0.0.1 (a free port) for tests of HTTP clients. Routes answer by
// method and path: either a list of replies served in turn (the last one repeats) or a
// handler that builds the reply from the request. Unknown routes get 404. Connections are
// kept alive between requests unless a reply closes them. Every request is recorded; the
// server can also stand in as a plain HTTP proxy, which records every request a client
// would have sent anywhere.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;

    void route(const QByteArray &method, const QByteArray &path, QList<HttpReply> replies);
    void route(const QByteArray &method, const QByteArray &path, Handler handler);

    const QList<HttpRequest> &requests() const { return received; }
    int connectionCount() const { return accepted; } // connections accepted so far
    int openConnections() const { return int(connections.size()); }

Q_SIGNALS:
    void requestReceived(const tarq::test::HttpRequest &request);
    void connectionClosed();

private:
    struct Connection;
    struct Route
    {
        QList<HttpReply> replies;
        qsizetype next = 0;
        Handler handler;
    };

    void accept();
    void readRequests(Connection &connection);
    void answer(Connection &connection, const HttpRequest &request);
    void runSteps(Connection &connection);
    void endReply(Connection &connection);
    void send(Connection &connection, const QByteArray &bytes);
    HttpReply replyFor(const HttpRequest &request);

    QTcpServer listener;
    QElapsedTimer clock;
    QHash<QByteArray, Route> routes;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> connections;
    QList<HttpRequest> received;
    int accepted = 0;
};

} // namespace tarq::test

Q_DECLARE_METATYPE(tarq::test::HttpReply)
