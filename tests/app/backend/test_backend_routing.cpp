/*
 * Checks where `sendMessage` takes a typed text: refusal, MCP connection, discussion, router, new
 * work, an answer to the engine's question, or a resumed queue. `RoutingFixture` opens a project
 * in a temporary home, `Before` records the backend once a case is set up, and `routeTaken` names
 * the route from what changed and which rows were written. The snapshot must follow the setup, or
 * the setup itself would count as a change. Other tests look at what surrounds the route: pins,
 * attachments, MCP servers, the request the endpoint receives and what its answer leads to.
 */
#include "ChatTestKit.h"

#include "backend/ChatRules.h"

#include "McpPeers.h"
#include "Processes.h"

#include <QProcess>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::ChatEndpoint;
namespace chatrules = tarq::chatrules;

namespace {

// Put into `message` before each send of the main table. A row that expects it back proves the
// call left `message` alone; a row that expects an empty string proves the old refusal was
// cleared.
const QString olderRefusal = u"Прежний отказ"_s;
// `routeTaken` finds this text in the written rows and counts it as a start, so it has to match
// the backend's wording to the letter.
const QString demoAnswer = u"Сейчас включён деморежим. В нём можно создать калькулятор или "
                           u"запустить сборку проекта. Для своей задачи откройте настройки API "
                           u"и вставьте ключ. Ничего не запускал и файлы не изменял."_s;
// Written when the command leaves no single server to connect. `routeTaken` reads it as the "mcp"
// route even though nothing is connecting then.
const QString mcpHint = u"Откройте настройки → Подключения: выберите доступный MCP-сервер. Для "
                        u"Roblox включите Enable Studio as MCP server в Assistant → Manage MCP "
                        u"Servers."_s;
const QString question
    = u"Создать локальный калькулятор для браузера, без аккаунта и внешних зависимостей?"_s;

// The project's two text documents; a row attaches the first ones.
const QStringList documents {u"assets/brief/brief.txt"_s, u"assets/фон/notes.txt"_s};

// The text as the backend records it with attachments. `attached(u"Сделай баннер"_s, 1)` gives the
// words, a blank line, "Вложения:" and "assets/brief/brief.txt" on a line of its own. `count` must
// not exceed the two documents, as `first` requires, and 0 would still add the heading.
QString attached(const QString &text, qsizetype count)
{
    QString full = text + u"\n\nВложения:"_s;
    for (const QString &path : documents.first(count))
        full += u'\n' + path;
    return full;
}

// What the backend was before a message, to tell afterwards where the message went.
struct Before
{
    QString taskId;
    QString phase;
    qsizetype queued = 0;
    bool queuePaused = false;
    bool chatBusy = false;
    // Rows of all conversations together, so a row counts as new wherever it was written.
    qsizetype rows = 0;

    static Before of(const tarq::Backend &backend)
    {
        return {.taskId = backend.engine.state().taskId,
            .phase = backend.engine.state().phase,
            .queued = backend.queue.size(),
            .queuePaused = backend.queuePaused,
            .chatBusy = backend.chatBusy,
            .rows = tarq::test::allRows(backend).size()};
    }
};

// Compares with nothing earlier: any status but "Отключён" counts, a failed one included. The
// answer is about the message only if no server was started before it.
bool anyServerConnecting(const tarq::McpClient &client)
{
    for (const QJsonValue &server : client.list()) {
        if (server[u"status"].toString() != u"Отключён")
            return true;
    }
    return false;
}

// The servers connecting or connected, each as "user:" or "project:" and its name: whose
// files declare it.
QStringList startedServers(const tarq::McpClient &client)
{
    QStringList started;
    for (const QJsonValue &server : client.list()) {
        const QString status = server[u"status"].toString();
        // Narrower than `anyServerConnecting`: a server in any other state is not listed.
        // "Подключение…" is enough, so a test can look right after sending, without waiting for
        // the connection.
        if (status == u"Подключение…" || status == u"Подключён") {
            // Asked by id, because the user's files and the project's may declare servers of the
            // same name.
            const bool own = client.isProjectServer(server[u"id"].toString());
            started.append((own ? u"project:"_s : u"user:"_s) + server[u"name"].toString());
        }
    }
    return started;
}

// Where the message went, from what changed.
QString routeTaken(const tarq::Backend &backend, const Before &before, const QStringList &written)
{
    // The order of these checks matters. A routed message makes the chat busy too, so its kept
    // text is looked at before `chatBusy`. When the chat was busy beforehand, neither check can
    // tell anything about this message and both are skipped.
    if (!before.chatBusy && !backend.pendingChatText.isEmpty())
        return u"router"_s;
    if (!before.chatBusy && backend.chatBusy)
        return u"discussion"_s;
    // Stands before the resume check: "Продолжай и добавь тёмную тему" both resumes the queue and
    // grows it from 1 to 2, and that is a start. Work put in the queue and the demo answer count
    // as starts as well, though no task begins.
    if (backend.engine.state().taskId != before.taskId || backend.queue.size() > before.queued
        || written.contains(u"assistant/message: "_s + demoAnswer))
        return u"start"_s;
    // Reached with the task id unchanged, so leaving the phase means that the waiting task took
    // the text as its answer.
    if (before.phase == u"CLARIFICATION" && backend.engine.state().phase != u"CLARIFICATION")
        return u"clarification"_s;
    if (before.queuePaused && !backend.queuePaused)
        return u"resume"_s;
    // Two outcomes of one rule: a server was chosen and is connecting, or none could be chosen and
    // the hint was written.
    if (anyServerConnecting(backend.mcpClient)
        || written.contains(u"assistant/message: "_s + mcpHint))
        return u"mcp"_s;
    // Refused or ignored messages end here; the expected `message` tells those two apart.
    return u"none"_s;
}

// A request as the backend's queue holds it, with a fresh id each time. `arguments` is a JSON
// array kept as text, hence "[]" and not an array value.
QJsonObject queueItem(const QString &request)
{
    return {{u"id"_s, tarq::id()}, {u"request"_s, request}, {u"preview"_s, false},
        {u"budget"_s, 1000000}, {u"program"_s, QString()}, {u"arguments"_s, u"[]"_s},
        {u"created_at"_s, tarq::now()}};
}

// Servers the user's tools list: a fake server that connects, under these names.
void listServers(const tarq::test::TemporaryHome &home, const QStringList &names)
{
    // With no names the file still gets written, with an empty `mcpServers` object, so the user's
    // list is then known to be empty.
    QJsonObject servers;
    for (const QString &name : names)
        servers.insert(name, tarq::test::fakeServer(u"normal"_s));
    tarq::test::writeJson(home.path() + u"/.cursor/mcp.json"_s, {{u"mcpServers"_s, servers}});
}

// A project in the given mode, its engine on the demo script without delay, the chat's
// requests left unanswered.
struct RoutingFixture
{
    // Declared first, so the temporary home is built before the kit opens a backend in it and is
    // removed after the kit is gone. The endpoint likewise outlives the kit.
    tarq::test::TemporaryHome home;
    ChatEndpoint endpoint;
    BackendKit kit;
    // Points at the backend that `kit.open()` returned; the fixture doesn't delete it.
    tarq::Backend *backend = nullptr;

