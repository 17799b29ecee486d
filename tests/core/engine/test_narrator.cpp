/*
 * Checks the Russian texts that Narrator makes out of task data: the label of a code, the short
 * note for a phase and the full report. Snapshots are plain JSON objects, put together by the
 * helpers below or read from a fixture, and go to Narrator's static functions without an engine.
 * The returned text is compared as a whole, so wording, order of sections, blank lines and
 * trailing spaces are all fixed here. Rows share nothing but constant lines and snapshots that are
 * copied before they are changed.
 */
#include "engine/Narrator.h"

#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace {

// An empty part becomes a blank line, and nothing follows the last part, so an expected report
// ends without a line break.
QString lines(std::initializer_list<QString> parts)
{
    return QStringList(parts).join(u'\n');
}

// The snapshot of a finished task, used both while rows are built and inside a test. A fixture
// that cannot be read stops the whole program, since an empty object would pass for a valid
// snapshot and only show up as a puzzling difference in text.
QJsonObject calculatorSnapshot()
{
    QFile file(tarq::test::dataPath(u"narrator/completed-calculator.json"_s));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open the calculator snapshot fixture");
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Catches broken JSON as well as a wrong top level: after a parse error the document is null
    // and holds no object.
    if (!document.isObject())
        qFatal("the calculator snapshot fixture is not a JSON object");
    return document.object();
}

// Takes the snapshot by value, so the caller's object stays as it was. An existing phase is
// replaced, which lets the finished calculator task stand in for a task under review.
QJsonObject withPhase(QJsonObject snapshot, const QString &phase)
{
    snapshot.insert(u"phase"_s, phase);
    return snapshot;
}

// A graph node as a snapshot holds it. The report takes a file's path and revision or a tool's
// result from the output, and the repair counters from the input.
QJsonObject node(const QString &title, const QString &kind, const QString &status,
    const QJsonObject &output = {}, const QJsonObject &input = {})
{
    // The id is the first twelve characters of the title: "Собрать проект" gives "Собрать прое".
    // Expected texts show titles, not these ids.
    return {
        {u"id"_s, title.left(12)},
        {u"title"_s, title},
        {u"kind"_s, kind},
        {u"agent"_s, u""_s},
        {u"status"_s, status},
        {u"dependencies"_s, QJsonArray()},
        {u"input"_s, input},
        {u"output"_s, output},
        {u"priority"_s, 1},
        {u"revision"_s, 0},
    };
}

// The logical role is a JSON value instead of a string, so that a row can also pass a number or
// leave it out.
QJsonObject run(const QJsonValue &logicalRole, const QString &role, const QString &status)
{
    QJsonObject record {{u"id"_s, role + status}, {u"role"_s, role}, {u"status"_s, status}};
    // Undefined means that the record gets no such key at all, which is not the same as a key
    // holding null.
    if (!logicalRole.isUndefined())
        record.insert(u"logical_role"_s, logicalRole);
    return record;
}

// The values are untyped so that a row can mix whole numbers with a fraction or a text.
QJsonObject counters(
    const QJsonValue &fixes, const QJsonValue &recoveries, const QJsonValue &repairs)
{
    return {{u"fix_attempts"_s, fixes}, {u"recovery_attempts"_s, recoveries},
        {u"output_repairs"_s, repairs}};
}

// The lines from here on stand in many expected reports, bullet included. This one fills the
// section of finished steps when no node is completed.
const QString noneDone = u"• Завершённых этапов пока нет."_s;
// Expected for a completed task with no unfinished node.
const QString nothingLeft = u"• Незавершённых этапов в утверждённом плане нет."_s;
// Expected when a failed, cancelled or interrupted task has no graph nodes to list.
const QString stoppedEarly = u"• Работа остановилась до выполнения плана."_s;
// Expected in the remaining phases when no node is unfinished, even if the graph has nodes and all
// of them are completed.
const QString stillPlanning = u"• План ещё готовится. Работа продолжается."_s;
// Fits only snapshots where both counts are 0; rows with checks or fixes spell the line out.
const QString noChecks = u"• Завершённых проверок агентов: 0. Циклов исправления: 0."_s;
// Belongs to the completed phase: the rows for other phases do not expect it.
const QString graphClosed = u"• Граф завершён, открытых замечаний нет. Актуальность созданных "
                            "файлов проверена по контрольным суммам."_s;
// Closes the section on what is left to check when the report shows no tool result.
const QString notLaunched = u"• Запуск созданного приложения и автоматические тесты не "
                            "выполнялись. Проверка агентов не заменяет реальный запуск — откройте "
                            "файлы и проверьте поведение."_s;
