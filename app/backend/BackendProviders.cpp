#include "Backend.h"

#include "CustomAgents.h"
#include "KeyChanges.h"
#include "MainConnection.h"
#include "ModelFilters.h"
#include "ProviderPresets.h"
#include "VisionRouting.h"

#include "base/Core.h"
#include "platform/CredentialStore.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString mediaAgentRules
    = u"Проанализируй переданные изображения по запросу пользователя. Опиши наблюдаемые детали, "
      u"текст, композицию и требования для команды. Если пиксели не переданы или модель не "
      u"поддерживает изображения, явно сообщи об этом. Для видео анализируй только "
      u"предоставленные кадры с указанными временами; не утверждай, что слышал звук или видел "
      u"весь ролик. Передай главному агенту подробное описание и требования для плана. Не "
      u"выдумывай содержимое файлов."_s;

constexpr int modelListTimeoutMs = 20000;

const QString mainNotConnected = u"Модель не подключена. "_s;
const QString noModelKey = u"Добавьте ключ, чтобы получить доступные модели"_s;
const QString sharedModel = u"Агент использует общую модель"_s;
const QString visionHint
    = u"Для чтения фото нужна модель с поддержкой изображений. Откройте Настройки → Агенты и "
      u"skills → Анализ фото и задайте OpenAI или Gemini с ключом и визуальной моделью. Текущее "
      u"подключение не передаёт изображения."_s;

// One short request that proves an endpoint before anything of it is saved: it must answer
// in the JSON form the agents answer in.
LLMRequest connectionProbe()
{
    return LLMRequest {
        .id = id(),
        .role = u"connection_probe"_s,
        .system = u"Return JSON only: {\"summary\":\"ok\"}."_s,
        .input = QJsonObject {{u"message"_s, u"Connection test"_s}},
        .maxTokens = 2048,
    };
}

bool hasSummary(const QJsonObject &answer)
{
    return answer.value(u"summary").isString();
}

// Any answer that holds no such object, the unreadable ones included, fails the probe.
bool answersInAgentForm(const QString &text)
{
    try {
        return hasSummary(parseObject(text));
    } catch (const std::exception &) {
        return false;
    }
}

// The stored key a model list is asked with: the preset's for the main model; for an agent,
// its own key, and only when its own endpoint is of this preset, since the key was given for
// that endpoint alone.
QString storedKey(const QJsonObject &preferences, const QString &provider, const QString &base,
    const QString &agent)
{
    if (agent.isEmpty())
        return CredentialStore::read(credentialTarget(base)).trimmed();
    const QJsonValue ownPreset
        = preferences.value(u"agent_api").toObject().value(agent).toObject().value(u"provider");
    if (ownPreset != QJsonValue(provider))
        return QString();
    return CredentialStore::read(agentCredentialTarget(agent)).trimmed();
}

} // namespace

void Backend::loadModels(const QString &provider, const QString &key, const QString &agent)
{
    guard([&] {
        const QString base = endpoint(provider);
        cancelModelList();
        models = QJsonArray();
        catalogProvider = provider;
        catalogAgent = agent;
        apiStatus = u"Загружаю модели по вашему ключу…"_s;

        const QString given = key.trimmed();
        const QString chosen
            = given.isEmpty() ? storedKey(preferences, provider, base, agent) : given;
        // Nothing goes out, so nothing is loading: the status tells why, as a reply would.
        if (chosen.isEmpty())
            apiStatus = noModelKey;
        require(!chosen.isEmpty(), noModelKey);

        QNetworkRequest request(QUrl(base + u"/models"_s, QUrl::TolerantMode));
        request.setRawHeader("Authorization", "Bearer " + chosen.toUtf8());
        request.setTransferTimeout(modelListTimeoutMs);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = modelsNetwork.get(request);
        modelsRequest = reply;
        connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation = modelsGeneration, provider] {
                onModelsListed(reply, generation, provider);
            });
    });
}

