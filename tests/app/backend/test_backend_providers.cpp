/*
 * Drives the backend's handling of model connections from outside: a main model or an agent is
 * given a preset, a model and a key, a short probe goes to a loopback HTTP server, and the outcome
 * decides what is saved. A test scripts the server's reply first, then calls the backend, then
 * lets the event loop run until `apiTesting` falls. It then compares the same change in several
 * places: the backend's memory, the row in the database, the key store and the clients that send
 * requests. Each test runs on a fresh server and backend, and states in `keysLeft` which keys
 * should remain, which is checked after the test body.
 */
#include "BackendTestKit.h"

#include "backend/CustomAgents.h"
#include "backend/ProviderPresets.h"

#include "HttpTestServer.h"
#include "ProviderTestKit.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::HttpReply;
using tarq::test::HttpRequest;
using tarq::test::HttpTestServer;
using tarq::test::storedSettings;
using Connection = tarq::test::MainConnectionState;

namespace {

// Texts the backend shows, compared with `message` and `apiStatus`. Those that end in a space are
// prefixes: the tests append a reason or a model to them, so the space is part of the expected
// text.
const QString checking = u"Проверяю выбранную модель…"_s;
const QString notConnected = u"Модель не подключена. "_s;
const QString wrongForm = u"Модель не поддерживает формат ответов агентов."_s;
const QString forgotten = u"Ключ удалён"_s;
const QString busyConnect = u"Сначала остановите текущую работу"_s;
const QString busyForget = u"Остановите текущую работу"_s;
const QString keyRefused = u"Системное хранилище ключей не смогло сохранить API-ключ."_s;
const QString checkingAgent = u"Проверяю API агента…"_s;
const QString agentConnected = u"API агента подключён: "_s;
const QString sharedModel = u"Агент использует общую модель"_s;
const QString noAgentKey = u"Введите ключ для этого агента"_s;
const QString keyNotAccepted = u"API-ключ не принят. Проверьте ключ и регион endpoint."_s;

// Every key a test hands the system: none of them may reach the database or the log.
const QString mainKey = u"tq-main-5b1e0c7d"_s;
const QString storedKey = u"tq-stored-91ad3f20"_s;
const QString newKey = u"tq-new-77c2e4aa"_s;
const QString agentKey = u"tq-agent-3f9d0a61"_s;
const QString otherKey = u"sk-other-c4e8b1f9"_s;
// This list is what `cleanup` hands to the exposure check. A key constant added above has to be
// listed here too, or a leak of it would go unnoticed.
const QStringList everyKey {mainKey, storedKey, newKey, agentKey, otherKey};

// The base paths of the presets on the loopback server, one folder each, so that each preset
// has a base URL (and a key target) of its own.
const QList<std::pair<QString, QString>> presetPaths {
    {u"OpenAI"_s, u"/openai/v1"_s},
    {u"Gemini"_s, u"/gemini/v1beta/openai"_s},
    {u"Tesk Plus"_s, u"/tesk/v1"_s},
};

// The main model's key is filed under a digest of the preset's base URL, not under the preset's
// name. The URL depends on the running server, so a target has to be worked out inside a test,
// after `ProvidersKit` has redirected the endpoints; a constant built at start-up would name
// another target.
QString targetOf(const QString &preset)
{
    return u"TARQ:"_s + tarq::digest(tarq::endpoint(preset).toUtf8());
}

// An agent's key is filed under the agent's id alone. The preset is not part of the target, so an
// agent has one slot, and a key given for a second preset takes the place of the first one.
QString agentTarget(const QString &agent)
{
    return u"TARQ:agent:"_s + agent;
}

// The model's answer as the preset's API sends it: a Responses stream for "OpenAI", a Chat
// Completions stream for the hosted Qwen model, whose requests ask for one, and a plain
// completion for "Gemini".
HttpReply modelAnswer(const QString &preset, const QString &text)
{
    if (preset == u"OpenAI") {
        return HttpReply::events({tarq::test::responsesDelta(text),
            tarq::test::responsesEnd(u"response.completed"_s, 3, 2)});
    }
    if (preset == u"Tesk Plus") {
        return HttpReply::events(
            {tarq::test::chatDelta(text), tarq::test::chatFinish(), tarq::test::streamDone()});
    }
    // The plain completion is the fallback, so a preset added to `presetPaths` is answered this
    // way unless it gets a branch above.
    return tarq::test::chatAnswer(text);
}

// The smallest answer that passes a probe: a JSON object whose `summary` is a string. The failing
// rows further down each break one part of that, with a number, a boolean, a missing field or text
// that is not JSON.
HttpReply probeAnswered(const QString &preset)
{
    return modelAnswer(preset, u"{\"summary\":\"ok\"}"_s);
}

// A refusal whose message repeats the key it was sent with, as some endpoints do.
HttpReply keyRefusal(const QString &key)
{
    return HttpReply::json(
        {{u"error"_s, QJsonObject {{u"message"_s, u"Incorrect API key provided: "_s + key}}}}, 401);
}

// A backend with one project open whose three presets are the loopback server.
struct ProvidersKit
{
    // The server is declared before the kit, and members are destroyed in reverse order, so the
    // backend held by the kit goes first and its clients still have a live server while they close
    // their connections.
    HttpTestServer server;
    BackendKit kit;
    // Not owned: it points at the backend held by the kit. A test that resets and reopens that
    // backend has to set this pointer again, or the helpers below would use a deleted object.
    tarq::Backend *backend = nullptr;

    // The endpoints are redirected before the backend opens, so that it starts with the loopback
    // addresses already in place. The override takes no backend argument and is made again for
    // each kit, since each kit has a server of its own.
    ProvidersKit()
    {
        for (const auto &[preset, path] : presetPaths)
            tarq::overrideEndpointForTests(preset, server.url(path).toString());
        kit.seedProject(u"Проект"_s);
        backend = &kit.open();
    }

    // The path a probe for the preset should hit: the preset's base path plus the suffix of its
    // API. "OpenAI" gives /openai/v1/responses, while "Gemini" gives
    // /gemini/v1beta/openai/chat/completions. Names are matched exactly, and an unknown one gives
    // an empty path.
    static QByteArray probePath(const QString &preset)
    {
        for (const auto &[name, path] : presetPaths) {
            if (name == preset) {
                return (path + (preset == u"OpenAI" ? u"/responses"_s : u"/chat/completions"_s))
                    .toUtf8();
            }
        }
        return {};
    }

    // Scripts the server's replies to POST requests on the preset's probe path. Call it before the
    // backend call that sends the request, so that the reply is in place when the request arrives.
    void answer(const QString &preset, const QList<HttpReply> &replies)
    {
        server.route("POST"_ba, probePath(preset), replies);
    }

    // The engine is switched to the kit's fake provider before the task starts, so the task's own
    // calls do not reach the HTTP server and the request counts stay those of the probes. This
    // changes the engine's provider, so a test that compares the connection has to take its
    // snapshot afterwards.
    void startTask()
    {
        backend->engine.setProvider(&kit.fake);
        kit.startTask();
    }

