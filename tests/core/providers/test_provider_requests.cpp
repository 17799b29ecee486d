#include "ProviderTestKit.h"
#include "providers/PreviewImages.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using tarq::OpenAICompatibleProvider;
using tarq::test::CallRecord;
using tarq::test::HttpReply;
using tarq::test::HttpRequest;
using tarq::test::HttpTestServer;

namespace {

// Both APIs answer every request successfully, so each case runs to its callback.
void serveBothApis(HttpTestServer &server)
{
    server.route("POST"_ba, "/v1/chat/completions"_ba, {tarq::test::chatAnswer(u"{}"_s)});
    server.route("POST"_ba, "/v1/responses"_ba,
        {HttpReply::events({tarq::test::responsesDelta(u"{}"_s),
            tarq::test::responsesEnd(u"response.completed"_s, 1, 1)})});
}

QString baseOn(const HttpTestServer &server, const QString &host, const QString &path = u"/v1"_s)
{
    QUrl url = server.url(path);
    url.setHost(host);
    return url.toString();
}

// Creates the files of one case below base. An entry is "f:<path>[:<size>]" for a regular
// file whose content starts with its own path and a "|", "d:<path>" for a folder,
// "p:<path>" for a FIFO and "l:<path>=><target>" for a symbolic link; all paths are
// relative to base.
void makeFiles(const QString &base, const QStringList &entries)
{
    const QDir dir(base);
    for (const QString &entry : entries) {
        const QString kind = entry.section(u':', 0, 0);
        const QString rest = entry.section(u':', 1);
        const QString path = kind == u"l" ? rest.section(u"=>"_s, 0, 0) : rest.section(u':', 0, 0);
        QVERIFY(dir.mkpath(QFileInfo(dir.filePath(path)).path()));
        if (kind == u"f") {
            QByteArray content = path.toUtf8() + '|';
            const qsizetype size = rest.section(u':', 1).toLongLong();
            if (size > content.size())
                content.append(size - content.size(), 'x');
            QFile file(dir.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        } else if (kind == u"p") {
            QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(path)).constData(), 0600), 0);
        } else if (kind == u"l") {
            QVERIFY(QFile::link(dir.filePath(rest.section(u"=>"_s, 1)), dir.filePath(path)));
        } else if (kind == u"d") {
            QVERIFY(dir.mkpath(path));
        }
    }
}

// The paths of the files whose bytes a Responses request carries as images.
QStringList attachedFiles(const QJsonObject &body)
{
    QStringList files;
    const QJsonArray parts
        = body.value(u"input").toArray().first().toObject().value(u"content").toArray();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString url = parts.at(i).toObject().value(u"image_url").toString();
        const QString prefix = u"data:image/jpeg;base64,"_s;
        if (!url.startsWith(prefix))
            return {u"<not a JPEG data URL>"_s};
        const QByteArray bytes = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
        files.append(QString::fromUtf8(bytes.left(bytes.indexOf('|'))));
    }
    return files;
}

QJsonObject userTextObject(const QJsonObject &body)
{
    const QString text = body.value(u"input")
                             .toArray()
                             .first()
                             .toObject()
                             .value(u"content")
                             .toArray()
                             .first()
                             .toObject()
                             .value(u"text")
                             .toString();
    const QString prefix = u"Return one JSON object matching the instructions.\n"_s;
    return text.startsWith(prefix)
        ? tarq::test::parsed(text.mid(prefix.size()).toUtf8().constData())
        : QJsonObject();
}

} // namespace

class TestProviderRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sendsBodyOfEachApi_data();
    void sendsBodyOfEachApi();
    void sendsToOperationPathWithHeaders_data();
    void sendsToOperationPathWithHeaders();
    void attachesOnlyPreviewsInsideProjectAssets_data();
    void attachesOnlyPreviewsInsideProjectAssets();
    void refusesUnsafeEndpointsWithoutTraffic_data();
    void refusesUnsafeEndpointsWithoutTraffic();
    void readsSettingsWhenAttemptStarts();
};

