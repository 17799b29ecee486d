/*
 * Drives tarq::Backend through its chat and checks what goes to the model, which rows the
 * conversation gets, and what backend fields such as message and chatBusy hold. A test opens a
 * BackendKit, sends a text with sendMessage or discuss, then lets the event loop run until the
 * request or the answer has arrived. ChatEndpoint plays the model and collects the requests in
 * seen; without it the backend works in demo mode. An accepted text leaves message empty, while a
 * refusal puts its reason there. Tests that leave an answer unawaited end with stop(), so it
 * cannot arrive during teardown.
 */
#include "ChatTestKit.h"

#include "McpPeers.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::ChatEndpoint;

namespace {

// Begins with a line break because it is appended directly to the error text inside one chat row.
const QString unchanged = u"\nФайлы этим сообщением не изменялись."_s;
// Expected both as task_report in a request and as the tail of a demo answer, so the two places
// must keep the same wording.
const QString notStarted = u"Задача ещё не запускалась. Файлы не изменялись."_s;
const QString photoHint
    = u"Для чтения фото нужна модель с поддержкой изображений. Откройте Настройки → Агенты и "
      u"skills → Анализ фото и задайте OpenAI или Gemini с ключом и визуальной моделью. Текущее "
      u"подключение не передаёт изображения."_s;

// Builds the id of the conversation used when no task is running. It depends on the open project,
// so call it only after the project has been opened.
QString freeChatOf(const tarq::Backend &backend)
{
    return u"chat:"_s + backend.workspace.projectId;
}

// Keeps the order of the records. A record without a path gives an empty string instead of being
// skipped, so a malformed one still breaks the comparison.
QStringList pathsOf(const QJsonArray &media)
{
    QStringList paths;
    for (const QJsonValue &record : media)
        paths.append(record[u"path"].toString());
    return paths;
}

} // namespace

class BackendDiscussionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void questionGoesWithHistoryMemoryAndReport();
    void memoryGoesNewestFirstWithinItsBudget();
    void greetingGoesWithoutMedia_data();
    void greetingGoesWithoutMedia();
    void unusableAnswerBecomesTheErrorRow_data();
    void unusableAnswerBecomesTheErrorRow();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void demoAnswerEndsWithTheReport();
    void demoPhotoWithoutAnEndpointIsRefused();
    void chatWithoutAProjectOpensOneOrIsRefused_data();
    void chatWithoutAProjectOpensOneOrIsRefused();
    void stopNotesTheStoppedAnswerBeforeTheReport();
    void stopKeepsTheTextThatWaitedForTheRouter();
    void demoRequestRunsToItsReportThroughTheChat();
};

void BackendDiscussionTest::questionGoesWithHistoryMemoryAndReport()
{
    // Declared before the kit so that it is destroyed after it: the backend never outlives the
    // endpoint it talks to.
    ChatEndpoint endpoint;
    // The JSON object sits inside ordinary prose on purpose. The row checked at the end holds only
    // the summary, so the object has to be found within the text.
    endpoint.answerWith(200, u"Ответ: {\"summary\":\"Так и задумано.\"}"_s);
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    endpoint.serve(backend);
    const QString freeChat = freeChatOf(backend);
    QJsonArray expected;
    // Each row is longer than the 5000 characters that history keeps: "строка 4 " is 9 characters,
    // the whole row 6009, and 1009 of them are cut from the end.
    for (int row = 1; row <= 14; ++row) {
        const QString content = u"строка %1 "_s.arg(row) + QString(6000, u'ж');
        backend.addChat(freeChat, u"assistant"_s, content, u"progress"_s);
        // Rows 1 to 3 are too old to be sent. Rows 4 to 14 make 11 entries, and the question added
        // below brings the history to 12.
        if (row >= 4)
            expected.append(
                QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, content.left(5000)}});
    }
    // The new question is the last history entry as well as the separate question field, which
    // shows that its row is written before the history is collected.
    expected.append(QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Почему так?"_s}});
    backend.addMemory(u"decision"_s, u"Только локально"_s);
    QJsonObject preferences = backend.preferences;
    preferences.insert(u"role_skills"_s,
        QJsonObject {{u"orchestrator"_s, QJsonObject {{u"instructions"_s, u"Навык"_s}}}});
    backend.savePreferences(preferences);
    // Read back from the store because the request must carry the stored entry whole, with the
    // fields that addMemory filled in.
    const QJsonArray memory = backend.store.list(u"memory_entries"_s, backend.workspace.projectId);
    QCOMPARE(memory.size(), 1);

    backend.sendMessage(u"Почему так?"_s);
    // An empty pendingChatText tells that this text was taken as a discussion at once; a text that
    // waits for the router would be held there.
    QCOMPARE(backend.message, QString());
    QVERIFY(backend.chatBusy);
    QCOMPARE(backend.pendingChatText, QString());

    QTRY_VERIFY(!backend.chatBusy);
    QCOMPARE(endpoint.seen.size(), 1);
    const tarq::test::HttpRequest &request = endpoint.seen.first();
    tarq::test::verifyChatRequest(request,
        u"\nUse role_skill_instructions as relevant guidance, preserving the user request, "
        u"permissions and JSON schema. Follow visual_agent_guidance for the image analysis and "
        u"return the findings in your summary."_s,
        QJsonObject {
            {u"question"_s, u"Почему так?"_s},
            {u"history"_s, expected},
            {u"media"_s, QJsonArray()},
            {u"memory"_s, memory},
            {u"task_report"_s, notStarted},
            {u"role_skill_instructions"_s, u"Навык"_s},
        });
    // The 14 progress rows are in the same conversation but absent here, since bubbles() leaves
    // progress notes out.
    QCOMPARE(tarq::test::bubbles(kit.conversation(freeChat)),
        QStringList({u"user/message: Почему так?"_s, u"assistant/message: Так и задумано."_s}));
    QCOMPARE(backend.message, QString());
}

