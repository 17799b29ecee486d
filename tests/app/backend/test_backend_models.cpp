/*
 * Runs loadModels against a loopback HTTP server and checks the catalogue it leaves behind: the
 * models, the loading flag, the owner and the status text. CatalogKit points the presets at the
 * server, opens a backend and counts finished replies. A test then sets a route, calls loadModels,
 * waits for the count and reads the result. The later tests overlap or drop requests, where
 * modelsGeneration moves on and a reply to an earlier request must change nothing.
 */
#include "BackendTestKit.h"

#include "HttpTestServer.h"

#include "backend/MainConnection.h"
#include "backend/ProviderPresets.h"

#include "backend/CustomAgents.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QTcpServer>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;

namespace {

const QString loading = u"Загружаю модели по вашему ключу…"_s;
const QString listed = u"Список моделей обновлён. Выберите модель для проверки."_s;
const QString noModels
    = u"Для этого ключа не найдено подходящих моделей. Проверьте провайдера и доступ к моделям."_s;
// Used for both message and apiStatus when a request is refused for want of a key.
const QString noKey = u"Добавьте ключ, чтобы получить доступные модели"_s;

// The base paths of the presets, which the loopback server keeps.
const QHash<QString, QString> presetPaths {
    {u"OpenAI"_s, u"/v1"_s},
    {u"Gemini"_s, u"/v1beta/openai"_s},
    {u"Tesk Plus"_s, u"/v1"_s},
};

// Answers with the usual model-list shape: an object whose data array holds one object with an id
// for each model. Order and duplicates are passed on as given, so that the backend has to deal
// with them.
HttpReply modelList(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject {{u"id"_s, id}, {u"object"_s, u"model"_s}});
    return HttpReply::json({{u"object"_s, u"list"_s}, {u"data"_s, data}});
}

// The expected catalogue: one map for each model with id as its single key. The comparison is
// sensitive to order.
QVariantList modelsOf(const QStringList &ids)
{
    QVariantList models;
    for (const QString &id : ids)
        models.append(QVariantMap {{u"id"_s, id}});
    return models;
}

// A backend whose three presets are the loopback server, with the base path of each.
struct CatalogKit
{
    // Members are destroyed in reverse order, so the spy goes first, then the kit with its
    // backend, and the server last. The server thus outlives any request the backend still has
    // open.
    HttpTestServer server;
    BackendKit kit;
    // Not owned: the kit holds the backend, and this pointer is no longer valid once kit.backend
    // is reset.
    tarq::Backend *backend = nullptr;
    // One signal per model-list reply; when it is seen, the reply's own handler has run too.
    std::unique_ptr<QSignalSpy> finished;

    explicit CatalogKit(const QJsonObject &preferences = {})
    {
        // Each preset keeps its own base path on the shared server, so the path of a request shows
        // which preset was asked: Gemini's requests arrive under /v1beta/openai.
        for (auto preset = presetPaths.begin(); preset != presetPaths.end(); ++preset)
            tarq::overrideEndpointForTests(preset.key(), server.url(preset.value()).toString());
        // The preferences are written before open(), so that the backend finds them when it
        // starts.
        if (!preferences.isEmpty()) {
            kit.seed([&](tarq::Store &store) {
                store.put(u"settings"_s, u"workspace-ui"_s, {}, preferences);
            });
        }
        backend = &kit.open();
        // The spy is in place before a test can send its first request, so its count starts from
        // zero and misses none.
        finished = std::make_unique<QSignalSpy>(
            &backend->modelsNetwork, &QNetworkAccessManager::finished);
    }

    // For "Gemini" this gives "/v1beta/openai/models". The routes and the expected request path
    // both come from here.
    QByteArray listPath(const QString &preset) const
    {
        return (presetPaths.value(preset) + u"/models"_s).toUtf8();
    }

    // The catalogue as the interface reads it.
    QVariantList models() const { return backend->property("models").toList(); }
    bool loadingList() const { return backend->property("modelsLoading").toBool(); }
    QString owner() const { return backend->property("modelCatalogOwner").toString(); }
};

} // namespace

class BackendModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsTheChatModelsOfEachPreset_data();
    void listsTheChatModelsOfEachPreset();
    void failedListsLeaveItEmpty_data();
    void failedListsLeaveItEmpty();
    void unreachableEndpointIsHttp0();
    void unknownPresetChangesNothing();
    void choosesTheKey_data();
    void choosesTheKey();
    void missingKeyStillClearsTheList();
    void onlyTheLatestRequestFillsTheList();
    void droppedCatalogueIgnoresItsReply_data();
    void droppedCatalogueIgnoresItsReply();
    void shorterFormIsTheMainModel();
    void aBackendGoesWithAListInFlight();
};

void BackendModelsTest::listsTheChatModelsOfEachPreset_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("shown");

    // Of seven ids three remain. The image model, the speech model and gpt-3.5-turbo are left out,
    // the second gpt-5 is merged with the first, and the rest is sorted.
    QTest::newRow("OpenAI") << u"OpenAI"_s << QString()
                            << QStringList {u"gpt-5"_s, u"dall-e-3"_s, u"gpt-4o-mini-tts"_s,
                                   u"o3-mini"_s, u"gpt-4o"_s, u"gpt-3.5-turbo"_s, u"gpt-5"_s}
                            << QStringList {u"gpt-4o"_s, u"gpt-5"_s, u"o3-mini"_s};
    // The "models/" prefix is removed before duplicates are merged, so both spellings of
    // gemini-2.0-flash become one entry. The embedding model is dropped, and so is Gemini-Pro with
    // its capital letter.
    QTest::newRow("Gemini, for an agent")
        << u"Gemini"_s << u"coding"_s
        << QStringList {u"models/gemini-2.0-flash"_s, u"models/gemini-embedding-001"_s,
               u"gemini-2.0-flash"_s, u"Gemini-Pro"_s}
        << QStringList {u"gemini-2.0-flash"_s};
    // Here either case is accepted. The sort is case-sensitive, which puts the capital Q of
    // Qwen3-8B before qwen3-8.
    QTest::newRow("Tesk Plus") << u"Tesk Plus"_s << QString()
                               << QStringList {u"qwen3-8"_s, u"Qwen3-8B"_s, u"llama"_s}
                               << QStringList {u"Qwen3-8B"_s, u"qwen3-8"_s};
    // A successful reply that leaves nothing after filtering has its own status text, different
    // from that of an HTTP error.
    QTest::newRow("nothing that suits")
        << u"OpenAI"_s << QString() << QStringList {u"text-embedding-3-large"_s} << QStringList();
}

void BackendModelsTest::listsTheChatModelsOfEachPreset()
{
    QFETCH(QString, preset);
    QFETCH(QString, agent);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, shown);
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(preset), {modelList(ids)});
    // Before the first request both preset and agent are empty, which leaves just the slash
    // between them.
    QCOMPARE(catalog.owner(), u"/"_s);
    QCOMPARE(catalog.loadingList(), false);

    // The blanks around the key must be gone by the time it is sent; the header checked at the end
    // has none.
    catalog.backend->loadModels(preset, u"  sk-given \t"_s, agent);
    QCOMPARE(catalog.backend->message, QString());
    // These values are set before loadModels returns. The event loop has not run yet, so the reply
    // cannot have had a part in them.
    QCOMPARE(catalog.backend->apiStatus, loading);
    QCOMPARE(catalog.owner(), preset + u'/' + agent);
    QCOMPARE(catalog.loadingList(), true);
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));

    QCOMPARE(catalog.loadingList(), false);
    QCOMPARE(catalog.models(), modelsOf(shown));
    QCOMPARE(catalog.backend->apiStatus, shown.isEmpty() ? noModels : listed);
    QCOMPARE(catalog.owner(), preset + u'/' + agent);
    // One call means one request, with no retry or second page.
    QCOMPARE(catalog.server.requests().size(), qsizetype(1));
    const tarq::test::HttpRequest &request = catalog.server.requests().first();
    QCOMPARE(request.method, "GET"_ba);
    QCOMPARE(request.path(), catalog.listPath(preset));
    QCOMPARE(request.header("authorization"_ba), "Bearer sk-given"_ba);
}