// The loopback server stands in for Google's Gemini host; "localhost" stays an ordinary
// Chat Completions endpoint.
void TestProviderRequests::initTestCase()
{
    tarq::overrideGeminiHostForTests(u"127.0.0.1"_s);
}

void TestProviderRequests::sendsBodyOfEachApi_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("responses");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("project");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray media = R"({"media":[{"preview":"assets/a.preview.jpg"}]})";

    QTest::newRow("chat completions: user text as a string")
        << u"localhost"_s << false << u"gpt-test"_s << u"orchestrator"_s << false
        << R"({"goal":"calc"})"_ba
        << R"({"model":"gpt-test","messages":[{"role":"system","content":"SYS"},
              {"role":"user","content":"{\"goal\":\"calc\"}"}],
              "temperature":0.2,"max_tokens":1000,"response_format":{"type":"json_object"}})"_ba;
    QTest::newRow("chat completions for qwen3-8: streamed, thinking off, /no_think")
        << u"localhost"_s << false << u"qwen3-8"_s << u"orchestrator"_s << false
        << R"({"goal":"calc"})"_ba
        << R"({"model":"qwen3-8","messages":[{"role":"system","content":"SYS"},
              {"role":"user","content":"{\"goal\":\"calc\"}\n/no_think"}],
              "temperature":0.2,"max_tokens":1000,"response_format":{"type":"json_object"},
              "chat_template_kwargs":{"enable_thinking":false},"stream":true,
              "stream_options":{"include_usage":true}})"_ba;
    QTest::newRow("chat completions on the gemini host: text and image parts")
        << u"127.0.0.1"_s << false << u"gpt-test"_s << u"coding"_s << true << media
        << R"({"model":"gpt-test","messages":[{"role":"system","content":"SYS"},
              {"role":"user","content":[
                {"type":"text","text":"{\"media\":[{\"preview\":\"assets/a.preview.jpg\"}],\"media_delivery\":{\"audio\":false,\"full_video\":false,\"image_count\":1,\"note\":\"Only the attached still images / sampled video frames were supplied, not the full video or audio.\"}}"},
                {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,YXNzZXRzL2EucHJldmlldy5qcGd8"}}]}],
              "temperature":0.2,"max_tokens":1000,"response_format":{"type":"json_object"}})"_ba;

    const QByteArray noPixels
        = R"({"model":"gpt-test","messages":[{"role":"system","content":"SYS"},
              {"role":"user","content":"{\"media\":[{\"preview\":\"assets/a.preview.jpg\"}],\"media_delivery\":{\"audio\":false,\"full_video\":false,\"image_count\":0,\"note\":\"No image pixels were supplied. Do not infer visual contents from filenames or metadata.\"}}"}],
              "temperature":0.2,"max_tokens":1000,"response_format":{"type":"json_object"}})"_ba;
    QTest::newRow("chat completions on another host: media note only")
        << u"localhost"_s << false << u"gpt-test"_s << u"coding"_s << true << media << noPixels;
    QTest::newRow("role that does not look at images: media note only")
        << u"127.0.0.1"_s << false << u"gpt-test"_s << u"risk_judge"_s << true << media << noPixels;
    QTest::newRow("no project open: media note only")
        << u"127.0.0.1"_s << false << u"gpt-test"_s << u"coding"_s << false << media << noPixels;

    QTest::newRow("responses: prefixed text part, no temperature")
        << u"localhost"_s << true << u"gpt-test"_s << u"orchestrator"_s << false
        << R"({"goal":"calc"})"_ba
        << R"({"model":"gpt-test","instructions":"SYS",
              "input":[{"role":"user","content":[{"type":"input_text",
                "text":"Return one JSON object matching the instructions.\n{\"goal\":\"calc\"}"}]}],
              "max_output_tokens":1000,"store":false,"stream":true,
              "text":{"format":{"type":"json_object"}}})"_ba;
    QTest::newRow("responses on any host: image part")
        << u"localhost"_s << true << u"gpt-test"_s << u"planner"_s << true << media
        << R"({"model":"gpt-test","instructions":"SYS",
              "input":[{"role":"user","content":[
                {"type":"input_text","text":"Return one JSON object matching the instructions.\n{\"media\":[{\"preview\":\"assets/a.preview.jpg\"}],\"media_delivery\":{\"audio\":false,\"full_video\":false,\"image_count\":1,\"note\":\"Only the attached still images / sampled video frames were supplied, not the full video or audio.\"}}"},
                {"type":"input_image","image_url":"data:image/jpeg;base64,YXNzZXRzL2EucHJldmlldy5qcGd8"}]}],
              "max_output_tokens":1000,"store":false,"stream":true,
              "text":{"format":{"type":"json_object"}}})"_ba;
    QTest::newRow("responses for qwen3-8: /no_think after the media note, no extra keys")
        << u"localhost"_s << true << u"qwen3-8"_s << u"chat"_s << false << media
        << R"({"model":"qwen3-8","instructions":"SYS",
              "input":[{"role":"user","content":[{"type":"input_text",
                "text":"Return one JSON object matching the instructions.\n{\"media\":[{\"preview\":\"assets/a.preview.jpg\"}],\"media_delivery\":{\"audio\":false,\"full_video\":false,\"image_count\":0,\"note\":\"No image pixels were supplied. Do not infer visual contents from filenames or metadata.\"}}\n/no_think"}]}],
              "max_output_tokens":1000,"store":false,"stream":true,
              "text":{"format":{"type":"json_object"}}})"_ba;
}