    // Puts the backend in the middle of some work: "task", "chat" (an awaited chat answer) or
    // "probe" (a connection probe in flight); any other word leaves it idle.
    void occupy(const QString &work)
    {
        // The two flags are set by hand with no request behind them, so no answer will come to
        // lower them: a test that passes "chat" or "probe" must not wait for them to fall. Both
        // are assigned on each call, which means an unknown word also clears a flag that a real
        // probe had raised.
        if (work == u"task")
            startTask();
        backend->chatBusy = work == u"chat";
        backend->apiTesting = work == u"probe";
    }

    // Connects the main model to the preset and waits for the outcome.
    void connectMain(const QString &preset, const QString &model, const QString &key)
    {
        // The expected status is built from `model` as given, so pass it without surrounding
        // spaces, which the backend would trim. The key may be blank when one is already stored
        // for the preset. Qt Test macros return from the function they stand in, so by default a
        // failure here marks the test as failed while the calling test carries on.
        answer(preset, {probeAnswered(preset)});
        backend->connectProvider(preset, model, key);
        // If the backend refused the call, the flag was not raised and this wait ends at once; the
        // comparison of the status below is what catches that case.
        QTRY_VERIFY(!backend->apiTesting);
        QCOMPARE(backend->apiStatus, u"Подключено: "_s + model);
    }

    // Gives the agent an endpoint of the preset and waits for the outcome.
    void connectAgent(
        const QString &agent, const QString &preset, const QString &model, const QString &key)
    {
        // The same steps as for the main model, and the same conditions on `model` and `key`, but
        // the success text starts with the agent prefix. A blank key works only if the agent
        // already has an entry for this very preset.
        answer(preset, {probeAnswered(preset)});
        backend->setAgentApi(agent, preset, model, key);
        QTRY_VERIFY(!backend->apiTesting);
        QCOMPARE(backend->apiStatus, agentConnected + model);
    }

    // Returns the new agent's id. It is the name of the agent's entry in `agent_api` and the last
    // part of its key target.
    QString addAgent() { return backend->addAgent(u"Фото"_s, u"orchestrator"_s, QString()); }

    // The agents' endpoints as the backend holds them in memory. The tests compare this with
    // `storedEndpoints`, since a change could reach one of the two and not the other.
    QJsonObject endpoints() const { return backend->preferences.value(u"agent_api").toObject(); }

    // Reads the row through a database connection of its own rather than through the backend, so
    // it shows what was really written and what a later start would load.
    QJsonObject storedEndpoints() const
    {
        const tarq::test::RawDatabase raw(kit.databasePath());
        return tarq::test::rawBody(raw, u"settings"_s, u"workspace-ui"_s)
            .value(u"agent_api")
            .toObject();
    }
};

// The probe as the endpoint received it: the same short request for the main model and for
// an agent, in the preset's API.
void verifyProbe(
    const HttpRequest &request, const QString &preset, const QString &model, const QString &key)
{
    QCOMPARE(request.path(), ProvidersKit::probePath(preset));
    QCOMPARE(request.header("authorization"_ba), "Bearer "_ba + key.toUtf8());
    const QJsonObject body = request.json();
    QCOMPARE(body[u"model"].toString(), model);
    const QString system = u"Return JSON only: {\"summary\":\"ok\"}."_s;
    const QJsonObject input {{u"message"_s, u"Connection test"_s}};
    // The two APIs carry the same content in different places. Responses has the system text in
    // `instructions` and the user's input nested under `input`; Chat Completions has both in
    // `messages`, the system text first. The user's input is itself JSON inside a string, so it is
    // parsed before the comparison, and spacing or field order do not matter.
    if (preset == u"OpenAI") {
        QCOMPARE(body[u"instructions"].toString(), system);
        QCOMPARE(body[u"max_output_tokens"].toInt(), 2048);
        QCOMPARE(tarq::parseObject(body[u"input"][0][u"content"][0][u"text"].toString()), input);
    } else {
        QCOMPARE(body[u"messages"][0][u"content"].toString(), system);
        QCOMPARE(body[u"max_tokens"].toInt(), 2048);
        QCOMPARE(tarq::parseObject(body[u"messages"][1][u"content"].toString()), input);
    }
}

} // namespace

// Qt Test runs `init` and `cleanup` around each data row, not just around each function, so no row
// sees a connection, a key or a request count left by another. A slot whose name ends in `_data`
// supplies the rows for the slot of the same name. Results are judged partly in the test body and
// partly in `cleanup`, through `keysLeft`.
class BackendProvidersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void connectsTheMainModelOnceItsProbeAnswers_data();
    void connectsTheMainModelOnceItsProbeAnswers();
    void anEmptyKeyProbesTheStoredOne();
    void connectRefusalsSendNothing_data();
    void connectRefusalsSendNothing();
    void failedProbesKeepTheEarlierConnection_data();
    void failedProbesKeepTheEarlierConnection();
    void aConnectionThatCannotBeStoredIsNoConnection_data();
    void aConnectionThatCannotBeStoredIsNoConnection();
    void forgettingTheActivePresetReturnsToDemo();
    void forgettingAnotherPresetLeavesTheConnection();
    void forgettingDuringAProbeCancelsIt();
    void forgetRefusals_data();
    void forgetRefusals();

    void connectsAnAgentOnceItsProbeAnswers_data();
    void connectsAnAgentOnceItsProbeAnswers();
    void anAgentsStoredKeyServesOnlyItsPreset();
    void failedAgentProbesWriteNothing_data();
    void failedAgentProbesWriteNothing();
    void agentRefusalsSendNothing_data();
    void agentRefusalsSendNothing();
    void anAgentRemovedDuringItsProbeGetsNothing();
    void returnsAnAgentToTheMainModel();
    void returningToTheMainModelCanBeRefused();
    void cancellingTheAgentProbeEndsIt();
    void forgettingAPresetLeavesAnAgentProbeRunning();
    void aCheckOvertakenByTheMainModelChangesNothing_data();
    void aCheckOvertakenByTheMainModelChangesNothing();
    void aRefusedWriteKeepsEachKeyWithItsRow_data();
    void aRefusedWriteKeepsEachKeyWithItsRow();

private:
    // The log capture has to outlive the backend. It is created before `providers`, so that
    // messages from opening the backend are captured, and is released after it.
    std::unique_ptr<tarq::test::LogCapture> log;
    std::unique_ptr<ProvidersKit> providers;
    // What the test means to leave in the key store.
    QHash<QString, QString> keysLeft;
};

void BackendProvidersTest::init()
{
    // Capturing starts before the backend is opened. `keysLeft` is emptied below, so a test that
    // does not touch it claims that the key store ends up empty.
    log = std::make_unique<tarq::test::LogCapture>();
    providers = std::make_unique<ProvidersKit>();
    keysLeft.clear();
}

