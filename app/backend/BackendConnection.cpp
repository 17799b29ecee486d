#include "Backend.h"

#include "ApiAddress.h"
#include "KeyChanges.h"
#include "MainConnection.h"
#include "ProviderPresets.h"

#include "base/Core.h"
#include "platform/CredentialStore.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The engine's limit of model requests in flight, whatever a caller asks for.
constexpr int engineParallel = 8;
// The hosted preset may take long to answer its first request.
constexpr int probeTimeoutMs = 45000;

const QString qwenPreset = u"Tesk Plus"_s;
const QString qwenModel = u"qwen3-8"_s;
const QString connectionFailed = u"Не удалось подключиться. "_s;

// A test or probe succeeded when the model answered without error in the JSON form that
// the agents need: an object whose summary is a text. Throws the reason otherwise.
void requireSummary(const LLMResult &result)
{
    require(result.ok(), result.error);
    const QJsonObject answer = parseObject(result.text);
    require(answer.value(u"summary").isString(), u"Ответ не соответствует JSON-формату."_s);
}

} // namespace

void Backend::saveSettings(
    bool useMock, const QString &url, const QString &model, const QString &key, int parallel)
{
    Q_UNUSED(parallel)
    guard([&] { applySettings(useMock, url, model, key); });
}

// Every check comes before the first change, so a refusal leaves the connection as it was.
// The key and the row are stored first, the key in the key store only, never in the database;
// what is in use (the main client, the engine, `settings`) changes only once both are stored,
// so that a refused key or row leaves the whole connection as it was.
void Backend::applySettings(
    bool useMock, QString url, QString model, const QString &key, const QString &preset)
{
    require(!engine.busy() && !chatBusy && !apiTesting,
        u"Дождитесь завершения текущей работы перед сменой модели."_s);
    url = url.trimmed();
    model = model.trimmed();
    if (!useMock) {
        require(acceptableApiAddress(url),
            u"Укажите полный адрес API: HTTPS или HTTP для локальной модели. Замените шаблон "
            u"WorkspaceId своим значением."_s);
        require(!model.isEmpty(), u"Укажите идентификатор модели."_s);
    }
    require(!url.contains(u'@'), u"Логин и пароль нельзя указывать в адресе API."_s);
    const QString target = credentialTarget(url);
    QJsonObject next {
        {u"mock"_s, useMock},
        {u"base_url"_s, url},
        {u"model"_s, model},
        {u"parallel"_s, engineParallel},
    };
    if (!preset.isEmpty())
        next.insert(u"provider"_s, preset);
    // Stored at once: a key the row does not get is put back, which a later commit could
    // no longer do.
    const auto writeRow = [&] {
        store.put(u"settings"_s, u"provider"_s, QString(), next);
        store.commitBatch();
    };
    if (key.isEmpty()) {
        writeRow();
    } else {
        saveKeyWith(
            target, key, u"Системное хранилище ключей не смогло сохранить API-ключ."_s, writeRow);
    }

    mainClient.baseUrl = url;
    mainClient.model = model;
    mainClient.useResponsesApi = speaksResponsesApi(url);
    // A key stored earlier for the same address serves when none is given.
    mainClient.apiKey = CredentialStore::read(target);
    engine.parallel = engineParallel;
    engine.setProvider(useMock ? static_cast<ILLMProvider *>(&mock) : &mainClient);
    settings = next;
    message = u"Настройки сохранены. Подключение можно проверить кнопкой ниже."_s;
}

void Backend::testConnection()
{
    guard([this] {
        require(!apiTesting, u"Проверка уже выполняется."_s);
        require(
            !settings.value(u"mock").toBool(false), u"Добавьте подключение в настройках API."_s);
        configureClient(testerClient);
        apiTesting = true;
        apiStatus = u"Отправляю короткий тестовый запрос…"_s;
        notifyUi();
        testerClient.request(
            LLMRequest {
                .id = id(),
                .role = u"chat"_s,
                .system = u"Return JSON only: {\"summary\":\"Соединение установлено\"}. Do not "
                          u"include reasoning."_s,
                .input = QJsonObject {{u"message"_s, u"Проверка соединения"_s}},
                .maxTokens = 64,
            },
            [this](const LLMResult &result) { onConnectionTested(result); });
    });
}

void Backend::onConnectionTested(const LLMResult &result)
{
    apiTesting = false;
    if (const std::optional<QString> failure = failureOf([&] { requireSummary(result); })) {
        apiStatus = connectionFailed + *failure;
    } else {
        apiStatus = u"Подключено: "_s + testerClient.model + u". Модель ответила корректно."_s;
    }
    notifyUi();
}

void Backend::connectQwen(const QString &key)
{
    guard([&] {
        require(
            !engine.busy() && !chatBusy && !apiTesting, u"Дождитесь завершения текущей работы."_s);
        const QString trimmed = key.trimmed();
        require(!trimmed.isEmpty(), u"Вставьте API-ключ Qwen."_s);
        const QStringList urls {endpoint(qwenPreset)};
        apiTesting = true;
        apiStatus = u"Подключаю Qwen 3.8…"_s;
        tryQwenEndpoint(trimmed, 0, urls);
    });
}

void Backend::tryQwenEndpoint(const QString &key, int index, const QStringList &urls)
{
    if (index < 0 || index >= urls.size()) {
        apiTesting = false;
        apiStatus = u"Не удалось подключиться. Проверьте ключ и доступ к Qwen 3.8 в аккаунте."_s;
        notifyUi();
        return;
    }
    testerClient.useResponsesApi = false;
    testerClient.baseUrl = urls.at(index);
    testerClient.model = qwenModel;
    testerClient.apiKey = key;
    testerClient.timeoutMs = probeTimeoutMs;
    testerClient.request(
        LLMRequest {
            .id = id(),
            .role = u"chat"_s,
            .system = u"Return JSON only: {\"summary\":\"ok\"}."_s,
            .input = QJsonObject {{u"message"_s, u"Connection check"_s}},
            .maxTokens = 256,
        },
        [this, key, index, urls](
            const LLMResult &result) { onQwenProbed(result, key, index, urls); });
}

// The error of a failed probe is not shown: the user is told to check the key and access.
// A probe that answered counts as connected only when the connection was really saved: a
// key the key store refused, or a settings row the database refused, is a failure even if
// an earlier save left the main connection on the same address.
void Backend::onQwenProbed(
    const LLMResult &result, const QString &key, int index, const QStringList &urls)
{
    if (failureOf([&] { requireSummary(result); })) {
        tryQwenEndpoint(key, index + 1, urls);
        return;
    }
    // saveSettings refuses while a test is in flight.
    apiTesting = false;
    const QString url = urls.at(index);
    bool saved = false;
    guard([&] {
        applySettings(false, url, qwenModel, key);
        saved = true;
    });
    if (saved && !settings.value(u"mock").toBool(false) && mainClient.baseUrl == url) {
        apiStatus = u"Qwen 3.8 подключён · Tesk Plus"_s;
        message.clear();
    } else {
        apiStatus = u"Не удалось сохранить подключение."_s;
    }
    notifyUi();
}

bool Backend::apiTestingValue() const
{
    return apiTesting;
}

QString Backend::apiStatusValue() const
{
    return apiStatus;
}

bool Backend::hasApiKey() const
{
    return !mainClient.apiKey.isEmpty();
}

} // namespace tarq
