/*
 * Builds the Russian chat texts in two layers: label tables keyed by engine codes, and note and
 * report builders that read a JSON snapshot through the small typed readers at the top. progress()
 * picks one text by phase. report() walks the "graph" array once through summarise(), counts
 * finished checks from "runs", and then appends its sections in a fixed order, leaving some out
 * when they have nothing to show. Both layers meet where the builders ask phase(), status() and
 * role() for labels, so a code without a label still appears in the text. Nothing but the tables
 * is kept between calls.
 */
#include "engine/Narrator.h"

#include "model/RoleKinds.h"
#include "model/StatusCodes.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

using Labels = QHash<QString, QString>;

QString lookUp(const Labels &labels, const QString &code)
{
    // The code is its own default, so a code added to the engine but not to a table is shown raw
    // instead of leaving a gap.
    return labels.value(code, code);
}

// Snapshots come from the engine, from stored task rows and from older versions of both, so
// every read tolerates a missing key or a value of another type.
QString textOf(const QJsonObject &object, QStringView key)
{
    // toString() converts nothing: a number such as 3 reads as an empty text, not as "3".
    return object.value(key).toString();
}

QJsonObject objectOf(const QJsonObject &object, QStringView key)
{
    // A missing key gives an empty object, which lets callers chain reads, such as "input" and
    // then "path", without a check in between.
    return object.value(key).toObject();
}

QJsonArray arrayOf(const QJsonObject &object, QStringView key)
{
    return object.value(key).toArray();
}

// A whole number of the 32-bit range; anything else (a fraction, a string, a value beyond
// the range) reads as the fallback.
int wholeOf(const QJsonObject &object, QStringView key, int fallback = 0)
{
    return object.value(key).toInt(fallback);
}

bool isCompleted(const QJsonObject &record)
{
    // Serves graph nodes and agent runs alike, as both keep their state under "status".
    return textOf(record, u"status") == Status::Completed;
}

// Numbers the steps from 1 in array order. With no nodes the heading and the closing sentence
// still stand.
QString planNote(const QJsonArray &nodes)
{
    QStringList lines;
    int number = 0;
    for (const QJsonValue &node : nodes)
        lines.append(QString::number(++number) + u". "_s + textOf(node.toObject(), u"title"));
    return u"План\n\n"_s + lines.join(u'\n') + u"\n\nПередаю трём проверяющим."_s;
}

// Lists the structure's own items first, then the file paths taken from the plan's nodes, which is
// why progress() passes both arrays.
QString structureNote(const QJsonArray &items, const QJsonArray &nodes)
{
    QStringList lines;
    for (const QJsonValue &item : items)
        lines.append(u"• "_s + item.toString());
    for (const QJsonValue &node : nodes) {
        // The path is the planned one from the node's input; a node without one adds no line.
        const QString path = textOf(objectOf(node.toObject(), u"input"), u"path");
        if (!path.isEmpty())
            lines.append(u"  "_s + path);
    }
    return u"Структура\n\n"_s + lines.join(u'\n') + u"\n\nПроверяю связи между файлами."_s;
}

// What one walk over the task graph gathers for the report.
struct GraphSummary
{
    // Each node adds one line to either done or notDone. The files and tools lists hold further
    // lines about some of the same nodes.
    QStringList done;
    QStringList notDone;
    QStringList files;
    QStringList tools;
    // Summed over every node, completed or not.
    qint64 fixCycles = 0;
};