// After every test: the key store holds what the test meant to leave and nothing else, and
// no key is in the data folder or in the log.
void BackendProvidersTest::cleanup()
{
    // A failed comparison returns from `cleanup` at once, so the teardown sits in a guard that
    // runs on either path; otherwise the next row would start while the old server and backend
    // were still alive. The guard drops the backend before the log, which keeps messages written
    // on closing out of the test output's way.
    const auto done = qScopeGuard([this] {
        providers.reset();
        log.reset();
    });
    // The whole hash is compared, so a key left behind fails the test just as a missing one does.
    QCOMPARE(providers->kit.keys.secrets, keysLeft);
    tarq::test::verifyKeysUnexposed(providers->kit, *log, everyKey);
}

void BackendProvidersTest::connectsTheMainModelOnceItsProbeAnswers_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("model");

    QTest::newRow("OpenAI, on the Responses API") << u"OpenAI"_s << u"gpt-5"_s;
    QTest::newRow("Gemini, on Chat Completions") << u"Gemini"_s << u"gemini-2.0-flash"_s;
    QTest::newRow("Tesk Plus, streamed") << u"Tesk Plus"_s << u"qwen3-8"_s;
}

void BackendProvidersTest::connectsTheMainModelOnceItsProbeAnswers()
{
    QFETCH(QString, preset);
    QFETCH(QString, model);
    tarq::Backend &backend = *providers->backend;
    providers->answer(preset, {probeAnswered(preset)});
    // A fresh backend is in demo mode. Without this check, the later `mock: false` would not show
    // that connecting was what changed it.
    QVERIFY(backend.settings.value(u"mock").toBool());

    // The model and the key are padded with blanks, a tab and a line break, while the expectations
    // below use the bare values. "  gpt-5 \t" has to arrive at the endpoint, and in the stored
    // row, as "gpt-5".
    backend.connectProvider(preset, u"  "_s + model + u" \t"_s, u" "_s + mainKey + u"\n"_s);
    QCOMPARE(backend.message, QString());
    QVERIFY(backend.apiTesting);
    QCOMPARE(backend.apiStatus, checking);
    // The probe runs on a client of its own, `testerClient`, so the main client can stay as it is
    // until the answer is accepted. Whether it speaks the Responses API depends on the preset.
    QCOMPARE(backend.testerClient.useResponsesApi, preset == u"OpenAI");
    // Nothing is saved before the probe has answered.
    QVERIFY(providers->kit.keys.secrets.isEmpty());
    QCOMPARE(storedSettings(providers->kit), QJsonObject());

    // Replies are handled in the event loop, which first runs here. The checks above therefore see
    // the state between sending the probe and its answer.
    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, u"Подключено: "_s + model);
    QCOMPARE(backend.message, QString());
    QCOMPARE(providers->server.requests().size(), qsizetype(1));
    verifyProbe(providers->server.requests().first(), preset, model, mainKey);

    const QString base = tarq::endpoint(preset);
    // The settings are compared as whole objects, so an unexpected extra field would fail too.
    // `parallel` is not an argument of the connect call, but it still has to be in the saved row.
    // The key is not among the fields: it goes to the key store.
    const QJsonObject expected {{u"mock"_s, false}, {u"base_url"_s, base}, {u"model"_s, model},
        {u"parallel"_s, 8}, {u"provider"_s, preset}};
    QCOMPARE(backend.settings, expected);
    QCOMPARE(storedSettings(providers->kit), expected);
    QCOMPARE(backend.mainClient.baseUrl, base);
    QCOMPARE(backend.mainClient.apiKey, mainKey);
    // The engine has to move from the demo provider to the main client; saved settings alone would
    // not make the next task use the new model.
    QCOMPARE(providers->kit.engineProvider(), backend.mainClient.name());
    QVERIFY(backend.hasApiKey());
    keysLeft = {{targetOf(preset), mainKey}};
}

void BackendProvidersTest::anEmptyKeyProbesTheStoredOne()
{
    tarq::Backend &backend = *providers->backend;
    // The key is put straight into the store under the preset's target, as an earlier connection
    // would have left it. The blank key passed below counts as none, which makes the backend look
    // up this one.
    providers->kit.keys.secrets.insert(targetOf(u"Gemini"_s), storedKey);
    providers->connectMain(u"Gemini"_s, u"gemini-2.0-flash"_s, u"  "_s);
    verifyProbe(
        providers->server.requests().first(), u"Gemini"_s, u"gemini-2.0-flash"_s, storedKey);
    QCOMPARE(backend.mainClient.apiKey, storedKey);
    keysLeft = {{targetOf(u"Gemini"_s), storedKey}};
}

void BackendProvidersTest::connectRefusalsSendNothing_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("text");

    // Preset names are matched exactly, so "openai" and " Gemini" are unknown, although spaces
    // around a model or a key are trimmed. The last three rows use arguments that would be
    // accepted when idle, so the work in progress is the one reason left for a refusal.
    QTest::newRow("a preset in another case")
        << u"openai"_s << u"gpt-5"_s << mainKey << QString() << u"Неизвестный провайдер"_s;
    QTest::newRow("a preset with spaces")
        << u" Gemini"_s << u"gemini"_s << mainKey << QString() << u"Неизвестный провайдер"_s;
    QTest::newRow("a blank model")
        << u"Gemini"_s << u" \t "_s << mainKey << QString() << u"Выберите модель"_s;
    QTest::newRow("no key, none stored") << u"Gemini"_s << u"gemini"_s << u"  "_s << QString()
                                         << u"Добавьте ключ этого провайдера"_s;
    QTest::newRow("a task runs") << u"Gemini"_s << u"gemini"_s << mainKey << u"task"_s
                                 << busyConnect;
    QTest::newRow("a chat answer is awaited")
        << u"Gemini"_s << u"gemini"_s << mainKey << u"chat"_s << busyConnect;
    QTest::newRow("a probe is in flight")
        << u"Gemini"_s << u"gemini"_s << mainKey << u"probe"_s << busyConnect;
}

void BackendProvidersTest::connectRefusalsSendNothing()
{
    QFETCH(QString, preset);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, work);
    QFETCH(QString, text);
    tarq::Backend &backend = *providers->backend;
    // A good answer is scripted although no request is expected. A Gemini probe that slipped
    // through would then succeed and alter the connection, which makes the mistake show.
    providers->answer(u"Gemini"_s, {probeAnswered(u"Gemini"_s)});
    providers->occupy(work);
    // Taken after `occupy`, because starting a task replaces the engine's provider and the
    // comparison below would otherwise fail for that reason.
    const Connection before = Connection::of(providers->kit);

    backend.connectProvider(preset, model, key);

    QCOMPARE(backend.message, text);
    // In the "probe" row the flag has to stay up: a refused call must not end the check that
    // somebody else started.
    QCOMPARE(backend.apiTesting, work == u"probe");
    QCOMPARE(backend.apiStatus, QString());
    QVERIFY(Connection::of(providers->kit) == before);
    // Gives a request that was just started the chance to go out. Without a turn of the event
    // loop, the count below could be zero even if one had been sent.
    QCoreApplication::processEvents();
    QCOMPARE(providers->server.requests().size(), qsizetype(0));
}

