/*
 * Checks the scripted provider that answers in place of a real model. Some tests call the static
 * respond() directly and compare its answer with objects, flags or sizes that mirror the script.
 * Others go through request(), spin the event loop and look at what the callback received:
 * contracts, token counts, delay, cancellation, destruction and a throwing callback. The expected
 * texts are repeated here, so a change to the script has to be made in both places. A test that
 * needs a provider instance creates its own, so no pending answer passes from one test to the
 * next.
 */
#include "base/Core.h"
#include "model/AnswerContracts.h"
#include "providers/MockProvider.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <optional>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::LLMResult;
using tarq::MockProvider;

namespace {

// The demo's calculator page, piece by piece, with the division guard (or nothing) in place.
QString calculatorPage(const QString &guard)
{
    // The pieces are joined without line breaks because the page is expected as a single line. The
    // guard goes after the inputs are read and before the arithmetic, so its return leaves the
    // error text in place instead of letting the division overwrite it.
    return u"<!doctype html>"_s + u"<html lang=\"ru\">"_s
        + u"<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"_s
        + u"<title>Калькулятор TARQ</title>"_s
        + u"<style>body{background:#10141d;color:#e9eef7;font:18px system-ui;display:grid;place-items:center;min-height:95vh}main{background:#1b2230;padding:40px;border-radius:20px}input,select,button{font:inherit;padding:12px;margin:6px;max-width:140px}output{display:block;padding:20px;color:#82e0cc}</style>"_s
        + u"<main>"_s + u"<h1>Калькулятор</h1>"_s
        + u"<input id=\"a\" aria-label=\"Первое число\" type=\"number\" value=\"6\">"_s
        + u"<select id=\"op\" aria-label=\"Действие\">"_s
        + u"<option>+</option><option>-</option><option>*</option><option>/</option></select>"_s
        + u"<input id=\"b\" aria-label=\"Второе число\" type=\"number\" value=\"2\">"_s
        + u"<button id=\"run\">Вычислить</button>"_s
        + u"<output id=\"result\" aria-live=\"polite\"></output>"_s + u"</main>"_s
        + u"<script>document.getElementById('run').onclick=()=>{const a=Number(document.getElementById('a').value),b=Number(document.getElementById('b').value),op=document.getElementById('op').value;let value;"_s
        + guard
        + u" if(op==='+')value=a+b;else if(op==='-')value=a-b;else if(op==='*')value=a*b;else value=a/b;document.getElementById('result').textContent=value;};</script>"_s
        + u"</html>"_s;
}

// For 6 / 0 this writes the message and returns before a/b is computed, which in JavaScript would
// give Infinity.
const QString guard
    = u"if(op==='/' && b===0){document.getElementById('result').textContent='На ноль делить нельзя';return;}"_s;
// Shows the message in a dialog and a short word in the output. The condition is the same as in
// the plain guard, and the correctness review has to accept both forms.
const QString alertGuard
    = u"if(op==='/' && b===0){alert('На ноль делить нельзя');document.getElementById('result').textContent='Ошибка';return;}"_s;
const QString guide
    = u"# Калькулятор\n\nОткройте calculator.html в браузере. Введите два числа и выберите действие. При делении на ноль появится сообщение об ошибке. Работает без интернета и зависимостей.\n"_s;

const QString prepared = u"Результат этапа подготовлен"_s;
// Ends with a blank line, so the text added after it starts a new paragraph.
const QString demoNote
    = u"Я работаю в деморежиме: полноценный диалог с моделью доступен после подключения модели в настройках API.\n\n"_s;

// The id comes from tarq::id() and no expected answer contains it, so the script's answer must
// depend on the other fields of the request.
LLMRequest ask(const QString &role, const QJsonObject &input = {})
{
    return LLMRequest {
        .id = tarq::id(), .role = role, .system = u"system"_s, .input = input, .maxTokens = 4096};
}

// The artifact key is present even when nothing is passed; it then holds an empty object, which
// the script has to treat like a missing node, file or topic.
QJsonObject taskInput(const QJsonObject &task, const QJsonObject &artifact = {})
{
    return {{u"task"_s, task}, {u"artifact"_s, artifact}};
}

QJsonObject request(const QString &text)
{
    return {{u"original_request"_s, text}};
}

QJsonObject files(const QString &path, const QString &content)
{
    return {{u"files"_s, QJsonArray {QJsonObject {{u"path"_s, path}, {u"content"_s, content}}}}};
}

// The path the coder reads lies at artifact.node.input.path; this builds the part below artifact.
QJsonObject codeNode(const QString &path)
{
    return {{u"node"_s,
        QJsonObject {{u"id"_s, u"n"_s}, {u"input"_s, QJsonObject {{u"path"_s, path}}}}}};
}

// Takes the artifact by value, so the caller's object stays without fixes and both the first and
// the corrected version can be built from the same node.
QJsonObject withFixes(QJsonObject artifact)
{
    artifact.insert(u"fixes"_s, QJsonArray {u"Добавить проверку b===0 перед делением"_s});
    return artifact;
}

// Places the file at artifact.file with its path and content, since the correctness verdict
// depends on both.
QJsonObject reviewOf(const QString &path, const QString &content)
{
    return taskInput(request(u"Создай калькулятор"_s),
        {{u"file"_s, QJsonObject {{u"path"_s, path}, {u"content"_s, content}}}});
}

// An approval carries empty arrays, not absent keys. The required change of a revision is the same
// text that withFixes() hands back to the coder.
QJsonObject verdict(bool revise)
{
    return {
        {u"verdict"_s, revise ? u"REVISE"_s : u"APPROVE"_s},
        {u"issues"_s, revise ? QJsonArray {u"Не обработано деление на ноль"_s} : QJsonArray {}},
        {u"required_changes"_s,
            revise ? QJsonArray {u"Добавить проверку b===0 перед делением"_s} : QJsonArray {}},
        {u"confidence"_s, 0.95},
    };
}

QJsonObject summary(const QString &text)
{
    return {{u"summary"_s, text}};
}

// The asks flag changes nothing but the questions; the clarification options stay in the brief
// even when nothing is asked.
QJsonObject calculatorBrief(const QString &requestText, bool asks)
{
    return {
        {u"title"_s, u"Приложение-калькулятор"_s},
        {u"original_request"_s, requestText},
        {u"requirements"_s,
            QJsonArray {u"Локальный HTML-калькулятор: сложение, вычитание, умножение и деление"_s}},
        {u"constraints"_s, QJsonArray {u"Изменения только в папке проекта"_s}},
        {u"acceptance_criteria"_s, QJsonArray {u"Калькулятор обрабатывает деление на ноль"_s}},
        {u"questions"_s,
            asks
                ? QJsonArray {u"Создать локальный калькулятор для браузера, без аккаунта и внешних зависимостей?"_s}
                : QJsonArray {}},
        {u"clarification_options"_s, QJsonArray {u"Да, локально и без аккаунта"_s}},
        {u"risk_level"_s, u"LOW"_s},
    };
}

// The question is fixed here, with no switch as in the calculator brief, because the row that uses
// it sends no clarification.
QJsonObject buildBrief(const QString &requestText)
{
    return {
        {u"title"_s, u"Сборка проекта"_s},
        {u"original_request"_s, requestText},
        {u"requirements"_s, QJsonArray {u"Собрать тестовый проект"_s}},
        {u"constraints"_s, QJsonArray {u"Изменения только в папке проекта"_s}},
        {u"acceptance_criteria"_s, QJsonArray {u"Команда сборки завершается успешно"_s}},
        {u"questions"_s,
            QJsonArray {u"Использовать выбранную папку и команду сборки из настроек?"_s}},
        {u"clarification_options"_s, QJsonArray {u"Да, локально и без аккаунта"_s}},
        {u"risk_level"_s, u"LOW"_s},
    };
}

// Dependencies are an empty array, so no planned node waits for another.
QJsonObject node(
    const QString &id, const QString &title, const QString &kind, const QJsonObject &input)
{
    return {{u"id"_s, id}, {u"title"_s, title}, {u"kind"_s, kind},
        {u"dependencies"_s, QJsonArray {}}, {u"input"_s, input}};
}

QJsonObject decision(const QString &question, const QJsonArray &options)
{
    return {{u"summary"_s, u"Нужно ваше решение."_s}, {u"question"_s, question},
        {u"options"_s, options}};
}

// Collects the results a callback receives.
struct Received
{
    // A list and not a single slot, so an unexpected second delivery shows in its size.
    QList<LLMResult> results;
    tarq::LLMCallback callback()
    {
        // Captures this object's address: a Received must stay in place and outlive the answers
        // still pending for it.
        return [this](LLMResult result) { results.append(std::move(result)); };
    }
};

// The one result a zero-delay provider delivers for the request, once the event loop ran.
std::optional<LLMResult> deliveredAnswer(const LLMRequest &call)
{
    MockProvider provider;
    provider.delayMs = 0;
    Received received;
    provider.request(call, received.callback());
    // The wait gives up after its default five seconds. The empty optional then fails the caller's
    // QVERIFY, and first() is never called on an empty list.
    if (!QTest::qWaitFor([&] { return !received.results.isEmpty(); }))
        return std::nullopt;
    return received.results.first();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot of the same name, which then runs once per row, so QFETCH must use the
// column names and types declared there.
class TestMockProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersEachRoleFromTheScript_data();
    void answersEachRoleFromTheScript();
    void everyScriptedAnswerMeetsItsRoleContract_data();
    void everyScriptedAnswerMeetsItsRoleContract();
    void buildFlagFollowsTheRequestText_data();
    void buildFlagFollowsTheRequestText();
    void pageAndGuideHaveTheScriptedSizes();
    void resultArrivesOnlyThroughTheEventLoop_data();
    void resultArrivesOnlyThroughTheEventLoop();
    void resultCountsQuarterTokens_data();
    void resultCountsQuarterTokens();
    void answerWaitsForTheWholeDelay();
    void cancelAllDropsPendingAnswers();
    void destroyedProviderNeverCallsBack();
    void callbackThatThrowsStaysOutOfTheEventLoop();
};

// The rows pin whole answer objects, so an extra or missing key fails as well. Near misses, such
// as another letter case, another extension or a missing input, mark where the script falls back
// to a default.
void TestMockProvider::answersEachRoleFromTheScript_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("expected");