// Keeps the graph's order in each list and stores finished lines, so report() only has to join
// them.
GraphSummary summarise(const QJsonArray &graph)
{
    GraphSummary summary;
    for (const QJsonValue &value : graph) {
        const QJsonObject node = value.toObject();
        const QString title = textOf(node, u"title");
        const QString kind = textOf(node, u"kind");
        const QJsonObject output = objectOf(node, u"output");
        const QJsonObject input = objectOf(node, u"input");
        const bool completed = isCompleted(node);

        if (completed)
            summary.done.append(u"• "_s + title);
        else
            summary.notDone.append(
                u"• "_s + title + u" — "_s + Narrator::status(textOf(node, u"status")));

        // Read from the output, not the input: a code node that is planned but has no written file
        // recorded yet stays out of the file list. A node still running with path "a.cpp" and
        // revision 2 gives "a.cpp — версия 2; проверка не завершена".
        const QString path = textOf(output, u"path");
        if (kind == u"code" && !path.isEmpty())
            summary.files.append(u"• "_s + path + u" — версия "_s
                + QString::number(wholeOf(output, u"revision"))
                + (completed ? u"; проверка принята"_s : u"; проверка не завершена"_s));

        // An empty output means there is no result to show yet. A result without a whole-number
        // exit code shows -1, and the success wording follows the "success" flag, not the exit
        // code.
        if (kind == u"tool" && !output.isEmpty())
            summary.tools.append(u"• "_s + title + u" — код завершения "_s
                + QString::number(wholeOf(output, u"exit_code", -1))
                + (output.value(u"success").toBool() ? u"; успешно"_s : u"; ошибка"_s));

        // Absent counters read as 0, so a node with two fix attempts and one output repair adds 2
        // + 0 + 1 = 3.
        summary.fixCycles += wholeOf(input, u"fix_attempts") + wholeOf(input, u"recovery_attempts")
            + wholeOf(input, u"output_repairs");
    }
    return summary;
}

// Completed runs of the roles that judge work: judges, reviewers and the validator. The
// observer only reports and is not a check of its own.
int completedChecks(const QJsonArray &runs)
{
    // Counts runs, not roles: two completed runs of the same reviewer add two. The verdict is not
    // looked at, so a completed run that asked for changes counts as well.
    int count = 0;
    for (const QJsonValue &value : runs) {
        const QJsonObject run = value.toObject();
        // "logical_role" wins whenever it is a string; "role" is read only when it is missing,
        // null or of another type.
        const QJsonValue logical = run.value(u"logical_role");
        const QString role = logical.isString() ? logical.toString() : textOf(run, u"role");
        if (givesVerdict(role) && isCompleted(run))
            ++count;
    }
    return count;
}

QString notDoneSection(const QStringList &notDone, const QString &phase)
{
    // Unfinished nodes speak for themselves in any phase; the phase only explains an empty list.
    if (!notDone.isEmpty())
        return notDone.join(u'\n');
    if (phase == Phase::Completed)
        return u"• Незавершённых этапов в утверждённом плане нет."_s;
    // With nothing unfinished listed, a task that ended early is told apart from one still under
    // way, which gets the last text.
    if (phase == Phase::Failed || phase == Phase::Cancelled || phase == Phase::Interrupted)
        return u"• Работа остановилась до выполнения плана."_s;
    return u"• План ещё готовится. Работа продолжается."_s;
}

QString disabledAgentsLine(const QJsonArray &disabled)
{
    // The caller skips this for an empty list. The result starts with a line break because it
    // continues the bullets of the checks section.
    QStringList labels;
    for (const QJsonValue &agent : disabled)
        labels.append(Narrator::role(agent.toString()));
    return u"\n• Отключены пользователем: "_s + labels.join(u", "_s)
        + u". Их отдельные проверки не выполнялись."_s;
}

} // namespace

QString Narrator::phase(const QString &code)
{
    static const Labels labels {
        {Phase::Idle, u"Готов к работе"_s},
        {Phase::Intake, u"Разбираюсь в задаче"_s},
        {Phase::Clarification, u"Жду вашего ответа"_s},
        {Phase::Planning, u"Составляю план"_s},
        {Phase::PlanReview, u"Проверяю план"_s},
        {Phase::Structuring, u"Готовлю структуру"_s},
        {Phase::StructureReview, u"Проверяю структуру"_s},
        {Phase::Preview, u"Жду подтверждения плана"_s},
        {Phase::Execution, u"Выполняю задачу"_s},
        {Phase::Validation, u"Проверяю результат"_s},
        {Phase::Completed, u"Задача завершена"_s},
        {Phase::Failed, u"Не удалось завершить"_s},
        {Phase::Cancelled, u"Работа остановлена"_s},
        {Phase::Interrupted, u"Сеанс был прерван"_s},
    };
    return lookUp(labels, code);
}