void BackendProvidersTest::failedProbesKeepTheEarlierConnection_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("status");

    // Three of the rows get a successful HTTP reply with unsuitable content, so they show that
    // reaching the endpoint is not enough: the text has to parse as an object and carry a string
    // `summary`.
    QTest::newRow("summary is a number")
        << modelAnswer(u"OpenAI"_s, u"{\"summary\":1}"_s) << notConnected + wrongForm;
    QTest::newRow("plain text") << modelAnswer(u"OpenAI"_s, u"Подключено"_s)
                                << notConnected + wrongForm;
    QTest::newRow("no summary") << modelAnswer(u"OpenAI"_s, u"{\"answer\":\"ok\"}"_s)
                                << notConnected + wrongForm;
    QTest::newRow("the key refused, and repeated by the endpoint")
        << keyRefusal(newKey) << notConnected + keyNotAccepted;
}

void BackendProvidersTest::failedProbesKeepTheEarlierConnection()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, status);
    tarq::Backend &backend = *providers->backend;
    providers->connectMain(u"Gemini"_s, u"gemini-2.0-flash"_s, mainKey);
    const Connection before = Connection::of(providers->kit);
    // The failing attempt goes to another preset than the one connected. If any part of it were
    // saved, the provider, the base URL or the set of keys would differ from the snapshot.
    providers->answer(u"OpenAI"_s, {reply});

    backend.connectProvider(u"OpenAI"_s, u"gpt-5"_s, newKey);
    QVERIFY(backend.apiTesting);
    QTRY_VERIFY(!backend.apiTesting);

    // Only the start is compared, as further detail may follow the reason. The next check covers
    // the whole text, including that detail, for the key repeated by the endpoint.
    QVERIFY2(backend.apiStatus.startsWith(status), qPrintable(backend.apiStatus));
    QVERIFY(!backend.apiStatus.contains(newKey));
    QCOMPARE(backend.message, QString());
    QVERIFY(Connection::of(providers->kit) == before);
    QCOMPARE(backend.settings.value(u"provider").toString(), u"Gemini"_s);
    keysLeft = {{targetOf(u"Gemini"_s), mainKey}};
}

void BackendProvidersTest::aConnectionThatCannotBeStoredIsNoConnection_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("text"); // what `message` holds, or "" for the database's reason

    QTest::newRow("the key store refuses the key") << u"key"_s << keyRefused;
    QTest::newRow("the database refuses the settings row") << u"row"_s << QString();
}

// A connection the key store or the database cannot keep ends as a failure, with the refusal
// shown: the probe's success is never reported, and none of the change holds. The key store,
// the main client, the engine and the stored row all stay on the earlier connection, which is
// therefore also the one the next start finds.
void BackendProvidersTest::aConnectionThatCannotBeStoredIsNoConnection()
{
    QFETCH(QString, refused);
    QFETCH(QString, text);
    tarq::Backend &backend = *providers->backend;
    providers->connectMain(u"Gemini"_s, u"gemini-2.0-flash"_s, mainKey);
    const Connection before = Connection::of(providers->kit);
    // The fault is set up after the first connection, which needs both the key store and the
    // database to work.
    if (refused == u"key")
        providers->kit.keys.reachable = false;
    else
        QVERIFY(tarq::test::refuseSettingsWrites(providers->kit));

    // A new key for the preset in use, then a preset whose key is new to the key store.
    const QList<std::pair<QString, QString>> attempts {
        {u"Gemini"_s, u"gemini-2.5-pro"_s}, {u"Tesk Plus"_s, u"qwen3-8"_s}};
    // The two attempts need different ways of undoing the key. For "Gemini" the target already
    // holds `mainKey`, so the old value has to be back in place; for "Tesk Plus" the target is
    // new, so it must not remain at all.
    for (const auto &[preset, model] : attempts) {
        providers->answer(preset, {probeAnswered(preset)});
        backend.connectProvider(preset, model, newKey);
        QTRY_VERIFY(!backend.apiTesting);
        // An empty `text` marks the database row, where the reason comes from the database and is
        // looked for as a part of the message.
        if (text.isEmpty())
            QVERIFY2(backend.message.contains(u"settings refused"_s), qPrintable(backend.message));
        else
            QCOMPARE(backend.message, text);
        QCOMPARE(backend.apiStatus, notConnected + backend.message);
        // Compared field by field rather than as one value, so that a failure names the part that
        // moved.
        const Connection after = Connection::of(providers->kit);
        QCOMPARE(after.keys, before.keys);
        QCOMPARE(after.settings, before.settings);
        QCOMPARE(after.row, before.row);
        QCOMPARE(after.baseUrl, before.baseUrl);
        QCOMPARE(after.model, before.model);
        QCOMPARE(after.key, mainKey);
        QCOMPARE(after.provider, before.provider);
    }
    // One request from the first connection and one from each of the two attempts. Each attempt
    // did get its probe answered, so the failure came from saving and not from an early refusal.
    QCOMPARE(providers->server.requests().size(), qsizetype(3));
    providers->kit.keys.reachable = true;
    keysLeft = {{targetOf(u"Gemini"_s), mainKey}};
}

void BackendProvidersTest::forgettingTheActivePresetReturnsToDemo()
{
    tarq::Backend &backend = *providers->backend;
    providers->connectMain(u"Tesk Plus"_s, u"qwen3-8"_s, mainKey);
    // A key of a preset that is not being forgotten. It has to survive, and is the one entry
    // expected at the end.
    providers->kit.keys.secrets.insert(targetOf(u"OpenAI"_s), otherKey);
    // Sets up the chat client from the connection, so that the check for its empty key below
    // concerns a client that has been configured and not an unused one.
    backend.configureClient(backend.chatClient);
    // A model list still on its way is dropped with the connection.
    providers->server.route("GET"_ba, "/tesk/v1/models"_ba, {HttpReply().silent()});
    // The server stays silent on the model list, so `finished` can come only from the request
    // being dropped.
    QSignalSpy listed(&backend.modelsNetwork, &QNetworkAccessManager::finished);
    backend.loadModels(u"Tesk Plus"_s, QString());
    QVERIFY(backend.modelsLoading());

    backend.forgetProvider(u"Tesk Plus"_s);

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.apiStatus, forgotten);
    QVERIFY(!backend.apiTesting);
    QVERIFY(!backend.modelsLoading());
    // Forgetting sets `mock` back to true and keeps the rest: the preset, model and base URL stay
    // in the row, so the choice is still there when a key is given again.
    const QJsonObject expected {{u"mock"_s, true}, {u"base_url"_s, tarq::endpoint(u"Tesk Plus"_s)},
        {u"model"_s, u"qwen3-8"_s}, {u"parallel"_s, 8}, {u"provider"_s, u"Tesk Plus"_s}};
    QCOMPARE(backend.settings, expected);
    QCOMPARE(storedSettings(providers->kit), expected);
    QVERIFY(!backend.hasApiKey());
    QCOMPARE(backend.chatClient.apiKey, QString());
    QCOMPARE(backend.testerClient.apiKey, QString());
    QCOMPARE(providers->kit.engineProvider(), backend.mock.name());
    // The dropped request still reports `finished`. The status is compared once more afterwards,
    // because a handler that ran at that point could have replaced it.
    QTRY_COMPARE(listed.size(), qsizetype(1));
    QCOMPARE(backend.apiStatus, forgotten);

    // The next start finds no key either.
    providers->kit.backend.reset();
    // The `backend` reference taken at the top is dangling from here on, so the remaining checks
    // use `reopened`, and the kit's pointer is renewed for the helpers and `cleanup`.
    tarq::Backend &reopened = providers->kit.open();
    providers->backend = &reopened;
    QVERIFY(!reopened.hasApiKey());
    QVERIFY(reopened.settings.value(u"mock").toBool());
    keysLeft = {{targetOf(u"OpenAI"_s), otherKey}};
}

