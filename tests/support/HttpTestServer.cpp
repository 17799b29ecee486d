/*
 * Serves scripted replies over real sockets, driven by the event loop. Arriving bytes collect in a
 * per-connection buffer, from which complete requests are taken, recorded, matched to a route and
 * answered. A reply either goes out whole or runs step by step, with timers resuming it after
 * pauses. The replying flag holds back further requests on that connection until the reply has
 * ended, so answers keep the order of the requests.
 */
#include "HttpTestServer.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq::test {

namespace {

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases {
        {200, "OK"_ba},
        {201, "Created"_ba},
        {202, "Accepted"_ba},
        {204, "No Content"_ba},
        {301, "Moved Permanently"_ba},
        {302, "Found"_ba},
        {307, "Temporary Redirect"_ba},
        {308, "Permanent Redirect"_ba},
        {400, "Bad Request"_ba},
        {401, "Unauthorized"_ba},
        {403, "Forbidden"_ba},
        {404, "Not Found"_ba},
        {429, "Too Many Requests"_ba},
        {500, "Internal Server Error"_ba},
        {502, "Bad Gateway"_ba},
        {503, "Service Unavailable"_ba},
    };
    return phrases.value(status, "Status"_ba);
}

bool mayHaveBody(int status)
{
    // These statuses end at the blank line after the headers, so head() announces no body framing
    // for them.
    return status >= 200 && status != 204 && status != 304;
}

QByteArray routeKey(const QByteArray &method, const QByteArray &path)
{
    return method + ' ' + path;
}

// Reads one request off the front of the buffer; false while it is incomplete.
bool takeRequest(QByteArray &buffer, HttpRequest &request)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        // A repeated header is joined as HTTP lists are: "a" and then "b" become "a, b". This also
        // means that request must come in empty, or headers from an earlier attempt would be
        // joined to themselves.
        request.headers[name]
            = request.headers.contains(name) ? request.headers[name] + ", " + value : value;
    }
    const qsizetype length = request.headers.value("content-length"_ba).toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 50 and a length of 5, the
    // buffer must hold 59 bytes; until then it stays untouched and is parsed again from the start
    // when more arrives. Without a Content-Length the length is 0.
    if (buffer.size() < headEnd + 4 + length)
        return false;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    return true;
}

} // namespace

QByteArray HttpRequest::path() const
{
    QByteArray path = target;
    if (const qsizetype scheme = path.indexOf("://"); scheme >= 0) {
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? "/"_ba : path.mid(slash);
    }
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    return path;
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    return headers.value(name.toLower());
}

QJsonObject HttpRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

HttpReply::HttpReply(int status)
    : status(status)
{ }

HttpReply HttpReply::json(const QJsonObject &body, int status)
{
    return HttpReply(status)
        .header("Content-Type"_ba, "application/json"_ba)
        .body(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpReply HttpReply::events(const QList<QByteArray> &pieces, int pauseMs)
{
    HttpReply reply(200);
    reply.header("Content-Type"_ba, "text/event-stream"_ba)
        .header("Cache-Control"_ba, "no-cache"_ba);
    // Pauses stand only between pieces: three pieces make chunk, pause, chunk, pause, chunk. An
    // empty list leaves the framing at Length, which gives an empty body.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pauseMs > 0)
            reply.pause(pauseMs);
        reply.chunk(pieces.at(i));
    }
    return reply;
}

QByteArray HttpReply::sse(const QJsonObject &event)
{
    return "data: "_ba + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n"_ba;
}

HttpReply &HttpReply::header(const QByteArray &name, const QByteArray &value)
{
    // Appended without a look for the same name, so a header set twice is sent twice.
    headers.append({name, value});
    return *this;
}

HttpReply &HttpReply::body(const QByteArray &bytes)
{
    wholeBody = bytes;
    framing = Framing::Length;
    return *this;
}

HttpReply &HttpReply::chunk(const QByteArray &bytes)
{
    // Close is left alone, so untilClose() works both before and after the chunks.
    if (framing == Framing::Length)
        framing = Framing::Chunked;
    steps.append({.kind = Step::Send, .bytes = bytes, .ms = 0});
    return *this;
}

HttpReply &HttpReply::pause(int ms)
{
    steps.append({.kind = Step::Pause, .bytes = {}, .ms = ms});
    return *this;
}

HttpReply &HttpReply::untilClose()
{
    framing = Framing::Close;
    return *this;
}

HttpReply &HttpReply::dropConnection()
{
    steps.append({.kind = Step::Drop, .bytes = {}, .ms = 0});
    return *this;
}

HttpReply &HttpReply::stall()
{
    steps.append({.kind = Step::Stall, .bytes = {}, .ms = 0});
    return *this;
}

HttpReply &HttpReply::silent()
{
    quiet = true;
    return *this;
}

QByteArray HttpReply::head() const
{
    QByteArray head
        = "HTTP/1.1 "_ba + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (mayHaveBody(status)) {
        switch (framing) {
        case Framing::Length:
            head += "Content-Length: " + QByteArray::number(wholeBody.size()) + "\r\n";
            break;
        case Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Framing::Close:
            head += "Connection: close\r\n";
            break;
        }
    }
    return head + "\r\n";
}

// The state of one client connection. The buffer holds bytes not yet taken as a request, and step
// is the index of the next step to run, which lets a script go on after a pause.
struct HttpTestServer::Connection
{
    QTcpSocket *socket = nullptr;
    int number = 0;
    QByteArray buffer;
    bool replying = false;
    HttpReply reply;
    qsizetype step = 0;
};

HttpTestServer::HttpTestServer(QObject *parent)
    : QObject(parent)
{
    clock.start();
    connect(&listener, &QTcpServer::newConnection, this, &HttpTestServer::accept);
    if (!listener.listen(QHostAddress::LocalHost))
        qFatal("The test HTTP server cannot listen on 127.0.0.1: %s",
            qPrintable(listener.errorString()));
}

HttpTestServer::~HttpTestServer()
{
    for (const auto &connection : std::as_const(connections)) {
        // Must come before abort(), which emits disconnected: the handler would remove the entry
        // from the hash that this loop is walking.
        connection->socket->disconnect(this);
        connection->socket->abort();
    }
}

quint16 HttpTestServer::port() const
{
    return listener.serverPort();
}

QUrl HttpTestServer::url(const QString &path) const
{
    // The path goes in last, so a percent sequence in it cannot be taken for a placeholder.
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port()).arg(path));
}

