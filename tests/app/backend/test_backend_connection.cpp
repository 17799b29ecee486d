/*
 * Tests how a backend saves, checks and replaces its model connection. saveSettings validates an
 * address, a model and a key and applies them; testConnection sends one short request over the
 * saved connection; connectQwen probes the hosted preset with a new key and saves only after a
 * good answer. Refusals end in backend.message, the result of a request in backend.apiStatus.
 * Requests go to loopback servers inside the test process, so their answers arrive only while the
 * event loop runs, which QTRY_VERIFY takes care of.
 */
#include "BackendTestKit.h"

#include "backend/ProviderPresets.h"

#include "HttpTestServer.h"
#include "ProviderTestKit.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;
using tarq::test::storedSettings;
using Connection = tarq::test::MainConnectionState;

namespace {

// These texts are compared in full, so a change of wording in the backend has to be repeated here.
const QString savedNotice = u"Настройки сохранены. Подключение можно проверить кнопкой ниже."_s;
const QString busySettings = u"Дождитесь завершения текущей работы перед сменой модели."_s;
const QString addressRefused = u"Укажите полный адрес API: HTTPS или HTTP для локальной модели. "
                               u"Замените шаблон WorkspaceId своим значением."_s;
const QString loginRefused = u"Логин и пароль нельзя указывать в адресе API."_s;
const QString keyRefused = u"Системное хранилище ключей не смогло сохранить API-ключ."_s;
const QString qwenFailed
    = u"Не удалось подключиться. Проверьте ключ и доступ к Qwen 3.8 в аккаунте."_s;
const QString qwenConnected = u"Qwen 3.8 подключён · Tesk Plus"_s;
const QString qwenNotSaved = u"Не удалось сохранить подключение."_s;

QString targetOf(const QString &url)
{
    // The entry's name comes from the address alone, so there is one key per address. The digest
    // covers the exact text: an address with a stray space would name another entry, so callers
    // pass the trimmed form.
    return u"TARQ:"_s + tarq::digest(url.toUtf8());
}

// The streamed answer of the hosted model, whose requests ask for a stream.
HttpReply streamedAnswer(const QString &content)
{
    return HttpReply::events(
        {tarq::test::chatDelta(content), tarq::test::chatFinish(), tarq::test::streamDone()});
}

// The hosted preset, answered by a loopback server through the test builds' override.
struct HostedPreset
{
    // Has to stay above url: members are initialised in the order of declaration, and url asks the
    // server for its address.
    HttpTestServer server;
    QString url = server.url(u"/v1"_s).toString();

    explicit HostedPreset(const HttpReply &reply = streamedAnswer(u"{\"summary\":\"ok\"}"_s))
    {
        server.route("POST"_ba, "/v1/chat/completions"_ba, {reply});
        // Has to happen before connectQwen looks the preset's address up, so the tests build a
        // HostedPreset first.
        tarq::overrideEndpointForTests(u"Tesk Plus"_s, url);
    }
};

QString systemOf(const tarq::test::HttpRequest &request)
{
    return request.json()[u"messages"][0][u"content"].toString();
}

// The request's input as the user message carries it (a model may get a directive after it).
QJsonObject userInputOf(const tarq::test::HttpRequest &request)
{
    // The content is itself a string of JSON, so it is parsed a second time after the request's
    // body.
    return tarq::parseObject(request.json()[u"messages"][1][u"content"].toString());
}

} // namespace

class BackendConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoModeSavesWithoutAnAddress();
    void savesTrimmedAndKeepsTheKeyOnlyInTheKeyStore();
    void anEmptyKeyUsesTheOneStoredForTheAddress();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void aKeyTheKeyStoreRefusesIsAFailure();
    void refusesWhileWorkIsUnderWay_data();
    void refusesWhileWorkIsUnderWay();
    void testConnectionNeedsAConnection();
    void testConnectionAsksTheModelOnce();
    void testConnectionReportsWhatFailed_data();
    void testConnectionReportsWhatFailed();
    void connectQwenRefusesBlankKeysAndBusyWork();
    void connectQwenSavesTheConnectionItProbed();
    void aFailedProbeSavesNothing();
    void aProbeWhoseSaveIsRefusedIsNotConnected();
    void aRefusedKeyIsNotConnectedEvenOnTheSameAddress();
};