void BackendProvidersTest::forgettingAnotherPresetLeavesTheConnection()
{
    tarq::Backend &backend = *providers->backend;
    providers->connectMain(u"Gemini"_s, u"gemini-2.0-flash"_s, mainKey);
    providers->kit.keys.secrets.insert(targetOf(u"OpenAI"_s), otherKey);
    const Connection before = Connection::of(providers->kit);

    // One preset with a stored key, one without: the connection stays as it was.
    for (const QString &preset : {u"OpenAI"_s, u"Tesk Plus"_s}) {
        // In the first pass the OpenAI key is deleted; in the second there is no key to delete,
        // and that is still reported as a success.
        backend.forgetProvider(preset);
        QCOMPARE(backend.message, QString());
        QCOMPARE(backend.apiStatus, forgotten);
        Connection after = Connection::of(providers->kit);
        QCOMPARE(after.keys, (QHash<QString, QString> {{targetOf(u"Gemini"_s), mainKey}}));
        // The key store is meant to differ from the snapshot by the deleted key and has just been
        // checked by itself. Copying the old keys in lets one comparison cover the other fields.
        after.keys = before.keys;
        QVERIFY(after == before);
    }
    keysLeft = {{targetOf(u"Gemini"_s), mainKey}};
}

void BackendProvidersTest::forgettingDuringAProbeCancelsIt()
{
    tarq::Backend &backend = *providers->backend;
    // The spy is in place before the request is sent, so that the closing of its connection cannot
    // be missed.
    QSignalSpy closed(&providers->server, &HttpTestServer::connectionClosed);
    providers->answer(u"Gemini"_s, {HttpReply().silent()});
    backend.connectProvider(u"Gemini"_s, u"gemini-2.0-flash"_s, mainKey);
    // Waits until the request has reached the server. Forgetting then has to stop a probe that is
    // really on its way, not one that is still queued.
    QTRY_COMPARE(providers->server.requests().size(), qsizetype(1));
    QVERIFY(backend.apiTesting);

    backend.forgetProvider(u"Gemini"_s);
    // Checked without waiting: the probe has to be over when `forgetProvider` returns. The key it
    // carried was not yet saved, so `keysLeft` stays empty in this test.
    QVERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, forgotten);
    QCOMPARE(backend.testerClient.apiKey, QString());

    // The probe's connection is dropped, and its handler never runs.
    QTRY_COMPARE(closed.size(), qsizetype(1));
    QCoreApplication::processEvents();
    QCOMPARE(backend.apiStatus, forgotten);
    QVERIFY(backend.settings.value(u"mock").toBool());
    QCOMPARE(storedSettings(providers->kit), QJsonObject());
}

void BackendProvidersTest::forgetRefusals_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("text");

    // Differs from the real name in the case of one letter. There is no row for a probe in flight,
    // because forgetting cancels the main model's probe instead of being refused.
    QTest::newRow("unknown preset") << u"Tesk plus"_s << QString() << u"Неизвестный провайдер"_s;
    QTest::newRow("a task runs") << u"Gemini"_s << u"task"_s << busyForget;
    QTest::newRow("a chat answer is awaited") << u"Gemini"_s << u"chat"_s << busyForget;
    // "unreachable" is not a word `occupy` knows, so the backend stays idle; the test body uses it
    // to close the key store.
    QTest::newRow("the key store refuses")
        << u"Gemini"_s << u"unreachable"_s << u"Не удалось удалить ключ"_s;
}

void BackendProvidersTest::forgetRefusals()
{
    QFETCH(QString, preset);
    QFETCH(QString, work);
    QFETCH(QString, text);
    tarq::Backend &backend = *providers->backend;
    // Connecting comes before `occupy`, since a busy backend would refuse it. The status and the
    // engine's provider are read after `occupy`, because a started task changes the latter.
    providers->connectMain(u"Gemini"_s, u"gemini-2.0-flash"_s, mainKey);
    providers->occupy(work);
    providers->kit.keys.reachable = work != u"unreachable";
    const QString status = backend.apiStatus;
    const QString engineProvider = providers->kit.engineProvider();

    backend.forgetProvider(preset);

    QCOMPARE(backend.message, text);
    QCOMPARE(backend.apiStatus, status);
    QCOMPARE(providers->kit.engineProvider(), engineProvider);
    QCOMPARE(backend.mainClient.apiKey, mainKey);
    QVERIFY(!backend.settings.value(u"mock").toBool());
    providers->kit.keys.reachable = true;
    keysLeft = {{targetOf(u"Gemini"_s), mainKey}};
}

void BackendProvidersTest::connectsAnAgentOnceItsProbeAnswers_data()
{
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("model");

    QTest::newRow("a built-in role on OpenAI") << false << u"OpenAI"_s << u"gpt-4o"_s;
    QTest::newRow("a custom agent on Gemini") << true << u"Gemini"_s << u"gemini-2.0-flash"_s;
    QTest::newRow("a custom agent on Tesk Plus") << true << u"Tesk Plus"_s << u"qwen3-8"_s;
}