void TestProviderRequests::sendsBodyOfEachApi()
{
    QFETCH(QString, host);
    QFETCH(bool, responses);
    QFETCH(QString, model);
    QFETCH(QString, role);
    QFETCH(bool, project);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    QTemporaryDir folder;
    makeFiles(folder.path(), {u"f:assets/a.preview.jpg"_s});
    if (QTest::currentTestFailed())
        return;
    HttpTestServer server;
    serveBothApis(server);
    OpenAICompatibleProvider provider;
    provider.baseUrl = baseOn(server, host);
    provider.model = model;
    provider.useResponsesApi = responses;
    provider.projectRoot = project ? folder.path() : QString();

    tarq::LLMRequest request = tarq::test::jobRequest(role);
    request.input = tarq::test::parsed(input.constData());
    CallRecord record;
    provider.request(request, record.callback());
    QTRY_COMPARE(record.calls, 1);
    QVERIFY2(record.result.ok(), qPrintable(record.result.error));

    QCOMPARE(server.requests().size(), 1);
    const HttpRequest sent = server.requests().first();
    QCOMPARE(sent.json(), tarq::test::parsed(expected.constData()));
    QCOMPARE(sent.body, QJsonDocument(sent.json()).toJson(QJsonDocument::Compact));
}

void TestProviderRequests::sendsToOperationPathWithHeaders_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<bool>("responses");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expectedPath");
    QTest::addColumn<QByteArray>("expectedAuthorization");

    QTest::newRow("base without slash")
        << u"/v1"_s << false << u"key-1"_s << "/v1/chat/completions"_ba
        << "Bearer key-1"_ba;
    QTest::newRow("base with slash")
        << u"/v1/"_s << false << u"key-1"_s << "/v1/chat/completions"_ba
        << "Bearer key-1"_ba;
    QTest::newRow("responses") << u"/v1"_s << true << u"key-1"_s << "/v1/responses"_ba
                               << "Bearer key-1"_ba;
    QTest::newRow("host root") << QString() << false << u"key-1"_s << "/chat/completions"_ba
                               << "Bearer key-1"_ba;
    QTest::newRow("key sent as UTF-8")
        << u"/v1"_s << false << u"ключ-1"_s << "/v1/chat/completions"_ba
        << "Bearer \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-1"_ba;
    QTest::newRow("no key, no authorization")
        << u"/v1"_s << false << QString() << "/v1/chat/completions"_ba << QByteArray();
}