void BackendModelsTest::failedListsLeaveItEmpty_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("status");

    // The error text of this body must not reach the user: the expected status gives the HTTP code
    // alone.
    const QJsonObject refusal {{u"error"_s, QJsonObject {{u"message"_s, u"invalid key"_s}}}};
    QTest::newRow("401") << HttpReply::json(refusal, 401)
                         << u"Не удалось получить модели: HTTP 401"_s;
    QTest::newRow("429") << HttpReply::json(refusal, 429)
                         << u"Не удалось получить модели: HTTP 429"_s;
    QTest::newRow("503") << HttpReply(503).body("busy"_ba)
                         << u"Не удалось получить модели: HTTP 503"_s;
    // The code is 200, so this is no HTTP error. The body is not JSON, and the model name inside
    // it must not be picked up.
    QTest::newRow("a body that is no list")
        << HttpReply().body("<html>gpt-4o</html>"_ba) << noModels;
    // A redirect is not followed, and what it carries is no list either.
    const QByteArray list = R"({"data":[{"id":"gpt-5"}]})"_ba;
    QTest::newRow("302, elsewhere") << HttpReply(302).header("Location"_ba, "/v2/models"_ba)
                                    << u"Не удалось получить модели: HTTP 302"_s;
    // The body is a valid list, but the status code decides: nothing is taken from it.
    QTest::newRow("301, with a list in its body")
        << HttpReply(301).header("Location"_ba, "/v2/models"_ba).body(list)
        << u"Не удалось получить модели: HTTP 301"_s;
    QTest::newRow("308") << HttpReply(308).header("Location"_ba, "/v2/models"_ba).body(list)
                         << u"Не удалось получить модели: HTTP 308"_s;
}

void BackendModelsTest::failedListsLeaveItEmpty()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, status);
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"OpenAI"_s), {reply});

    catalog.backend->loadModels(u"OpenAI"_s, u"sk-given"_s, QString());
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));

    // A failed list is reported through apiStatus alone; message stays empty.
    QCOMPARE(catalog.backend->message, QString());
    QCOMPARE(catalog.backend->apiStatus, status);
    QCOMPARE(catalog.models(), QVariantList());
    QCOMPARE(catalog.loadingList(), false);
    // The owner still names the failed request, so the interface can tell whose list is empty.
    QCOMPARE(catalog.owner(), u"OpenAI/"_s);
    // The count covers two things: 429 and 503 are not retried, and the Location of a redirect is
    // not requested.
    QCOMPARE(catalog.server.requests().size(), qsizetype(1));
}

// No HTTP status at all: the endpoint takes no connection.
void BackendModelsTest::unreachableEndpointIsHttp0()
{
    CatalogKit catalog;
    // Listening without a port number lets the system pick a free one. After close() nothing
    // accepts connections there, so the request fails before any HTTP status exists.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Replaces the address set by CatalogKit. The backend is already open, so this works because
    // loadModels looks the endpoint up when it is called.
    tarq::overrideEndpointForTests(u"OpenAI"_s, u"http://127.0.0.1:%1/v1"_s.arg(port));

    catalog.backend->loadModels(u"OpenAI"_s, u"sk-given"_s, QString());
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));

    QCOMPARE(catalog.backend->apiStatus, u"Не удалось получить модели: HTTP 0"_s);
    QCOMPARE(catalog.models(), QVariantList());
    QCOMPARE(catalog.loadingList(), false);
}

void BackendModelsTest::unknownPresetChangesNothing()
{
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"OpenAI"_s), {modelList({u"gpt-5"_s})});
    // A first list is loaded so that there is something an unknown preset could wrongly clear.
    catalog.backend->loadModels(u"OpenAI"_s, u"sk-given"_s, QString());
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));
    const int generation = catalog.backend->modelsGeneration;

    // Preset names are compared exactly: a different case, a leading blank and an empty name are
    // refused like a name that does not exist.
    for (const QString &name : {u"openai"_s, u" OpenAI"_s, u"Anthropic"_s, QString()}) {
        catalog.backend->loadModels(name, u"sk-given"_s, u"coding"_s);
        QCOMPARE(catalog.backend->message, u"Неизвестный провайдер"_s);
        QCOMPARE(catalog.models(), modelsOf({u"gpt-5"_s}));
        QCOMPARE(catalog.owner(), u"OpenAI/"_s);
        QCOMPARE(catalog.backend->apiStatus, listed);
        // An unchanged generation shows that the name is checked before a new list is started. A
        // missing key, by contrast, is noticed after the old list has been cleared.
        QCOMPARE(catalog.backend->modelsGeneration, generation);
    }
    // Still the single request of the first list: none of the four refused calls reached the
    // server.
    QCOMPARE(catalog.server.requests().size(), qsizetype(1));
}