void BackendProvidersTest::connectsAnAgentOnceItsProbeAnswers()
{
    QFETCH(bool, custom);
    QFETCH(QString, preset);
    QFETCH(QString, model);
    tarq::Backend &backend = *providers->backend;
    const QString agent = custom ? providers->addAgent() : u"orchestrator"_s;
    providers->answer(preset, {probeAnswered(preset)});
    // Only the settings and the main key of this snapshot are compared at the end. The key store
    // as a whole will differ by then, as it holds the agent's key.
    const Connection main = Connection::of(providers->kit);

    backend.setAgentApi(agent, preset, u" "_s + model + u" "_s, u"\t"_s + agentKey + u" "_s);
    QCOMPARE(backend.message, QString());
    QVERIFY(backend.apiTesting);
    QCOMPARE(backend.apiStatus, checkingAgent);
    // A second guarded pointer to the probe. The backend clears its own as soon as the check is
    // over, while this one shows whether the object itself is destroyed too.
    QPointer<tarq::OpenAICompatibleProvider> probe = backend.agentProbe;
    QVERIFY(probe);
    // The backend is the probe's parent, so a probe that is still running is destroyed along with
    // the backend.
    QCOMPARE(probe->parent(), static_cast<QObject *>(&backend));
    QCOMPARE(probe->baseUrl, tarq::endpoint(preset));
    QCOMPARE(probe->model, model);
    QCOMPARE(probe->useResponsesApi, preset == u"OpenAI");
    QCOMPARE(probe->projectRoot, QString());
    QVERIFY(providers->kit.keys.secrets.isEmpty());

    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.message, agentConnected + model);
    QCOMPARE(backend.apiStatus, backend.message);
    QVERIFY(backend.agentProbe.isNull());
    // The backend lets go of the probe at once, but the object goes a little later, in the event
    // loop, hence the wait here and the plain check above.
    QTRY_VERIFY(probe.isNull());
    QCOMPARE(providers->server.requests().size(), qsizetype(1));
    verifyProbe(providers->server.requests().first(), preset, model, agentKey);

    // The entry names the provider, the model and the URL, without the key, which is found through
    // the agent's id in the key store.
    const QJsonObject entry {
        {u"provider"_s, preset}, {u"model"_s, model}, {u"url"_s, tarq::endpoint(preset)}};
    QCOMPARE(providers->endpoints(), (QJsonObject {{agent, entry}}));
    QCOMPARE(providers->storedEndpoints(), (QJsonObject {{agent, entry}}));
    const QVariantList profiles = backend.property("agentProfiles").toList();
    // Records that the agent was found in the list. Without it, a list that lacked the agent would
    // pass, as the comparison in the loop would not run.
    bool shown = false;
    for (const QVariant &row : profiles) {
        if (row.toMap().value(u"id"_s) == agent) {
            QCOMPARE(row.toMap().value(u"api"_s).toMap(), entry.toVariantMap());
            shown = true;
        }
    }
    QVERIFY(shown);
    // The main connection is not touched.
    QVERIFY(Connection::of(providers->kit).settings == main.settings);
    QCOMPARE(backend.mainClient.apiKey, main.key);
    keysLeft = {{agentTarget(agent), agentKey}};
}

void BackendProvidersTest::anAgentsStoredKeyServesOnlyItsPreset()
{
    tarq::Backend &backend = *providers->backend;
    const QString agent = providers->addAgent();
    providers->connectAgent(agent, u"OpenAI"_s, u"gpt-4o"_s, agentKey);

    // Another model of the same preset, with the key field left empty.
    providers->connectAgent(agent, u"OpenAI"_s, u"gpt-5"_s, u"  "_s);
    QCOMPARE(providers->server.requests().size(), qsizetype(2));
    verifyProbe(providers->server.requests().last(), u"OpenAI"_s, u"gpt-5"_s, agentKey);
    QCOMPARE(providers->endpoints()[agent][u"model"].toString(), u"gpt-5"_s);

    // Another preset asks for a key of its own.
    backend.setAgentApi(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, QString());
    // The stored key was given for OpenAI's endpoint, so it must not be sent to Gemini's. An empty
    // key field is accepted only when the agent's entry already names the same preset.
    QCOMPARE(backend.message, noAgentKey);
    QVERIFY(!backend.apiTesting);
    QCoreApplication::processEvents();
    QCOMPARE(providers->server.requests().size(), qsizetype(2));
    QCOMPARE(providers->endpoints()[agent][u"provider"].toString(), u"OpenAI"_s);

    // A built-in role without an entry has no key to reuse, whatever is stored for it.
    providers->kit.keys.secrets.insert(agentTarget(u"planner"_s), storedKey);
    // "planner" has no entry in `agent_api`, so nothing says which endpoint the stored key belongs
    // to. The refusal leaves that key in the store, which is why it is listed below.
    backend.setAgentApi(u"planner"_s, u"OpenAI"_s, u"gpt-5"_s, QString());
    QCOMPARE(backend.message, noAgentKey);
    keysLeft = {{agentTarget(agent), agentKey}, {agentTarget(u"planner"_s), storedKey}};
}

void BackendProvidersTest::failedAgentProbesWriteNothing_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("text");

    // Each kind of failure has a text of its own: an HTTP error, an answer that is not a JSON
    // object, and an object whose `summary` is not a string.
    QTest::newRow("an error") << keyRefusal(newKey)
                              << u"API агента не подключён: "_s + keyNotAccepted;
    QTest::newRow("plain text") << modelAnswer(u"Gemini"_s, u"ok"_s) << u"Expected a JSON object"_s;
    QTest::newRow("summary true") << modelAnswer(u"Gemini"_s, u"{\"summary\":true}"_s)
                                  << u"Модель не вернула корректный ответ"_s;
}

void BackendProvidersTest::failedAgentProbesWriteNothing()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, text);
    tarq::Backend &backend = *providers->backend;
    const QString agent = providers->addAgent();
    // The agent has a working endpoint first, so "nothing written" is compared with a real entry.
    // Both presets share the agent's one key slot, so finding `agentKey` there at the end also
    // shows that `newKey` did not replace it.
    providers->connectAgent(agent, u"OpenAI"_s, u"gpt-4o"_s, agentKey);
    const QJsonObject before = providers->endpoints();
    providers->answer(u"Gemini"_s, {reply});

    backend.setAgentApi(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, newKey);
    QTRY_VERIFY(!backend.apiTesting);

    QVERIFY2(backend.message.startsWith(text), qPrintable(backend.message));
    QVERIFY(!backend.message.contains(newKey));
    QCOMPARE(backend.apiStatus, backend.message);
    QVERIFY(backend.agentProbe.isNull());
    QCOMPARE(providers->endpoints(), before);
    QCOMPARE(providers->storedEndpoints(), before);
    keysLeft = {{agentTarget(agent), agentKey}};
}

void BackendProvidersTest::agentRefusalsSendNothing_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("text");

    const QString busy = u"Остановите работу перед сменой API агента"_s;
    QTest::newRow("no such agent")
        << u"nobody"_s << u"Gemini"_s << u"m"_s << QString() << u"Агент не найден"_s;
    // An empty preset means a return to the main model. The agent's id is checked on that path
    // too, before the model and the key would matter.
    QTest::newRow("no such agent, back to the main model")
        << u"nobody"_s << QString() << QString() << QString() << u"Агент не найден"_s;
    QTest::newRow("unknown preset")
        << u"coding"_s << u"Gemini "_s << u"m"_s << QString() << u"Неизвестный провайдер"_s;
    QTest::newRow("blank model") << u"coding"_s << u"Gemini"_s << u"  "_s << QString()
                                 << u"Введите ID модели"_s;
    // "no key" is not a kind of work: `occupy` ignores it, and the test body takes it as the sign
    // to pass an empty key.
    QTest::newRow("no key") << u"coding"_s << u"Gemini"_s << u"m"_s << u"no key"_s << noAgentKey;
    QTest::newRow("a probe is in flight") << u"coding"_s << u"Gemini"_s << u"m"_s << u"probe"_s
                                          << u"Дождитесь проверки подключения"_s;
    QTest::newRow("a task runs") << u"coding"_s << u"Gemini"_s << u"m"_s << u"task"_s << busy;
    QTest::newRow("a chat answer is awaited")
        << u"coding"_s << u"Gemini"_s << u"m"_s << u"chat"_s << busy;
}