    // The server list is written and the project seeded before the backend opens. `demo` sets the
    // `mock` setting, the switch between the table's "demo" and "live" rows.
    explicit RoutingFixture(bool demo, const QStringList &servers = {})
    {
        listServers(home, servers);
        kit.seedProject(u"Проект"_s);
        backend = &kit.open();
        backend->mock.delayMs = 0;
        // A minute is longer than the tests look at the chat, so a discussion in demo mode is
        // still busy when the route is read.
        backend->chatMock.delayMs = 60000;
        endpoint.serve(*backend);
        backend->settings.insert(u"mock"_s, demo);
        // Stores the documents without attaching them; `attach` and `pins` find the records by
        // path afterwards.
        for (const QString &path : documents)
            tarq::test::storeDocument(*backend, path);
    }

    // Starts the demo task and waits until it asks its question.
    bool waitForQuestion()
    {
        backend->engine.start(u"Создай калькулятор"_s, false, 1000000, {});
        // Waits for the phase and the question's data together, since a message sent between the
        // two would meet a half-prepared question. `qWaitFor` gives up after its default five
        // seconds and returns false, which the caller has to verify.
        return QTest::qWaitFor([this] {
            return backend->engine.state().phase == u"CLARIFICATION"
                && !backend->engine.state().decision.isEmpty();
        });
    }

    // Walks `documents` and not the store's list, so the attachments come in the order `attached`
    // prints them, whatever order the store returns. A path with no record adds nothing.
    void attach(qsizetype count)
    {
        for (qsizetype index = 0; index < count; ++index) {
            for (const QJsonValue &record :
                backend->store.list(u"artifacts"_s, backend->workspace.projectId)) {
                if (record[u"path"] == documents.at(index))
                    backend->attachments.append(record);
            }
        }
    }

    // The usage that each document is pinned for, "" when it is not pinned.
    QStringList pins() const
    {
        // One entry for each stored document, in the order of `documents`. A document without a
        // record would give no entry at all, which makes the list shorter than the expected two
        // and fails the comparison.
        QStringList usages;
        for (const QString &path : documents) {
            for (const QJsonValue &record :
                backend->store.list(u"artifacts"_s, backend->workspace.projectId)) {
                if (record[u"path"] == path)
                    usages.append(
                        record[u"pinned"].toBool() ? record[u"usage"].toString() : QString());
            }
        }
        return usages;
    }
};

} // namespace

// Qt Test runs each slot once for every row of the slot named like it with `_data`. Each run
// builds its own fixture, so no row sees the queue, the tasks or the servers of another.
class BackendRoutingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void messagesTakeTheFirstRuleThatDecides_data();
    void messagesTakeTheFirstRuleThatDecides();
    void usageWordsOfTheTypedTextPinTheAttachments_data();
    void usageWordsOfTheTypedTextPinTheAttachments();
    void tooLongMessageLeavesEverythingAsItWas();
    void connectCommandShowsTheServersRowAfterTheUsersRow();
    void connectCommandLeavesTheProjectsOwnServers_data();
    void connectCommandLeavesTheProjectsOwnServers();
    void connectCommandReadsOnlyTheTypedWords_data();
    void connectCommandReadsOnlyTheTypedWords();
    void laterMessagesLeaveTheViewedTasksPictureBehind_data();
    void laterMessagesLeaveTheViewedTasksPictureBehind();
    void routerAnswersAreDecided_data();
    void routerAnswersAreDecided();
    void routerAsksWithTheLastEightRows();
    void nothingThrownReachesTheInterface();
};