void Backend::connectProvider(const QString &provider, const QString &model, const QString &key)
{
    guard([&] {
        require(!engine.busy() && !chatBusy && !apiTesting, u"Сначала остановите текущую работу"_s);
        const QString base = endpoint(provider);
        const QString chosenModel = model.trimmed();
        require(!chosenModel.isEmpty(), u"Выберите модель"_s);
        QString chosenKey = key.trimmed();
        if (chosenKey.isEmpty())
            chosenKey = CredentialStore::read(credentialTarget(base)).trimmed();
        require(!chosenKey.isEmpty(), u"Добавьте ключ этого провайдера"_s);

        testerClient.baseUrl = base;
        testerClient.model = chosenModel;
        testerClient.apiKey = chosenKey;
        testerClient.useResponsesApi = provider == u"OpenAI";
        apiTesting = true;
        apiStatus = u"Проверяю выбранную модель…"_s;
        notifyUi();
        testerClient.request(connectionProbe(),
            [this, provider, base, chosenModel, chosenKey](const LLMResult &result) {
                onProviderProbed(result, provider, base, chosenModel, chosenKey);
            });
    });
}

// Nothing of the earlier connection changes before the probe succeeded, and the new one is
// reported as connected only once it was saved: a key the key store refused, or a settings
// row the database refused, leaves its text in `message`, the status says it failed, and the
// earlier connection is still the one in use and in store.
void Backend::onProviderProbed(const LLMResult &result, const QString &provider,
    const QString &base, const QString &model, const QString &key)
{
    apiTesting = false;
    const auto save = [&] { applySettings(false, base, model, key, provider); };
    if (!result.ok()) {
        apiStatus = mainNotConnected + result.error;
    } else if (!answersInAgentForm(result.text)) {
        apiStatus = mainNotConnected + u"Модель не поддерживает формат ответов агентов."_s;
    } else if (const std::optional<QString> failure = failureOf(save)) {
        message = *failure;
        apiStatus = mainNotConnected + *failure;
    } else {
        apiStatus = u"Подключено: "_s + model;
        message.clear();
    }
    notifyUi();
}

void Backend::forgetProvider(const QString &provider)
{
    guard([&] {
        require(!engine.busy() && !chatBusy, u"Остановите текущую работу"_s);
        const QString base = endpoint(provider);
        const bool active = base == mainClient.baseUrl;
        QJsonObject demo = settings;
        demo.insert(u"mock"_s, true);
        // The active endpoint's row stops expecting the key in the same step as the key goes:
        // a refusal of either leaves both, and everything in use, as they were.
        removeKeyWith(credentialTarget(base), u"Не удалось удалить ключ"_s, [&] {
            if (active) {
                store.put(u"settings"_s, u"provider"_s, QString(), demo);
                store.commitBatch();
            }
        });
        cancelModelList();
        testerClient.cancelAll();
        testerClient.apiKey.clear();
        // Only the main model's probe ends here: an agent's probe still in flight keeps the
        // flag until its own reply, so that no second probe starts beside it.
        apiTesting = !agentProbe.isNull();
        if (active) {
            mainClient.apiKey.clear();
            chatClient.apiKey.clear();
            settings = demo;
            engine.setProvider(&mock);
        }
        apiStatus = u"Ключ удалён"_s;
    });
}