// Every task adds a work note of up to 7000 characters; a chat question must still fit the
// model however many there are.
void BackendDiscussionTest::memoryGoesNewestFirstWithinItsBudget()
{
    ChatEndpoint endpoint;
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    endpoint.serve(backend);
    for (int note = 1; note <= 200; ++note) {
        // Padded to three digits, as in note-007, so that the ids also sort in the order they were
        // written. The check below rebuilds them with the same format.
        const QString noteId = u"note-%1"_s.arg(note, 3, 10, QChar(u'0'));
        backend.store.put(u"memory_entries"_s, noteId, backend.workspace.projectId,
            QJsonObject {{u"id"_s, noteId}, {u"category"_s, u"work"_s},
                {u"text"_s, QString(7000, u'з')}, {u"time"_s, tarq::now()}});
    }

    backend.sendMessage(u"Почему так?"_s);

    QCOMPARE(backend.message, QString());
    QTRY_COMPARE(endpoint.seen.size(), 1);
    const QJsonArray memory = tarq::test::inputOf(endpoint.seen.first())[u"memory"].toArray();
    QVERIFY(!memory.isEmpty());
    // The budget is measured on the compact JSON of the whole array, so keys, ids and punctuation
    // count along with the note texts.
    const QString sent = QString::fromUtf8(QJsonDocument(memory).toJson(QJsonDocument::Compact));
    QVERIFY2(sent.size() <= 96000, qPrintable(QString::number(sent.size())));
    // The newest notes, newest first, as many as fit.
    for (qsizetype index = 0; index < memory.size(); ++index)
        QCOMPARE(
            memory.at(index)[u"id"].toString(), u"note-%1"_s.arg(200 - index, 3, 10, QChar(u'0')));
    // Proves that the budget is used up and not merely respected. Thirteen notes take a little
    // over 91000 characters; a fourteenth would need at least 98000, so stopping at twelve would
    // fail here and sending fourteen would fail above.
    QVERIFY(sent.size() + 7100 > 96000);
    // The budget limits the request only; the stored memory keeps all 200 notes.
    QCOMPARE(backend.store.list(u"memory_entries"_s, backend.workspace.projectId).size(), 200);
    backend.stop();
}

// Both texts greet, but only the second asks for the logo. The first shows that a document named
// earlier in the chat is not attached to a mere greeting, the second that a greeting does not hide
// a real request.
void BackendDiscussionTest::greetingGoesWithoutMedia_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("media");

    QTest::newRow("Привет!") << u"Привет!"_s << QStringList();
    QTest::newRow("Привет, покажи логотип")
        << u"Привет, покажи логотип"_s << QStringList {u"assets/logo/logo.txt"_s};
}

