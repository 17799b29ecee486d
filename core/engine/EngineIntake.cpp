#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "tools/PermissionManager.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Delegation rounds a task may run before the orchestrator has to decide by itself.
constexpr int delegationRoundLimit = 3;
// The longest assignment handed to one agent, in UTF-16 code units.
constexpr qsizetype assignmentLimit = 8000;

// The keys the engine writes itself; an answer never replaces them.
const QStringList engineKeys {
    u"original_request"_s,
    u"build_command"_s,
    u"available_executables"_s,
    u"existing_files"_s,
    u"media"_s,
    u"media_analysis"_s,
    u"delegation_results"_s,
    u"automatic_routing"_s,
    u"media_tools"_s,
    u"available_mcp_tools"_s,
    u"available_specialists"_s,
    u"disabled_agents"_s,
    u"clarification"_s,
    u"decisions"_s,
    // Written only later in the task, so an answer that names them would switch off the
    // project checks, lift the final fix limit or turn the report into its summary.
    u"answer_only"_s,
    u"checks_prepared"_s,
    u"browser_check_prepared"_s,
    u"verification_limitation"_s,
    u"final_fix_cycles"_s,
};

// The assignment as the agent gets it: trimmed and cut to the limit, never inside a
// surrogate pair, so the cut text is still valid text.
QString assignmentOf(const QJsonObject &entry)
{
    return leftWhole(entry.value(u"task").toString().trimmed(), assignmentLimit);
}

bool offers(const QJsonArray &specialists, const QString &agentId)
{
    return std::any_of(specialists.begin(), specialists.end(), [&](const QJsonValue &entry) {
        return entry.toObject().value(u"id").toString() == agentId;
    });
}

QString questionOf(const QJsonArray &questions)
{
    QStringList lines;
    for (const QJsonValue &question : questions)
        lines.append(question.toString());
    return lines.join(u'\n');
}

} // namespace

void Engine::intake()
{
    enqueue(u"orchestrator"_s, {}, [this](const QJsonObject &answer) { intakeAnswer(answer); });
}

void Engine::intakeAnswer(const QJsonObject &answer)
{
    if (automaticRouting && delegate(answer))
        return;
    adoptBrief(answer);
    const QJsonArray questions = answer.value(u"questions").toArray();
    if (!questions.isEmpty()) {
        QJsonArray options = answer.value(u"clarification_options").toArray();
        if (options.isEmpty())
            options = {u"Использовать предложенный вариант"_s};
        askDecision(questionOf(questions), options, [this] {
            if (stage(Phase::Intake))
                intake();
        });
        return;
    }
    const QString action = automaticRouting ? answer.value(u"action").toString() : QString();
    if (action == u"ANSWER")
        answerOnly(answer);
    else if (action == u"EXECUTE")
        executeOwnPlan(answer);
    else
        planning();
}

// Hands the orchestrator's new assignments to the agents it named, as one round of the
// "orchestrator" chain. False when there is nothing new to hand out: an assignment already
// given in this task (same agent, same text) is not run again.
bool Engine::delegate(const QJsonObject &answer)
{
    const QJsonArray entries = answer.value(u"delegations").toArray();
    if (entries.isEmpty())
        return false;
    const QJsonArray specialists = spec.value(u"available_specialists").toArray();
    QJsonObject assignments;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString agentId = entry.value(u"agent_id").toString();
        const QString task = assignmentOf(entry);
        require(!task.isEmpty(), u"Главный не указал задание помощнику"_s);
        require(offers(specialists, agentId), u"Главный выбрал недоступного агента: "_s + agentId);
        const QString key = agentId + digest(task.toUtf8());
        if (delegationKeys.contains(key))
            continue;
        assignments.insert(agentId, task);
        delegationKeys.insert(key);
    }
    if (assignments.isEmpty())
        return false;
    require(++delegationRounds <= delegationRoundLimit,
        u"Главный не завершил делегирование за три раунда. Результаты сохранены."_s);
    currentDelegations = assignments;
    workflowResults.remove(u"orchestrator"_s);
    if (!announce(u"AutomaticCorrection"_s, u"Главный передаёт поручения выбранным помощникам"_s))
        return true;
    runWorkflow(u"orchestrator"_s, QJsonObject {{u"request"_s, spec.value(u"original_request")}},
        [this](const QJsonArray &results) { delegationDone(results); });
    return true;
}

// The orchestrator runs again with the round's results in its task.
void Engine::delegationDone(const QJsonArray &results)
{
    require(!results.isEmpty(),
        u"Выбранные помощники не могут выполнить это поручение с текущими вложениями"_s);
    QJsonArray gathered = spec.value(u"delegation_results").toArray();
    for (const QJsonValue &result : results)
        gathered.append(result);
    spec.insert(u"delegation_results"_s, gathered);
    currentDelegations = {};
    intake();
}

// The answer becomes the task's brief; what the engine wrote itself stays as it
// was, and a key the engine has not written yet stays absent.
void Engine::adoptBrief(const QJsonObject &answer)
{
    const QJsonObject previous = spec;
    spec = answer;
    for (const QString &key : engineKeys) {
        if (previous.contains(key))
            spec.insert(key, previous.value(key));
        else
            spec.remove(key);
    }
}

void Engine::answerOnly(const QJsonObject &answer)
{
    const QString summary = answer.value(u"summary").toString();
    require(!summary.trimmed().isEmpty(), u"Главный не вернул ответ"_s);
    spec.insert(u"answer_only"_s, true);
    permissions.expireTask(taskId);
    end(Phase::Completed, u"TaskCompleted"_s, summary);
}

// The orchestrator's own graph goes straight to activation, without planning or reviews.
void Engine::executeOwnPlan(const QJsonObject &answer)
{
    const QJsonValue nodes = answer.value(u"nodes");
    require(nodes.isArray() && !nodes.toArray().isEmpty(), u"Главный не вернул действия"_s);
    plan = QJsonObject {{u"nodes"_s, nodes}, {u"revision"_s, 1}};
    activatePlan();
}

} // namespace tarq
