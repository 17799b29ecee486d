/*
 * Edits agent chains, whose links are stored only on the waiting side, as ids in each agent's
 * "after" array. component reads those one-way records as an undirected group, and withGroupUnder
 * and withLink hand that group to editAgents, so that one stage reaches the whole chain. Edits
 * that add links or move a group end in validateAgentWorkflow; the two removals skip it and share
 * linksWithout. No roster is kept between calls.
 */
#include "AgentChains.h"

#include "BuiltInRoles.h"
#include "CustomAgents.h"

#include "base/Core.h"
#include "model/AgentWorkflow.h"

#include <QJsonObject>
#include <QJsonValue>

#include <array>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

QString idOf(const QJsonValue &element)
{
    return element.toObject().value(u"id").toString();
}

// The links of agent without every link equal to linked.
QJsonArray linksWithout(const QJsonObject &agent, const QString &linked)
{
    // Entries are compared as JSON values: repeated links to the same id all go, while entries
    // that are not text stay.
    QJsonArray kept;
    for (const QJsonValue &entry : agent.value(u"after").toArray()) {
        if (entry != QJsonValue(linked))
            kept.append(entry);
    }
    return kept;
}

// The position of the last agent record with this id, or -1.
qsizetype lastPositionOf(const QJsonArray &agents, const QString &id)
{
    // Elements that are not objects are passed over, because idOf would read them as having the
    // empty id.
    for (qsizetype index = agents.size() - 1; index >= 0; --index) {
        if (agents.at(index).isObject() && idOf(agents.at(index)) == id)
            return index;
    }
    return -1;
}

struct TemplateStage
{
    const char16_t *name;
    std::array<int, 2> after; // positions of the stages waited for, -1 for none
    int priority;
    const char16_t *kind;
    const char16_t *rules;
};

// The numbers in after are positions in this array: 1 and 2 both wait for 0, 3 waits for both, and
// 4 waits for 3. Reordering the stages means renumbering these.
const std::array<TemplateStage, 5> workflowTemplate {{
    {u"Дизайн", {-1, -1}, 100, u"specialist",
        u"Подготовь дизайн интерфейса: структура экранов, состояния, визуальный стиль и "
        u"доступность. Передай конкретные решения команде."},
    {u"Фронтенд", {0, -1}, 80, u"specialist",
        u"На основе дизайна подготовь компоненты, взаимодействия, адаптивность и контракт API. "
        u"Опиши требования к реализации."},
    {u"Бэкенд", {0, -1}, 70, u"specialist",
        u"На основе дизайна подготовь данные, API и обработку ошибок. Если сервер не нужен, явно "
        u"предложи локальное решение."},
    {u"Объединение", {1, 2}, 60, u"specialist",
        u"Сопоставь результаты фронтенда и бэкенда, согласуй интерфейсы и собери единую "
        u"инструкцию для разработчика."},
    {u"Проверка проекта", {3, -1}, 50, u"review",
        u"Проверь согласованность проекта и требования пользователя до написания кода. Не требуй "
        u"готовые файлы на этапе проектирования."},
}};

} // namespace

QSet<QString> component(const QJsonArray &agents, const QString &id)
{
    QSet<QString> group {id};
    // Full passes until one adds nothing: a link seen before its ends joined the group is
    // taken on the next pass. With at most 24 agents a few passes suffice.
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QJsonValue &element : agents) {
            const QJsonObject agent = element.toObject();
            const QString agentId = agent.value(u"id").toString();
            for (const QJsonValue &link : agent.value(u"after").toArray()) {
                const QString linkedId = link.toString();
                // Either end in the group pulls in the other. With the records A, B waiting for A,
                // and C waiting for B, a start from C adds B on the first pass, A on the second
                // and nothing on the third.
                if (!group.contains(agentId) && !group.contains(linkedId))
                    continue;
                const qsizetype before = group.size();
                group.insert(agentId);
                group.insert(linkedId);
                // Inserting an id already present leaves the size as it was, so a cycle of links
                // cannot keep the loop running.
                grew = grew || group.size() != before;
            }
        }
    }
    return group;
}

QJsonArray withGroupUnder(QJsonArray agents, const QString &id, const QString &parent)
{
    require(parent.isEmpty() || builtInRoles().contains(parent), u"Выберите этап"_s);
    const qsizetype moved = editAgents(agents, component(agents, id),
        [&parent](QJsonObject &agent) { agent.insert(u"parent"_s, parent); });
    // The group contains id even when no agent has it, so an unknown id shows only in the count of
    // edited records.
    require(moved > 0, u"Агент не найден"_s);
    validateAgentWorkflow(agents);
    return agents;
}

