#include "Backend.h"

#include "AgentChains.h"
#include "BuiltInRoles.h"
#include "CustomAgents.h"
#include "KeyChanges.h"

#include "base/Core.h"
#include "model/AgentWorkflow.h"

#include <QJsonValue>

#include <utility>

using namespace Qt::StringLiterals;

// The agent roster: custom agents, the built-in roles' switches and the chains. Every edit
// copies one key of the preference object out, changes and checks the copy and saves it
// once; a refusal is thrown before anything is written, so the object and its stored row
// stay as they were.

namespace tarq {

QJsonArray Backend::customAgents() const
{
    return preferences.value(u"custom_agents").toArray();
}

void Backend::saveCustomAgents(const QJsonArray &agents)
{
    QJsonObject next = preferences;
    next.insert(u"custom_agents"_s, agents);
    savePreferences(next);
}

void Backend::setAgentEnabled(const QString &id, bool enabled)
{
    guard([&] {
        if (builtInRoles().contains(id)) {
            // Never twice, and the role switched off last comes last.
            QJsonArray disabled;
            for (const QJsonValue &role : preferences.value(u"disabled_agents").toArray()) {
                if (role != QJsonValue(id))
                    disabled.append(role);
            }
            if (!enabled)
                disabled.append(id);
            QJsonObject next = preferences;
            next.insert(u"disabled_agents"_s, disabled);
            savePreferences(next);
            return;
        }
        QJsonArray agents = customAgents();
        editAgents(
            agents, {id}, [enabled](QJsonObject &agent) { agent.insert(u"enabled"_s, enabled); });
        saveCustomAgents(agents);
    });
}

void Backend::setAgentTasks(const QString &agent, const QStringList &tasks)
{
    // The add form sets the task of the agent it has just added: a refusal of that agent's
    // skill link, still what `message` says, is not this call's to clear.
    const LinkRefusal unread = std::exchange(unreadLinkRefusal, LinkRefusal());
    const bool keep = !unread.text.isEmpty() && unread.agent == agent && unread.text == message;
    const bool saved = guard([&] {
        QStringList chosen = tasks;
        chosen.removeDuplicates();
        const QStringList known = agentTaskIds();
        for (const QString &task : std::as_const(chosen))
            require(known.contains(task), u"Неизвестная задача агента"_s);
        QJsonArray agents = customAgents();
        const qsizetype edited = editAgents(agents, {agent}, [&chosen](QJsonObject &record) {
            record.insert(u"tasks"_s, QJsonArray::fromStringList(chosen));
            record.insert(u"media_analysis"_s, mediaAnalysisFor(chosen));
        });
        require(edited > 0, u"Выберите своего агента"_s);
        saveCustomAgents(agents);
    });
    if (saved && keep)
        message = unread.text;
}

QString Backend::addAgent(const QString &name, const QString &parent, const QString &skillUrl,
    int priority, const QString &rules)
{
    QString added;
    const bool completed = guard([&] {
        const QString trimmed = name.trimmed();
        require(!trimmed.isEmpty(), u"Введите имя агента"_s);
        QJsonArray agents = customAgents();
        require(agents.size() < customAgentLimit,
            u"Можно добавить до 24 ролей, одновременно работают до 8"_s);
        require(parent.isEmpty() || builtInRoles().contains(parent),
            u"Неизвестная родительская роль"_s);
        const QString agentId = newCustomAgentId();
        agents.append(QJsonObject {
            {u"id"_s, agentId},
            {u"name"_s, leftWhole(trimmed, agentNameLimit)},
            {u"parent"_s, parent},
            {u"mode"_s, u"workflow"_s},
            {u"kind"_s, u"specialist"_s},
            {u"priority"_s, boundedPriority(priority)},
            {u"rules"_s, leftWhole(rules, agentRulesLimit)},
            {u"enabled"_s, true},
        });
        saveCustomAgents(agents);
        // The agent exists from here on, whatever becomes of its skill link: a refused link
        // only lands in `message`.
        added = agentId;
        if (!skillUrl.trimmed().isEmpty())
            loadAgentSkill(agentId, skillUrl);
    });
    // Kept for the task the add form sets next, so that the user still reads the refusal.
    unreadLinkRefusal
        = completed || added.isEmpty() ? LinkRefusal() : LinkRefusal {added, message};
    return added;
}

void Backend::configureAgent(
    const QString &id, const QString &rules, int priority, const QString &kind)
{
    guard([&] {
        require(rules.size() <= agentRulesLimit, u"Правила: до 8000 символов"_s);
        require(kind == u"specialist" || kind == u"review" || kind == u"delegate",
            u"Неизвестный режим агента"_s);
        QJsonArray agents = customAgents();
        const qsizetype edited = editAgents(agents, {id}, [&](QJsonObject &agent) {
            agent.insert(u"rules"_s, rules);
            agent.insert(u"priority"_s, boundedPriority(priority));
            agent.insert(u"kind"_s, kind);
            agent.insert(u"mode"_s, modeForKind(kind));
        });
        require(edited > 0, u"Агент не найден"_s);
        // A delegate leaves the chains: refused while another agent waits for it.
        validateAgentWorkflow(agents);
        saveCustomAgents(agents);
    });
}

void Backend::connectAgents(const QString &from, const QString &to)
{
    // A built-in end is a stage to work before, not an agent to wait for.
    if (builtInRoles().contains(to)) {
        linkAgent(from, to);
        return;
    }
    if (builtInRoles().contains(from)) {
        linkAgent(to, from);
        return;
    }
    guard([&] { saveCustomAgents(withLink(customAgents(), from, to)); });
}

void Backend::unlinkAgents(const QString &from, const QString &to)
{
    guard([&] { saveCustomAgents(withoutLink(customAgents(), from, to)); });
}

void Backend::addWorkflowTemplate()
{
    guard([&] { saveCustomAgents(withWorkflowTemplate(customAgents())); });
}

void Backend::linkAgent(const QString &id, const QString &parent)
{
    guard([&] { saveCustomAgents(withGroupUnder(customAgents(), id, parent)); });
}

void Backend::removeAgent(const QString &id)
{
    guard([&] {
        QJsonObject next = preferences;
        next.insert(u"custom_agents"_s, withoutAgent(customAgents(), id));
        QJsonObject endpoints = preferences.value(u"agent_api").toObject();
        if (endpoints.contains(id)) {
            // The agent's key and the entry that names it go in one step, or neither goes.
            endpoints.remove(id);
            next.insert(u"agent_api"_s, endpoints);
            removeKeyWith(agentCredentialTarget(id), u"Не удалось удалить ключ агента"_s,
                [&] { savePreferences(next); });
        } else {
            savePreferences(next);
        }
        // Only a removal that took place outdates a skill download still running for the
        // agent: a refused one keeps the agent, and so the download it waits for.
        skillGeneration[id] += 1;
    });
}

} // namespace tarq