void BackendConnectionTest::demoModeSavesWithoutAnAddress()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Puts the engine on the real client first. A fresh backend already runs the mock, so without
    // this the provider check below would pass even if saving switched nothing.
    backend.engine.setProvider(&backend.mainClient);
    backend.saveSettings(true, QString(), QString(), QString(), 8);

    QCOMPARE(backend.message, savedNotice);
    // Demo mode takes an empty address and model as they are, where a real connection is refused
    // for either.
    const QJsonObject expected {
        {u"mock"_s, true}, {u"base_url"_s, QString()}, {u"model"_s, QString()}, {u"parallel"_s, 8}};
    QCOMPARE(storedSettings(kit), expected);
    QCOMPARE(backend.settings, expected);
    QCOMPARE(kit.engineProvider(), backend.mock.name());
    QVERIFY(kit.keys.secrets.isEmpty());
}

void BackendConnectionTest::savesTrimmedAndKeepsTheKeyOnlyInTheKeyStore()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    const QString key = u"sk-unique-4f1c9b7e-ключ"_s;
    // The engine and the call both say 3, yet 8 is expected in the stored row, the settings and
    // the engine: the number passed in is not what counts.
    backend.engine.parallel = 3;

    // Spaces and a tab surround the address and the model, and every later comparison uses the
    // trimmed values.
    backend.saveSettings(false, u"  https://api.example.com/v1 \t"_s, u"  gpt-test  "_s, key, 3);

    QCOMPARE(backend.message, savedNotice);
    const QString url = u"https://api.example.com/v1"_s;
    const QJsonObject expected {
        {u"mock"_s, false}, {u"base_url"_s, url}, {u"model"_s, u"gpt-test"_s}, {u"parallel"_s, 8}};
    QCOMPARE(storedSettings(kit), expected);
    QCOMPARE(backend.settings, expected);
    QCOMPARE(backend.engine.parallel, 8);
    QCOMPARE(kit.engineProvider(), backend.mainClient.name());
    QCOMPARE(backend.mainClient.baseUrl, url);
    QCOMPARE(backend.mainClient.model, u"gpt-test"_s);
    QCOMPARE(backend.mainClient.apiKey, key);
    QVERIFY(!backend.mainClient.useResponsesApi);
    QVERIFY(backend.hasApiKey());
    // Compares the whole store, so a second entry, for example under the untrimmed address, would
    // fail too.
    QCOMPARE(kit.keys.secrets, (QHash<QString, QString> {{targetOf(url), key}}));

    // The key itself goes nowhere near the database, in any encoding.
    const QByteArray stored = kit.dataBytes();
    // Guards the two searches below, which would succeed on empty data.
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(key.toUtf8()));
    QVERIFY(!stored.contains("sk-unique-4f1c9b7e"));

    // The OpenAI preset's host speaks the Responses API; the key follows its own address.
    backend.saveSettings(false, u"https://api.openai.com/v1"_s, u"gpt-5"_s, u"sk-2"_s, 8);
    QCOMPARE(backend.message, savedNotice);
    QVERIFY(backend.mainClient.useResponsesApi);
    QCOMPARE(backend.mainClient.apiKey, u"sk-2"_s);
    // Saving a key for the second address leaves the first address's entry as it was.
    QCOMPARE(kit.keys.secrets.value(targetOf(url)), key);
}

