/*
 * Looks up and edits custom agents held in a JSON array, and derives the values that go with an
 * agent's id, tasks and kind. Ids are compared exactly. Nothing is kept between calls: editAgents
 * changes the caller's own array, while the lookups hand back copies.
 */
#include "CustomAgents.h"

#include "BuiltInRoles.h"

#include "base/Core.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

QString newCustomAgentId()
{
    // No built-in role starts with this prefix, so a new id cannot be taken for one by
    // isRosterAgent.
    return u"custom_"_s + id();
}

QString agentCredentialTarget(const QString &agentId)
{
    return u"TARQ:agent:"_s + agentId;
}

std::optional<QJsonObject> customAgentOf(const QJsonArray &agents, const QString &id)
{
    for (const QJsonValue &element : agents) {
        if (element.isObject() && element.toObject().value(u"id").toString() == id)
            return element.toObject();
    }
    return std::nullopt;
}

bool isRosterAgent(const QJsonArray &agents, const QString &id)
{
    return builtInRoles().contains(id) || customAgentOf(agents, id).has_value();
}

qsizetype editAgents(
    QJsonArray &agents, const QSet<QString> &ids, const std::function<void(QJsonObject &)> &edit)
{
    qsizetype edited = 0;
    for (qsizetype index = 0; index < agents.size(); ++index) {
        if (!agents.at(index).isObject())
            continue;
        // This is a copy, so the edit reaches the array only through the replace below.
        QJsonObject agent = agents.at(index).toObject();
        if (!ids.contains(agent.value(u"id").toString()))
            continue;
        edit(agent);
        agents.replace(index, agent);
        ++edited;
    }
    return edited;
}

QStringList agentTaskIds()
{
    return {u"photo"_s, u"video"_s, u"ocr"_s, u"ui"_s, u"frontend"_s, u"backend"_s,
        u"architecture"_s, u"planning"_s, u"code"_s, u"review"_s, u"testing"_s, u"bugs"_s,
        u"performance"_s, u"security"_s, u"docs"_s, u"research"_s, u"data"_s, u"3d"_s, u"2d"_s,
        u"integration"_s};
}

QString mediaAnalysisFor(const QStringList &tasks)
{
    // "ocr" counts as a picture task: "ocr" with "video" gives "both", "ocr" alone gives "photo".
    const bool pictures = tasks.contains(u"photo"_s) || tasks.contains(u"ocr"_s);
    const bool video = tasks.contains(u"video"_s);
    if (pictures && video)
        return u"both"_s;
    if (pictures)
        return u"photo"_s;
    return video ? u"video"_s : QString();
}

int boundedPriority(int priority)
{
    return std::clamp(priority, 0, 100);
}

QString modeForKind(const QString &kind)
{
    // An empty or unknown kind also falls to "workflow".
    return kind == u"delegate" ? u"delegate"_s : u"workflow"_s;
}

} // namespace tarq