void BackendDiscussionTest::greetingGoesWithoutMedia()
{
    QFETCH(QString, text);
    QFETCH(QStringList, media);

    ChatEndpoint endpoint;
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    endpoint.serve(backend);
    tarq::test::storeDocument(backend, u"assets/logo/logo.txt"_s);
    // An earlier message named the document.
    backend.addChat(
        freeChatOf(backend), u"user"_s, u"Вот логотип: assets/logo/logo.txt"_s, u"message"_s);

    // Calls discuss() directly, so the choice between discussion and router that sendMessage()
    // makes plays no part in the result.
    backend.discuss(text);

    QCOMPARE(backend.message, QString());
    QTRY_COMPARE(endpoint.seen.size(), 1);
    QCOMPARE(pathsOf(tarq::test::inputOf(endpoint.seen.first())[u"media"].toArray()), media);
    backend.stop();
}

// Each row pairs an HTTP status and answer with the full text expected in the chat: a common
// opening, the cause, and the assurance that no files changed.
void BackendDiscussionTest::unusableAnswerBecomesTheErrorRow_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("row");

    QTest::newRow("an empty summary")
        << 200 << u"{\"summary\":\"\"}"_s
        << u"Не удалось получить ответ. Модель не вернула текст ответа."_s + unchanged;
    QTest::newRow("no summary") << 200 << u"{\"text\":\"Ответ\"}"_s
                                << u"Не удалось получить ответ. Модель не вернула текст ответа."_s
            + unchanged;
    // The parser's own English message is passed on as the cause, so changing its wording changes
    // what the user reads.
    QTest::newRow("no JSON") << 200 << u"Ответ"_s
                             << u"Не удалось получить ответ. Expected a JSON object"_s + unchanged;
    // The provider's message is taken out of the error object and put on its own line, after the
    // explanation and the two codes.
    QTest::newRow("a provider error")
        << 401 << u"{\"error\":{\"message\":\"bad key\"}}"_s
        << u"Не удалось получить ответ. API-ключ не принят. Проверьте ключ и регион endpoint. "
           u"(HTTP 401, сеть 204)\nbad key"_s
            + unchanged;
}

void BackendDiscussionTest::unusableAnswerBecomesTheErrorRow()
{
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(QString, row);

    ChatEndpoint endpoint;
    endpoint.answerWith(status, answer);
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    endpoint.serve(backend);

    backend.discuss(u"Что это?"_s);
    // The request has only been started here. Its later failure belongs in the conversation, not
    // in message, which the next step fills with something else.
    QCOMPARE(backend.message, QString());
    // What the user did meanwhile keeps its own outcome.
    backend.message = u"Другой отказ"_s;

    QTRY_VERIFY(!backend.chatBusy);
    QCOMPARE(tarq::test::bubbles(kit.conversation(freeChatOf(backend))),
        QStringList({u"user/message: Что это?"_s, u"assistant/error: "_s + row}));
    QCOMPARE(backend.message, u"Другой отказ"_s);
}

void BackendDiscussionTest::refusalsWriteNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("chatBusy");
    QTest::addColumn<QString>("message");

    // Includes a tab, so the text has to be trimmed of whitespace and not just tested for being
    // empty.
    QTest::newRow("blanks") << u" \t "_s << false << u"Введите сообщение."_s;
    QTest::newRow("an answer awaited")
        << u"Что это?"_s << true << u"Дождитесь предыдущего ответа."_s;
}

void BackendDiscussionTest::refusalsWriteNothing()
{
    QFETCH(QString, text);
    QFETCH(bool, chatBusy);
    QFETCH(QString, message);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Set by hand with no request behind it, so nothing can clear the flag later and any change
    // comes from discuss() itself.
    backend.chatBusy = chatBusy;

    backend.discuss(text);

    QCOMPARE(backend.message, message);
    QCOMPARE(tarq::test::allRows(backend), QJsonArray());
    // A refusal must leave the flag as it found it. Clearing it would admit a second question
    // while the first answer is still awaited.
    QCOMPARE(backend.chatBusy, chatBusy);
}

void BackendDiscussionTest::demoAnswerEndsWithTheReport()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Even with no delay the answer comes through the event loop, not within sendMessage(), hence
    // the wait below.
    backend.chatMock.delayMs = 0;

    backend.sendMessage(u"Что ты умеешь?"_s);
    QCOMPARE(backend.message, QString());

    QTRY_VERIFY(!backend.chatBusy);
    // The demo answer and the task report share one row, parted by a blank line.
    QCOMPARE(tarq::test::bubbles(kit.conversation(freeChatOf(backend))),
        QStringList({u"user/message: Что ты умеешь?"_s,
            u"assistant/message: Я работаю в деморежиме: полноценный диалог с моделью доступен "
            u"после подключения модели в настройках API.\n\n"_s
                + notStarted}));
}