void BackendConnectionTest::anEmptyKeyUsesTheOneStoredForTheAddress()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    const QString url = u"https://api.example.com/v1"_s;
    backend.saveSettings(false, url, u"gpt-test"_s, u"sk-first"_s, 8);
    backend.saveSettings(false, u"https://other.example.com/v1"_s, u"gpt-test"_s, QString(), 8);
    // Nothing is stored for this address, so the key is empty; the previous connection's key is
    // not carried over to another host.
    QCOMPARE(backend.mainClient.apiKey, QString());

    // The leading space checks that the address is trimmed before the lookup; untrimmed, it would
    // give a different digest and find no key.
    backend.saveSettings(false, u" "_s + url, u"gpt-other"_s, QString(), 8);
    QCOMPARE(backend.message, savedNotice);
    QCOMPARE(backend.mainClient.apiKey, u"sk-first"_s);
    QCOMPARE(backend.mainClient.model, u"gpt-other"_s);
    QCOMPARE(kit.engineProvider(), backend.mainClient.name());
    // Three saves over two addresses leave one entry: an empty key neither adds an entry nor
    // erases one.
    QCOMPARE(kit.keys.secrets.size(), 1);
}

void BackendConnectionTest::refusalsChangeNothing_data()
{
    QTest::addColumn<bool>("useMock");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("text");

    // Plain HTTP is accepted only for the local machine, as the loopback servers of the other
    // tests show; a private network address does not count as local.
    QTest::newRow("http to a LAN address")
        << false << u"http://192.168.1.10:8080/v1"_s << u"m"_s << addressRefused;
    QTest::newRow("http to another host")
        << false << u"http://api.example.com/v1"_s << u"m"_s << addressRefused;
    QTest::newRow("query") << false << u"https://api.example.com/v1?x=1"_s << u"m"_s
                           << addressRefused;
    QTest::newRow("fragment") << false << u"https://api.example.com/v1#x"_s << u"m"_s
                              << addressRefused;
    // Gets the address text although it also holds an "@": the address is judged first, and the
    // login text is left for addresses that pass that check or skip it.
    QTest::newRow("user information")
        << false << u"https://user:pw@api.example.com/v1"_s << u"m"_s << addressRefused;
    QTest::newRow("unfilled placeholder")
        << false << u"https://api.example.com/{WorkspaceId}/v1"_s << u"m"_s << addressRefused;
    QTest::newRow("empty address") << false << QString() << u"m"_s << addressRefused;
    // Three spaces count as no model, since the model is trimmed before it is tested.
    QTest::newRow("blank model") << false << u"https://api.example.com/v1"_s << u"   "_s
                                 << u"Укажите идентификатор модели."_s;
    // A valid HTTPS address with no user part, so it passes the address check and is stopped by
    // the "@" alone.
    QTest::newRow("@ in the path")
        << false << u"https://api.example.com/v1/@x"_s << u"m"_s << loginRefused;
    // Demo mode skips the address check, which even an empty address would fail, but not the
    // search for "@".
    QTest::newRow("@ in demo mode")
        << true << u"https://user@api.example.com/v1"_s << QString() << loginRefused;
}

void BackendConnectionTest::refusalsChangeNothing()
{
    QFETCH(bool, useMock);
    QFETCH(QString, url);
    QFETCH(QString, model);
    QFETCH(QString, text);

    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Sets up a real connection first, so that "nothing changed" means this one survived, not just
    // the defaults of a fresh backend.
    backend.saveSettings(false, u"https://api.example.com/v1"_s, u"gpt-test"_s, u"sk-old"_s, 8);
    QCOMPARE(backend.message, savedNotice);
    const Connection before = Connection::of(kit);

    // The key is new in every row, so a refusal has to come before any of the call's values is
    // applied.
    backend.saveSettings(useMock, url, model, u"sk-new"_s, 8);

    QCOMPARE(backend.message, text);
    QVERIFY(Connection::of(kit) == before);
}

void BackendConnectionTest::aKeyTheKeyStoreRefusesIsAFailure()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    backend.saveSettings(false, u"https://api.example.com/v1"_s, u"gpt-test"_s, u"sk-old"_s, 8);
    const Connection before = Connection::of(kit);
    kit.keys.reachable = false;

    // Address and model are valid, so only the key can fail. The call is then refused as a whole:
    // the new model must not be applied beside the old key.
    backend.saveSettings(false, u"https://api.example.com/v1"_s, u"gpt-new"_s, u"sk-new"_s, 8);

    QCOMPARE(backend.message, keyRefused);
    QVERIFY(Connection::of(kit) == before);

    // With no key given, the key store is not asked to save anything.
    backend.saveSettings(true, QString(), QString(), QString(), 8);
    QCOMPARE(backend.message, savedNotice);
}

