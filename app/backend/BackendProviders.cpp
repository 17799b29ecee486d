#include "Backend.h"

#include "CustomAgents.h"
#include "MainConnection.h"
#include "ModelFilters.h"
#include "ProviderPresets.h"

#include "base/Core.h"
#include "platform/CredentialStore.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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
        require(!chosen.isEmpty(), u"Добавьте ключ, чтобы получить доступные модели"_s);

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
    if (reply->error() != QNetworkReply::NoError) {
        apiStatus = u"Не удалось получить модели: HTTP "_s
            + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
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