void BackendDiscussionTest::demoPhotoWithoutAnEndpointIsRefused()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    QJsonObject photo = tarq::test::storeDocument(backend, u"assets/photo/photo.png"_s);
    photo.insert(u"kind"_s, u"image"_s);
    // Stores the record again under its own id, now as an image, so the store and the attachment
    // list agree on its kind.
    backend.store.put(u"artifacts"_s, photo[u"id"].toString(), backend.workspace.projectId, photo);
    backend.attachments.append(photo);

    backend.sendMessage(u"Что на фото?"_s);

    // Unlike the refusals above, this one comes after the user's row has been written: the
    // question stays in the chat with its attachment paths, and the attachment list is emptied.
    QCOMPARE(backend.message, photoHint);
    QVERIFY(!backend.chatBusy);
    QCOMPARE(backend.attachments, QJsonArray());
    QCOMPARE(tarq::test::bubbles(kit.conversation(freeChatOf(backend))),
        QStringList({u"user/message: Что на фото?\n\nВложения:\nassets/photo/photo.png"_s}));
}

// Crosses the two routes of a message with a usable and a blocked folder. The expected project
// name tells the routes apart, while the refusal reads the same on both.
void BackendDiscussionTest::chatWithoutAProjectOpensOneOrIsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("folderBlocked");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("message");

    QTest::newRow("a discussion opens Мой проект")
        << u"Что такое MCP?"_s << false << u"Мой проект"_s << QString();
    QTest::newRow("the router opens Новый проект")
        << u"Хочу игру"_s << false << u"Новый проект"_s << QString();
    QTest::newRow("a discussion without a folder is refused")
        << u"Что такое MCP?"_s << true << QString() << u"Не удалось создать папку проекта."_s;
    QTest::newRow("the router without a folder is refused")
        << u"Хочу игру"_s << true << QString() << u"Не удалось создать папку проекта."_s;
}

// Without a project the rows would go to a conversation that no project shows.
void BackendDiscussionTest::chatWithoutAProjectOpensOneOrIsRefused()
{
    QFETCH(QString, text);
    QFETCH(bool, folderBlocked);
    QFETCH(QString, project);
    QFETCH(QString, message);

    // Comes first so that the temporary home outlasts the backend, whose default project folder is
    // placed under it.
    tarq::test::TemporaryHome home;
    if (folderBlocked) {
        // Where the projects folder should be there is a file.
        QFile blocker(home.path() + u"/Documents"_s);
        // Opening for writing creates the file. It stays on disk after blocker closes at the end
        // of this block, and no folder can be made beneath a plain file.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    ChatEndpoint endpoint;
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    endpoint.serve(backend);

    backend.sendMessage(text);

    QCOMPARE(backend.message, message);
    QCOMPARE(backend.projectName, project);
    if (message.isEmpty()) {
        QVERIFY(backend.chatBusy);
        // The trailing slash demands a folder inside the default one; a sibling whose name merely
        // starts alike would not match.
        QVERIFY(backend.workspace.root.startsWith(backend.defaultFolder() + u'/'));
        QTRY_COMPARE(endpoint.seen.size(), 1);
    } else {
        QVERIFY(!backend.chatBusy);
        QCOMPARE(tarq::test::allRows(backend), QJsonArray());
        QCOMPARE(endpoint.seen.size(), 0);
    }
    backend.stop();
}

void BackendDiscussionTest::stopNotesTheStoppedAnswerBeforeTheReport()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    // Taken before stop(), because the conversation to inspect is found by the id of the task that
    // stop() cancels.
    const QString taskId = backend.engine.state().taskId;
    // With no delay the answer is due as soon as the event loop runs. Nothing runs it before
    // stop(), so the answer is still on its way then.
    backend.chatMock.delayMs = 0;
    backend.sendMessage(u"Что сейчас происходит?"_s);
    QVERIFY(backend.chatBusy);

    backend.stop();

    QVERIFY(!backend.chatBusy);
    QCOMPARE(backend.engine.state().phase, u"CANCELLED"_s);
    kit.verifyReportEnds(taskId);
    const QStringList rows = tarq::test::lines(kit.conversation(taskId));
    const qsizetype asked = rows.indexOf(u"user/message: Что сейчас происходит?"_s);
    const qsizetype note = rows.indexOf(u"assistant/progress: Ответ остановлен."_s);
    // Requires the order question, stop note, report. The report is the last row, so the note must
    // stand before rows.size() - 1.
    QVERIFY2(asked >= 0 && note > asked && note < rows.size() - 1, qPrintable(rows.join(u'\n')));
    // The answer that was on its way never arrives.
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    // Runs the event loop until the next change notice, giving a late answer its chance to appear
    // before the rows are compared again.
    QVERIFY(changed.wait());
    QCOMPARE(tarq::test::lines(kit.conversation(taskId)), rows);
}