void BackendRoutingTest::cleanup()
{
    // Called by Qt Test after each row, when the row's local fixture has already been destroyed,
    // so the check covers what the backend's own shutdown leaves behind too.
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

// Each row sets up one state and gives one text. Where several rules could take the text, the
// expected route shows which comes first, so changing the order of the rules should break a row
// here. `rows` is the exact list of bubbles written, and `message` is what the user is shown,
// empty when nothing was refused.
void BackendRoutingTest::messagesTakeTheFirstRuleThatDecides_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<int>("attachments");
    // "import", "test" or "chat" for what runs meanwhile; "N servers" that the user's tools
    // list.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");

    // The two forms tell who wrote the row: a row of the chat carries its kind, as in
    // "user/message: …", while a text handed to the engine appears as "user: …" without one.
    const auto user = [](const QString &text) { return u"user/message: "_s + text; };
    const auto engineRow = [](const QString &text) { return u"user: "_s + text; };

    // `olderRefusal` survives: blanks return before the old message is cleared.
    QTest::newRow("blanks change nothing")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"  \n "_s << u"none"_s
        << QStringList() << olderRefusal;
    // An empty text alone would be ignored, as blanks are. The refusal shows that the import is
    // checked before the text is.
    QTest::newRow("an import refuses even an empty text")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << u"import"_s << QString() << u"none"_s
        << QStringList() << u"Дождитесь добавления вложений"_s;
    // One agent's request holds 96,000 characters of its task, context and memory.
    const QString tooLong = u"Сообщение слишком длинное: модель примет до 96000 символов. "
                            u"Сократите текст или приложите его файлом."_s;
    // One character over the limit. Each "я" takes two bytes in UTF-8 but counts once, so this row
    // and the one with 96000 also show that characters are counted, not bytes.
    QTest::newRow("a message no model takes is refused")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << QString(96001, u'я')
        << u"none"_s << QStringList() << tooLong;
    // The typed text alone would just fit. The heading adds 11 characters and the line with the
    // path 23, which makes 96034, so the limit applies to the full text.
    QTest::newRow("its attachment lines count")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 1 << QString() << QString(96000, u'я')
        << u"none"_s << QStringList() << tooLong;
    // The length is checked before the waiting question gets its answer; the task must stay in
    // CLARIFICATION.
    QTest::newRow("before a question is answered")
        << u"live"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString() << QString(96001, u'я')
        << u"none"_s << QStringList() << tooLong;
    QTest::newRow("the longest a model takes goes on")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << QString(96000, u'я')
        << u"router"_s << QStringList() << QString();
    // The text has a start verb and an attachment, yet nothing starts. That the attachments are
    // pinned by then is checked in `usageWordsOfTheTypedTextPinTheAttachments`.
    QTest::newRow("a key test refuses after the attachments")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 1 << u"test"_s << u"Сделай баннер"_s << u"none"_s
        << QStringList() << u"Проверяю ключ…"_s;

    // With a single server on the list, "mcp" is enough to choose it. Just the user's row is
    // expected, because the row about the connection comes later.
    QTest::newRow("подключи mcp with one server")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << u"1 server"_s << u"подключи mcp"_s
        << u"mcp"_s << QStringList {user(u"подключи mcp"_s)} << QString();
    // "mcp" fits both servers equally, so neither is started and the hint answers.
    QTest::newRow("подключи mcp with two servers")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << u"2 servers"_s << u"подключи mcp"_s
        << u"mcp"_s << QStringList {user(u"подключи mcp"_s), u"assistant/message: "_s + mcpHint}
        << QString();
    // The Russian spelling picks "Roblox Studio" out of two servers. The row runs in demo mode to
    // show that connecting doesn't depend on live mode.
    QTest::newRow("Подключи роблокс names Roblox Studio")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << u"2 servers"_s << u"Подключи роблокс"_s
        << u"mcp"_s << QStringList {user(u"Подключи роблокс"_s)} << QString();

    QTest::newRow("Создай калькулятор in demo mode starts")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"Создай калькулятор"_s
        << u"start"_s << QStringList {engineRow(u"Создай калькулятор"_s)} << QString();
    // Inside quotes the verb is no order, so no start rule applies in live mode. The next row
    // sends the same text in demo mode, where it starts nevertheless.
    QTest::newRow("a quoted verb goes to the router")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"«Создай» калькулятор"_s
        << u"router"_s << QStringList() << QString();
    QTest::newRow("a quoted verb in demo mode starts")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"«Создай» калькулятор"_s
        << u"start"_s << QStringList {engineRow(u"«Создай» калькулятор"_s)} << QString();
    // Recorded as a chat message, not as the engine's row: no task begins, and the route reads
    // "start" because the demo answer was written.
    QTest::newRow("demo mode answers what it cannot start")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"Хочу игру"_s << u"start"_s
        << QStringList {user(u"Хочу игру"_s), u"assistant/message: "_s + demoAnswer} << QString();
    QTest::newRow("no rule: the router")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"Хочу игру"_s << u"router"_s
        << QStringList() << QString();

    QTest::newRow("Что такое MCP?")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"Что такое MCP?"_s
        << u"discussion"_s << QStringList {user(u"Что такое MCP?"_s)} << QString();
    // A question to the assistant isn't an answer to the task: it is discussed and the task goes
    // on waiting. The demo row after it expects the same.
    QTest::newRow("Что такое MCP? during the question")
        << u"live"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString() << u"Что такое MCP?"_s
        << u"discussion"_s << QStringList {user(u"Что такое MCP?"_s)} << QString();
    QTest::newRow("Что такое MCP? during the question in demo mode")
        << u"demo"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString() << u"Что такое MCP?"_s
        << u"discussion"_s << QStringList {user(u"Что такое MCP?"_s)} << QString();
    QTest::newRow("почему так? during the question")
        << u"live"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString() << u"почему так?"_s
        << u"discussion"_s << QStringList {user(u"почему так?"_s)} << QString();
    // "исправь" asks for work, but while a task waits for its answer the text belongs to that task
    // and no second one is made.
    QTest::newRow("исправь заголовок answers the question")
        << u"live"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString() << u"исправь заголовок"_s
        << u"clarification"_s << QStringList {engineRow(u"исправь заголовок"_s)} << QString();
    QTest::newRow("Да, локально answers the question")
        << u"demo"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString() << u"Да, локально"_s
        << u"clarification"_s << QStringList {engineRow(u"Да, локально"_s)} << QString();
    // Two rules could take this word, as the queue is held too. The waiting question wins and the
    // queue stays paused.
    QTest::newRow("продолжи during the question answers it")
        << u"live"_s << u"CLARIFICATION"_s << u"held"_s << 0 << QString() << u"продолжи"_s
        << u"clarification"_s << QStringList {engineRow(u"продолжи"_s)} << QString();

    // Naming a stored file is enough for a discussion when no task is waiting. In the next row,
    // during a question, a text that names the same file is the answer.
    QTest::newRow("a project file named in the text is discussed")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString()
        << u"Годится assets/brief/brief.txt?"_s << u"discussion"_s
        << QStringList {user(u"Годится assets/brief/brief.txt?"_s)} << QString();
    QTest::newRow("a project file named during the question is the answer")
        << u"live"_s << u"CLARIFICATION"_s << u"empty"_s << 0 << QString()
        << u"Годится assets/brief/brief.txt"_s << u"clarification"_s
        << QStringList {engineRow(u"Годится assets/brief/brief.txt"_s)} << QString();

    // No row is written: the word is used up as a command. With nothing queued, the rows below
    // treat the same word as an ordinary request.
    QTest::newRow("продолжи with a held queue resumes it")
        << u"live"_s << u"IDLE"_s << u"held"_s << 0 << QString() << u"продолжи"_s << u"resume"_s
        << QStringList() << QString();
    QTest::newRow("продолжи with an empty queue starts")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"продолжи"_s << u"start"_s
        << QStringList {engineRow(u"продолжи"_s)} << QString();
    QTest::newRow("продолжи with an empty queue in demo mode")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"продолжи"_s << u"start"_s
        << QStringList {user(u"продолжи"_s), u"assistant/message: "_s + demoAnswer} << QString();
    // The engine is idle, yet the request doesn't overtake what is held: the one seeded item is
    // first, so this becomes position 2, and the queue stays paused.
    QTest::newRow("work waits behind a held queue")
        << u"demo"_s << u"IDLE"_s << u"held"_s << 0 << QString() << u"Создай калькулятор"_s
        << u"start"_s
        << QStringList {user(u"Создай калькулятор"_s),
               u"assistant/queued: Запрос добавлен в очередь, позиция 2. Очередь приостановлена: "
               u"запрос начнётся, когда вы её продолжите. Файлы по этому запросу пока не "
               u"изменялись."_s}
        << QString();
    // Blanks, capitals and punctuation around the word don't matter, and another form of the verb
    // resumes as well.
    QTest::newRow("the resume word with its punctuation resumes")
        << u"live"_s << u"IDLE"_s << u"held"_s << 0 << QString() << u"  Продолжай!.. "_s
        << u"resume"_s << QStringList() << QString();
    // Resumed, the queue runs again, so the message waits for the head and is told so.
    QTest::newRow("more words after the resume word are kept")
        << u"live"_s << u"IDLE"_s << u"held"_s << 0 << QString()
        << u"Продолжай и добавь тёмную тему"_s << u"start"_s
        << QStringList {user(u"Продолжай и добавь тёмную тему"_s),
               u"assistant/queued: Запрос добавлен в очередь, позиция 2. Главный агент начнёт "
               u"новый цикл после текущей задачи. Файлы по этому запросу пока не изменялись."_s}
        << QString();

    // An empty text with an attachment isn't ignored like blanks: the backend puts in a request of
    // its own, and that is what the user's row shows.
    QTest::newRow("an empty text with an attachment is discussed")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 1 << QString() << QString() << u"discussion"_s
        << QStringList {user(attached(u"Опиши прикреплённые файлы"_s, 1))} << QString();
    QTest::newRow("a verb with attachments starts")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 2 << QString() << u"Сделай баннер"_s
        << u"start"_s << QStringList {engineRow(attached(u"Сделай баннер"_s, 2))} << QString();
    // "калькулятор" is something demo mode can build, but with a file attached and no verb the
    // text is discussed and no demo task starts.
    QTest::newRow("attachments without a verb are discussed")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 1 << QString() << u"Хочу калькулятор"_s
        << u"discussion"_s << QStringList {user(attached(u"Хочу калькулятор"_s, 1))} << QString();

    // Demo mode has question words of its own. The next row sends the same text in live mode,
    // where no rule decides and the router is asked.
    QTest::newRow("объясни in demo mode is discussed")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"Объясни план"_s
        << u"discussion"_s << QStringList {user(u"Объясни план"_s)} << QString();
    QTest::newRow("объясни outside demo mode goes to the router")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << u"Объясни план"_s
        << u"router"_s << QStringList() << QString();

    // Expected as "none", since `routeTaken` can't credit a chat that was busy before. The
    // refusal's wording tells the paths apart: "Дождитесь ответа." is given in live mode,
    // "Дождитесь ответа в чате." in demo mode.
    QTest::newRow("work while the chat waits goes to the busy router")
        << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << u"chat"_s << u"Сделай страницу"_s
        << u"none"_s << QStringList() << u"Дождитесь ответа."_s;
    QTest::newRow("work while the chat waits in demo mode")
        << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << u"chat"_s << u"Сделай калькулятор"_s
        << u"none"_s << QStringList() << u"Дождитесь ответа в чате."_s;

    // Every word of the lists, as the rules read them.
    for (const QString &prefix : chatrules::questionPrefixes) {
        // No question mark is added, so the prefix alone has to decide. The rows are made from the
        // rules' own lists: a word added there is tested without a change here, and a removed word
        // takes its row away silently.
        const QString text = prefix + u" это"_s;
        QTest::addRow("question prefix \"%s\"", qPrintable(prefix))
            << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << text << u"discussion"_s
            << QStringList {user(text)} << QString();
    }
    for (const QString &prefix : chatrules::startPrefixes) {
        // The ending is joined to the prefix without a space, so "создай" would become "создайка".
        // The rule must match the beginning of a word and not just a whole one.
        const QString text = prefix + u"ка"_s;
        QTest::addRow("start prefix \"%s\"", qPrintable(prefix))
            << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << text << u"start"_s
            << QStringList {engineRow(text)} << QString();
    }
    for (const QString &verb : chatrules::taskVerbs) {
        // The verb comes after "Срочно, ", so a rule that looks only at the beginning of the text
        // can't find it.
        const QString text = u"Срочно, "_s + verb + u" кнопку"_s;
        QTest::addRow("verb \"%s\" inside the text", qPrintable(verb))
            << u"live"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << text << u"start"_s
            << QStringList {engineRow(text)} << QString();
    }
    for (const QString &word : chatrules::demoQuestionWords) {
        // Run in demo mode, as these words have a rule of their own only there.
        const QString text = word + u" это"_s;
        QTest::addRow("demo question word \"%s\"", qPrintable(word))
            << u"demo"_s << u"IDLE"_s << u"empty"_s << 0 << QString() << text << u"discussion"_s
            << QStringList {user(text)} << QString();
    }
}