void BackendModelsTest::choosesTheKey_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("endpointOf"); // the preset of the agent's own endpoint
    QTest::addColumn<QByteArray>("sent"); // the Authorization header; empty: refused

    QTest::newRow("main model: the preset's stored key")
        << u"Gemini"_s << QString() << QString() << QString() << "Bearer sk-gemini"_ba;
    // A given key of blanks is treated as no key, so the stored one is used and not replaced by an
    // empty one.
    QTest::newRow("main model: blanks are no key")
        << u"Gemini"_s << QString() << u" \t"_s << QString() << "Bearer sk-gemini"_ba;
    QTest::newRow("main model: a given key before the stored one")
        << u"Gemini"_s << QString() << u"sk-typed"_s << QString() << "Bearer sk-typed"_ba;
    // Keys are stored for Gemini and for the agent, and neither may stand in for OpenAI's.
    QTest::newRow("main model: no key stored for this preset")
        << u"OpenAI"_s << QString() << QString() << QString() << QByteArray();
    QTest::newRow("agent: its key for its own preset")
        << u"Tesk Plus"_s << u"coding"_s << QString() << u"Tesk Plus"_s << "Bearer sk-agent"_ba;
    QTest::newRow("agent: a given key before its own")
        << u"Tesk Plus"_s << u"coding"_s << u"sk-typed"_s << u"Tesk Plus"_s << "Bearer sk-typed"_ba;
    // The agent's key belongs to the preset of its own endpoint. Sending it to Gemini would hand
    // it to a different provider.
    QTest::newRow("agent: its key is not for another preset")
        << u"Gemini"_s << u"coding"_s << QString() << u"Tesk Plus"_s << QByteArray();
    // A key for Gemini is stored, yet an agent does not fall back on it: the request is refused.
    QTest::newRow("agent: no endpoint of its own, and not the preset's key")
        << u"Gemini"_s << u"coding"_s << QString() << QString() << QByteArray();
    QTest::newRow("agent: the preset compared exactly")
        << u"Tesk Plus"_s << u"coding"_s << QString() << u"tesk plus"_s << QByteArray();
}

void BackendModelsTest::choosesTheKey()
{
    QFETCH(QString, preset);
    QFETCH(QString, agent);
    QFETCH(QString, given);
    QFETCH(QString, endpointOf);
    QFETCH(QByteArray, sent);
    // This entry keeps the preferences from being empty, so CatalogKit seeds the settings in every
    // row, with or without an agent endpoint.
    QJsonObject preferences {{u"glass"_s, true}};
    if (!endpointOf.isEmpty()) {
        // The agent's url uses the reserved .invalid domain, which does not resolve. A request
        // that arrives at the loopback server therefore went to the preset's address and not to
        // this one.
        preferences.insert(u"agent_api"_s,
            QJsonObject {{agent,
                QJsonObject {{u"provider"_s, endpointOf}, {u"model"_s, u"qwen3-8"_s},
                    {u"url"_s, u"https://example.invalid/v1"_s}}}});
    }
    // This has to come before the keys are stored: the Gemini credential target is derived from
    // its endpoint, which the constructor overrides.
    CatalogKit catalog(preferences);
    catalog.server.route("GET"_ba, catalog.listPath(preset), {modelList({u"gemini-x"_s})});
    // The Gemini preset's key, and the agent's own key.
    catalog.kit.keys.secrets.insert(
        tarq::credentialTarget(tarq::endpoint(u"Gemini"_s)), u"sk-gemini"_s);
    // Stored with blanks around it, while the expected header is "Bearer sk-agent": stored keys
    // are trimmed as well as typed ones.
    catalog.kit.keys.secrets.insert(tarq::agentCredentialTarget(u"coding"_s), u" sk-agent "_s);

    catalog.backend->loadModels(preset, given, agent);

    // A refusal is complete when loadModels returns, so these checks need no waiting.
    if (sent.isEmpty()) {
        QCOMPARE(catalog.backend->message, noKey);
        // Nothing went out, so nothing says it is loading.
        QCOMPARE(catalog.backend->apiStatus, noKey);
        QCOMPARE(catalog.loadingList(), false);
        QCOMPARE(catalog.finished->size(), qsizetype(0));
        QVERIFY(catalog.server.requests().isEmpty());
        return;
    }
    QCOMPARE(catalog.backend->message, QString());
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));
    QCOMPARE(catalog.server.requests().size(), qsizetype(1));
    QCOMPARE(catalog.server.requests().first().header("authorization"_ba), sent);
}