// Takes the place of notLaunched as soon as at least one tool result is listed.
const QString commandsListed = u"• Выполненные команды перечислены выше. Их успешное завершение "
                               "не подтверждает все пользовательские сценарии — проверьте "
                               "результат в целевом приложении."_s;
// A paragraph of its own without a bullet, expected when the provider's name contains "Mock".
const QString demoNote = u"Это деморежим: решения агентов и расход токенов смоделированы. Запись "
                         "файлов и одобренные команды выполняются реально."_s;
// Expected in just those reports that have a section of files, because it sends the reader there.
const QString nextStep = u"Следующий шаг: откройте раздел «Файлы» или спросите меня о результате "
                         "в этом чате."_s;

} // namespace

// Rows added by a _data slot are run one by one through the slot of the same name.
// reportsFinishedCalculatorTask has no such partner and runs once.
class TestNarrator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelsEveryCodeAndEchoesTheRest_data();
    void labelsEveryCodeAndEchoesTheRest();
    void notesOnlyThePhasesThatGetOne_data();
    void notesOnlyThePhasesThatGetOne();
    void reportsFinishedCalculatorTask();
    void reportsEachOutcome_data();
    void reportsEachOutcome();
};

void TestNarrator::labelsEveryCodeAndEchoesTheRest_data()
{
    // Chooses the function under test: "phase", "status" or "role".
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("label");

    // Adds a row per code. The table's name goes in front of the code because some codes, such as
    // IDLE, PLANNING and COMPLETED, stand in two tables and their rows would otherwise bear the
    // same name.
    const auto rows
        = [](const char *table, std::initializer_list<std::pair<QString, QString>> all) {
              for (const auto &[code, label] : all)
                  QTest::addRow("%s %s", table, qPrintable(code))
                      << QString::fromLatin1(table) << code << label;
          };

    // The labels have no full stop; the report adds it in its first line, so FAILED there reads
    // "Не удалось завершить."
    rows("phase",
        {
            {u"IDLE"_s, u"Готов к работе"_s},
            {u"INTAKE"_s, u"Разбираюсь в задаче"_s},
            {u"CLARIFICATION"_s, u"Жду вашего ответа"_s},
            {u"PLANNING"_s, u"Составляю план"_s},
            {u"PLAN_REVIEW"_s, u"Проверяю план"_s},
            {u"STRUCTURING"_s, u"Готовлю структуру"_s},
            {u"STRUCTURE_REVIEW"_s, u"Проверяю структуру"_s},
            {u"PREVIEW"_s, u"Жду подтверждения плана"_s},
            {u"EXECUTION"_s, u"Выполняю задачу"_s},
            {u"VALIDATION"_s, u"Проверяю результат"_s},
            {u"COMPLETED"_s, u"Задача завершена"_s},
            {u"FAILED"_s, u"Не удалось завершить"_s},
            {u"CANCELLED"_s, u"Работа остановлена"_s},
            {u"INTERRUPTED"_s, u"Сеанс был прерван"_s},
        });
    // Codes shared with the phases can have another label here: COMPLETED is "Готово" for a status
    // but "Задача завершена" for a phase. Some codes also share a label, such as ERROR and FAILED,
    // so a label cannot be turned back into its code.
    rows("status",
        {
            {u"PENDING"_s, u"Ожидает"_s},
            {u"WAITING"_s, u"В очереди"_s},
            {u"IDLE"_s, u"Готов к работе"_s},
            {u"THINKING"_s, u"Думаю"_s},
            {u"PLANNING"_s, u"Планирую"_s},
            {u"WORKING"_s, u"Работаю"_s},
            {u"REVIEWING"_s, u"Проверяю"_s},
            {u"USING_TOOL"_s, u"Использую инструмент"_s},
            {u"FIXING"_s, u"Исправляю"_s},
            {u"APPROVED"_s, u"Одобрено"_s},
            {u"BLOCKED"_s, u"Нужен доступ"_s},
            {u"ERROR"_s, u"Ошибка"_s},
            {u"COMPLETED"_s, u"Готово"_s},
            {u"FAILED"_s, u"Ошибка"_s},
            {u"CANCELLED"_s, u"Остановлен"_s},
            {u"INTERRUPTED"_s, u"Прерван"_s},
            {u"QUEUED"_s, u"В очереди"_s},
            {u"RUNNING"_s, u"В работе"_s},
            {u"REVISION_REQUIRED"_s, u"Нужно исправление"_s},
            {u"APPROVE"_s, u"Одобрено"_s},
            {u"REVISE"_s, u"Нужны изменения"_s},
            {u"REJECT"_s, u"Отклонено"_s},
        });
    // Both coordinator and orchestrator are shown as the main agent.
    rows("role",
        {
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
        });

    // Anything that is not exactly a code of the table comes back as it was given.
    QTest::newRow("phase empty") << u"phase"_s << u""_s << u""_s;
    QTest::newRow("status empty") << u"status"_s << u""_s << u""_s;
    QTest::newRow("role empty") << u"role"_s << u""_s << u""_s;
    // Letter case and surrounding spaces count: nothing is folded or trimmed before the lookup.
    QTest::newRow("phase in lower case") << u"phase"_s << u"completed"_s << u"completed"_s;
    QTest::newRow("phase with trailing space") << u"phase"_s << u"COMPLETED "_s << u"COMPLETED "_s;
    QTest::newRow("status with leading space") << u"status"_s << u" ERROR"_s << u" ERROR"_s;
    // PLAN_REVIEW is known to the phase table only. Each function looks in its own table and does
    // not fall back on another.
    QTest::newRow("phase code asked as status")
        << u"status"_s << u"PLAN_REVIEW"_s << u"PLAN_REVIEW"_s;
    QTest::newRow("status code asked as phase") << u"phase"_s << u"QUEUED"_s << u"QUEUED"_s;
    // WAIT is no shorter form of WAITING; a code has to match in full.
    QTest::newRow("verdict not yet decided") << u"status"_s << u"WAIT"_s << u"WAIT"_s;
    QTest::newRow("chat role") << u"role"_s << u"chat"_s << u"chat"_s;
    QTest::newRow("chat router role") << u"role"_s << u"chat_router"_s << u"chat_router"_s;
    // An agent's own id has no label and comes back unchanged, and the list of switched-off agents
    // in a report relies on that.
    QTest::newRow("custom agent id")
        << u"role"_s << u"agent-3f9c-линтер"_s << u"agent-3f9c-линтер"_s;
    QTest::newRow("role in another case") << u"role"_s << u"Coding"_s << u"Coding"_s;
}

