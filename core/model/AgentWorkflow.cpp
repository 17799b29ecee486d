#include "model/AgentWorkflow.h"

#include "base/Core.h"
#include "model/LinkWalk.h"

#include <QHash>
#include <QJsonObject>
#include <QList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype maximumAgents = 24;

// An absent parent is the same stage as an explicit null, but not the same as "".
QJsonValue parentOf(const QJsonObject &agent)
{
    const QJsonValue parent = agent.value(u"parent");
    return parent.isUndefined() ? QJsonValue(QJsonValue::Null) : parent;
}

bool inChainMode(const QJsonObject &agent)
{
    return agent.value(u"mode").toString() == u"workflow"_s;
}

// Every link must name an agent of the same array, before the same stage, both in chain mode.
void checkLinks(
    const QHash<QString, QJsonObject> &agents, const QString &id, const LinkWalk::Visit &visit)
{
    const QJsonObject agent = agents.value(id);
    for (const QJsonValue &entry : agent.value(u"after").toArray()) {
        const QString linkedId = entry.toString();
        require(agents.contains(linkedId), u"Связанный агент не найден"_s);
        const QJsonObject linked = agents.value(linkedId);
        require(parentOf(agent) == parentOf(linked),
            u"Связанные агенты должны работать перед одним этапом"_s);
        require(inChainMode(agent) && inChainMode(linked),
            u"Связи между агентами требуют режима цепочки"_s);
        visit(linkedId);
    }
}

} // namespace

void validateAgentWorkflow(const QJsonArray &agents)
{
    require(agents.size() <= maximumAgents, u"Можно добавить до 24 агентов"_s);
    QHash<QString, QJsonObject> byId;
    QList<QString> order;
    for (const QJsonValue &element : agents) {
        const QJsonObject agent = element.toObject();
        const QString id = agent.value(u"id").toString();
        require(!id.isEmpty() && !byId.contains(id), u"Повторный ID агента"_s);
        byId.insert(id, agent);
        order.append(id);
    }
    // The agent limit bounds the walk's depth.
    LinkWalk walk(u"Связь создаёт цикл: агент не может ждать сам себя"_s,
        [&byId](const QString &id, const LinkWalk::Visit &visit) { checkLinks(byId, id, visit); });
    for (const QString &id : order)
        walk.visit(id);
}

} // namespace tarq