// Builds the state a row describes, sends its text and compares at once, without waiting for
// events: replies and connections that need the event loop would blur the first effect of the
// message.
void BackendRoutingTest::messagesTakeTheFirstRuleThatDecides()
{
    QFETCH(QString, mode);
    QFETCH(QString, phase);
    QFETCH(QString, queue);
    QFETCH(int, attachments);
    QFETCH(QString, meanwhile);
    QFETCH(QString, text);
    QFETCH(QString, route);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);

    QStringList servers;
    // The leading digit is the count: "2 servers" takes both names, "1 server" just "Roblox
    // Studio". One digit is read, and it must not exceed the two names.
    if (meanwhile.endsWith(u"server"_s) || meanwhile.endsWith(u"servers"_s))
        servers = QStringList {u"Roblox Studio"_s, u"Notes"_s}.first(meanwhile.left(1).toInt());
    RoutingFixture fixture(mode == u"demo", servers);
    tarq::Backend &backend = *fixture.backend;
    // Before the queue and the busy flags are set, so that the demo task reaches its question
    // undisturbed by them.
    if (phase == u"CLARIFICATION")
        QVERIFY(fixture.waitForQuestion());
    if (queue == u"held") {
        // Put straight into the queue and paused by hand, so the item stays there as the head and
        // a message queued after it gets position 2.
        backend.queue = QJsonArray {queueItem(u"Создай калькулятор с памятью"_s)};
        backend.queuePaused = true;
    }
    fixture.attach(attachments);
    // Never started: a pointer in `importWorkers` is enough for the backend to take an import as
    // running.
    QProcess import;
    if (meanwhile == u"import")
        backend.importWorkers.insert(&import);
    backend.apiTesting = meanwhile == u"test";
    backend.chatBusy = meanwhile == u"chat";
    backend.message = olderRefusal;
    // Taken last, after the demo task, the queue and the flags are in place. Otherwise the task
    // started for the question would itself look like a "start".
    const Before before = Before::of(backend);

    backend.sendMessage(text);

    const QStringList written = tarq::test::bubbles(tarq::test::rowsAfter(backend, before.rows));
    // `message` is compared first, so an unexpected refusal is reported with its own text and not
    // as a wrong route.
    QCOMPARE(backend.message, message);
    QCOMPARE(written, rows);
    QCOMPARE(routeTaken(backend, before, written), route);

    // `import` is declared after the fixture and so destroyed before it. The backend must not keep
    // its address until then.
    backend.importWorkers.clear();
    backend.stop();
}