void TestProviderRequests::sendsToOperationPathWithHeaders()
{
    QFETCH(QString, basePath);
    QFETCH(bool, responses);
    QFETCH(QString, key);
    QFETCH(QByteArray, expectedPath);
    QFETCH(QByteArray, expectedAuthorization);

    HttpTestServer server;
    OpenAICompatibleProvider provider;
    provider.baseUrl = u"http://127.0.0.1:%1%2"_s.arg(server.port()).arg(basePath);
    provider.model = u"gpt-test"_s;
    provider.apiKey = key;
    provider.useResponsesApi = responses;
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    QTRY_COMPARE(record.calls, 1);

    QCOMPARE(server.requests().size(), 1);
    const HttpRequest sent = server.requests().first();
    QCOMPARE(sent.method, "POST"_ba);
    QCOMPARE(sent.target, expectedPath);
    QCOMPARE(sent.header("Content-Type"_ba), "application/json"_ba);
    QCOMPARE(sent.headers.contains("authorization"_ba), !expectedAuthorization.isEmpty());
    QCOMPARE(sent.header("Authorization"_ba), expectedAuthorization);
}

void TestProviderRequests::attachesOnlyPreviewsInsideProjectAssets_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("noteCount"); // image_count of the media note; -1: no note

    const QString a = u"Proj/assets/a.preview.jpg"_s;
    QTest::newRow("one preview") << QStringList {u"f:"_s + a}
                                 << R"({"media":[{"preview":"assets/a.preview.jpg"}]})"_ba
                                 << QStringList {a} << 1;
    QTest::newRow("video: own preview, then frames from the second")
        << QStringList {u"f:Proj/assets/v.preview.jpg"_s, u"f:Proj/assets/f1.preview.jpg"_s,
               u"f:Proj/assets/f2.preview.jpg"_s, u"f:Proj/assets/f3.preview.jpg"_s}
        << R"({"media":[{"preview":"assets/v.preview.jpg","frames":[
              {"preview":"assets/f1.preview.jpg"},{"preview":"assets/f2.preview.jpg"},
              {"preview":"assets/f3.preview.jpg"}]}]})"_ba
        << QStringList {u"Proj/assets/v.preview.jpg"_s, u"Proj/assets/f2.preview.jpg"_s,
               u"Proj/assets/f3.preview.jpg"_s}
        << 3;

    QStringList nine;
    QJsonArray nineMedia;
    QStringList firstEight;
    for (int i = 1; i <= 9; ++i) {
        const QString path = u"Proj/assets/%1.preview.jpg"_s.arg(i);
        nine.append(u"f:"_s + path);
        nineMedia.append(QJsonObject {{u"preview"_s, u"assets/%1.preview.jpg"_s.arg(i)}});
        if (i <= 8)
            firstEight.append(path);
    }
    QTest::newRow("at most eight images")
        << nine << QJsonDocument(QJsonObject {{u"media"_s, nineMedia}}).toJson() << firstEight << 8;

    QTest::newRow("dot segments out of the assets folder")
        << QStringList {u"f:Proj/secret.preview.jpg"_s}
        << R"({"media":[{"preview":"assets/../secret.preview.jpg"}]})"_ba << QStringList() << 0;
    QTest::newRow("dot segments out of the project")
        << QStringList {u"f:outside/x.preview.jpg"_s, u"d:Proj/assets"_s}
        << R"({"media":[{"preview":"assets/../../outside/x.preview.jpg"},
              {"preview":"../outside/x.preview.jpg"}]})"_ba
        << QStringList() << 0;
    QTest::newRow("symbolic link out of the project")
        << QStringList {u"f:outside/x.preview.jpg"_s,
               u"l:Proj/assets/l.preview.jpg=>outside/x.preview.jpg"_s}
        << R"({"media":[{"preview":"assets/l.preview.jpg"}]})"_ba << QStringList() << 0;
    QTest::newRow("symbolic link within the assets folder")
        << QStringList {u"f:"_s + a, u"l:Proj/assets/l.preview.jpg=>"_s + a}
        << R"({"media":[{"preview":"assets/l.preview.jpg"}]})"_ba << QStringList {a} << 1;
    QTest::newRow("suffix in another case")
        << QStringList {u"f:Proj/assets/a.preview.JPG"_s}
        << R"({"media":[{"preview":"assets/a.preview.JPG"}]})"_ba << QStringList() << 0;
    QTest::newRow("assets folder in another case")
        << QStringList {u"f:Proj/Assets/a.preview.jpg"_s}
        << R"({"media":[{"preview":"Assets/a.preview.jpg"}]})"_ba
        << QStringList {u"Proj/Assets/a.preview.jpg"_s} << 1;
    QTest::newRow("sibling folder named like the project in another case")
        << QStringList {u"f:proj/assets/a.preview.jpg"_s, u"d:Proj/assets"_s}
        << R"({"media":[{"preview":"../proj/assets/a.preview.jpg"}]})"_ba << QStringList() << 0;
    QTest::newRow("outside the assets folder")
        << QStringList {u"f:Proj/a.preview.jpg"_s}
        << R"({"media":[{"preview":"a.preview.jpg"}]})"_ba << QStringList() << 0;
    QTest::newRow("1 MiB is the most")
        << QStringList {u"f:Proj/assets/max.preview.jpg:1048576"_s,
               u"f:Proj/assets/over.preview.jpg:1048577"_s}
        << R"({"media":[{"preview":"assets/max.preview.jpg"},{"preview":"assets/over.preview.jpg"}]})"_ba
        << QStringList {u"Proj/assets/max.preview.jpg"_s} << 1;
    QTest::newRow("FIFO, folder and missing file are skipped")
        << QStringList {u"p:Proj/assets/pipe.preview.jpg"_s, u"d:Proj/assets/dir.preview.jpg"_s,
               u"f:"_s + a}
        << R"({"media":[{"preview":"assets/pipe.preview.jpg"},{"preview":"assets/dir.preview.jpg"},
              {"preview":"assets/none.preview.jpg"},{"preview":"assets/a.preview.jpg"}]})"_ba
        << QStringList {a} << 1;
    QTest::newRow("malformed items count as empty")
        << QStringList {u"f:"_s + a}
        << R"({"media":[5,{"preview":7},{"frames":"x"},{"preview":"assets/a.preview.jpg"}]})"_ba
        << QStringList {a} << 1;
    QTest::newRow("media that is not an array: no note")
        << QStringList {u"f:"_s + a} << R"({"media":"assets/a.preview.jpg"})"_ba << QStringList()
        << -1;
    QTest::newRow("media of the task come first")
        << QStringList {u"f:"_s + a, u"f:Proj/assets/b.preview.jpg"_s}
        << R"({"task":{"media":[{"preview":"assets/a.preview.jpg"}]},
              "media":[{"preview":"assets/b.preview.jpg"}]})"_ba
        << QStringList {a} << 1;
    QTest::newRow("media of the input when the task has none")
        << QStringList {u"f:"_s + a, u"f:Proj/assets/b.preview.jpg"_s}
        << R"({"task":{"media":[]},"media":[{"preview":"assets/b.preview.jpg"}]})"_ba
        << QStringList {u"Proj/assets/b.preview.jpg"_s} << 1;
}