void BackendProvidersTest::agentRefusalsSendNothing()
{
    QFETCH(QString, agent);
    QFETCH(QString, preset);
    QFETCH(QString, model);
    QFETCH(QString, work);
    QFETCH(QString, text);
    tarq::Backend &backend = *providers->backend;
    providers->answer(u"Gemini"_s, {probeAnswered(u"Gemini"_s)});
    providers->occupy(work);
    // The whole preferences object is compared afterwards, not just `agent_api`, so a refused call
    // cannot leave a change elsewhere in it.
    const QJsonObject preferences = backend.preferences;

    backend.setAgentApi(agent, preset, model, work == u"no key" ? QString() : agentKey);

    QCOMPARE(backend.message, text);
    QCOMPARE(backend.apiTesting, work == u"probe");
    QCOMPARE(backend.apiStatus, QString());
    QVERIFY(backend.agentProbe.isNull());
    QCOMPARE(backend.preferences, preferences);
    QCoreApplication::processEvents();
    QCOMPARE(providers->server.requests().size(), qsizetype(0));
}

void BackendProvidersTest::anAgentRemovedDuringItsProbeGetsNothing()
{
    tarq::Backend &backend = *providers->backend;
    const QString agent = providers->addAgent();
    providers->answer(u"Gemini"_s, {probeAnswered(u"Gemini"_s)});

    backend.setAgentApi(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, agentKey);
    QVERIFY(backend.apiTesting);
    // Removing the agent is allowed while its probe is on the way and does not stop the probe. The
    // answer arrives afterwards, finds no agent, and has to be discarded along with the key.
    backend.removeAgent(agent);
    QCOMPARE(backend.message, QString());

    QTRY_VERIFY(!backend.apiTesting);
    QCOMPARE(backend.message, u"Агент удалён во время проверки"_s);
    QCOMPARE(backend.apiStatus, backend.message);
    QCOMPARE(providers->endpoints(), QJsonObject());
    QCOMPARE(providers->storedEndpoints(), QJsonObject());
    // The probe did reach the server, so the result was dropped when it came back rather than
    // never asked for.
    QCOMPARE(providers->server.requests().size(), qsizetype(1));
}

void BackendProvidersTest::returnsAnAgentToTheMainModel()
{
    tarq::Backend &backend = *providers->backend;
    const QString agent = providers->addAgent();
    providers->connectAgent(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, agentKey);
    // A second agent with an endpoint of its own, to show that returning the first one to the main
    // model leaves other agents' entries and keys alone.
    providers->connectAgent(u"coding"_s, u"OpenAI"_s, u"gpt-5"_s, otherKey);

    // The client a run prepared for the agent, with a call on its way.
    auto *client = new tarq::OpenAICompatibleProvider(&backend);
    // The client is put together by hand and registered in `agentClients`, with the silent reply
    // keeping its call open for the rest of the test.
    client->baseUrl = tarq::endpoint(u"Gemini"_s);
    client->model = u"gemini-2.0-flash"_s;
    client->apiKey = agentKey;
    backend.agentClients.insert(agent, client);
    providers->answer(u"Gemini"_s, {HttpReply().silent()});
    QSignalSpy closed(&providers->server, &HttpTestServer::connectionClosed);
    bool answered = false;
    client->request(tarq::test::jobRequest(), [&](const tarq::LLMResult &) { answered = true; });
    // Two probes from the connections above, and the client's own call as the third.
    QTRY_COMPARE(providers->server.requests().size(), qsizetype(3));
    backend.apiStatus = u"Проверяю API агента…"_s;
    backend.apiTesting = true; // a probe in flight does not keep an agent on its endpoint

    // With an empty preset the other two arguments have no effect: the key "ignored" does not show
    // up in the key store, whose contents are compared in `cleanup`.
    backend.setAgentApi(agent, QString(), u"ignored"_s, u"ignored"_s);

    QCOMPARE(backend.message, sharedModel);
    // The status belongs to the probe that is in flight, so the change of endpoint reports through
    // `message` and leaves the status as it was.
    QCOMPARE(backend.apiStatus, u"Проверяю API агента…"_s);
    QCOMPARE(providers->endpoints().keys(), QStringList {u"coding"_s});
    QCOMPARE(providers->storedEndpoints().keys(), QStringList {u"coding"_s});
    // The client object stays registered and is not replaced; its key is wiped and its call is
    // dropped. Code that still holds the pointer does not end up with a deleted object.
    QCOMPARE(backend.agentClients.value(agent), client);
    QCOMPARE(client->apiKey, QString());
    // At least one, not exactly one: connections left open by the two earlier probes may close in
    // the meantime as well.
    QTRY_VERIFY(closed.size() >= 1);
    QCoreApplication::processEvents();
    QVERIFY(!answered);

    // An agent without an endpoint of its own is already on the main model.
    backend.setAgentApi(u"planner"_s, QString(), QString(), QString());
    QCOMPARE(backend.message, sharedModel);
    backend.apiTesting = false;
    keysLeft = {{agentTarget(u"coding"_s), otherKey}};
}

void BackendProvidersTest::returningToTheMainModelCanBeRefused()
{
    tarq::Backend &backend = *providers->backend;
    providers->connectAgent(u"coding"_s, u"OpenAI"_s, u"gpt-5"_s, agentKey);
    const QJsonObject before = providers->endpoints();

    // The key cannot be deleted, so the entry that names its endpoint has to stay too. The store
    // is made reachable again before the second part, so that the running task is the sole cause
    // of the refusal there.
    providers->kit.keys.reachable = false;
    backend.setAgentApi(u"coding"_s, QString(), QString(), QString());
    QCOMPARE(backend.message, u"Не удалось удалить ключ агента"_s);
    QCOMPARE(providers->endpoints(), before);
    providers->kit.keys.reachable = true;

    providers->startTask();
    backend.setAgentApi(u"coding"_s, QString(), QString(), QString());
    QCOMPARE(backend.message, u"Остановите задачу перед удалением используемого ключа агента"_s);
    QCOMPARE(providers->endpoints(), before);
    keysLeft = {{agentTarget(u"coding"_s), agentKey}};
}

// What stopping everything does to an agent probe: it ends without its handler, and the
// client that held the key goes.
void BackendProvidersTest::cancellingTheAgentProbeEndsIt()
{
    tarq::Backend &backend = *providers->backend;
    providers->answer(u"OpenAI"_s, {HttpReply().silent()});
    QSignalSpy closed(&providers->server, &HttpTestServer::connectionClosed);
    backend.setAgentApi(u"coding"_s, u"OpenAI"_s, u"gpt-5"_s, agentKey);
    QPointer<tarq::OpenAICompatibleProvider> probe = backend.agentProbe;
    QVERIFY(probe);
    // The request has to be at the server before the cancel, so that there is an open connection
    // whose closing can be observed.
    QTRY_COMPARE(providers->server.requests().size(), qsizetype(1));

    backend.cancelAgentProbe();
    QVERIFY(backend.agentProbe.isNull());
    QTRY_VERIFY(probe.isNull());
    QTRY_COMPARE(closed.size(), qsizetype(1));
    QCoreApplication::processEvents();
    // The status still reads as checking: cancelling writes no outcome by itself, so a caller that
    // wants another text shown has to set it.
    QCOMPARE(backend.apiStatus, checkingAgent);
    QCOMPARE(providers->endpoints(), QJsonObject());

    backend.cancelAgentProbe(); // nothing in flight: nothing happens
    QVERIFY(backend.agentProbe.isNull());
}