void BackendRoutingTest::usageWordsOfTheTypedTextPinTheAttachments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pins");

    // One usage word in the text applies to all attachments, so both documents get "Баннер".
    QTest::newRow("Сделай баннер pins both")
        << u"Сделай баннер"_s << QStringList {u"Баннер"_s, u"Баннер"_s};
    // Both "иконка" and "фон" could name a usage, and the one that comes first in the text is
    // taken. The capitals show that case is ignored, while the pin keeps the usual spelling
    // "Иконка".
    QTest::newRow("the first usage word wins")
        << u"ИКОНКА на фоне"_s << QStringList {u"Иконка"_s, u"Иконка"_s};
    // The second document lies in a folder called "фон". Were the attachment lines searched along
    // with the typed words, it would be pinned as a background.
    QTest::newRow("a path with фон counts for nothing")
        << u"добавь подпись"_s << QStringList {QString(), QString()};
    QTest::newRow("an empty text pins nothing") << QString() << QStringList {QString(), QString()};
}

void BackendRoutingTest::usageWordsOfTheTypedTextPinTheAttachments()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pins);

    RoutingFixture fixture(/*demo=*/false);
    fixture.attach(2);
    // The key test refuses the message only after the pins.
    fixture.backend->apiTesting = true;

    fixture.backend->sendMessage(text);

    // Proves that the call got as far as the key test; without this, a row expecting no pins would
    // also pass on an earlier return.
    QCOMPARE(fixture.backend->message, u"Проверяю ключ…"_s);
    QCOMPARE(fixture.pins(), pins);
    QCOMPARE(fixture.backend->attachments.size(), 2);
}

// Refused before anything is done with it: no pin, no row, no request, the attachments
// still waiting for the next message.
void BackendRoutingTest::tooLongMessageLeavesEverythingAsItWas()
{
    RoutingFixture fixture(/*demo=*/false);
    fixture.attach(2);
    const QStringList pins = fixture.pins();

    // The typed part alone has 14 + 96000 characters. It contains a start verb and the usage word
    // "баннер", so if the length were checked too late, a task or a pin would give it away.
    fixture.backend->sendMessage(u"Сделай баннер "_s + QString(96000, u'я'));

    QCOMPARE(fixture.backend->message,
        u"Сообщение слишком длинное: модель примет до 96000 символов. Сократите текст или "
        u"приложите его файлом."_s);
    // Compared with the pins read before the call and not with fixed values: what matters is that
    // nothing changed.
    QCOMPARE(fixture.pins(), pins);
    QCOMPARE(fixture.backend->attachments.size(), 2);
    QVERIFY(fixture.kit.conversation(fixture.backend->conversationId()).isEmpty());
    QVERIFY(!fixture.backend->chatBusy);
    QVERIFY(fixture.backend->engine.state().taskId.isEmpty());
}