void BackendConnectionTest::refusesWhileWorkIsUnderWay_data()
{
    QTest::addColumn<QString>("work");

    QTest::newRow("a task runs") << u"task"_s;
    QTest::newRow("a chat reply is awaited") << u"chat"_s;
    QTest::newRow("a test runs") << u"test"_s;
}

void BackendConnectionTest::refusesWhileWorkIsUnderWay()
{
    QFETCH(QString, work);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    if (work == u"task")
        kit.startTask();
    // Only the task is real work; the other two cases raise the flag that such work would hold. At
    // most one of the three is active in a row, so each must block on its own.
    backend.chatBusy = work == u"chat";
    backend.apiTesting = work == u"test";
    // Taken after the work is set up, so that the setup is not mistaken for a change made by the
    // calls below.
    const Connection before = Connection::of(kit);

    backend.saveSettings(false, u"https://api.example.com/v1"_s, u"gpt-test"_s, u"sk"_s, 8);
    QCOMPARE(backend.message, busySettings);
    QVERIFY(Connection::of(kit) == before);

    backend.connectQwen(u"sk"_s);
    // The same state gets a different text here than from saveSettings, so the two cannot share a
    // constant.
    QCOMPARE(backend.message, u"Дождитесь завершения текущей работы."_s);
    QVERIFY(Connection::of(kit) == before);
}

void BackendConnectionTest::testConnectionNeedsAConnection()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // A fresh backend is in demo mode with no address, so the call stops before any request and
    // leaves the status empty.
    backend.testConnection();
    QCOMPARE(backend.message, u"Добавьте подключение в настройках API."_s);
    QVERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, QString());
}

void BackendConnectionTest::testConnectionAsksTheModelOnce()
{
    HttpTestServer server;
    QList<tarq::test::HttpRequest> seen;
    // A handler rather than a fixed reply, so that the request can be examined once the answer is
    // in.
    server.route("POST"_ba, "/v1/chat/completions"_ba, [&](const tarq::test::HttpRequest &request) {
        seen.append(request);
        return tarq::test::chatAnswer(u"{\"summary\":\"Соединение установлено\"}"_s);
    });
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    const QString url = server.url(u"/v1"_s).toString();
    backend.saveSettings(false, url, u"local-model"_s, u"sk-local"_s, 8);
    QCOMPARE(backend.message, savedNotice);
    QCOMPARE(kit.engineProvider(), backend.mainClient.name());

    backend.testConnection();
    QCOMPARE(backend.message, QString());
    // Holds right after the call because the request is asynchronous: the answer cannot be handled
    // until the event loop runs below.
    QVERIFY(backend.apiTesting);
    QVERIFY(backend.apiTestingValue());
    QCOMPARE(backend.apiStatus, u"Отправляю короткий тестовый запрос…"_s);

    // Made while the first check is still pending. It changes only the message, and the single
    // recorded request shows that it sent nothing.
    backend.testConnection();
    QCOMPARE(backend.message, u"Проверка уже выполняется."_s);

    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, u"Подключено: local-model. Модель ответила корректно."_s);
    QCOMPARE(seen.size(), 1);
    const tarq::test::HttpRequest &request = seen.first();
    QCOMPARE(request.header("authorization"_ba), "Bearer sk-local"_ba);
    QCOMPARE(request.json()[u"model"].toString(), u"local-model"_s);
    // A small limit is enough for the one-field answer; the probe in connectQwen asks for 256
    // instead.
    QCOMPARE(request.json()[u"max_tokens"].toInt(), 64);
    QCOMPARE(systemOf(request),
        u"Return JSON only: {\"summary\":\"Соединение установлено\"}. Do not include reasoning."_s);
    QCOMPARE(userInputOf(request), (QJsonObject {{u"message"_s, u"Проверка соединения"_s}}));
    // The tester took the main connection's endpoint with the open project.
    QCOMPARE(backend.testerClient.baseUrl, url);
    QCOMPARE(backend.testerClient.apiKey, u"sk-local"_s);
}

