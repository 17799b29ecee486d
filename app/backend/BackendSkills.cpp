#include "Backend.h"

#include "BuiltInRoles.h"
#include "CustomAgents.h"
#include "SkillLinks.h"

#include "base/Core.h"

#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

// A skill is text that steers an agent. It is fetched once, when the user gives its link,
// and kept only as text in the preference object: nothing here runs it, and a file larger
// than the limit is never read to its end.

namespace tarq {

namespace {

constexpr qsizetype skillByteLimit = 65536;

const QString loadedStatus = u"Загружен · со следующей задачи"_s;

} // namespace

// What the handlers of one download share.
struct SkillDownload
{
    QNetworkReply *reply = nullptr;
    QByteArray body {};
    QString agent {};
    QString link {}; // as the user gave it, trimmed
    int generation = 0;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

void Backend::setAgentSkill(const QString &id, const QString &skillUrl)
{
    guard([&] { loadAgentSkill(id, skillUrl); });
}

void Backend::loadAgentSkill(const QString &id, const QString &url)
{
    require(isRosterAgent(customAgents(), id), u"Агент не найден"_s);
    const QString link = url.trimmed();
    if (link.isEmpty()) {
        skillGeneration[id] += 1;
        storeSkill(id, QJsonObject());
        return;
    }
    const QUrl download = skillDownloadUrl(link);
    // Only an accepted link outdates the download in flight: a refused one leaves it valid.
    const int generation = skillGeneration[id] += 1;

    QNetworkRequest request(skillRequestUrl(download));
    request.setTransferTimeout(skillLimitMs);
    // A redirect reply ends the download as a failure: it may lead anywhere.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = skillNetwork.get(request);
    // One byte more than the limit, so that a body over it is seen and stopped.
    reply->setReadBufferSize(skillByteLimit + 1);

    auto state = std::make_shared<SkillDownload>(
        SkillDownload {.reply = reply, .agent = id, .link = link, .generation = generation});
    QTimer::singleShot(skillLimitMs, Qt::CoarseTimer, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [state] {
        state->body += state->reply->readAll();
        if (state->body.size() > skillByteLimit)
            state->reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, state] {
        // An aborted reply is closed, with nothing more to read.
        if (state->reply->isOpen())
            state->body += state->reply->readAll();
        state->status = state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        state->error = state->reply->error();
        state->reply->deleteLater();
        onSkillDownloaded(*state);
    });
}

void Backend::onSkillDownloaded(const SkillDownload &download)
{
    if (skillGeneration.value(download.agent) != download.generation)
        return;
    guard([&] {
        require(download.error == QNetworkReply::NoError && download.status == 200
                && !download.body.isEmpty() && download.body.size() <= skillByteLimit,
            u"Не удалось загрузить skill. Нужен публичный Markdown до 64 КБ; прежний skill "
            u"сохранён."_s);
        storeSkill(download.agent,
            QJsonObject {
                {u"skill_url"_s, download.link},
                {u"instructions"_s, QString::fromUtf8(download.body)},
                {u"status"_s, loadedStatus},
            });
    });
}

void Backend::storeSkill(const QString &id, const QJsonObject &record)
{
    QJsonObject next = preferences;
    if (builtInRoles().contains(id)) {
        QJsonObject skills = preferences.value(u"role_skills").toObject();
        skills.insert(id, record);
        next.insert(u"role_skills"_s, skills);
    } else {
        QJsonArray agents = customAgents();
        editAgents(agents, {id}, [&record](QJsonObject &agent) {
            for (const QString &key : {u"skill_url"_s, u"instructions"_s, u"status"_s}) {
                const QJsonValue value = record.value(key);
                agent.insert(key, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
            }
        });
        next.insert(u"custom_agents"_s, agents);
    }
    savePreferences(next);
}

} // namespace tarq