    const QJsonArray planOptions {u"Исправить предложенный вариант"_s, u"Упростить решение"_s};
    QTest::newRow("coordinator on code")
        << u"coordinator"_s << QJsonObject {{u"artifact"_s, QJsonObject {{u"topic"_s, u"code"_s}}}}
        << decision(u"Проверка нашла деление на ноль. Как показывать ошибку?"_s,
               {u"Показать сообщение рядом с результатом"_s,
                   u"Выводить отдельное предупреждение"_s});
    QTest::newRow("coordinator on structure")
        << u"coordinator"_s
        << QJsonObject {{u"artifact"_s, QJsonObject {{u"topic"_s, u"structure"_s}}}}
        << decision(u"Проверяющие предложили изменить структуру. Как продолжить?"_s, planOptions);
    QTest::newRow("coordinator on the plan")
        << u"coordinator"_s << QJsonObject {{u"artifact"_s, QJsonObject {{u"topic"_s, u"plan"_s}}}}
        << decision(u"В плане есть замечания. Какой вариант выбираем?"_s, planOptions);
    // A missing topic gets the same question as the plan topic, so the plan's text also serves as
    // the fallback.
    QTest::newRow("coordinator without a topic")
        << u"coordinator"_s << QJsonObject {}
        << decision(u"В плане есть замечания. Какой вариант выбираем?"_s, planOptions);