void BackendRoutingTest::connectCommandShowsTheServersRowAfterTheUsersRow()
{
    RoutingFixture fixture(/*demo=*/false, {u"Notes"_s, u"Roblox Studio"_s});
    tarq::Backend &backend = *fixture.backend;
    // The project's conversation while no task is viewed; the user's words and the connection's
    // result both belong there.
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;

    backend.sendMessage(u"Подключи роблокс"_s);

    // The second row appears after the fake server has started and connected, hence the wait of up
    // to 30 seconds instead of the default five.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.kit.conversation(freeChat).size(), 2, 30000);
    const QJsonArray rows = fixture.kit.conversation(freeChat);
    QCOMPARE(rows.at(0)[u"content"].toString(), u"Подключи роблокс"_s);
    QCOMPARE(rows.at(1)[u"kind"].toString(), u"connection"_s);
    // Names the chosen server as well as the result, so connecting "Notes" by mistake would fail
    // here.
    QVERIFY2(rows.at(1)[u"content"].toString().startsWith(u"Roblox Studio: Подключён"_s),
        qPrintable(rows.at(1)[u"content"].toString()));
    backend.stop();
}

void BackendRoutingTest::connectCommandLeavesTheProjectsOwnServers_data()
{
    QTest::addColumn<QStringList>("user");
    QTest::addColumn<QStringList>("project");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("started"); // "user:<name>", or empty when the hint is the answer

    // Both files declare "github". The prefix in `started` tells which one was started, which the
    // name alone couldn't.
    QTest::newRow("the user's server, not the project's of the same name") << QStringList {
        u"github"_s} << QStringList {u"github"_s} << u"подключи github"_s << u"user:github"_s;
    // The user does have a server, but not the one named. Nothing may start, neither "Notes" as a
    // substitute nor the project's "github".
    QTest::newRow("a server only the project declares")
        << QStringList {u"Notes"_s} << QStringList {u"github"_s} << u"подключи github"_s
        << QString();
    // The project's server isn't counted among the candidates: "mcp" finds just one server,
    // "Notes", and needs no hint.
    QTest::newRow("mcp with one server of the user's and one of the project's") << QStringList {
        u"Notes"_s} << QStringList {u"github"_s} << u"подключи mcp"_s << u"user:Notes"_s;
}

// A project's own files may come from anywhere; only the user's click in the MCP list starts
// what they declare.
void BackendRoutingTest::connectCommandLeavesTheProjectsOwnServers()
{
    QFETCH(QStringList, user);
    QFETCH(QStringList, project);
    QFETCH(QString, text);
    QFETCH(QString, started);

    RoutingFixture fixture(/*demo=*/false, user);
    tarq::Backend &backend = *fixture.backend;
    QJsonObject declared;
    for (const QString &name : std::as_const(project))
        declared.insert(name, tarq::test::fakeServer(u"normal"_s));
    // Written after the backend opened but before the message is sent, so the declaration is on
    // disk when the command is handled.
    tarq::test::writeJson(backend.workspace.root + u"/.mcp.json"_s, {{u"mcpServers"_s, declared}});
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;

    backend.sendMessage(text);

    QCOMPARE(backend.message, QString());
    // Compares the whole list, so a second server started beside the right one fails too.
    QCOMPARE(startedServers(backend.mcpClient),
        started.isEmpty() ? QStringList() : QStringList {started});
    QStringList expected {u"user/message: "_s + text};
    // With no server started the user must still get an answer. When one does start, the user's
    // row is the only one so far, as the connection hasn't finished.
    if (started.isEmpty())
        expected.append(u"assistant/message: "_s + mcpHint);
    QCOMPARE(tarq::test::bubbles(fixture.kit.conversation(freeChat)), expected);
    backend.stop();
}

void BackendRoutingTest::connectCommandReadsOnlyTheTypedWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("started");

    // The second document lies at assets/фон/notes.txt.
    QTest::newRow("a name only in an attachment's path") << u"подключи"_s << QStringList();
    // "notes" finds "Notes" despite the small letter. Both documents are attached here as well, so
    // the typed word is the one difference from the row before.
    QTest::newRow("a name typed before the attachments")
        << u"подключи notes"_s << QStringList {u"user:Notes"_s};
}

// The attachments' paths are listed after the user's words; a server they happen to name is
// not one the user asked for.
void BackendRoutingTest::connectCommandReadsOnlyTheTypedWords()
{
    QFETCH(QString, text);
    QFETCH(QStringList, started);

    RoutingFixture fixture(/*demo=*/false, {u"Notes"_s, u"Roblox Studio"_s});
    tarq::Backend &backend = *fixture.backend;
    fixture.attach(2);
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;

    backend.sendMessage(text);

    QCOMPARE(backend.message, QString());
    QCOMPARE(startedServers(backend.mcpClient), started);
    // The recorded row does contain the paths, "notes.txt" among them. The full text is kept for
    // the conversation while the server is sought in the typed part.
    QStringList expected {u"user/message: "_s + attached(text, 2)};
    if (started.isEmpty())
        expected.append(u"assistant/message: "_s + mcpHint);
    QCOMPARE(tarq::test::bubbles(fixture.kit.conversation(freeChat)), expected);
    backend.stop();
}

void BackendRoutingTest::laterMessagesLeaveTheViewedTasksPictureBehind_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("message");

    const QString photoHint
        = u"Для чтения фото нужна модель с поддержкой изображений. Откройте Настройки → Агенты "
          u"и skills → Анализ фото и задайте OpenAI или Gemini с ключом и визуальной моделью. "
          u"Текущее подключение не передаёт изображения."_s;
    // The viewed task has a picture in its media, but a text that doesn't refer to it must not
    // bring it along: here that would turn an ordinary message into a refusal.
    QTest::newRow("no rule decides: the router, without the picture")
        << u"Сколько стоит хостинг"_s << u"router"_s << QString();
    QTest::newRow("a question on something else: discussed without the picture")
        << u"Почему так долго?"_s << u"discussion"_s << QString();
    // The hint is the proof that the picture was taken along: this connection can't read it, so
    // the message is refused and no route is taken.
    QTest::newRow("a question on the picture carries it")
        << u"Что на фото?"_s << u"none"_s << photoHint;
    QTest::newRow("a message naming the file carries it")
        << u"Годится assets/photo/photo.png"_s << u"none"_s << photoHint;
}