void BackendConnectionTest::testConnectionReportsWhatFailed_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("status");

    // Prose instead of JSON: the parser's own message follows the common prefix.
    QTest::newRow("not JSON") << tarq::test::chatAnswer(u"Соединение установлено"_s)
                              << u"Не удалось подключиться. Expected a JSON object"_s;
    // Valid JSON is not enough: summary has to be there and be a string. A number here and a
    // missing field in the next row end in the same text.
    QTest::newRow("summary is a number") << tarq::test::chatAnswer(
        u"{\"summary\":1}"_s) << u"Не удалось подключиться. Ответ не соответствует JSON-формату."_s;
    QTest::newRow("no summary")
        << tarq::test::chatAnswer(u"{\"answer\":\"да\"}"_s)
        << u"Не удалось подключиться. Ответ не соответствует JSON-формату."_s;
    QTest::newRow("key refused") << HttpReply::json({{u"error"_s, u"bad key"_s}}, 401)
                                 << u"Не удалось подключиться. API-ключ не принят. Проверьте ключ "
                                    u"и регион endpoint."_s;
}

void BackendConnectionTest::testConnectionReportsWhatFailed()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, status);

    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba, {reply});
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    backend.saveSettings(false, server.url(u"/v1"_s).toString(), u"m"_s, u"sk"_s, 8);
    backend.testConnection();
    QVERIFY(backend.apiTesting);
    QTRY_VERIFY(!backend.apiTesting);
    // Only the beginning is compared, so the status may go on with more detail; the full text is
    // printed on failure.
    QVERIFY2(backend.apiStatus.startsWith(status), qPrintable(backend.apiStatus));
    // A failed check is told in apiStatus alone; message stays for calls that were refused.
    QCOMPARE(backend.message, QString());
}

void BackendConnectionTest::connectQwenRefusesBlankKeysAndBusyWork()
{
    HostedPreset hosted;
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    // A null key, spaces, and a tab with a newline: all are blank once trimmed, and none may start
    // a probe.
    for (const QString &key : {QString(), u"   "_s, u"\t\n"_s}) {
        backend.connectQwen(key);
        QCOMPARE(backend.message, u"Вставьте API-ключ Qwen."_s);
        QVERIFY(!backend.apiTesting);
        QCOMPARE(backend.apiStatus, QString());
    }
    // Raised by hand to stand for a check under way; it has to be lowered again below, or the
    // accepted call would be refused as well.
    backend.apiTesting = true;
    backend.connectQwen(u"sk"_s);
    QCOMPARE(backend.message, u"Дождитесь завершения текущей работы."_s);
    QVERIFY(kit.keys.secrets.isEmpty());

    // The first request the server ever sees is the one of the first accepted call.
    backend.apiTesting = false;
    backend.connectQwen(u"sk-accepted"_s);
    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, qwenConnected);
    // One request in total shows that the four refused calls sent nothing, even late.
    QCOMPARE(hosted.server.requests().size(), 1);
    QCOMPARE(hosted.server.requests().first().header("authorization"_ba), "Bearer sk-accepted"_ba);
}