    QTest::newRow("chat without a report")
        << u"chat"_s << QJsonObject {}
        << summary(demoNote
               + u"Могу показать цикл работы на примере калькулятора. Выберите режим «Задача» и напишите «Создай калькулятор»."_s);
    // The report takes the place of the hint about the calculator, while the demo note stays in
    // front.
    QTest::newRow("chat with the selected task's report")
        << u"chat"_s << QJsonObject {{u"task_report"_s, u"Задача выполнена: 2 файла."_s}}
        << summary(demoNote + u"Задача выполнена: 2 файла."_s);

    QTest::newRow("orchestrator asks first")
        << u"orchestrator"_s << taskInput(request(u"Создай калькулятор"_s))
        << calculatorBrief(u"Создай калькулятор"_s, true);
    // The clarification is the answer to the brief's question. Once it is present the questions
    // must be empty, or the job would ask the same thing again.
    QJsonObject clarified = request(u"Создай калькулятор"_s);
    clarified.insert(u"clarification"_s, u"Да, локально и без аккаунта"_s);
    QTest::newRow("orchestrator asks nothing once answered")
        << u"orchestrator"_s << taskInput(clarified)
        << calculatorBrief(u"Создай калькулятор"_s, false);
    QTest::newRow("orchestrator on a build")
        << u"orchestrator"_s << taskInput(request(u"Запусти сборку проекта"_s))
        << buildBrief(u"Запусти сборку проекта"_s);
    // A missing task reads as an empty request. That is not a build, so the calculator brief comes
    // back with an empty original_request and still asks.
    QTest::newRow("orchestrator with no task")
        << u"orchestrator"_s << QJsonObject {} << calculatorBrief(QString(), true);