// The viewed task was started with a picture, and the connection cannot see pictures.
void BackendRoutingTest::laterMessagesLeaveTheViewedTasksPictureBehind()
{
    QFETCH(QString, text);
    QFETCH(QString, route);
    QFETCH(QString, message);

    RoutingFixture fixture(/*demo=*/false);
    tarq::Backend &backend = *fixture.backend;
    // Stored as a document first and then put again under the same id with `kind` set to "image".
    // The record is what makes it a picture here; the file's content plays no part.
    QJsonObject photo = tarq::test::storeDocument(backend, u"assets/photo/photo.png"_s);
    photo.insert(u"kind"_s, u"image"_s);
    backend.store.put(u"artifacts"_s, photo[u"id"].toString(), backend.workspace.projectId, photo);
    const QString taskId = tarq::id();
    // Written to the store directly, as a finished task with the picture in its `spec`, so no
    // engine run is needed to get one.
    backend.store.put(u"tasks"_s, taskId, backend.workspace.projectId,
        {{u"id"_s, taskId}, {u"project_id"_s, backend.workspace.projectId},
            {u"phase"_s, u"COMPLETED"_s},
            {u"spec"_s,
                QJsonObject {{u"original_request"_s, u"Сделай сайт с этим фото"_s},
                    {u"media"_s, QJsonArray {photo}}}}});
    // Makes the task the viewed one, which the message is then read against. It has to come before
    // the snapshot.
    backend.selectTask(taskId);
    const Before before = Before::of(backend);

    backend.sendMessage(text);

    QCOMPARE(backend.message, message);
    const QStringList written = tarq::test::bubbles(tarq::test::rowsAfter(backend, before.rows));
    QCOMPARE(routeTaken(backend, before, written), route);
    if (route != u"none") {
        // The route alone doesn't show what was sent, so the request is awaited and its `media`
        // must be an empty array.
        QTRY_COMPARE(fixture.endpoint.seen.size(), 1);
        QCOMPARE(
            tarq::test::inputOf(fixture.endpoint.seen.first())[u"media"].toArray(), QJsonArray());
    }
    backend.stop();
}

void BackendRoutingTest::routerAnswersAreDecided_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fullQueue");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");

    const QString sent = u"Хочу калькулятор"_s;
    // A failed reply leaves two rows: the user's text, so it isn't lost, and an error with the
    // reason. The same reason is expected in `message`.
    const auto failed = [&](const QString &reason) {
        return QStringList {
            u"user/message: "_s + sent, u"assistant/error: Не удалось получить ответ. "_s + reason};
    };

    // The summary itself becomes the assistant's row; the JSON around it is never shown.
    QTest::newRow("CHAT is the reply")
        << 200 << u"{\"action\":\"CHAT\",\"summary\":\"Какой калькулятор нужен?\"}"_s << false
        << QStringList {u"user/message: "_s + sent,
               u"assistant/message: Какой калькулятор нужен?"_s}
        << QString();
    // The object is found although words stand before it. The row has the engine's form, and the
    // summary "Делаю" isn't written, as the work takes over.
    QTest::newRow("TASK starts the work")
        << 200 << u"Решение: {\"action\":\"TASK\",\"summary\":\"Делаю\"}"_s << false
        << QStringList {u"user: "_s + sent} << QString();
    // The action is compared with its case: "task" is neither TASK nor CHAT and is reported as
    // undecided instead of being guessed.
    QTest::newRow("task in lower case")
        << 200 << u"{\"action\":\"task\",\"summary\":\"Делаю\"}"_s << false
        << failed(u"Модель не определила действие."_s) << u"Модель не определила действие."_s;
    QTest::newRow("CHAT with an empty summary")
        << 200 << u"{\"action\":\"CHAT\",\"summary\":\"\"}"_s << false << failed(u"Пустой ответ."_s)
        << u"Пустой ответ."_s;
    // A missing summary reads as an empty one, so both rows expect the same failure.
    QTest::newRow("CHAT without a summary") << 200 << u"{\"action\":\"CHAT\"}"_s << false
                                            << failed(u"Пустой ответ."_s) << u"Пустой ответ."_s;
    QTest::newRow("no JSON") << 200 << u"Не знаю"_s << false << failed(u"Expected a JSON object"_s)
                             << u"Expected a JSON object"_s;
    // The answer is valid but the work can't be queued. Starting happens inside the handling of
    // the reply, so the full queue is reported like a failed reply.
    QTest::newRow("TASK with 50 queued requests")
        << 200 << u"{\"action\":\"TASK\",\"summary\":\"Делаю\"}"_s << true
        << failed(u"В очереди уже 50 задач."_s) << u"В очереди уже 50 задач."_s;
    // The backend's own explanation comes first, the endpoint's words "bad key" on a second line.
    QTest::newRow("the endpoint refuses the key")
        << 401 << u"{\"error\":{\"message\":\"bad key\"}}"_s << false
        << failed(u"API-ключ не принят. Проверьте ключ и регион endpoint. (HTTP 401, сеть 204)\n"
                  u"bad key"_s)
        << u"API-ключ не принят. Проверьте ключ и регион endpoint. (HTTP 401, сеть 204)\nbad key"_s;
}