QJsonArray withLink(QJsonArray agents, const QString &from, const QString &to)
{
    const qsizetype fromAt = lastPositionOf(agents, from);
    const qsizetype toAt = lastPositionOf(agents, to);
    // This must precede the reads below: -1 is no valid index for at().
    require(fromAt >= 0 && toAt >= 0 && from != to, u"Выберите двух разных агентов"_s);

    const QJsonValue toStage = agents.at(toAt).toObject().value(u"parent");
    const QJsonValue fromStage = agents.at(fromAt).toObject().value(u"parent");
    QString stage = u"coding"_s;
    // The waiting agent's stage wins only when it is non-empty text. With an empty parent on to
    // and "coding" on from, the group goes under "coding".
    if (toStage.isString() && !toStage.toString().isEmpty())
        stage = toStage.toString();
    else if (fromStage.isString())
        stage = fromStage.toString();

    // at() gives a copy, so the new link exists for component only once replace has put the edited
    // object back.
    QJsonObject waiting = agents.at(toAt).toObject();
    QJsonArray after = waiting.value(u"after").toArray();
    // Linking the same pair again adds no second entry, but the stage, mode and kind edits below
    // still run.
    if (!after.contains(QJsonValue(from)))
        after.append(from);
    waiting.insert(u"after"_s, after);
    agents.replace(toAt, waiting);

    // Taken after the new link, so the group spans both former groups.
    editAgents(agents, component(agents, from), [&stage](QJsonObject &agent) {
        agent.insert(u"parent"_s, stage);
        agent.insert(u"mode"_s, u"workflow"_s);
        if (agent.value(u"kind").toString() == u"delegate")
            agent.insert(u"kind"_s, u"specialist"_s);
    });
    validateAgentWorkflow(agents);
    return agents;
}

QJsonArray withoutLink(QJsonArray agents, const QString &from, const QString &to)
{
    // Only the record of to is edited, since the link is stored there; the returned count is
    // ignored, so an unknown to is not refused.
    editAgents(agents, {to},
        [&from](QJsonObject &agent) { agent.insert(u"after"_s, linksWithout(agent, from)); });
    return agents;
}

QJsonArray withoutAgent(const QJsonArray &agents, const QString &id)
{
    QJsonArray kept;
    for (const QJsonValue &element : agents) {
        // Carried over as it is, because toObject() would turn it into an empty object.
        if (!element.isObject()) {
            kept.append(element);
            continue;
        }
        QJsonObject agent = element.toObject();
        if (agent.value(u"id").toString() == id)
            continue;
        agent.insert(u"after"_s, linksWithout(agent, id));
        kept.append(agent);
    }
    return kept;
}

QJsonArray withWorkflowTemplate(QJsonArray agents)
{
    // With a limit of 24 and five stages, 19 is the largest roster accepted. The cast keeps the
    // subtraction signed.
    require(agents.size() <= customAgentLimit - qsizetype(workflowTemplate.size()),
        u"Для шаблона нужно 5 свободных мест"_s);
    // Every id exists before any record names it.
    QStringList ids;
    for (qsizetype index = 0; index < qsizetype(workflowTemplate.size()); ++index)
        ids.append(newCustomAgentId());
    for (qsizetype index = 0; index < qsizetype(workflowTemplate.size()); ++index) {
        const TemplateStage &stage = workflowTemplate.at(index);
        QJsonArray after;
        for (const int waitedFor : stage.after) {
            // {1, 2} becomes the ids of the second and third stages, and {-1, -1} an empty array.
            if (waitedFor >= 0)
                after.append(ids.at(waitedFor));
        }
        agents.append(QJsonObject {
            {u"id"_s, ids.at(index)},
            {u"name"_s, QString::fromUtf16(stage.name)},
            {u"rules"_s, QString::fromUtf16(stage.rules)},
            {u"after"_s, after},
            {u"priority"_s, stage.priority},
            {u"kind"_s, QString::fromUtf16(stage.kind)},
            {u"mode"_s, u"workflow"_s},
            {u"parent"_s, u"coding"_s},
            {u"enabled"_s, true},
        });
    }
    // The check gets the whole roster, not just the five new records.
    validateAgentWorkflow(agents);
    return agents;
}

} // namespace tarq