    QTest::newRow("planner on the calculator")
        << u"planner"_s << taskInput(request(u"Создай калькулятор"_s))
        << QJsonObject {{u"nodes"_s,
               QJsonArray {node(u"calculator"_s, u"Создать калькулятор"_s, u"code"_s,
                               {{u"path"_s, u"calculator.html"_s}}),
                   node(u"guide"_s, u"Написать инструкцию"_s, u"code"_s,
                       {{u"path"_s, u"README-calculator.md"_s}})}}};
    // The planner has to copy this command into the node's input unchanged, including the
    // verification flag.
    const QJsonObject command {{u"program"_s, u"/usr/bin/make"_s},
        {u"arguments"_s, QJsonArray {u"all"_s}}, {u"verification"_s, true}};
    QJsonObject build = request(u"Build the project"_s);
    build.insert(u"build_command"_s, command);
    QTest::newRow("planner on a build")
        << u"planner"_s << taskInput(build)
        << QJsonObject {{u"nodes"_s,
               QJsonArray {node(u"build"_s, u"Собрать выбранный проект"_s, u"tool"_s, command)}}};
    // The word alone makes it a build. Without a command the node is still planned, with an empty
    // object as its input.
    QTest::newRow("planner on a build without a command")
        << u"planner"_s << taskInput(request(u"BUILD"_s))
        << QJsonObject {{u"nodes"_s,
               QJsonArray {node(u"build"_s, u"Собрать выбранный проект"_s, u"tool"_s, {})}}};

    QTest::newRow("structure")
        << u"structure"_s << QJsonObject {}
        << QJsonObject {{u"items"_s,
               QJsonArray {
                   u"Файлы создаются независимо; каждый проходит проверку корректности и совместимости"_s,
                   u"Завершение только после одобрения актуальных версий"_s}}};

    const QJsonObject task = request(u"Создай калькулятор"_s);
    QTest::newRow("coding the page")
        << u"coding"_s << taskInput(task, codeNode(u"calculator.html"_s))
        << files(u"calculator.html"_s, calculatorPage(QString()));
    QTest::newRow("coding the guide")
        << u"coding"_s << taskInput(task, codeNode(u"README-calculator.md"_s))
        << files(u"README-calculator.md"_s, guide);
    // The guide's path settles its content, so a request for fixes gives the same text again.
    QTest::newRow("coding the guide as a fix")
        << u"coding"_s << taskInput(task, withFixes(codeNode(u"README-calculator.md"_s)))
        << files(u"README-calculator.md"_s, guide);
    QTest::newRow("fixing the page")
        << u"coding"_s << taskInput(task, withFixes(codeNode(u"calculator.html"_s)))
        << files(u"calculator.html"_s, calculatorPage(guard));
    // The presence of the key counts and not its value: fixes set to null still leads to the
    // guarded page.
    QJsonObject nullFixes = codeNode(u"calculator.html"_s);
    nullFixes.insert(u"fixes"_s, QJsonValue::Null);
    QTest::newRow("fixes of any value still fix")
        << u"coding"_s << taskInput(task, nullFixes)
        << files(u"calculator.html"_s, calculatorPage(guard));
    // This clarification repeats, word for word, the second option of the coordinator's question
    // on code. Together with fixes it selects the alert form of the guard; the row after this one
    // shows that it changes nothing without fixes.
    QJsonObject alert = task;
    alert.insert(u"clarification"_s, u"Выводить отдельное предупреждение"_s);
    QTest::newRow("fixing the page with an alert")
        << u"coding"_s << taskInput(alert, withFixes(codeNode(u"calculator.html"_s)))
        << files(u"calculator.html"_s, calculatorPage(alertGuard));
    QTest::newRow("alert wanted but no fix asked")
        << u"coding"_s << taskInput(alert, codeNode(u"calculator.html"_s))
        << files(u"calculator.html"_s, calculatorPage(QString()));
    // With no node there is no path, and the script falls back to calculator.html.
    QTest::newRow("coding without a node")
        << u"coding"_s << taskInput(task) << files(u"calculator.html"_s, calculatorPage(QString()));
    // An empty path is still a text, so it is returned as given. The number 7 in the next row is
    // not a text and is replaced by the default name.
    QTest::newRow("coding an empty path") << u"coding"_s << taskInput(task, codeNode(QString()))
                                          << files(QString(), calculatorPage(QString()));
    QTest::newRow("coding a path that is not a text")
        << u"coding"_s
        << taskInput(task, {{u"node"_s, QJsonObject {{u"input"_s, QJsonObject {{u"path"_s, 7}}}}}})
        << files(u"calculator.html"_s, calculatorPage(QString()));
    // A path other than the guide's gets the page and is returned with its folder and extension
    // untouched.
    QTest::newRow("coding another page")
        << u"coding"_s << taskInput(task, codeNode(u"site/index.htm"_s))
        << files(u"site/index.htm"_s, calculatorPage(QString()));