void Backend::setAgentApi(
    const QString &agent, const QString &provider, const QString &model, const QString &key)
{
    guard([&] {
        require(isRosterAgent(customAgents(), agent), u"Агент не найден"_s);
        QJsonObject endpoints = preferences.value(u"agent_api").toObject();
        const QString target = agentCredentialTarget(agent);

        if (provider.isEmpty()) {
            require(
                !engine.busy(), u"Остановите задачу перед удалением используемого ключа агента"_s);
            endpoints.remove(agent);
            QJsonObject next = preferences;
            next.insert(u"agent_api"_s, endpoints);
            removeKeyWith(
                target, u"Не удалось удалить ключ агента"_s, [&] { savePreferences(next); });
            // A check of the agent's own endpoint still on its way is overtaken: its answer
            // is dropped.
            agentApiGeneration[agent] += 1;
            // The client of the last run stays until the next run is prepared, without a key.
            if (OpenAICompatibleProvider *client = agentClients.value(agent)) {
                client->cancelAll();
                client->apiKey.clear();
            }
            message = sharedModel;
            return;
        }

        const QString base = endpoint(provider);
        const QString chosenModel = model.trimmed();
        QString chosenKey = key.trimmed();
        require(!chosenModel.isEmpty(), u"Введите ID модели"_s);
        // A stored key was given for its own preset's endpoint and goes to no other.
        if (chosenKey.isEmpty()
            && endpoints.value(agent).toObject().value(u"provider") == QJsonValue(provider))
            chosenKey = CredentialStore::read(target);
        require(!chosenKey.isEmpty(), u"Введите ключ для этого агента"_s);
        require(!apiTesting, u"Дождитесь проверки подключения"_s);
        require(!engine.busy() && !chatBusy, u"Остановите работу перед сменой API агента"_s);

        apiTesting = true;
        apiStatus = u"Проверяю API агента…"_s;
        // A client of its own, so that nothing in use is disturbed; without a project root it
        // sends no pictures.
        auto *probe = new OpenAICompatibleProvider(this);
        agentProbe = probe;
        probe->baseUrl = base;
        probe->model = chosenModel;
        probe->apiKey = chosenKey;
        probe->useResponsesApi = provider == u"OpenAI";
        notifyUi();
        probe->request(connectionProbe(),
            [this, probe, generation = agentApiGeneration.value(agent), agent, provider,
                chosenModel, chosenKey, base](const LLMResult &result) {
                onAgentProbed(
                    result, probe, generation, agent, provider, chosenModel, chosenKey, base);
            });
    });
}

void Backend::onAgentProbed(const LLMResult &result, OpenAICompatibleProvider *probe,
    int generation, const QString &agent, const QString &provider, const QString &model,
    const QString &key, const QString &base)
{
    agentProbe.clear();
    apiTesting = false;
    probe->apiKey.clear();
    probe->deleteLater();
    if (agentApiGeneration.value(agent) != generation) {
        // The user put the agent back on the main model while the check was on its way (no
        // other check can start beside this one): what it proved is not wanted any more, and
        // its status gives way to what holds.
        apiStatus = sharedModel;
        notifyUi();
        return;
    }
    guard([&] {
        require(result.ok(), u"API агента не подключён: "_s + result.error);
        require(hasSummary(parseObject(result.text)), u"Модель не вернула корректный ответ"_s);
        // The agent may have been removed while the probe was on its way.
        require(isRosterAgent(customAgents(), agent), u"Агент удалён во время проверки"_s);
        QJsonObject endpoints = preferences.value(u"agent_api").toObject();
        endpoints.insert(
            agent, QJsonObject {{u"provider"_s, provider}, {u"model"_s, model}, {u"url"_s, base}});
        QJsonObject next = preferences;
        next.insert(u"agent_api"_s, endpoints);
        // A key for the new endpoint never stays beside the entry of the earlier one.
        saveKeyWith(agentCredentialTarget(agent), key,
            u"Не удалось сохранить ключ в системном хранилище"_s, [&] { savePreferences(next); });
        message = u"API агента подключён: "_s + model;
    });
    apiStatus = message;
    notifyUi();
}

void Backend::cancelAgentProbe()
{
    if (!agentProbe)
        return;
    agentProbe->cancelAll();
    agentProbe->apiKey.clear();
    agentProbe->deleteLater();
    agentProbe.clear();
}