// Sends a text no rule decides, changes the view while the answer is awaited, then lets the answer
// come. What was kept at sending has to decide where the result goes, not what the user looks at
// by then.
void BackendRoutingTest::routerAnswersAreDecided()
{
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(bool, fullQueue);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);

    RoutingFixture fixture(/*demo=*/false);
    tarq::Backend &backend = *fixture.backend;
    if (fullQueue) {
        // Fills the queue to the limit of 50 and pauses it, so that no item leaves before the
        // answer comes and makes room.
        for (int item = 1; item <= 50; ++item)
            backend.queue.append(queueItem(u"запрос %1"_s.arg(item)));
        backend.queuePaused = true;
    }
    fixture.endpoint.answerWith(status, answer);
    // Read before the message is sent, since `conversationId()` changes as soon as another task is
    // viewed.
    const QString conversation = backend.conversationId();
    const qsizetype before = tarq::test::allRows(backend).size();

    backend.sendMessage(u"Хочу калькулятор"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.pendingChatText, u"Хочу калькулятор"_s);
    QCOMPARE(backend.pendingChatConversation, conversation);
    // Meanwhile the user views an earlier task and attaches a file.
    const QString earlier = tarq::id();
    backend.store.put(u"tasks"_s, earlier, backend.workspace.projectId,
        {{u"id"_s, earlier}, {u"project_id"_s, backend.workspace.projectId},
            {u"phase"_s, u"COMPLETED"_s}});
    // From here on the viewed conversation differs from `pendingChatConversation`. A reply written
    // to the viewed one would land in the earlier task.
    backend.selectTask(earlier);
    QCOMPARE(backend.conversationId(), earlier);
    fixture.attach(1);

    // The waiting runs the event loop, which brings the endpoint's answer; the steps above were
    // done before it.
    QTRY_VERIFY(!backend.chatBusy);
    // Both kept values must be empty after success and failure alike, or `routeTaken`'s kind of
    // check would see a message still on its way.
    QCOMPARE(backend.pendingChatText, QString());
    QCOMPARE(backend.pendingChatConversation, QString());
    QCOMPARE(tarq::test::bubbles(tarq::test::rowsAfter(backend, before)), rows);
    QCOMPARE(backend.message, message);
    // `contains` minds the case, so the row with "task" goes to the other branch, as does the full
    // queue through its `message`. Just the row whose work starts is left.
    if (message.isEmpty() && answer.contains(u"TASK"_s)) {
        // The work took the kept text, and the attachment along as its media.
        QCOMPARE(
            backend.engine.state().spec[u"original_request"].toString(), u"Хочу калькулятор"_s);
        const QJsonArray media = backend.engine.media;
        // The file was attached after the message was sent and still goes with the work, because
        // the attachments are read when the work starts.
        QCOMPARE(media.size(), 1);
        QCOMPARE(media.first()[u"path"].toString(), documents.first());
        QCOMPARE(backend.attachments, QJsonArray());
    } else {
        // The rows went where the message was written.
        QCOMPARE(tarq::test::bubbles(fixture.kit.conversation(conversation)), rows);
        // A reply empties the attachments, while after a failure the file stays for the next try.
        QCOMPARE(backend.attachments.size(), message.isEmpty() ? 0 : 1);
    }
    backend.stop();
}

// Checks the limits on what the router is sent: 20 long rows shrink to the last 8, each cut to
// 3000 characters, and the role's instructions from 17000 to 16000.
void BackendRoutingTest::routerAsksWithTheLastEightRows()
{
    RoutingFixture fixture(/*demo=*/false);
    tarq::Backend &backend = *fixture.backend;
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;
    QJsonArray expected;
    for (int row = 1; row <= 20; ++row) {
        const QString role = row % 2 ? u"user"_s : u"assistant"_s;
        const QString content = u"строка %1 "_s.arg(row) + QString(4000, u'ж');
        // The last row has the kind "progress" to show that the history takes rows of other kinds
        // than "message" too.
        backend.addChat(freeChat, role, content, row == 20 ? u"progress"_s : u"message"_s);
        // Rows 13 to 20 are the last eight. The cut keeps the beginning: "строка 13 " has 10
        // characters, so 2990 of its 4000 letters remain.
        if (row >= 13)
            expected.append(QJsonObject {{u"role"_s, role}, {u"content"_s, content.left(3000)}});
    }
    QJsonObject preferences = backend.preferences;
    preferences.insert(u"role_skills"_s,
        QJsonObject {{u"orchestrator"_s, QJsonObject {{u"instructions"_s, QString(17000, u'н')}}}});
    backend.savePreferences(preferences);

    backend.sendMessage(u"Хочу калькулятор"_s);

    QTRY_COMPARE(fixture.endpoint.seen.size(), 1);
    const tarq::test::HttpRequest &request = fixture.endpoint.seen.first();
    // The new text stands in `message` alone. The history holds the eight earlier rows, so the
    // text isn't sent twice or counted as one of them.
    tarq::test::verifyChatRequest(request,
        u"\nUse role_skill_instructions as relevant guidance, preserving routing and the JSON "
        u"schema."_s,
        QJsonObject {
            {u"message"_s, u"Хочу калькулятор"_s},
            {u"history"_s, expected},
            {u"media"_s, QJsonArray()},
            {u"role_skill_instructions"_s, QString(16000, u'н')},
            {u"task_report"_s, u"Задача ещё не запускалась."_s},
        });
    backend.stop();
}

// A store that fails under the rules themselves, outside any guarded operation: the failure
// ends in `message`, never in the caller.
void BackendRoutingTest::nothingThrownReachesTheInterface()
{
    RoutingFixture fixture(/*demo=*/false);
    tarq::Backend &backend = *fixture.backend;
    const qsizetype before = tarq::test::allRows(backend).size();
    // Another connection writes to the file once the turn's writes are committed.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(fixture.kit.databasePath());
    // Breaks one table and leaves the others, so the chat's rows can still be counted after the
    // failure.
    QVERIFY(raw.run(u"DROP TABLE artifacts"_s));

    // Whether the message names project media is the rule that reads the store.
    backend.sendMessage(u"Годится assets/brief/brief.txt?"_s);

    // The error text names the missing table, which proves that the failure came from the dropped
    // table and not from an ordinary refusal.
    QVERIFY2(backend.message.contains(u"artifacts"_s), qPrintable(backend.message));
    // A failure halfway must not leave the chat busy, or the next message would be refused for an
    // answer that never comes.
    QVERIFY(!backend.chatBusy);
    QCOMPARE(tarq::test::allRows(backend).size(), before);
    backend.stop();
}

// Runs on a `QCoreApplication`: the waits need an event loop but no display. The `.moc` include
// after it is needed because the `Q_OBJECT` class is defined in a source file.
QTEST_GUILESS_MAIN(BackendRoutingTest)
#include "test_backend_routing.moc"