void TestNarrator::labelsEveryCodeAndEchoesTheRest()
{
    QFETCH(QString, table);
    QFETCH(QString, code);
    QFETCH(QString, label);

    // A table name other than "phase" or "status" ends up with role, so a further table needs a
    // branch of its own here.
    if (table == u"phase")
        QCOMPARE(tarq::Narrator::phase(code), label);
    else if (table == u"status")
        QCOMPARE(tarq::Narrator::status(code), label);
    else
        QCOMPARE(tarq::Narrator::role(code), label);
}

void TestNarrator::notesOnlyThePhasesThatGetOne_data()
{
    QTest::addColumn<QJsonObject>("snapshot");
    QTest::addColumn<QString>("note");

    // One plan for many rows: its first node has a title and a path, the second a program but no
    // path, the third a path but no title. Among the structure items, the number 7 stands where a
    // text belongs.
    const QJsonObject planned {
        {u"plan"_s,
            QJsonObject {{u"nodes"_s,
                QJsonArray {
                    QJsonObject {{u"title"_s, u"Создать калькулятор"_s},
                        {u"input"_s, QJsonObject {{u"path"_s, u"calculator.html"_s}}}},
                    QJsonObject {{u"title"_s, u"Проверить синтаксис"_s},
                        {u"input"_s, QJsonObject {{u"program"_s, u"/usr/bin/node"_s}}}},
                    QJsonObject {{u"id"_s, u"n3"_s},
                        {u"input"_s, QJsonObject {{u"path"_s, u"styles/main.css"_s}}}},
                }}}},
        {u"structure"_s,
            QJsonObject {{u"items"_s,
                QJsonArray {u"calculator.html — разметка и логика"_s, 7,
                    u"styles/main.css — оформление"_s}}}},
        // The paths of the note are those of the plan; the graph's are never listed.
        {u"graph"_s,
            QJsonArray {
                node(u"Лишний"_s, u"code"_s, u"QUEUED"_s, {}, {{u"path"_s, u"graph-only.js"_s}})}},
    };

    QTest::newRow("intake") << withPhase({}, u"INTAKE"_s) << u"Разбираюсь в задаче."_s;
    // The note is the question itself. The options are left out.
    QTest::newRow("clarification asks the open question") << withPhase(
        {{u"decision"_s,
            QJsonObject {{u"question"_s, u"Нужна ли поддержка клавиатуры?"_s},
                {u"options"_s, QJsonArray {u"Да"_s, u"Нет"_s}}}}},
        u"CLARIFICATION"_s) << u"Нужна ли поддержка клавиатуры?"_s;
    // A missing decision, a missing question and a question that is not a text all give an empty
    // note, not an error.
    QTest::newRow("clarification without a decision") << withPhase({}, u"CLARIFICATION"_s) << u""_s;
    QTest::newRow("clarification decision without a question") << withPhase(
        {{u"decision"_s, QJsonObject {{u"options"_s, QJsonArray {u"Да"_s}}}}}, u"CLARIFICATION"_s)
                                                               << u""_s;
    QTest::newRow("clarification question that is not a text")
        << withPhase({{u"decision"_s, QJsonObject {{u"question"_s, 3}}}}, u"CLARIFICATION"_s)
        << u""_s;
    // Numbers follow the position in the plan. The third node has no title and its id is not used
    // instead, so its line is "3. " with a space at the end.
    QTest::newRow("plan review numbers every node, untitled ones too")
        << withPhase(planned, u"PLAN_REVIEW"_s)
        << u"План\n\n1. Создать калькулятор\n2. Проверить синтаксис\n3. \n\nПередаю трём "
           "проверяющим."_s;
    // An empty list still keeps its place between the blank lines, hence four line breaks in a
    // row.
    QTest::newRow("plan review without nodes")
        << withPhase({}, u"PLAN_REVIEW"_s) << u"План\n\n\n\nПередаю трём проверяющим."_s;
    // The item 7 reads as an empty text and leaves a bare bullet. The paths follow in plan order,
    // indented by two spaces; the node with a program adds no line.
    QTest::newRow("structure review lists items, then the plan's paths")
        << withPhase(planned, u"STRUCTURE_REVIEW"_s)
        << u"Структура\n\n• calculator.html — разметка и логика\n• \n• styles/main.css — "
           "оформление\n  calculator.html\n  styles/main.css\n\nПроверяю связи между файлами."_s;
    QTest::newRow("structure review of nothing") << withPhase(
        {}, u"STRUCTURE_REVIEW"_s) << u"Структура\n\n\n\nПроверяю связи между файлами."_s;
    // The fixture describes a finished task, and only its phase is changed. The plan has two
    // nodes; in the next row just one of them yields a path.
    QTest::newRow("calculator plan review")
        << withPhase(calculatorSnapshot(), u"PLAN_REVIEW"_s)
        << u"План\n\n1. Создать калькулятор\n2. Собрать выбранный проект\n\nПередаю трём "
           "проверяющим."_s;
    QTest::newRow("calculator structure review")
        << withPhase(calculatorSnapshot(), u"STRUCTURE_REVIEW"_s)
        << u"Структура\n\n• calculator.html — страница с разметкой, стилями и логикой\n  "
           "calculator.html\n\nПроверяю связи между файлами."_s;
    // From the preview to the validation the note is a fixed sentence, although the snapshot holds
    // a full plan and structure.
    QTest::newRow("preview") << withPhase(planned, u"PREVIEW"_s) << u"План и структура готовы."_s;
    QTest::newRow("execution") << withPhase(planned, u"EXECUTION"_s)
                               << u"Создаю файлы и проверяю результат."_s;
    QTest::newRow("validation") << withPhase(planned, u"VALIDATION"_s) << u"Финальная проверка."_s;

    // The first seven phases have a label but no note; the last two match no phase because of
    // letter case or a trailing space. The plan is filled in, so the silence comes from the phase
    // and not from missing data.
    for (const QString &silent : {u"IDLE"_s, u"PLANNING"_s, u"STRUCTURING"_s, u"COMPLETED"_s,
             u"FAILED"_s, u"CANCELLED"_s, u"INTERRUPTED"_s, u"intake"_s, u"PLAN_REVIEW "_s})
        QTest::addRow("silent %s", qPrintable(silent)) << withPhase(planned, silent) << u""_s;
    // The shared plan carries no phase of its own, so it can be used here as it is.
    QTest::newRow("silent without a phase") << planned << u""_s;
    QTest::newRow("silent when the phase is not a text") << QJsonObject {{u"phase"_s, 4}} << u""_s;
}