    // A revision needs three things together: the correctness role, a path ending in lower-case
    // .html, and content without the guard. Rows below that lack one of them expect an approval.
    const QString unfixed = calculatorPage(QString());
    const QString fixed = calculatorPage(guard);
    QTest::newRow("correctness review of the unguarded page")
        << u"correctness_reviewer"_s << reviewOf(u"calculator.html"_s, unfixed) << verdict(true);
    // The content is not the scripted page, so the verdict has to come from the missing guard and
    // not from recognising the calculator.
    QTest::newRow("correctness review of a page in a folder")
        << u"correctness_reviewer"_s << reviewOf(u"web/app.html"_s, u"<p>a/b</p>"_s)
        << verdict(true);
    QTest::newRow("correctness review of the guarded page")
        << u"correctness_reviewer"_s << reviewOf(u"calculator.html"_s, fixed) << verdict(false);
    QTest::newRow("correctness review of the alert page")
        << u"correctness_reviewer"_s << reviewOf(u"calculator.html"_s, calculatorPage(alertGuard))
        << verdict(false);
    // This row and the next review the same unguarded page as the first one; the ending of the
    // path is what turns the verdict into an approval.
    QTest::newRow("correctness review of an .htm file")
        << u"correctness_reviewer"_s << reviewOf(u"calculator.htm"_s, unfixed) << verdict(false);
    QTest::newRow("correctness review of an .HTML file")
        << u"correctness_reviewer"_s << reviewOf(u"CALCULATOR.HTML"_s, unfixed) << verdict(false);
    QTest::newRow("correctness review of the guide")
        << u"correctness_reviewer"_s << reviewOf(u"README-calculator.md"_s, guide)
        << verdict(false);
    QTest::newRow("correctness review without a file")
        << u"correctness_reviewer"_s << QJsonObject {} << verdict(false);
    QTest::newRow("integration review of the unguarded page")
        << u"integration_reviewer"_s << reviewOf(u"calculator.html"_s, unfixed) << verdict(false);
    QTest::newRow("workflow review")
        << u"workflow_reviewer"_s << reviewOf(u"calculator.html"_s, unfixed) << verdict(false);
    QTest::newRow("requirements judge")
        << u"requirements_judge"_s << reviewOf(u"calculator.html"_s, unfixed) << verdict(false);
    QTest::newRow("validator") << u"validator"_s << reviewOf(u"calculator.html"_s, unfixed)
                               << verdict(false);
    // The word judge inside an id is enough for a verdict, so a custom agent can act as a judge.
    // The name validator has to match as a whole, as a later row shows.
    QTest::newRow("a custom id containing judge")
        << u"style_judge_7"_s << QJsonObject {} << verdict(false);

    QTest::newRow("observer")
        << u"observer"_s << QJsonObject {}
        << summary(
               u"Повторяющихся циклов не обнаружено. Количество попыток и исправлений ограничено."_s);
    // Roles without a script of their own get this neutral summary and no error. The name
    // chat_router begins with chat and still lands here, so chat is not matched as a prefix.
    QTest::newRow("chat_router") << u"chat_router"_s << QJsonObject {} << summary(prepared);
    QTest::newRow("specialist") << u"specialist"_s << taskInput(task) << summary(prepared);
    QTest::newRow("connection_probe")
        << u"connection_probe"_s << QJsonObject {} << summary(prepared);
    QTest::newRow("custom agent id") << tarq::id() << QJsonObject {} << summary(prepared);
    QTest::newRow("roles match case-sensitively")
        << u"Coding"_s << taskInput(task, codeNode(u"calculator.html"_s)) << summary(prepared);
    QTest::newRow("a role that only begins with validator")
        << u"validator_extra"_s << QJsonObject {} << summary(prepared);
    QTest::newRow("empty role") << QString() << QJsonObject {} << summary(prepared);
}

void TestMockProvider::answersEachRoleFromTheScript()
{
    QFETCH(QString, role);
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, expected);
    // Compared as JSON text. QJsonObject keeps its keys sorted, so the order in which the helpers
    // insert them has no effect, while the order inside arrays does count.
    QCOMPARE(tarq::json(MockProvider::respond(ask(role, input))), tarq::json(expected));
}

