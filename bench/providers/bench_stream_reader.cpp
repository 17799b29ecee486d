// Throughput of the stream reader on a 10 MB Chat Completions stream read off a loopback
// socket in 1-byte, 100-byte and 16 KiB pieces, against the raw rate of reading the same
// socket in the same pieces without parsing. The reader must stay linear: handing it the
// stream byte by byte may cost at most 5 times what 16 KiB pieces cost. A plain answer on
// one line is read the same way; there the socket's own cost per read dominates the
// 1-byte case, so its check is that reading 10 MB byte by byte costs about 10 times what
// 1 MB costs (scanning the buffered line again on every read would make it about 100).

#include "providers/StreamReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype streamBytes = 10 * 1000 * 1000;
constexpr int rounds = 3;

QByteArray event(const QJsonObject &object)
{
    return "data: "_ba + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n"_ba;
}

QByteArray chatStream()
{
    QByteArray stream;
    const QString piece = u"{\"step\":\"Считаем сумму\",\"n\":42} "_s;
    while (stream.size() < streamBytes) {
        const QJsonObject delta {{u"content"_s, piece}};
        const QJsonObject choice {
            {u"index"_s, 0}, {u"delta"_s, delta}, {u"finish_reason"_s, QJsonValue::Null}};
        stream += event(
            {{u"object"_s, u"chat.completion.chunk"_s}, {u"choices"_s, QJsonArray {choice}}});
    }
    const QJsonObject last {
        {u"index"_s, 0}, {u"delta"_s, QJsonObject {}}, {u"finish_reason"_s, u"stop"_s}};
    stream += event({{u"choices"_s, QJsonArray {last}}});
    stream += "data: [DONE]\n\n"_ba;
    return stream;
}

// Sends the stream over a fresh loopback connection and hands the client's reads, in
// pieces of at most pieceSize bytes, to consume. Returns the seconds from connecting to
// the last byte.
double readOverSocket(const QByteArray &stream, qsizetype pieceSize,
    const std::function<void(QByteArrayView)> &consume)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        peer->write(stream);
    });

    QTcpSocket client;
    QByteArray buffer(pieceSize, Qt::Uninitialized);
    qsizetype received = 0;
    QEventLoop loop;
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] {
        qint64 n;
        while ((n = client.read(buffer.data(), pieceSize)) > 0) {
            consume(QByteArrayView(buffer.constData(), n));
            received += n;
        }
        if (received >= stream.size())
            loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

double best(const std::function<double()> &run)
{
    double fastest = run();
    for (int i = 1; i < rounds; ++i)
        fastest = std::min(fastest, run());
    return fastest;
}

QByteArray plainAnswer(qsizetype size)
{
    const QString content(size, u'x');
    const QJsonObject choice {{u"index"_s, 0},
        {u"message"_s, QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, content}}},
        {u"finish_reason"_s, u"stop"_s}};
    return QJsonDocument(QJsonObject {{u"choices"_s, QJsonArray {choice}}})
        .toJson(QJsonDocument::Compact);
}

double parsedOverSocket(const QByteArray &body, qsizetype pieceSize)
{
    return best([&] {
        tarq::StreamState state;
        return readOverSocket(
            body, pieceSize, [&state](QByteArrayView bytes) { tarq::readStream(state, bytes); });
    });
}

// Prints one table and returns how many times longer 1-byte pieces took than 16 KiB ones.
double measure(const char *title, const QByteArray &body)
{
    const double megabytes = body.size() / 1e6;
    const qsizetype pieces[] = {1, 100, 16 * 1024};
    double parseSeconds[3] = {};
    std::printf("\n%s, %.1f MB\n", title, megabytes);
    std::printf("%-8s %14s %14s %10s\n", "piece", "socket MB/s", "parsed MB/s", "parse/raw");
    for (int i = 0; i < 3; ++i) {
        const double raw
            = best([&] { return readOverSocket(body, pieces[i], [](QByteArrayView) {}); });
        parseSeconds[i] = best([&] {
            tarq::StreamState state;
            return readOverSocket(body, pieces[i],
                [&state](QByteArrayView bytes) { tarq::readStream(state, bytes); });
        });
        std::printf("%-8lld %14.1f %14.1f %10.2f\n", qlonglong(pieces[i]), megabytes / raw,
            megabytes / parseSeconds[i], parseSeconds[i] / raw);
    }
    return parseSeconds[0] / parseSeconds[2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray stream = chatStream();
    tarq::StreamState check;
    tarq::readStream(check, stream);
    std::printf("stream: %lld events, answer %lld characters, finish reason \"%s\"\n",
        qlonglong(stream.count("data: ")), qlonglong(check.text.size()),
        qPrintable(check.finishReason));

    const double streamed = measure("Chat Completions stream", stream);
    std::printf("1-byte pieces take %.2fx the time of 16 KiB pieces (at most 5x): %s\n", streamed,
        streamed <= 5 ? "linear" : "NOT LINEAR");

    measure("plain answer on one line", plainAnswer(streamBytes));
    const double scaling = parsedOverSocket(plainAnswer(streamBytes), 1)
        / parsedOverSocket(plainAnswer(streamBytes / 10), 1);
    std::printf(
        "1-byte pieces: 10 MB take %.1fx the time of 1 MB (linear about 10x, at most 20x): %s\n",
        scaling, scaling <= 20 ? "linear" : "NOT LINEAR");
    return streamed <= 5 && scaling <= 20 ? 0 : 1;
}