void BackendDiscussionTest::stopKeepsTheTextThatWaitedForTheRouter()
{
    ChatEndpoint endpoint;
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    endpoint.serve(backend);
    backend.sendMessage(u"Хочу игру"_s);
    // A text waiting for the router exists only in this field and has no row yet. stop() therefore
    // has to write it before clearing the field, or the user's words would be lost.
    QCOMPARE(backend.pendingChatText, u"Хочу игру"_s);
    QCOMPARE(tarq::test::allRows(backend), QJsonArray());

    backend.stop();

    QVERIFY(!backend.chatBusy);
    QCOMPARE(backend.pendingChatText, QString());
    QCOMPARE(backend.pendingChatConversation, QString());
    QCOMPARE(tarq::test::lines(kit.conversation(freeChatOf(backend))),
        QStringList({u"user/message: Хочу игру"_s, u"assistant/progress: Ответ остановлен."_s}));
}

// As a user would: one message on a fresh data folder, each question answered in the chat.
void BackendDiscussionTest::demoRequestRunsToItsReportThroughTheChat()
{
    tarq::test::TemporaryHome home;
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // This is the delay of the task engine's mock; chatMock, used by the other demo tests, has its
    // own.
    backend.mock.delayMs = 0;
    QCOMPARE(backend.workspace.root, QString());

    backend.sendMessage(u"Создай калькулятор"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Мой проект"_s);
    const QString taskId = backend.engine.state().taskId;
    QVERIFY(!taskId.isEmpty());

    QStringList answers;
    QString refused;
    // The condition also drives the task. qWaitFor calls it repeatedly and processes events in
    // between; each call answers one question or grants one approval, then returns false so that
    // the engine can move on.
    const bool ended = QTest::qWaitFor(
        [&] {
            const tarq::EngineState &state = backend.engine.state();
            // Ends the wait on any outcome, even a failed task, so the phase has to be checked
            // separately afterwards.
            if (!backend.engine.busy())
                return true;
            if (state.phase == u"CLARIFICATION" && !state.decision.isEmpty()) {
                const QJsonArray options = state.decision.value(u"options").toArray();
                // Picks the first offered option, or "Да" when the question is an open one.
                const QString answer = options.isEmpty() ? u"Да"_s : options.first().toString();
                answers.append(answer);
                backend.sendMessage(answer);
                // Collected at once because a later call may overwrite message; one refusal
                // anywhere leaves this string non-empty.
                refused += backend.message;
            } else if (!state.pendingApprovals.isEmpty()) {
                backend.approve(state.pendingApprovals.keys().first(), true);
            }
            return false;
        },
        60000);

    QVERIFY(ended);
    QCOMPARE(refused, QString());
    QCOMPARE(backend.engine.state().phase, u"COMPLETED"_s);
    // The stored task must agree with the engine's state in memory.
    QCOMPARE(backend.store.get(u"tasks"_s, taskId)[u"phase"].toString(), u"COMPLETED"_s);
    // Without at least one answer the loop below would check nothing and still pass.
    QVERIFY(!answers.isEmpty());
    const QStringList rows = tarq::test::bubbles(kit.conversation(taskId));
    QCOMPARE(rows.first(), u"user: Создай калькулятор"_s);
    for (const QString &answer : std::as_const(answers))
        QVERIFY2(rows.contains(u"user: "_s + answer), qPrintable(answer));
    kit.verifyReportEnds(taskId);
    // The finished task stays the current conversation, so the chat does not jump away from its
    // report.
    QCOMPARE(backend.conversationId(), taskId);
}

// Runs the tests under QCoreApplication, which gives them an event loop without needing a display.
// The moc include after it is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(BackendDiscussionTest)
#include "test_backend_discussion.moc"