// Crosses 20 roles with 16 inputs, which gives 320 rows. Many pairs do not belong together, such
// as the planner with a file to review, but the answer must keep to the role's contract for those
// too.
void TestMockProvider::everyScriptedAnswerMeetsItsRoleContract_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QJsonObject>("input");

    // The steps of the demo job as the engine feeds them, each later step built from the
    // provider's own earlier answers.
    const QJsonObject first = request(u"Создай калькулятор"_s);
    QJsonObject clarified = first;
    clarified.insert(u"clarification"_s, u"Да, локально и без аккаунта"_s);
    QJsonObject alert = first;
    alert.insert(u"clarification"_s, u"Выводить отдельное предупреждение"_s);
    QJsonObject build = request(u"Запусти сборку проекта"_s);
    build.insert(u"build_command"_s,
        QJsonObject {{u"program"_s, u"/usr/bin/make"_s}, {u"arguments"_s, QJsonArray {u"all"_s}},
            {u"verification"_s, true}});

    // Runs the coding role once and takes the first file of its answer. An answer without files
    // would give an empty object here and no crash, and the review inputs would then carry an
    // empty file.
    const auto writtenFile = [&](const QJsonObject &task, const QJsonObject &artifact) {
        return MockProvider::respond(ask(u"coding"_s, taskInput(task, artifact)))
            .value(u"files")
            .toArray()
            .first()
            .toObject();
    };
    // The file object is passed on whole, so the reviewer gets the path and content just as the
    // coder produced them.
    const auto reviewing = [&](const QJsonObject &file) {
        return taskInput(clarified, {{u"file"_s, file}});
    };
    // These calls run while the table is being filled, before the first row is tested, so a change
    // in the coding script also alters the review inputs of the other roles.
    const QJsonObject page = writtenFile(clarified, codeNode(u"calculator.html"_s));
    const QJsonObject fixedPage = writtenFile(clarified, withFixes(codeNode(u"calculator.html"_s)));
    const QJsonObject alertPage = writtenFile(alert, withFixes(codeNode(u"calculator.html"_s)));
    const QJsonObject guideFile = writtenFile(clarified, codeNode(u"README-calculator.md"_s));
    const auto topic = [&](const QString &subject) {
        return taskInput(clarified, {{u"topic"_s, subject}});
    };

    const QList<std::pair<const char *, QJsonObject>> steps {
        {"empty input", {}},
        {"first request", taskInput(first)},
        {"clarified request", taskInput(clarified)},
        {"build request", taskInput(build)},
        {"page node", taskInput(clarified, codeNode(u"calculator.html"_s))},
        {"guide node", taskInput(clarified, codeNode(u"README-calculator.md"_s))},
        {"page fix", taskInput(clarified, withFixes(codeNode(u"calculator.html"_s)))},
        {"page fix with alert", taskInput(alert, withFixes(codeNode(u"calculator.html"_s)))},
        {"review of the written page", reviewing(page)},
        {"review of the fixed page", reviewing(fixedPage)},
        {"review of the alert page", reviewing(alertPage)},
        {"review of the guide", reviewing(guideFile)},
        {"decision on code", topic(u"code"_s)},
        {"decision on structure", topic(u"structure"_s)},
        {"decision on the plan", topic(u"plan"_s)},
        {"chat with a report", {{u"task_report"_s, u"Задача выполнена."_s}}},
    };
    const QStringList roles {u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s,
        u"architecture_judge"_s, u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s,
        u"maintainability_judge"_s, u"coding"_s, u"correctness_reviewer"_s,
        u"integration_reviewer"_s, u"observer"_s, u"validator"_s, u"coordinator"_s, u"specialist"_s,
        u"workflow_reviewer"_s, u"chat"_s, u"chat_router"_s, u"terminal"_s, u"custom-agent-1"_s};
    // Role and step form the row name, for example "planner / build request", which tells a
    // failing pair apart from the others.
    for (const QString &role : roles) {
        for (const auto &[step, input] : steps)
            QTest::addRow("%s / %s", qPrintable(role), step) << role << input;
    }
}

void TestMockProvider::everyScriptedAnswerMeetsItsRoleContract()
{
    QFETCH(QString, role);
    QFETCH(QJsonObject, input);

    // Goes through request() and the event loop, so the text being checked is the serialised one a
    // caller receives and not the object returned by respond().
    const std::optional<LLMResult> answer = deliveredAnswer(ask(role, input));
    QVERIFY(answer);
    // The engine reads the answer text as a model's: parsed, then checked for the role.
    const QString failure = tarq::test::thrownMessage(
        [&] { tarq::validateOutput(role, tarq::parseObject(answer->text)); });
    // A null string means that nothing was thrown; otherwise the message of the exception becomes
    // the failure text.
    QVERIFY2(failure.isNull(), qPrintable(failure));
}