void HttpTestServer::route(
    const QByteArray &method, const QByteArray &path, QList<HttpReply> replies)
{
    // Replaces an earlier route with the same key, and the new list starts at its first reply.
    routes.insert(
        routeKey(method, path), Route {.replies = std::move(replies), .next = 0, .handler = {}});
}

void HttpTestServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
    routes.insert(
        routeKey(method, path), Route {.replies = {}, .next = 0, .handler = std::move(handler)});
}

void HttpTestServer::accept()
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->number = ++accepted;
        connections.insert(socket, connection);
        // The captured pointer keeps the Connection alive as long as the socket has this handler,
        // even after the disconnected handler has removed it from the hash.
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
            connection->buffer += connection->socket->readAll();
            readRequests(*connection);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections.remove(socket);
            socket->deleteLater();
            Q_EMIT connectionClosed();
        });
    }
}

void HttpTestServer::readRequests(Connection &connection)
{
    HttpRequest request;
    while (!connection.replying && takeRequest(connection.buffer, request)) {
        request.connection = connection.number;
        request.receivedMs = clock.elapsed();
        // Recorded before the signal, so a directly connected slot already finds the request in
        // requests().
        received.append(request);
        Q_EMIT requestReceived(request);
        answer(connection, request);
        // takeRequest() adds to the headers it is given, so the next request needs an empty one.
        request = {};
    }
}

HttpReply HttpTestServer::replyFor(const HttpRequest &request)
{
    const auto route = routes.find(routeKey(request.method, request.path()));
    if (route == routes.end() || (!route->handler && route->replies.isEmpty()))
        return HttpReply::json(
            {{u"error"_s, QJsonObject {{u"message"_s, u"no such route"_s}}}}, 404);
    if (route->handler)
        return route->handler(request);
    // With two replies, next runs 0, 1, 2, 3 and the index 0, 1, 1, 1. The check above rules out
    // an empty list, which would give -1.
    const qsizetype index = std::min(route->next, route->replies.size() - 1);
    ++route->next;
    return route->replies.at(index);
}

void HttpTestServer::answer(Connection &connection, const HttpRequest &request)
{
    connection.replying = true;
    connection.reply = replyFor(request);
    connection.step = 0;
    // Leaves replying set, so later requests on this connection stay in the buffer unanswered.
    if (connection.reply.quiet)
        return;
    connection.socket->write(connection.reply.head());
    // The steps run only for the streamed framings; under Length the reply is complete once the
    // body is written.
    if (connection.reply.framing == HttpReply::Framing::Length) {
        connection.socket->write(connection.reply.wholeBody);
        endReply(connection);
        return;
    }
    runSteps(connection);
}

void HttpTestServer::runSteps(Connection &connection)
{
    const QList<HttpReply::Step> &steps = connection.reply.steps;
    while (connection.step < steps.size()) {
        // Moves on before the step runs, so the call after a pause starts at the step behind it.
        const HttpReply::Step &step = steps.at(connection.step++);
        switch (step.kind) {
        case HttpReply::Step::Send:
            send(connection, step.bytes);
            break;
        case HttpReply::Step::Pause: {
            // The weak pointer does not prolong the Connection's life, and with the socket as
            // context the timer's function is not called once the socket is deleted.
            std::weak_ptr<Connection> weak = connections.value(connection.socket);
            QTimer::singleShot(step.ms, connection.socket, [this, weak] {
                if (const auto alive = weak.lock())
                    runSteps(*alive);
            });
            return;
        }
        case HttpReply::Step::Drop:
            // Qt first sends what is already written, so the client gets the earlier pieces, but
            // under Chunked no final chunk: it sees a body cut short.
            connection.socket->disconnectFromHost();
            return;
        case HttpReply::Step::Stall:
            return;
        }
    }
    endReply(connection);
}

void HttpTestServer::send(Connection &connection, const QByteArray &bytes)
{
    if (connection.reply.framing != HttpReply::Framing::Chunked) {
        connection.socket->write(bytes);
        return;
    }
    if (bytes.isEmpty())
        return; // an empty chunk would end the body
    // The size is in hexadecimal, as chunked encoding requires: 26 bytes are announced as "1a".
    connection.socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void HttpTestServer::endReply(Connection &connection)
{
    if (connection.reply.framing == HttpReply::Framing::Chunked)
        connection.socket->write("0\r\n\r\n"_ba);
    // Closing is what marks the end of this body. Since replying stays set, nothing more is
    // answered here.
    if (connection.reply.framing == HttpReply::Framing::Close) {
        connection.socket->disconnectFromHost();
        return;
    }
    connection.replying = false;
    // Requests that arrived during the reply raise no further readyRead, so they are taken up
    // here.
    readRequests(connection);
}

} // namespace tarq::test