void TestProviderRequests::attachesOnlyPreviewsInsideProjectAssets()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QFETCH(int, noteCount);

    QTemporaryDir folder;
    makeFiles(folder.path(), files);
    if (QTest::currentTestFailed())
        return;
    HttpTestServer server;
    serveBothApis(server);
    OpenAICompatibleProvider provider;
    provider.baseUrl = baseOn(server, u"localhost"_s);
    provider.model = u"gpt-test"_s;
    provider.useResponsesApi = true;
    provider.projectRoot = folder.filePath(u"Proj"_s);

    tarq::LLMRequest request = tarq::test::jobRequest(u"coding"_s);
    request.input = tarq::test::parsed(input.constData());
    CallRecord record;
    provider.request(request, record.callback());
    QTRY_COMPARE(record.calls, 1);

    QCOMPARE(server.requests().size(), 1);
    const QJsonObject body = server.requests().first().json();
    QCOMPARE(attachedFiles(body), expected);
    const QJsonObject sentInput = userTextObject(body);
    QCOMPARE(sentInput.contains(u"media_delivery"), noteCount >= 0);
    if (noteCount >= 0)
        QCOMPARE(
            sentInput.value(u"media_delivery").toObject().value(u"image_count").toInt(), noteCount);
}

void TestProviderRequests::refusesUnsafeEndpointsWithoutTraffic_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("http to another host") << u"http://api.example.com/v1"_s << u"m"_s << false;
    QTest::newRow("http to a look-alike of localhost")
        << u"http://localhost.example.com/v1"_s << u"m"_s << false;
    QTest::newRow("http to another loopback address")
        << u"http://127.0.0.2/v1"_s << u"m"_s << false;
    QTest::newRow("user name and password")
        << u"http://user:secret@127.0.0.1/v1"_s << u"m"_s << false;
    QTest::newRow("user name over https")
        << u"https://user@api.example.com/v1"_s << u"m"_s << false;
    QTest::newRow("other scheme") << u"ftp://127.0.0.1/v1"_s << u"m"_s << false;
    QTest::newRow("invalid url") << u"http://[::1/v1"_s << u"m"_s << false;
    QTest::newRow("no base url") << QString() << u"m"_s << false;
    QTest::newRow("no model") << u"https://api.example.com/v1"_s << QString() << false;

    QTest::newRow("https to any host") << u"https://api.example.com/v1"_s << u"m"_s << true;
    QTest::newRow("http to 127.0.0.1") << u"http://127.0.0.1/v1"_s << u"m"_s << true;
    QTest::newRow("http to ::1") << u"http://[::1]/v1"_s << u"m"_s << true;
    QTest::newRow("http to localhost") << u"http://localhost/v1"_s << u"m"_s << true;
}