// The Latin word matches in upper or lower case and inside a longer word, as in "rebuilding". The
// Russian stem also matches inside a word, but the capitalised form is expected not to match.
void TestMockProvider::buildFlagFollowsTheRequestText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("build");

    QTest::newRow("upper case") << u"BUILD it"_s << true;
    QTest::newRow("capitalised") << u"Build the project"_s << true;
    QTest::newRow("inside a word") << u"rebuilding"_s << true;
    QTest::newRow("russian stem") << u"Запусти сборку"_s << true;
    QTest::newRow("russian stem mid-word") << u"пересборка"_s << true;
    QTest::newRow("capitalised russian stem") << u"Сборка проекта"_s << false;
    QTest::newRow("calculator") << u"Создай калькулятор"_s << false;
    QTest::newRow("split by a blank") << u"bui ld"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestMockProvider::buildFlagFollowsTheRequestText()
{
    QFETCH(QString, text);
    QFETCH(bool, build);
    // Both roles get the same input and must read it alike: a build brief followed by a calculator
    // plan would send the job in two directions.
    const QJsonObject input = taskInput(request(text));
    const QJsonObject spec = MockProvider::respond(ask(u"orchestrator"_s, input));
    QCOMPARE(
        spec.value(u"title").toString(), build ? u"Сборка проекта"_s : u"Приложение-калькулятор"_s);
    const QJsonArray nodes
        = MockProvider::respond(ask(u"planner"_s, input)).value(u"nodes").toArray();
    QCOMPARE(
        nodes.first().toObject().value(u"id").toString(), build ? u"build"_s : u"calculator"_s);
}

void TestMockProvider::pageAndGuideHaveTheScriptedSizes()
{
    const QJsonObject task = request(u"Создай калькулятор"_s);
    const auto written = [&](const QJsonObject &artifact) {
        const QJsonObject answer
            = MockProvider::respond(ask(u"coding"_s, taskInput(task, artifact)));
        return answer.value(u"files").toArray().first().toObject().value(u"content").toString();
    };
    // Sizes are taken in UTF-8 bytes, where a Cyrillic letter counts as two; the size of the
    // QString itself would be smaller.
    const QString page = written(codeNode(u"calculator.html"_s));
    // The page is a one-line document of 1221 bytes while it still holds the five-letter
    // placeholder; without the guard only the space after it remains.
    QCOMPARE(page.toUtf8().size(), 1221 - 5);
    QVERIFY(!page.contains(u'\n'));
    // With the guard left out, exactly one space joins the declaration to the first comparison.
    QVERIFY(page.contains(u"let value; if(op==='+')"_s));
    const QString fixed = written(withFixes(codeNode(u"calculator.html"_s)));
    // The 1216 bytes of the unguarded page plus the guard's own bytes: nothing else may differ
    // between the two versions.
    QCOMPARE(fixed.toUtf8().size(), 1221 - 5 + guard.toUtf8().size());
    QVERIFY(fixed.contains(u"return;} if(op==='+')"_s));
    QCOMPARE(written(codeNode(u"README-calculator.md"_s)).toUtf8().size(), 314);
}

// A negative delay has to act like zero: the answer is neither lost nor delivered from inside
// request().
void TestMockProvider::resultArrivesOnlyThroughTheEventLoop_data()
{
    QTest::addColumn<int>("delay");
    QTest::newRow("no delay") << 0;
    QTest::newRow("negative delay") << -1;
}

void TestMockProvider::resultArrivesOnlyThroughTheEventLoop()
{
    QFETCH(int, delay);
    MockProvider provider;
    // Pins the default delay before the test replaces it with the row's value.
    QCOMPARE(provider.delayMs, 300);
    QCOMPARE(provider.name(), u"Mock / deterministic"_s);
    provider.delayMs = delay;

    Received received;
    const LLMRequest call = ask(u"structure"_s);
    provider.request(call, received.callback());
    // The event loop has not turned since request() returned, so a result here would mean that the
    // callback ran inside request(), while the caller may still be setting up its own state.
    QCOMPARE(received.results.size(), 0);
    // QTRY_COMPARE spins the event loop until the comparison holds or its timeout ends, and this
    // is what lets the answer arrive.
    QTRY_COMPARE(received.results.size(), 1);

    const LLMResult &result = received.results.first();
    // The same request is answered again by the static respond(). Equal text shows that the
    // delivered answer does not depend on the provider instance or on the delay.
    QCOMPARE(result.text, tarq::json(MockProvider::respond(call)));
    QVERIFY(result.ok());
    QVERIFY(!result.retryable);
    QVERIFY(!result.truncated);
    // Exactly once: nothing more arrives on later turns.
    QCoreApplication::processEvents();
    QCOMPARE(received.results.size(), 1);
}

