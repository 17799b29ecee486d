// The script of the demo provider: one small job, played the same way every time.
#include "providers/MockProvider.h"

#include "model/RoleKinds.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Served for a path ending in ".md". It holds neither the placeholder nor the message statement,
// so the replacements in fileAnswer leave it as it is.
const QString guideText = u"# Калькулятор\n\nОткройте calculator.html в браузере. Введите два "
                          u"числа и выберите действие. При делении на ноль появится сообщение об "
                          u"ошибке. Работает без интернета и зависимостей.\n"_s;

// Two other places rely on this exact spelling: verdictAnswer looks for "b===0" to see that the
// guard is in, and fileAnswer finds messageStatement inside it. The closing return keeps the click
// handler from going on to divide and overwrite the message.
const QString guardStatement = u"if(op==='/' && b===0){document.getElementById('result')."
                               u"textContent='На ноль делить нельзя';return;}"_s;
// Must stay, character for character, a part of guardStatement; otherwise the swap for
// alertStatement finds nothing and the page silently keeps the inline message.
const QString messageStatement
    = u"document.getElementById('result').textContent='На ноль делить нельзя';"_s;
const QString alertStatement
    = u"alert('На ноль делить нельзя');document.getElementById('result').textContent='Ошибка';"_s;
// Every occurrence in the page is replaced, with case respected, so the page may hold this word in
// capitals only where the guard belongs.
const QString guardPlaceholder = u"GUARD"_s;

// One line of HTML; the placeholder becomes the division guard once a reviewer asked for it.
const QString calculatorPage
    = u"<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
      u"content=\"width=device-width\"><title>Калькулятор TARQ</title>"
      u"<style>body{background:#10141d;color:#e9eef7;font:18px system-ui;display:grid;"
      u"place-items:center;min-height:95vh}main{background:#1b2230;padding:40px;"
      u"border-radius:20px}input,select,button{font:inherit;padding:12px;margin:6px;"
      u"max-width:140px}output{display:block;padding:20px;color:#82e0cc}</style>"
      u"<main><h1>Калькулятор</h1>"
      u"<input id=\"a\" aria-label=\"Первое число\" type=\"number\" value=\"6\">"
      u"<select id=\"op\" aria-label=\"Действие\"><option>+</option><option>-</option>"
      u"<option>*</option><option>/</option></select>"
      u"<input id=\"b\" aria-label=\"Второе число\" type=\"number\" value=\"2\">"
      u"<button id=\"run\">Вычислить</button><output id=\"result\" aria-live=\"polite\"></output>"
      u"</main><script>document.getElementById('run').onclick=()=>{const "
      u"a=Number(document.getElementById('a').value),b=Number(document.getElementById('b')."
      u"value),op=document.getElementById('op').value;let value;GUARD "
      u"if(op==='+')value=a+b;else if(op==='-')value=a-b;else if(op==='*')value=a*b;else "
      u"value=a/b;document.getElementById('result').textContent=value;};</script></html>"_s;

// Reading rules of the script: a missing key, or a value of another type, reads as empty.
QString textAt(const QJsonObject &object, QStringView key)
{
    return object.value(key).toString();
}

QJsonObject objectAt(const QJsonObject &object, QStringView key)
{
    return object.value(key).toObject();
}

// What the roles after the coordinator and the chat read of the job context.
struct Job
{
    // Both objects are empty when the input lacks them, so the answers below fall back to their
    // defaults instead of failing.
    QJsonObject task;
    QJsonObject artifact;
    QString originalRequest;
    // Chooses between the two demo jobs: a build of the project when true, the calculator
    // otherwise. briefAnswer and planAnswer must branch on it alike, or the plan would not fit the
    // brief.
    bool build = false;
};

Job readJob(const QJsonObject &input)
{
    Job job {
        .task = objectAt(input, u"task"),
        .artifact = objectAt(input, u"artifact"),
        .originalRequest = {},
        .build = false,
    };
    // The task has to be in place first, as the request text is read out of it and the job kind is
    // then derived from that text.
    job.originalRequest = textAt(job.task, u"original_request");
    // A match inside a longer word counts: "Rebuild it" and "пересборка" both choose the build.
    // The Latin word matches in any case, the Cyrillic stem in lower case only.
    job.build = job.originalRequest.contains(u"build"_s, Qt::CaseInsensitive)
        || job.originalRequest.contains(u"сбор"_s);
    return job;
}