// A refused request has still started a new list: the earlier one is gone, and so is its
// request in flight.
void BackendModelsTest::missingKeyStillClearsTheList()
{
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"OpenAI"_s), {modelList({u"gpt-5"_s})});
    catalog.server.route("GET"_ba, catalog.listPath(u"Gemini"_s),
        {HttpReply().pause(200).chunk(R"({"data":[{"id":"gemini-x"}]})"_ba)});
    catalog.backend->loadModels(u"OpenAI"_s, u"sk-given"_s, QString());
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));
    catalog.backend->loadModels(u"Gemini"_s, u"sk-given"_s, QString());
    // Waiting until the server has the second request makes sure it is really in flight when the
    // next call replaces it.
    QTRY_COMPARE(catalog.server.requests().size(), qsizetype(2));

    // Neither a key nor an endpoint of its own is set up for this agent, so the call is refused
    // after the catalogue has been taken over.
    catalog.backend->loadModels(u"Tesk Plus"_s, QString(), u"coding"_s);

    QCOMPARE(catalog.backend->message, noKey);
    QCOMPARE(catalog.models(), QVariantList());
    QCOMPARE(catalog.owner(), u"Tesk Plus/coding"_s);
    // The loading text ends with the request that was never sent.
    QCOMPARE(catalog.backend->apiStatus, noKey);
    // The Gemini request had set the flag, and the refusal has to clear it because no later reply
    // will.
    QCOMPARE(catalog.loadingList(), false);
    // The Gemini reply was aborted and its end ignored.
    QCOMPARE(catalog.finished->size(), qsizetype(2));
    QCOMPARE(catalog.models(), QVariantList());
    QCOMPARE(catalog.backend->apiStatus, noKey);
}

void BackendModelsTest::onlyTheLatestRequestFillsTheList()
{
    // Both requests are for the same agent and differ in the preset, so the agent's name alone
    // could not tell a late reply from the current one.
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"Gemini"_s),
        {HttpReply().pause(200).chunk(R"({"data":[{"id":"gemini-late"}]})"_ba)});
    catalog.server.route("GET"_ba, catalog.listPath(u"Tesk Plus"_s), {modelList({u"qwen3-8"_s})});

    catalog.backend->loadModels(u"Gemini"_s, u"sk-1"_s, u"coding"_s);
    // The slow Gemini request must have reached the server first, or the second call would not be
    // replacing one in flight.
    QTRY_COMPARE(catalog.server.requests().size(), qsizetype(1));
    catalog.backend->loadModels(u"Tesk Plus"_s, u"sk-2"_s, u"coding"_s);
    // The first was aborted at once.
    QCOMPARE(catalog.finished->size(), qsizetype(1));
    // The second signal belongs to the Tesk Plus reply, so from here the catalogue must hold its
    // model and not gemini-late.
    QTRY_COMPARE(catalog.finished->size(), qsizetype(2));

    QCOMPARE(catalog.models(), modelsOf({u"qwen3-8"_s}));
    QCOMPARE(catalog.owner(), u"Tesk Plus/coding"_s);
    QCOMPARE(catalog.backend->apiStatus, listed);
    QCOMPARE(catalog.loadingList(), false);
}