void TestMockProvider::resultCountsQuarterTokens_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<int>("inputTokens");
    QTest::addColumn<int>("outputTokens");

    // {} is two characters and the task input fifty; the answers are 41 and 94 characters.
    QTest::newRow("empty input") << u"specialist"_s << QJsonObject {} << 0 << 10;
    // Built by hand because taskInput() would add an empty artifact, 14 more characters, and 64 /
    // 4 would give 16.
    QTest::newRow("task input") << u"observer"_s
                                << QJsonObject {{u"task"_s, request(u"Создай калькулятор"_s)}} << 12
                                << 23;
}

void TestMockProvider::resultCountsQuarterTokens()
{
    QFETCH(QString, role);
    QFETCH(QJsonObject, input);
    QFETCH(int, inputTokens);
    QFETCH(int, outputTokens);

    const std::optional<LLMResult> answer = deliveredAnswer(ask(role, input));
    QVERIFY(answer);
    QCOMPARE(answer->inputTokens, inputTokens);
    QCOMPARE(answer->outputTokens, outputTokens);
}

void TestMockProvider::answerWaitsForTheWholeDelay()
{
    MockProvider provider;
    provider.delayMs = 120;
    Received received;
    QElapsedTimer clock;
    // Started before the request, so the measured time covers the whole wait. Started afterwards,
    // it could read less than the delay even when the provider waited long enough.
    clock.start();
    provider.request(ask(u"planner"_s), received.callback());
    // The generous limit keeps a loaded machine from failing the test; the check that follows sets
    // just the lower bound.
    QTRY_COMPARE_WITH_TIMEOUT(received.results.size(), 1, 5000);
    QVERIFY2(clock.elapsed() >= provider.delayMs, qPrintable(QString::number(clock.elapsed())));
}

void TestMockProvider::cancelAllDropsPendingAnswers()
{
    MockProvider provider;
    provider.delayMs = 60;
    Received dropped;
    Received answered;
    provider.request(ask(u"coding"_s), dropped.callback());
    provider.request(ask(u"planner"_s), dropped.callback());
    // Two answers are pending, so the first call must clear more than the latest one. The second
    // call finds nothing left and must do no harm.
    provider.cancelAll();
    provider.cancelAll();

    // Started later with the same delay, so the dropped answers were due first.
    QElapsedTimer clock;
    clock.start();
    provider.request(ask(u"structure"_s), answered.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answered.results.size(), 1, 5000);
    // The new answer waits its own full delay, so nothing left over from the cancelled requests
    // may release it early.
    QVERIFY(clock.elapsed() >= provider.delayMs);
    QCOMPARE(dropped.results.size(), 0);

    // Cancelling with nothing pending leaves the provider fully usable.
    provider.cancelAll();
    provider.delayMs = 0;
    // The same recorder is used again, so its count goes from 1 to 2 while the dropped one stays
    // at 0.
    provider.request(ask(u"observer"_s), answered.callback());
    QTRY_COMPARE(answered.results.size(), 2);
    QCOMPARE(dropped.results.size(), 0);
}

void TestMockProvider::destroyedProviderNeverCallsBack()
{
    Received dropped;
    Received answered;
    auto *doomed = new MockProvider;
    doomed->delayMs = 0;
    doomed->request(ask(u"coding"_s), dropped.callback());
    // Deleted before the event loop has turned, so the answer is still pending. A caller's
    // callback may point to data that is gone by then, so destruction has to drop the answer just
    // as cancelAll() does.
    delete doomed;

    // The second provider starts later with the same zero delay. Once its answer has arrived, the
    // first one would have had its turn too, so an empty record means it was dropped and not
    // merely late.
    MockProvider survivor;
    survivor.delayMs = 0;
    survivor.request(ask(u"coding"_s), answered.callback());
    QTRY_COMPARE(answered.results.size(), 1);
    QCOMPARE(dropped.results.size(), 0);
}

void TestMockProvider::callbackThatThrowsStaysOutOfTheEventLoop()
{
    MockProvider provider;
    provider.delayMs = 0;
    int thrown = 0;
    // Counts before it throws, so the test can tell a callback that ran once from one that was
    // skipped (0) or repeated (2).
    provider.request(ask(u"chat"_s), [&thrown](const LLMResult &) {
        ++thrown;
        // Qt does not support exceptions that leave an event handler, so this one has to be caught
        // before control returns to the loop.
        throw std::runtime_error("the caller failed");
    });
    Received answered;
    // Queued before the loop runs, so this answer is already pending when the first callback
    // throws.
    provider.request(ask(u"planner"_s), answered.callback());

    // The exception must end with the callback: the loop goes on and delivers the next answer.
    QTRY_COMPARE(answered.results.size(), 1);
    QCOMPARE(thrown, 1);
}

QTEST_GUILESS_MAIN(TestMockProvider)
#include "test_mockprovider.moc"