void TestNarrator::notesOnlyThePhasesThatGetOne()
{
    QFETCH(QJsonObject, snapshot);
    QFETCH(QString, note);

    QCOMPARE(tarq::Narrator::progress(snapshot), note);
}

// A report with nearly every section, made from the fixture. The lines are written out instead of
// taken from the constants above, so the wording is pinned a second time, independently of them.
void TestNarrator::reportsFinishedCalculatorTask()
{
    // Shows the order a report keeps: headline, done, not done, files, checks, tool results, what
    // is left to check, demo note, next step. Blank lines separate the blocks, and the demo note
    // stands between the last section and the next step.
    const QString expected = lines({
        u"Задача завершена."_s,
        u""_s,
        u"Что сделано"_s,
        u"• Создать калькулятор"_s,
        u"• Собрать выбранный проект"_s,
        u""_s,
        u"Что не выполнено"_s,
        u"• Незавершённых этапов в утверждённом плане нет."_s,
        u""_s,
        u"Файлы"_s,
        u"• calculator.html — версия 2; проверка принята"_s,
        u""_s,
        u"Что проверено"_s,
        u"• Завершённых проверок агентов: 4. Циклов исправления: 1."_s,
        u"• Граф завершён, открытых замечаний нет. Актуальность созданных файлов проверена по "
        "контрольным суммам."_s,
        u""_s,
        u"Результаты инструментов"_s,
        u"• Собрать выбранный проект — код завершения 0; успешно"_s,
        u""_s,
        u"Что ещё нужно проверить"_s,
        u"• Выполненные команды перечислены выше. Их успешное завершение не подтверждает все "
        "пользовательские сценарии — проверьте результат в целевом приложении."_s,
        u""_s,
        u"Это деморежим: решения агентов и расход токенов смоделированы. Запись файлов и "
        "одобренные команды выполняются реально."_s,
        u""_s,
        u"Следующий шаг: откройте раздел «Файлы» или спросите меня о результате в этом чате."_s,
    });

    QCOMPARE(tarq::Narrator::report(calculatorSnapshot()), expected);
}