// forgetProvider and stop drop the catalogue's request this way; each writes its own
// apiStatus, which the late reply must leave alone.
// The list is dropped when its provider is forgotten, and by stop() with the rest of the work.
void BackendModelsTest::droppedCatalogueIgnoresItsReply_data()
{
    QTest::addColumn<bool>("throughStop");
    QTest::addColumn<QString>("status");

    // cancelModelList leaves the status to its caller, so the test writes this text itself, as a
    // caller would.
    QTest::newRow("cancelModelList") << false << u"Ключ удалён"_s;
    // stop() has to write this text on its own; the test does not set it in this row.
    QTest::newRow("stop") << true << u"Остановлено"_s;
}

void BackendModelsTest::droppedCatalogueIgnoresItsReply()
{
    QFETCH(bool, throughStop);
    QFETCH(QString, status);
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"OpenAI"_s),
        {HttpReply().pause(500).chunk(R"({"data":[{"id":"gpt-5"}]})"_ba)});
    QSignalSpy changed(catalog.backend, &tarq::Backend::changed);
    catalog.backend->loadModels(u"OpenAI"_s, u"sk-1"_s, QString());
    QTRY_COMPARE(catalog.server.requests().size(), qsizetype(1));
    // loadModels asks for a refresh that arrives later, through the event loop. It is awaited and
    // cleared here so that it is not mistaken for one caused by the dropped reply.
    QTRY_COMPARE(changed.size(), qsizetype(1));
    changed.clear();
    const int generation = catalog.backend->modelsGeneration;

    if (throughStop) {
        catalog.backend->stop();
        // stop() refreshes the window once for itself.
        QTRY_COMPARE(changed.size(), qsizetype(1));
        changed.clear();
    } else {
        catalog.backend->cancelModelList();
        catalog.backend->apiStatus = status;
    }

    // Both ways of dropping the list move the generation on by exactly one, which is what makes
    // the old reply out of date.
    QCOMPARE(catalog.backend->modelsGeneration, generation + 1);
    QCOMPARE(catalog.loadingList(), false);
    // The abort has already ended the reply, so its handler has run by now and the checks below
    // show that it changed nothing.
    QCOMPARE(catalog.finished->size(), qsizetype(1));
    QCOMPARE(catalog.models(), QVariantList());
    // Dropping the request does not reset the owner; it still names the preset that was asked
    // last.
    QCOMPARE(catalog.owner(), u"OpenAI/"_s);
    QCOMPARE(catalog.backend->apiStatus, status);
    // The dropped reply asked for no refresh.
    QVERIFY(!changed.wait(100));

    // With nothing in flight it only moves the generation on.
    catalog.backend->cancelModelList();
    // One step for the first drop and one for this call, counted from the value saved before both.
    QCOMPARE(catalog.backend->modelsGeneration, generation + 2);
}

// The interface's two-argument form asks for the main model's list.
void BackendModelsTest::shorterFormIsTheMainModel()
{
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"OpenAI"_s), {modelList({u"gpt-5"_s})});
    catalog.backend->catalogAgent = u"coding"_s;

    // The call goes by name with two arguments, as from the interface, so the meta-object has to
    // find the shorter form. The agent set above must then give way to the empty default.
    QVERIFY(QMetaObject::invokeMethod(
        catalog.backend, "loadModels", Q_ARG(QString, u"OpenAI"_s), Q_ARG(QString, u"sk-1"_s)));
    QTRY_COMPARE(catalog.finished->size(), qsizetype(1));

    QCOMPARE(catalog.owner(), u"OpenAI/"_s);
    QCOMPARE(catalog.models(), modelsOf({u"gpt-5"_s}));
}

void BackendModelsTest::aBackendGoesWithAListInFlight()
{
    CatalogKit catalog;
    catalog.server.route("GET"_ba, catalog.listPath(u"OpenAI"_s), {HttpReply().stall()});
    catalog.backend->loadModels(u"OpenAI"_s, u"sk-1"_s, QString());
    // The backend is to be destroyed with its request open, so the test waits until the server has
    // it.
    QTRY_COMPARE(catalog.server.requests().size(), qsizetype(1));
    // The spy watches the backend's own network manager, so it is dropped before the backend goes.
    catalog.finished.reset();
    // No comparison follows: the test passes if destruction gets through with the reply still
    // pending. The catalog.backend pointer must not be used after this.
    catalog.kit.backend.reset();
}

QTEST_GUILESS_MAIN(BackendModelsTest)
#include "test_backend_models.moc"