QJsonObject summaryAnswer(const QString &summary)
{
    return {{u"summary"_s, summary}};
}

// The artifact's topic picks the question. "code" brings its own question and options, "structure"
// changes the question alone, and any other topic, or none, keeps the wording about the plan.
QJsonObject decisionAnswer(const QJsonObject &input)
{
    const QString topic = textAt(objectAt(input, u"artifact"), u"topic");
    QString question = u"В плане есть замечания. Какой вариант выбираем?"_s;
    QJsonArray options {u"Исправить предложенный вариант"_s, u"Упростить решение"_s};
    if (topic == u"code") {
        question = u"Проверка нашла деление на ноль. Как показывать ошибку?"_s;
        // The second option shares the words "отдельное предупреждение" with the check in
        // fileAnswer. Once that text comes back as the task's clarification, the fixed page raises
        // an alert; reword both together.
        options
            = {u"Показать сообщение рядом с результатом"_s, u"Выводить отдельное предупреждение"_s};
    } else if (topic == u"structure") {
        question = u"Проверяющие предложили изменить структуру. Как продолжить?"_s;
    }
    return {
        {u"summary"_s, u"Нужно ваше решение."_s},
        {u"question"_s, question},
        {u"options"_s, options},
    };
}

// Reads task_report from the top level of the input, not from the task. An empty or missing report
// is replaced by a hint on how to start the calculator demo.
QJsonObject chatAnswer(const QJsonObject &input)
{
    const QString report = textAt(input, u"task_report");
    return summaryAnswer(
        u"Я работаю в деморежиме: полноценный диалог с моделью доступен после подключения "
        u"модели в настройках API.\n\n"_s
        + (report.isEmpty() ? u"Могу показать цикл работы на примере калькулятора. Выберите "
                              u"режим «Задача» и напишите «Создай калькулятор»."_s
                            : report));
}

QJsonObject briefAnswer(const Job &job)
{
    // Once the user has answered, nothing more is asked.
    const bool answered = !textAt(job.task, u"clarification").isEmpty();
    const QString question = job.build
        ? u"Использовать выбранную папку и команду сборки из настроек?"_s
        : u"Создать локальный калькулятор для браузера, без аккаунта и внешних зависимостей?"_s;
    return {
        {u"title"_s, job.build ? u"Сборка проекта"_s : u"Приложение-калькулятор"_s},
        {u"original_request"_s, job.originalRequest},
        {u"requirements"_s,
            QJsonArray {job.build ? u"Собрать тестовый проект"_s
                                  : u"Локальный HTML-калькулятор: сложение, вычитание, "
                                    u"умножение и деление"_s}},
        {u"constraints"_s, QJsonArray {u"Изменения только в папке проекта"_s}},
        {u"acceptance_criteria"_s,
            QJsonArray {job.build ? u"Команда сборки завершается успешно"_s
                                  : u"Калькулятор обрабатывает деление на ноль"_s}},
        {u"questions"_s, answered ? QJsonArray {} : QJsonArray {question}},
        {u"clarification_options"_s, QJsonArray {u"Да, локально и без аккаунта"_s}},
        {u"risk_level"_s, u"LOW"_s},
    };
}

// Dependencies are left empty for every node, so no step of the plan names another as its
// precondition.
QJsonObject planNode(
    const QString &id, const QString &title, const QString &kind, const QJsonObject &input)
{
    return {
        {u"id"_s, id},
        {u"title"_s, title},
        {u"kind"_s, kind},
        {u"dependencies"_s, QJsonArray {}},
        {u"input"_s, input},
    };
}