// The server is the provider's proxy, so it would see any request the provider sent,
// to whatever host.
void TestProviderRequests::refusesUnsafeEndpointsWithoutTraffic()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, model);
    QFETCH(bool, accepted);

    HttpTestServer proxy;
    OpenAICompatibleProvider provider;
    provider.network.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));
    provider.baseUrl = baseUrl;
    provider.model = model;
    provider.apiKey = u"key-1"_s;
    QSignalSpy progress(&provider, &OpenAICompatibleProvider::responseProgress);
    CallRecord record;
    provider.request(tarq::test::jobRequest(u"chat"_s), record.callback());
    QCOMPARE(record.calls, 0);

    if (accepted) {
        QTRY_VERIFY(proxy.connectionCount() > 0);
        QCOMPARE(progress.size(), 1);
        return;
    }
    QTRY_COMPARE(record.calls, 1);
    QCOMPARE(record.result.error,
        u"Проверьте модель и адрес API. Нужен HTTPS, либо HTTP для localhost."_s);
    QVERIFY(!record.result.retryable);
    QVERIFY(!record.result.truncated);
    QCOMPARE(progress.size(), 0);
    QVERIFY(provider.activeReplies.isEmpty());
    QCOMPARE(proxy.connectionCount(), 0);
}

// Changing the settings after the call started affects the next call only.
void TestProviderRequests::readsSettingsWhenAttemptStarts()
{
    HttpTestServer server;
    serveBothApis(server);
    OpenAICompatibleProvider provider;
    tarq::test::configure(provider, server);
    provider.model = u"first"_s;
    CallRecord first;
    provider.request(tarq::test::jobRequest(), first.callback());
    provider.model = u"second"_s;
    provider.useResponsesApi = true;
    CallRecord second;
    provider.request(tarq::test::jobRequest(), second.callback());
    QTRY_COMPARE(first.calls + second.calls, 2);

    QCOMPARE(server.requests().size(), 2);
    QSet<QString> seen;
    for (const HttpRequest &request : server.requests())
        seen.insert(
            QString::fromLatin1(request.path()) + u' ' + request.json().value(u"model").toString());
    QCOMPARE(seen, (QSet<QString> {u"/v1/chat/completions first"_s, u"/v1/responses second"_s}));
    QCOMPARE(provider.name(), u"second"_s);
}

QTEST_GUILESS_MAIN(TestProviderRequests)
#include "test_provider_requests.moc"