void BackendConnectionTest::connectQwenSavesTheConnectionItProbed()
{
    HostedPreset hosted;
    const QString url = hosted.url;
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    backend.connectQwen(u"  sk-qwen  "_s);
    QCOMPARE(backend.message, QString());
    QVERIFY(backend.apiTesting);
    QCOMPARE(backend.apiStatus, u"Подключаю Qwen 3.8…"_s);
    // The hosted probe gives up after 45 seconds; the same value is checked again after the save,
    // which must not reset it.
    QCOMPARE(backend.testerClient.timeoutMs, 45000);

    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, qwenConnected);
    QCOMPARE(backend.message, QString());
    const QJsonObject expected {
        {u"mock"_s, false}, {u"base_url"_s, url}, {u"model"_s, u"qwen3-8"_s}, {u"parallel"_s, 8}};
    QCOMPARE(storedSettings(kit), expected);
    QCOMPARE(kit.engineProvider(), backend.mainClient.name());
    QCOMPARE(backend.mainClient.apiKey, u"sk-qwen"_s);
    // Stored under the preset's address and without the spaces around the pasted key.
    QCOMPARE(kit.keys.secrets, (QHash<QString, QString> {{targetOf(url), u"sk-qwen"_s}}));
    QCOMPARE(backend.testerClient.timeoutMs, 45000);

    // The probe is the only request: saving its result does not ask the model again.
    QCOMPARE(hosted.server.requests().size(), 1);
    const tarq::test::HttpRequest &request = hosted.server.requests().first();
    QCOMPARE(request.header("authorization"_ba), "Bearer sk-qwen"_ba);
    QCOMPARE(request.json()[u"model"].toString(), u"qwen3-8"_s);
    QCOMPARE(request.json()[u"max_tokens"].toInt(), 256);
    QCOMPARE(systemOf(request), u"Return JSON only: {\"summary\":\"ok\"}."_s);
    QCOMPARE(userInputOf(request), (QJsonObject {{u"message"_s, u"Connection check"_s}}));
}

void BackendConnectionTest::aFailedProbeSavesNothing()
{
    HostedPreset hosted(HttpReply::json({{u"error"_s, u"bad key"_s}}, 401));
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    backend.connectQwen(u"sk-wrong"_s);
    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, qwenFailed);
    QCOMPARE(backend.message, QString());
    QCOMPARE(hosted.server.requests().size(), 1);
    // An empty object means that no settings row was written; the demo flag checked below lives
    // only in memory.
    QCOMPARE(storedSettings(kit), QJsonObject());
    QVERIFY(kit.keys.secrets.isEmpty());
    QCOMPARE(kit.engineProvider(), backend.mock.name());
    QVERIFY(backend.settings.value(u"mock").toBool());
}

void BackendConnectionTest::aProbeWhoseSaveIsRefusedIsNotConnected()
{
    HostedPreset hosted;
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();

    backend.connectQwen(u"sk-qwen"_s);
    // The engine became busy while the probe was on its way.
    kit.startTask();
    QTRY_VERIFY(!backend.apiTesting);
    // The probe itself succeeded, so the status speaks of saving, while message keeps the reason,
    // the same text that saveSettings gives for a running task.
    QCOMPARE(backend.apiStatus, qwenNotSaved);
    QCOMPARE(backend.message, busySettings);
    QCOMPARE(storedSettings(kit), QJsonObject());
    QVERIFY(kit.keys.secrets.isEmpty());
}

void BackendConnectionTest::aRefusedKeyIsNotConnectedEvenOnTheSameAddress()
{
    HostedPreset hosted;
    const QString url = hosted.url;
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    backend.connectQwen(u"sk-first"_s);
    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, qwenConnected);

    // A new key the key store cannot keep: the connection on that address is the old one.
    kit.keys.reachable = false;
    // The server gives its good answer whatever the key is, so this probe succeeds and only the
    // key store stands in the way.
    backend.connectQwen(u"sk-second"_s);
    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, qwenNotSaved);
    QCOMPARE(backend.message, keyRefused);
    // The address already matches from the first connection, so it says nothing about the second
    // attempt: success has to be judged by whether the save went through.
    QCOMPARE(backend.mainClient.baseUrl, url);
    QCOMPARE(kit.keys.secrets.value(targetOf(url)), u"sk-first"_s);
}

// Runs the tests under a QCoreApplication, whose event loop the servers and waits need; the class
// is declared in a .cpp file, so its moc output is included after it.
QTEST_GUILESS_MAIN(BackendConnectionTest)
#include "test_backend_connection.moc"