// A build is one "tool" node whose input is the task's own build_command, or an empty object when
// there is none. The calculator is two "code" nodes, and the path in each input is what fileAnswer
// later looks up under artifact.node.input.
QJsonObject planAnswer(const Job &job)
{
    if (job.build) {
        return {{u"nodes"_s,
            QJsonArray {planNode(u"build"_s, u"Собрать выбранный проект"_s, u"tool"_s,
                objectAt(job.task, u"build_command"))}}};
    }
    return {{u"nodes"_s,
        QJsonArray {planNode(u"calculator"_s, u"Создать калькулятор"_s, u"code"_s,
                        {{u"path"_s, u"calculator.html"_s}}),
            planNode(u"guide"_s, u"Написать инструкцию"_s, u"code"_s,
                {{u"path"_s, u"README-calculator.md"_s}})}}};
}

QJsonObject structureAnswer()
{
    return {{u"items"_s,
        QJsonArray {u"Файлы создаются независимо; каждый проходит проверку корректности и "
                    u"совместимости"_s,
            u"Завершение только после одобрения актуальных версий"_s}}};
}

// Answers with exactly one file. Without "fixes" the page comes out unguarded, which makes
// verdictAnswer ask for a revision; with it the guard goes in and the next verdict approves.
QJsonObject fileAnswer(const Job &job)
{
    const QJsonValue path = objectAt(objectAt(job.artifact, u"node"), u"input").value(u"path");
    const QString file = path.isString() ? path.toString() : u"calculator.html"_s;
    // The presence of the key decides, not its value: an empty list of fixes also brings the
    // guard.
    const bool fix = job.artifact.contains(u"fixes"_s);

    QString content = guideText;
    if (!file.endsWith(u".md"_s)) {
        content = calculatorPage;
        // Without fixes the empty replacement still matters: it takes the bare word out of the
        // script, where it would be an undefined name at run time.
        content.replace(guardPlaceholder, fix ? guardStatement : QString());
    }
    // Has to follow the insertion of the guard, since the statement it swaps arrives with the
    // guard. The condition b===0 and the return stay, so the reviewer accepts this variant as
    // well.
    if (fix && textAt(job.task, u"clarification").contains(u"отдельное предупреждение"_s))
        content.replace(messageStatement, alertStatement);
    return {{u"files"_s, QJsonArray {QJsonObject {{u"path"_s, file}, {u"content"_s, content}}}}};
}

// Only the correctness reviewer ever asks for a change, and only for an .html file whose content
// lacks "b===0". So calculator.html is sent back on the first round and approved once guarded,
// while README-calculator.md passes at once.
QJsonObject verdictAnswer(const QString &role, const Job &job)
{
    const QJsonObject file = objectAt(job.artifact, u"file");
    const bool revise = role == u"correctness_reviewer"
        && textAt(file, u"path").endsWith(u".html"_s)
        && !textAt(file, u"content").contains(u"b===0"_s);
    return {
        {u"verdict"_s, revise ? u"REVISE"_s : u"APPROVE"_s},
        {u"issues"_s, revise ? QJsonArray {u"Не обработано деление на ноль"_s} : QJsonArray {}},
        {u"required_changes"_s,
            revise ? QJsonArray {u"Добавить проверку b===0 перед делением"_s} : QJsonArray {}},
        {u"confidence"_s, 0.95},
    };
}

} // namespace

// Depends on nothing but the request, so equal requests get equal answers. Role names are compared
// exactly, and the first match wins.
QJsonObject MockProvider::respond(const LLMRequest &request)
{
    const QString &role = request.role;
    if (role == u"coordinator")
        return decisionAnswer(request.input);
    if (role == u"chat")
        return chatAnswer(request.input);

    // The two roles above take their keys straight from the input; those below share this one
    // reading of task and artifact.
    const Job job = readJob(request.input);
    if (role == u"orchestrator")
        return briefAnswer(job);
    if (role == u"planner")
        return planAnswer(job);
    if (role == u"structure")
        return structureAnswer();
    if (role == u"coding")
        return fileAnswer(job);
    if (givesVerdict(role))
        return verdictAnswer(role, job);
    if (role == u"observer") {
        return summaryAnswer(u"Повторяющихся циклов не обнаружено. Количество попыток и "
                             u"исправлений ограничено."_s);
    }
    // Any role not matched above still gets a well-formed answer, so an unfamiliar one does not
    // end in an error.
    return summaryAnswer(u"Результат этапа подготовлен"_s);
}

} // namespace tarq