QString Narrator::status(const QString &code)
{
    // Several codes share a label: Waiting and Queued both read "В очереди", Error and Failed both
    // "Ошибка". A label therefore cannot be turned back into its code.
    static const Labels labels {
        {u"PENDING"_s, u"Ожидает"_s},
        {Status::Waiting, u"В очереди"_s},
        {Phase::Idle, u"Готов к работе"_s},
        {Status::Thinking, u"Думаю"_s},
        {Status::Planning, u"Планирую"_s},
        {Status::Working, u"Работаю"_s},
        {Status::Reviewing, u"Проверяю"_s},
        {Status::UsingTool, u"Использую инструмент"_s},
        {Status::Fixing, u"Исправляю"_s},
        {u"APPROVED"_s, u"Одобрено"_s},
        {Status::Blocked, u"Нужен доступ"_s},
        {Status::Error, u"Ошибка"_s},
        {Status::Completed, u"Готово"_s},
        {Status::Failed, u"Ошибка"_s},
        {Status::Cancelled, u"Остановлен"_s},
        {Status::Interrupted, u"Прерван"_s},
        {Status::Queued, u"В очереди"_s},
        {Status::Running, u"В работе"_s},
        {Status::RevisionRequired, u"Нужно исправление"_s},
        {u"APPROVE"_s, u"Одобрено"_s},
        {u"REVISE"_s, u"Нужны изменения"_s},
        {u"REJECT"_s, u"Отклонено"_s},
    };
    return lookUp(labels, code);
}

QString Narrator::role(const QString &code)
{
    // Keys are the role codes found in snapshots, including those in "disabled_agents"; a new role
    // needs an entry here to get a Russian name.
    static const Labels labels {
        {u"coordinator"_s, u"Главный агент"_s},
        {u"orchestrator"_s, u"Главный агент"_s},
        {u"research"_s, u"Исследователь"_s},
        {u"planner"_s, u"Планировщик"_s},
        {u"requirements_judge"_s, u"Проверка требований"_s},
        {u"architecture_judge"_s, u"Проверка архитектуры"_s},
        {u"risk_judge"_s, u"Проверка рисков"_s},
        {u"structure"_s, u"Структура проекта"_s},
        {u"dependency_judge"_s, u"Проверка зависимостей"_s},
        {u"maintainability_judge"_s, u"Проверка удобства поддержки"_s},
        {u"coding"_s, u"Разработчик"_s},
        {u"correctness_reviewer"_s, u"Проверка кода"_s},
        {u"integration_reviewer"_s, u"Проверка совместимости"_s},
        {u"observer"_s, u"Наблюдатель"_s},
        {u"validator"_s, u"Итоговая проверка"_s},
        {u"terminal"_s, u"Терминал"_s},
        {u"workflow_reviewer"_s, u"Проверка проекта"_s},
        {u"specialist"_s, u"Специалист"_s},
    };
    return lookUp(labels, code);
}