// The chat client can see pictures only on the Responses API or on the Gemini preset's host.
bool Backend::configureVisionChat(const QJsonArray &attachments, QJsonObject &input)
{
    if (!hasVisualMedia(attachments))
        return false;
    const QJsonArray agents = customAgents();
    const QJsonObject endpoints = preferences.value(u"agent_api").toObject();
    for (const QString &candidate : visionCandidates(agents, attachments)) {
        const QJsonObject entry = endpoints.value(candidate).toObject();
        const QString preset = entry.value(u"provider").toString();
        if (!presetSeesImages(preset))
            continue;
        const QString key = CredentialStore::read(agentCredentialTarget(candidate));
        if (key.isEmpty())
            continue;
        if (const std::optional<QJsonObject> agent = customAgentOf(agents, candidate))
            input.insert(u"visual_agent_guidance"_s, visualGuidance(*agent));
        chatClient.baseUrl = entry.value(u"url").toString();
        chatClient.model = entry.value(u"model").toString();
        chatClient.useResponsesApi = preset == u"OpenAI";
        chatClient.apiKey = key;
        return true;
    }
    // The demo provider sees no pictures, though it could answer the text.
    require(!settings.value(u"mock").toBool(false), visionHint);
    if (chatClient.useResponsesApi)
        return true;
    const QString geminiHost = QUrl(endpoint(u"Gemini"_s)).host(QUrl::FullyDecoded);
    require(QUrl(chatClient.baseUrl).host(QUrl::FullyDecoded) == geminiHost, visionHint);
    return true;
}

// A ready agent that looks at the request's pictures or video frames for the main agent.
QString Backend::addMediaAgent(const QString &type)
{
    QString added;
    guard([&] {
        require(type == u"photo" || type == u"video", u"Неизвестный тип анализа"_s);
        QJsonArray agents = customAgents();
        require(agents.size() < customAgentLimit, u"Можно добавить до 24 ролей"_s);
        const QString agentId = newCustomAgentId();
        agents.append(QJsonObject {
            {u"id"_s, agentId},
            {u"name"_s, type == u"photo" ? u"Анализ фото"_s : u"Анализ кадров видео"_s},
            {u"parent"_s, u"orchestrator"_s},
            {u"mode"_s, u"workflow"_s},
            {u"kind"_s, u"specialist"_s},
            {u"media_analysis"_s, type},
            {u"tasks"_s, QJsonArray {type}},
            {u"priority"_s, 80},
            {u"enabled"_s, true},
            {u"rules"_s, mediaAgentRules},
        });
        saveCustomAgents(agents);
        added = agentId;
    });
    return added;
}

void Backend::cancelModelList()
{
    modelsGeneration += 1;
    // Aborting finishes the reply at once; its handler sees the new generation and drops it.
    if (modelsRequest)
        modelsRequest->abort();
    modelsRequest.clear();
}

void Backend::onModelsListed(QNetworkReply *reply, int generation, const QString &provider)
{
    reply->deleteLater();
    if (generation != modelsGeneration)
        return;
    modelsRequest.clear();
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Redirects are not followed, so that the key goes to the preset's host alone: a redirect
    // is a refusal with its code, as is every other answer outside 2xx.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        apiStatus = u"Не удалось получить модели: HTTP "_s + QString::number(status);
    } else {
        for (const QString &id : chatModels(provider, body))
            models.append(QJsonObject {{u"id"_s, id}});
        apiStatus = models.isEmpty() ? u"Для этого ключа не найдено подходящих моделей. "
                                       u"Проверьте провайдера и доступ к моделям."_s
                                     : u"Список моделей обновлён. Выберите модель для проверки."_s;
    }
    notifyUi();
}

QVariantList Backend::modelsValue() const
{
    return models.toVariantList();
}

bool Backend::modelsLoading() const
{
    return !modelsRequest.isNull();
}

QString Backend::modelCatalogOwner() const
{
    return catalogProvider + u'/' + catalogAgent;
}

} // namespace tarq