// Forgetting a preset ends only the main model's probe: an agent's probe keeps the one flag
// of a probe in flight until it has answered.
void BackendProvidersTest::forgettingAPresetLeavesAnAgentProbeRunning()
{
    tarq::Backend &backend = *providers->backend;
    providers->answer(u"OpenAI"_s, {probeAnswered(u"OpenAI"_s)});
    backend.setAgentApi(u"coding"_s, u"OpenAI"_s, u"gpt-5"_s, agentKey);

    backend.forgetProvider(u"OpenAI"_s);
    QCOMPARE(backend.apiStatus, forgotten);
    // `apiTesting` is shared by both kinds of probe. Were it lowered here, the connect call below
    // would be accepted while the agent's probe was still running.
    QVERIFY(backend.apiTesting);
    backend.connectProvider(u"OpenAI"_s, u"gpt-5"_s, mainKey);
    QCOMPARE(backend.message, busyConnect);

    QTRY_VERIFY(!backend.apiTesting);
    // The agent's outcome replaces the "forgotten" text, and its key is saved as usual: the
    // agent's target is separate from the preset's, although both use the same endpoint.
    QCOMPARE(backend.apiStatus, agentConnected + u"gpt-5"_s);
    keysLeft = {{agentTarget(u"coding"_s), agentKey}};
}

void BackendProvidersTest::aCheckOvertakenByTheMainModelChangesNothing_data()
{
    QTest::addColumn<bool>("ownEndpoint");

    QTest::newRow("an agent on the main model") << false;
    QTest::newRow("an agent on an endpoint of its own") << true;
}

// The user puts the agent back on the main model while its check is on the way: when the
// check answers, neither the endpoint nor the key comes back, and nothing says it connected.
void BackendProvidersTest::aCheckOvertakenByTheMainModelChangesNothing()
{
    QFETCH(bool, ownEndpoint);
    tarq::Backend &backend = *providers->backend;
    const QString agent = providers->addAgent();
    if (ownEndpoint)
        providers->connectAgent(agent, u"OpenAI"_s, u"gpt-4o"_s, agentKey);
    // The number of requests expected once the check is over: 0 + 1 = 1 for an agent on the main
    // model, 1 + 1 = 2 for one that was connected first.
    const qsizetype probes = providers->server.requests().size() + 1;
    providers->answer(u"Gemini"_s, {probeAnswered(u"Gemini"_s)});

    backend.setAgentApi(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, newKey);
    QVERIFY(backend.apiTesting);
    // Called before the event loop has run again, so the probe's answer cannot have been handled
    // yet. The flag of a probe in flight does not refuse this call, as it would a change to
    // another preset.
    backend.setAgentApi(agent, QString(), QString(), QString());
    QCOMPARE(backend.message, sharedModel);
    QCOMPARE(providers->endpoints(), QJsonObject());

    QTRY_VERIFY(!backend.apiTesting);
    // The overtaken check still reaches the server and runs to its end. What changes is that its
    // answer no longer has any effect, which the unchanged message and the empty key store below
    // show.
    QCOMPARE(providers->server.requests().size(), probes);
    QVERIFY(backend.agentProbe.isNull());
    QCOMPARE(backend.message, sharedModel);
    QCOMPARE(backend.apiStatus, sharedModel);
    QCOMPARE(providers->endpoints(), QJsonObject());
    QCOMPARE(providers->storedEndpoints(), QJsonObject());
    QVERIFY(providers->kit.keys.secrets.isEmpty());

    // The check is over: the next one may start.
    providers->connectAgent(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, newKey);
    keysLeft = {{agentTarget(agent), newKey}};
}

void BackendProvidersTest::aRefusedWriteKeepsEachKeyWithItsRow_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("forgetting the active preset") << u"forget"_s;
    QTest::newRow("removing the agent") << u"remove"_s;
    QTest::newRow("putting the agent back on the main model") << u"main model"_s;
    QTest::newRow("connecting the agent to another preset") << u"connect"_s;
}

// Every change that deletes or replaces a key goes with a write of the row that names it.
// When the database refuses the write, the key store stays as it was too, so that no stored
// row expects a key that is gone or is paired with a key given for another endpoint; the
// refusal is shown.
void BackendProvidersTest::aRefusedWriteKeepsEachKeyWithItsRow()
{
    QFETCH(QString, change);
    tarq::Backend &backend = *providers->backend;
    providers->connectMain(u"Gemini"_s, u"gemini-2.0-flash"_s, mainKey);
    const QString agent = providers->addAgent();
    providers->connectAgent(agent, u"OpenAI"_s, u"gpt-4o"_s, agentKey);
    const Connection main = Connection::of(providers->kit);
    // The snapshots are taken, and writes refused, once both connections are in place; saving them
    // needs a working database.
    const QJsonObject preferences = backend.preferences;
    const QString status = backend.apiStatus;
    QVERIFY(tarq::test::refuseSettingsWrites(providers->kit));

    if (change == u"forget") {
        backend.forgetProvider(u"Gemini"_s);
    } else if (change == u"remove") {
        backend.removeAgent(agent);
    } else if (change == u"main model") {
        backend.setAgentApi(agent, QString(), QString(), QString());
    } else {
        // This is the one change that goes through a probe, so it needs a scripted answer and a
        // wait. The other three are over when the call returns.
        providers->answer(u"Gemini"_s, {probeAnswered(u"Gemini"_s)});
        backend.setAgentApi(agent, u"Gemini"_s, u"gemini-2.0-flash"_s, newKey);
        QTRY_VERIFY(!backend.apiTesting);
    }

    QVERIFY2(backend.message.contains(u"settings refused"_s), qPrintable(backend.message));
    // A probe has to report its outcome in the status as well, so "connect" puts the refusal
    // there. The other changes leave the status of the last successful connection standing.
    QCOMPARE(backend.apiStatus, change == u"connect" ? backend.message : status);
    // In the "connect" case `newKey` would go to the same target as `agentKey`, so finding
    // `agentKey` here shows that the old value is in place after the refused write.
    QCOMPARE(providers->kit.keys.secrets,
        (QHash<QString, QString> {
            {targetOf(u"Gemini"_s), mainKey}, {agentTarget(agent), agentKey}}));
    QVERIFY(Connection::of(providers->kit) == main);
    QCOMPARE(backend.preferences, preferences);
    const tarq::test::RawDatabase raw(providers->kit.databasePath());
    QCOMPARE(tarq::test::rawBody(raw, u"settings"_s, u"workspace-ui"_s), preferences);
    keysLeft = {{targetOf(u"Gemini"_s), mainKey}, {agentTarget(agent), agentKey}};
}

// The tests need an event loop but no display, so the main function without a GUI is enough. The
// moc output is included below because the `Q_OBJECT` class is defined in a source file rather
// than in a header.
QTEST_GUILESS_MAIN(BackendProvidersTest)
#include "test_backend_providers.moc"