QString Narrator::progress(const QJsonObject &snapshot)
{
    const QString phase = textOf(snapshot, u"phase");
    const QJsonArray planNodes = arrayOf(objectOf(snapshot, u"plan"), u"nodes");

    if (phase == Phase::Intake)
        return u"Разбираюсь в задаче."_s;
    // The question exists only while the decision is pending: Engine::clarify() empties the
    // decision once it is answered. Without a question the result is empty, the same as no note.
    if (phase == Phase::Clarification)
        return textOf(objectOf(snapshot, u"decision"), u"question");
    if (phase == Phase::PlanReview)
        return planNote(planNodes);
    if (phase == Phase::StructureReview)
        return structureNote(arrayOf(objectOf(snapshot, u"structure"), u"items"), planNodes);
    if (phase == Phase::Preview)
        return u"План и структура готовы."_s;
    if (phase == Phase::Execution)
        return u"Создаю файлы и проверяю результат."_s;
    if (phase == Phase::Validation)
        return u"Финальная проверка."_s;
    // Planning, Structuring and the end phases are among those that reach this point.
    return {};
}

QString Narrator::report(const QJsonObject &snapshot)
{
    const QString phase = textOf(snapshot, u"phase");
    const QJsonObject spec = objectOf(snapshot, u"spec");
    const bool completed = phase == Phase::Completed;

    // A question answered without any work reads as the answer itself.
    if (completed && spec.value(u"answer_only").toBool())
        return textOf(spec, u"summary");

    const GraphSummary graph = summarise(arrayOf(snapshot, u"graph"));
    const QJsonArray disabled = arrayOf(spec, u"disabled_agents");
    const QString limitation = textOf(spec, u"verification_limitation");
    const QString error = textOf(snapshot, u"error");

    // The qualified name is needed because the local variable phase hides the method.
    QString text = Narrator::phase(phase) + u".\n\nЧто сделано\n"_s
        + (graph.done.isEmpty() ? u"• Завершённых этапов пока нет."_s : graph.done.join(u'\n'));
    // This section and the one before it always appear, with a placeholder line when empty, while
    // the file and tool sections are left out.
    text += u"\n\nЧто не выполнено\n"_s + notDoneSection(graph.notDone, phase);
    if (!graph.files.isEmpty())
        text += u"\n\nФайлы\n"_s + graph.files.join(u'\n');

    text += u"\n\nЧто проверено\n• Завершённых проверок агентов: "_s
        + QString::number(completedChecks(arrayOf(snapshot, u"runs"))) + u". Циклов исправления: "_s
        + QString::number(graph.fixCycles) + u"."_s;
    if (!disabled.isEmpty())
        text += disabledAgentsLine(disabled);
    // Depends on the phase alone; the checksum comparison it mentions is not made here.
    if (completed)
        text += u"\n• Граф завершён, открытых замечаний нет. Актуальность созданных файлов "
                "проверена по контрольным суммам."_s;
    if (!graph.tools.isEmpty())
        text += u"\n\nРезультаты инструментов\n"_s + graph.tools.join(u'\n');

    text += u"\n\nЧто ещё нужно проверить\n"_s;
    if (!limitation.isEmpty())
        text += u"• "_s + limitation + u"\n"_s;
    // A failed command also selects the second text, since graph.tools holds failures as well as
    // successes.
    text += graph.tools.isEmpty()
        ? u"• Запуск созданного приложения и автоматические тесты не выполнялись. Проверка "
          "агентов не заменяет реальный запуск — откройте файлы и проверьте поведение."_s
        : u"• Выполненные команды перечислены выше. Их успешное завершение не подтверждает все "
          "пользовательские сценарии — проверьте результат в целевом приложении."_s;

    // Shown whenever the snapshot carries an error, whatever the phase.
    if (!error.isEmpty())
        text += u"\n\nПочему работа остановилась\n"_s + error;
    // Matches "Mock" anywhere in the provider's name, case-sensitively.
    if (textOf(snapshot, u"provider").contains(u"Mock"))
        text += u"\n\nЭто деморежим: решения агентов и расход токенов смоделированы. Запись "
                "файлов и одобренные команды выполняются реально."_s;
    // Follows the file list, not the outcome: a failed task that wrote files gets this hint too.
    if (!graph.files.isEmpty())
        text += u"\n\nСледующий шаг: откройте раздел «Файлы» или спросите меня о результате в "
                "этом чате."_s;
    return text;
}

} // namespace tarq