void TestNarrator::reportsEachOutcome_data()
{
    // A section without content behaves in one of two ways in these rows. Done, not done and
    // checks stay and show a fixed line; files, tool results, the reason for stopping and the demo
    // note disappear together with their headings.
    QTest::addColumn<QJsonObject>("snapshot");
    QTest::addColumn<QString>("report");

    // A task that ended in an answer instead of files. The flag has to be a real boolean; rows
    // below use the same object in a completed, a failed and a cancelled task.
    const QJsonObject answer {{u"answer_only"_s, true},
        {u"summary"_s, u"Калькулятор уже есть в проекте: calculator.html."_s}};

    // The provider and the completed node would add a demo note and a finished step to a full
    // report. That neither appears shows that the summary replaces the report entirely.
    QTest::newRow("completed answer is the summary alone")
        << QJsonObject {{u"phase"_s, u"COMPLETED"_s}, {u"spec"_s, answer},
               {u"provider"_s, u"MockProvider"_s},
               {u"graph"_s, QJsonArray {node(u"Лишний"_s, u"code"_s, u"COMPLETED"_s)}}}
        << u"Калькулятор уже есть в проекте: calculator.html."_s;
    // The missing summary gives an empty text; there is no fallback to the full report.
    QTest::newRow("completed answer without a summary is empty") << QJsonObject {
        {u"phase"_s, u"COMPLETED"_s},
        {u"spec"_s, QJsonObject {{u"answer_only"_s, true}}}} << u""_s;
    // The flag is the text "true", which does not count as true. The full report is made and the
    // summary "x" appears nowhere in it.
    QTest::newRow("answer only given as text is not an answer")
        << QJsonObject {{u"phase"_s, u"COMPLETED"_s},
               {u"spec"_s, QJsonObject {{u"answer_only"_s, u"true"_s}, {u"summary"_s, u"x"_s}}}}
        << lines({u"Задача завершена."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, nothingLeft, u""_s, u"Что проверено"_s, noChecks, graphClosed,
               u""_s, u"Что ещё нужно проверить"_s, notLaunched});
    // The flag matters in the completed phase only. Here the summary is dropped and the error
    // closes the report under a heading of its own.
    QTest::newRow("failed answer gets the full report with the reason")
        << QJsonObject {{u"phase"_s, u"FAILED"_s}, {u"spec"_s, answer},
               {u"error"_s, u"Модель не ответила за отведённое время."_s}}
        << lines({u"Не удалось завершить."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stoppedEarly, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched, u""_s, u"Почему работа остановилась"_s,
               u"Модель не ответила за отведённое время."_s});
    // There is no error in the snapshot, so the section with the reason for stopping is missing
    // although the task did stop.
    QTest::newRow("cancelled answer before the plan ran")
        << QJsonObject {{u"phase"_s, u"CANCELLED"_s}, {u"spec"_s, answer}}
        << lines({u"Работа остановлена."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stoppedEarly, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched});
    QTest::newRow("interrupted before the plan ran")
        << QJsonObject {{u"phase"_s, u"INTERRUPTED"_s}}
        << lines({u"Сеанс был прерван."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stoppedEarly, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched});
    QTest::newRow("asked for during planning")
        << QJsonObject {{u"phase"_s, u"PLANNING"_s}, {u"provider"_s, u"MockProvider"_s}}
        << lines({u"Составляю план."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stillPlanning, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched, u""_s, demoNote});
    // A missing phase has an empty label, and only the full stop added to it is left in the first
    // line.
    QTest::newRow("without a phase")
        << QJsonObject {}
        << lines({u"."_s, u""_s, u"Что сделано"_s, noneDone, u""_s, u"Что не выполнено"_s,
               stillPlanning, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched});

    // Just the exact status COMPLETED counts as done, so "completed" lands among the unfinished
    // steps and is echoed as it stands. Of the files only style.css is listed: notes.md belongs to
    // a research node and the other code nodes have no output. The unfinished steps take the place
    // of the line about stopping early.
    QTest::newRow("failed with unfinished nodes")
        << QJsonObject {{u"phase"_s, u"FAILED"_s},
               {u"error"_s, u"Исчерпан лимит токенов задачи."_s},
               {u"graph"_s,
                   QJsonArray {
                       node(u"Собрать требования"_s, u"research"_s, u"COMPLETED"_s,
                           {{u"path"_s, u"notes.md"_s}, {u"revision"_s, 1}}),
                       node(u"Написать стили"_s, u"code"_s, u"FAILED"_s,
                           {{u"path"_s, u"style.css"_s}, {u"revision"_s, 1}}),
                       node(u"Написать скрипт"_s, u"code"_s, u"QUEUED"_s),
                       node(u"Проверить страницу"_s, u"tool"_s, u"BLOCKED"_s),
                       node(u"Оформить справку"_s, u"code"_s, u"completed"_s),
                   }}}
        << lines({u"Не удалось завершить."_s, u""_s, u"Что сделано"_s, u"• Собрать требования"_s,
               u""_s, u"Что не выполнено"_s, u"• Написать стили — Ошибка"_s,
               u"• Написать скрипт — В очереди"_s, u"• Проверить страницу — Нужен доступ"_s,
               u"• Оформить справку — completed"_s, u""_s, u"Файлы"_s,
               u"• style.css — версия 1; проверка не завершена"_s, u""_s, u"Что проверено"_s,
               noChecks, u""_s, u"Что ещё нужно проверить"_s, notLaunched, u""_s,
               u"Почему работа остановилась"_s, u"Исчерпан лимит токенов задачи."_s, u""_s,
               nextStep});

    // A file counts as accepted when its node is completed. app.js has no revision and is shown as
    // version 0; the node "Пустой" has a revision but no path and gets no file line, though it is
    // listed as done.
    QTest::newRow("files only of code nodes with a path")
        << QJsonObject {{u"phase"_s, u"VALIDATION"_s},
               {u"graph"_s,
                   QJsonArray {
                       node(u"Страница"_s, u"code"_s, u"COMPLETED"_s,
                           {{u"path"_s, u"index.html"_s}, {u"revision"_s, 3}}),
                       node(u"Скрипт"_s, u"code"_s, u"REVIEWING"_s, {{u"path"_s, u"app.js"_s}}),
                       node(u"Пустой"_s, u"code"_s, u"COMPLETED"_s, {{u"revision"_s, 4}}),
                       node(u"Заметки"_s, u"research"_s, u"COMPLETED"_s,
                           {{u"path"_s, u"notes.md"_s}, {u"revision"_s, 1}}),
                   }}}
        << lines({u"Проверяю результат."_s, u""_s, u"Что сделано"_s, u"• Страница"_s, u"• Пустой"_s,
               u"• Заметки"_s, u""_s, u"Что не выполнено"_s, u"• Скрипт — Проверяю"_s, u""_s,
               u"Файлы"_s, u"• index.html — версия 3; проверка принята"_s,
               u"• app.js — версия 0; проверка не завершена"_s, u""_s, u"Что проверено"_s, noChecks,
               u""_s, u"Что ещё нужно проверить"_s, notLaunched, u""_s, nextStep});

    // The agents keep the order of the list. Known roles appear with their label and agent-7c1d as
    // its id, on a line between the number of checks and the closing line about the graph.
    QTest::newRow("switched-off agents listed by label or id")
        << QJsonObject {{u"phase"_s, u"COMPLETED"_s},
               {u"spec"_s,
                   QJsonObject {{u"disabled_agents"_s,
                       QJsonArray {u"risk_judge"_s, u"agent-7c1d"_s, u"maintainability_judge"_s}}}},
               {u"graph"_s, QJsonArray {node(u"Написать ответ"_s, u"research"_s, u"COMPLETED"_s)}}}
        << lines({u"Задача завершена."_s, u""_s, u"Что сделано"_s, u"• Написать ответ"_s, u""_s,
               u"Что не выполнено"_s, nothingLeft, u""_s, u"Что проверено"_s, noChecks,
               u"• Отключены пользователем: Проверка рисков, agent-7c1d, Проверка удобства "
               "поддержки. Их отдельные проверки не выполнялись."_s,
               graphClosed, u""_s, u"Что ещё нужно проверить"_s, notLaunched});

    // The limitation becomes a bullet ahead of notLaunched and does not replace it.
    QTest::newRow("verification limitation before the closing line")
        << QJsonObject {{u"phase"_s, u"EXECUTION"_s},
               {u"spec"_s,
                   QJsonObject {{u"verification_limitation"_s,
                       u"Node.js не найден: проверка синтаксиса не выполнялась."_s}}}}
        << lines({u"Выполняю задачу."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stillPlanning, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s,
               u"• Node.js не найден: проверка синтаксиса не выполнялась."_s, notLaunched});

    // The three counters of each node are added up, whatever its kind: 2 + 1 + 1 = 4 for the
    // first, 1 for the second and 3 for the third, which makes 8. With all nodes completed but the
    // task still running, the section of unfinished steps falls back on stillPlanning.
    QTest::newRow("fix cycles summed over every node")
        << QJsonObject {{u"phase"_s, u"EXECUTION"_s},
               {u"graph"_s,
                   QJsonArray {
                       node(u"Первый"_s, u"code"_s, u"COMPLETED"_s, {}, counters(2, 1, 1)),
                       // Counters that are not whole numbers add nothing.
                       node(u"Второй"_s, u"code"_s, u"COMPLETED"_s, {}, counters(1, 1.5, u"3"_s)),
                       node(u"Третий"_s, u"research"_s, u"COMPLETED"_s, {}, counters(0, 0, 3)),
                   }}}
        << lines({u"Выполняю задачу."_s, u""_s, u"Что сделано"_s, u"• Первый"_s, u"• Второй"_s,
               u"• Третий"_s, u""_s, u"Что не выполнено"_s, stillPlanning, u""_s,
               u"Что проверено"_s, u"• Завершённых проверок агентов: 0. Циклов исправления: 8."_s,
               u""_s, u"Что ещё нужно проверить"_s, notLaunched});

    // Seven records count: requirements_judge, the two custom agents, the run whose logical role
    // is 5, the one without a logical role, workflow_reviewer and validator. The three that are
    // not exactly COMPLETED drop out, as do coding, observer, terminal and the number 42.
    // validator_helper shows that a name merely beginning with "validator" is not enough.
    QTest::newRow("only completed checks of judges, reviewers and the validator count")
        << QJsonObject {{u"phase"_s, u"VALIDATION"_s},
               {u"runs"_s,
                   QJsonArray {
                       run(u"requirements_judge"_s, u"requirements_judge"_s, u"COMPLETED"_s),
                       run(u"dependency_judge"_s, u"dependency_judge"_s, u"ERROR"_s),
                       run(u"risk_judge"_s, u"risk_judge"_s, u"completed"_s),
                       run(u"correctness_reviewer"_s, u"correctness_reviewer"_s, u"REVIEWING"_s),
                       // A custom agent standing in for a reviewer counts by its logical role.
                       run(u"integration_reviewer"_s, u"agent-ui-audit"_s, u"COMPLETED"_s),
                       run(u"correctness_reviewer"_s, u"agent-lint"_s, u"COMPLETED"_s),
                       // The logical role, when it is a text, decides even when it is not a check.
                       run(u"coding"_s, u"architecture_judge"_s, u"COMPLETED"_s),
                       run(5, u"architecture_judge"_s, u"COMPLETED"_s),
                       run(QJsonValue::Undefined, u"maintainability_judge"_s, u"COMPLETED"_s),
                       run(u"workflow_reviewer"_s, u"workflow_reviewer"_s, u"COMPLETED"_s),
                       run(u"validator"_s, u"validator"_s, u"COMPLETED"_s),
                       run(u"validator_helper"_s, u"validator_helper"_s, u"COMPLETED"_s),
                       run(u"observer"_s, u"observer"_s, u"COMPLETED"_s),
                       run(u"terminal"_s, u"terminal"_s, u"COMPLETED"_s),
                       42,
                   }}}
        << lines({u"Проверяю результат."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stillPlanning, u""_s, u"Что проверено"_s,
               u"• Завершённых проверок агентов: 7. Циклов исправления: 0."_s, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched});

    // An exit code that is missing or given as the text "0" is shown as -1, and success given as
    // the text "true" counts as an error. The cancelled tool has an empty output and gets no
    // result line. Results are listed whether they succeeded or not, so commandsListed closes the
    // section. With no files there is no next step either.
    QTest::newRow("tool results with their exit codes")
        << QJsonObject {{u"phase"_s, u"FAILED"_s},
               {u"error"_s, u"Команда завершилась с ошибкой."_s},
               {u"graph"_s,
                   QJsonArray {
                       node(u"Собрать проект"_s, u"tool"_s, u"COMPLETED"_s,
                           {{u"success"_s, true}, {u"exit_code"_s, 0}, {u"stdout"_s, u"ok"_s}}),
                       node(u"Запустить тесты"_s, u"tool"_s, u"FAILED"_s,
                           {{u"success"_s, false}, {u"exit_code"_s, 2}, {u"timed_out"_s, false}}),
                       node(u"Запустить линтер"_s, u"tool"_s, u"FAILED"_s,
                           {{u"success"_s, false}, {u"error"_s, u"Program not found"_s}}),
                       node(u"Проверить ссылки"_s, u"tool"_s, u"FAILED"_s,
                           {{u"success"_s, u"true"_s}, {u"exit_code"_s, u"0"_s}}),
                       node(u"Установить зависимости"_s, u"tool"_s, u"CANCELLED"_s),
                   }}}
        << lines({u"Не удалось завершить."_s, u""_s, u"Что сделано"_s, u"• Собрать проект"_s, u""_s,
               u"Что не выполнено"_s, u"• Запустить тесты — Ошибка"_s,
               u"• Запустить линтер — Ошибка"_s, u"• Проверить ссылки — Ошибка"_s,
               u"• Установить зависимости — Остановлен"_s, u""_s, u"Что проверено"_s, noChecks,
               u""_s, u"Результаты инструментов"_s,
               u"• Собрать проект — код завершения 0; успешно"_s,
               u"• Запустить тесты — код завершения 2; ошибка"_s,
               u"• Запустить линтер — код завершения -1; ошибка"_s,
               u"• Проверить ссылки — код завершения -1; ошибка"_s, u""_s,
               u"Что ещё нужно проверить"_s, commandsListed, u""_s, u"Почему работа остановилась"_s,
               u"Команда завершилась с ошибкой."_s});

    // An empty output means the tool has no result to show, so the heading is missing too and the
    // last section keeps notLaunched.
    QTest::newRow("tool never run shows no result")
        << QJsonObject {{u"phase"_s, u"CANCELLED"_s},
               {u"graph"_s, QJsonArray {node(u"Собрать проект"_s, u"tool"_s, u"CANCELLED"_s)}}}
        << lines({u"Работа остановлена."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, u"• Собрать проект — Остановлен"_s, u""_s, u"Что проверено"_s,
               noChecks, u""_s, u"Что ещё нужно проверить"_s, notLaunched});

    // "Mock" may stand anywhere in the provider's name; the next row shows that its letter case
    // matters.
    QTest::newRow("demo note wherever Mock stands in the name")
        << QJsonObject {{u"phase"_s, u"PLAN_REVIEW"_s}, {u"provider"_s, u"Scripted Mock v2"_s}}
        << lines({u"Проверяю план."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stillPlanning, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched, u""_s, demoNote});
    QTest::newRow("no demo note for mock in lower case")
        << QJsonObject {{u"phase"_s, u"PLAN_REVIEW"_s}, {u"provider"_s, u"mockserver"_s}}
        << lines({u"Проверяю план."_s, u""_s, u"Что сделано"_s, noneDone, u""_s,
               u"Что не выполнено"_s, stillPlanning, u""_s, u"Что проверено"_s, noChecks, u""_s,
               u"Что ещё нужно проверить"_s, notLaunched});

    // Nothing here stops the report. The number 42 and the object without usable title and status
    // each leave the line "•  — ". The object is still a code node with a path, so a.txt is
    // listed, but its revision is a text and reads as 0. The numeric error, the provider in an
    // array and the runs given as an object add no section, note or check.
    QTest::newRow("values of the wrong type read as empty")
        << QJsonObject {{u"phase"_s, 5}, {u"spec"_s, u"broken"_s}, {u"error"_s, 12},
               {u"provider"_s, QJsonArray {u"MockProvider"_s}}, {u"runs"_s, QJsonObject()},
               {u"graph"_s,
                   QJsonArray {42,
                       QJsonObject {{u"title"_s, 7}, {u"status"_s, QJsonValue()},
                           {u"kind"_s, u"code"_s}, {u"input"_s, u"x"_s},
                           {u"output"_s,
                               QJsonObject {{u"path"_s, u"a.txt"_s}, {u"revision"_s, u"2"_s}}}}}}}
        << lines({u"."_s, u""_s, u"Что сделано"_s, noneDone, u""_s, u"Что не выполнено"_s,
               u"•  — "_s, u"•  — "_s, u""_s, u"Файлы"_s,
               u"• a.txt — версия 0; проверка не завершена"_s, u""_s, u"Что проверено"_s, noChecks,
               u""_s, u"Что ещё нужно проверить"_s, notLaunched, u""_s, nextStep});
}

void TestNarrator::reportsEachOutcome()
{
    QFETCH(QJsonObject, snapshot);
    QFETCH(QString, report);

    // On a failure the row's name tells which outcome differs, since all rows share this one
    // comparison.
    QCOMPARE(tarq::Narrator::report(snapshot), report);
}

// Starts the tests with a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestNarrator)
#include "test_narrator.moc"
