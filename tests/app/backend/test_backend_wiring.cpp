/*
 * Emits the signals of a Backend's own parts (model clients, engine, MCP client, renderer) by
 * hand, or calls its methods directly, and checks what the Backend makes of them. Each test opens
 * its own BackendKit, so no state passes between tests. Direct effects, such as a stored row or a
 * changed field, are read right after the emission. The general changed() refresh comes later from
 * the event loop, so tests wait for it with a QSignalSpy, or wait 100 ms to show that it stays
 * away.
 */
#include "BackendTestKit.h"

#include <stdexcept>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Refuses every new chat row, as a database that takes no more writes would.
void refuseChatRows(const tarq::test::RawDatabase &raw)
{
    // The trigger is stored in the database file, so it also stops inserts made through the
    // backend's own connection. The text given to RAISE comes back as the error of the failed
    // insert, and failingHandlersStayInsideTheEmission looks for it. A failing QVERIFY here leaves
    // only this helper; the calling test goes on.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_messages BEFORE INSERT ON messages "
                    u"BEGIN SELECT RAISE(ABORT, 'messages refused'); END"_s));
}

} // namespace

class BackendWiringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void guardTurnsAFailureIntoMessage_data();
    void guardTurnsAFailureIntoMessage();
    void refreshesAreCoalesced();
    void progressSignalsBecomeTheStreamNote_data();
    void progressSignalsBecomeTheStreamNote();
    void reportGoesToTheEndedTasksConversation();
    void onlyACompletedTaskKeepsTheQueueRunning_data();
    void onlyACompletedTaskKeepsTheQueueRunning();
    void failingHandlersStayInsideTheEmission();
    void mcpStatusBecomesAConnectionRow();
    void mcpChangesReachTheEngine();
    void mcpHookCallsTheClient();
    void backgroundChangesAreForwarded();
    void configureClientCopiesTheMainConnection();
};

void BackendWiringTest::guardTurnsAFailureIntoMessage_data()
{
    // The outcome column picks the branch that the guarded body takes. The expected column is the
    // text left in backend.message afterwards, and succeeded is the value that guard returns.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("succeeded");

    QTest::newRow("success") << u"success"_s << QString() << true;
    QTest::newRow("success with its own notice")
        << u"notice"_s << u"Настройки сохранены."_s << true;
    QTest::newRow("refusal") << u"refusal"_s << u"Дождитесь ответа в чате."_s << false;
    // The outcome is the guard's word, not the text it left.
    QTest::newRow("refusal without a text") << u"silent"_s << QString() << false;
    QTest::newRow("other standard exception") << u"logic"_s << u"broken invariant"_s << false;
    QTest::newRow("not a standard exception") << u"other"_s << u"Непредвиденная ошибка."_s << false;
}

// Runs one guarded body per row and compares the three things a caller can observe: the returned
// bool, the message left behind and a single changed().
void BackendWiringTest::guardTurnsAFailureIntoMessage()
{
    QFETCH(QString, outcome);
    QFETCH(QString, expected);
    QFETCH(bool, succeeded);

    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // A leftover text makes the clearing visible: the body must already find the message empty,
    // and the plain success row must end with it empty too.
    backend.message = u"Старый отказ"_s;
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    bool ran = false;

    const bool returned = backend.guard([&] {
        ran = true;
        // Inside a lambda a failing QCOMPARE returns from the lambda alone, so guard would see a
        // normal end while the test is still marked as failed.
        QCOMPARE(backend.message, QString());
        if (outcome == u"notice")
            backend.message = u"Настройки сохранены."_s;
        else if (outcome == u"refusal")
            tarq::require(false, u"Дождитесь ответа в чате."_s);
        else if (outcome == u"silent")
            tarq::require(false, QString());
        else if (outcome == u"logic")
            throw std::logic_error("broken invariant");
        else if (outcome == u"other")
            throw 42;
    });

    QVERIFY(ran);
    QCOMPARE(returned, succeeded);
    QCOMPARE(backend.message, expected);
    // wait() is satisfied only by an emission made while it runs, so changed() has to come from
    // the event loop and not from within guard. The count then shows that it came once.
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 1);
}

// Three notifyUi() calls in one turn must give one changed() followed by one chatChanged(), and a
// later call must start a new pair.
void BackendWiringTest::refreshesAreCoalesced()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QStringList order;
    QObject::connect(
        &backend, &tarq::Backend::changed, &backend, [&] { order.append(u"changed"_s); });
    QObject::connect(
        &backend, &tarq::Backend::chatChanged, &backend, [&] { order.append(u"chatChanged"_s); });
    // The spy watches the second signal of the pair, so once its wait ends both entries are
    // already in the order list.
    QSignalSpy chatChanged(&backend, &tarq::Backend::chatChanged);

    backend.notifyUi();
    backend.notifyUi();
    QVERIFY(backend.refreshPending);
    backend.notifyUi();

    QVERIFY(chatChanged.wait());
    QCOMPARE(order, QStringList({u"changed"_s, u"chatChanged"_s}));
    // The flag must be down again after delivery, or the next notifyUi() would be taken for part
    // of a refresh already on its way. The quiet 100 ms show that the extra calls were not queued
    // behind the first.
    QVERIFY(!backend.refreshPending);
    QVERIFY(!chatChanged.wait(100));

    // The next change is told again.
    backend.notifyUi();
    QVERIFY(chatChanged.wait());
    QCOMPARE(order, QStringList({u"changed"_s, u"chatChanged"_s, u"changed"_s, u"chatChanged"_s}));
}

void BackendWiringTest::progressSignalsBecomeTheStreamNote_data()
{
    // The client column chooses the sender, and note is the full line expected after one progress
    // signal with the given role and character count.
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("note");

    QTest::newRow("nothing received yet")
        << u"main"_s << u"coding"_s << 0 << u"Разработчик · ожидаю сервер"_s;
    QTest::newRow("characters received")
        << u"main"_s << u"coding"_s << 1234 << u"Разработчик · получено 1234 знаков"_s;
    // The noun is not inflected by number: a count of 1 gives the same word form as 1234.
    QTest::newRow("one character")
        << u"main"_s << u"planner"_s << 1 << u"Планировщик · получено 1 знаков"_s;
    // A count below zero reads like zero, as waiting for the server, so no negative number reaches
    // the user.
    QTest::newRow("below zero") << u"main"_s << u"observer"_s << -5
                                << u"Наблюдатель · ожидаю сервер"_s;
    QTest::newRow("chat client") << u"chat"_s << u"orchestrator"_s << 77
                                 << u"Главный агент · получено 77 знаков"_s;
    // A role that has no label is shown by its raw identifier instead of an empty prefix.
    QTest::newRow("a role without a label")
        << u"chat"_s << u"chat_router"_s << 0 << u"chat_router · ожидаю сервер"_s;
    // The expected text is the one the test sets beforehand, which shows that the note was left
    // untouched.
    QTest::newRow("the connection-test client is not heard")
        << u"tester"_s << u"coding"_s << 50 << u"прежняя строка"_s;
}

void BackendWiringTest::progressSignalsBecomeTheStreamNote()
{
    QFETCH(QString, client);
    QFETCH(QString, role);
    QFETCH(int, characters);
    QFETCH(QString, note);

    BackendKit kit;
    tarq::Backend &backend = kit.open();
    backend.streamNote = u"прежняя строка"_s;
    QSignalSpy stream(&backend, &tarq::Backend::streamChanged);
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    // Names other than main and chat fall through to the tester client.
    tarq::OpenAICompatibleProvider &sender = client == u"main" ? backend.mainClient
        : client == u"chat"                                    ? backend.chatClient
                                                               : backend.testerClient;

    Q_EMIT sender.responseProgress(role, characters);

    QCOMPARE(backend.streamNoteValue(), note);
    QCOMPARE(stream.size(), client == u"tester" ? 0 : 1);
    // Progress has its own signal, streamChanged(), and must not schedule the general refresh:
    // neither the pending flag nor a late changed() may appear.
    QVERIFY(!backend.refreshPending);
    QVERIFY(!changed.wait(100));
}

// Ends a running task while another conversation is selected, and checks that the failure report
// follows the task and not the selection.
void BackendWiringTest::reportGoesToTheEndedTasksConversation()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    // The queue needs a waiting request, because an ended task pauses the queue only when
    // something is left in it.
    backend.queue.append(QJsonObject {{u"id"_s, u"waiting"_s}, {u"request"_s, u"Сделай"_s}});
    // Moves the selection off the task. With the task still selected, both conversations would be
    // the same and the test could not tell where the report went.
    backend.selectedTaskId = u"new"_s;

    backend.engine.fail(u"Сервер не ответил"_s);

    kit.verifyReportEnds(taskId);
    QVERIFY(
        kit.conversation(taskId).last()[u"content"].toString().contains(u"Сервер не ответил"_s));
    QVERIFY(kit.conversation(backend.conversationId()).isEmpty());
    QVERIFY(backend.queuePaused);
}

void BackendWiringTest::onlyACompletedTaskKeepsTheQueueRunning_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("paused");

    QTest::newRow("completed") << u"COMPLETED"_s << false;
    QTest::newRow("failed") << u"FAILED"_s << true;
    QTest::newRow("cancelled") << u"CANCELLED"_s << true;
    // The status is compared with its case: a lower-case "completed" does not count as completion
    // and pauses the queue.
    QTest::newRow("completed in lower case") << u"completed"_s << true;
}

// A request waits while the task ends; with nothing waiting there is nothing to hold.
void BackendWiringTest::onlyACompletedTaskKeepsTheQueueRunning()
{
    QFETCH(QString, status);
    QFETCH(bool, paused);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.queue.append(QJsonObject {{u"id"_s, u"waiting"_s}, {u"request"_s, u"Сделай"_s}});

    // The signal is emitted without a started task, so the result depends on the status argument
    // and the queue alone.
    Q_EMIT backend.engine.finished(status);

    QCOMPARE(backend.queuePaused, paused);
    QCOMPARE(backend.message, QString());

    // For the rows that paused the queue, the second end must also lower the flag again: the
    // handler sets it anew from the current queue instead of only raising it.
    backend.queue = QJsonArray();
    Q_EMIT backend.engine.finished(status);
    QVERIFY(!backend.queuePaused);
}

// Qt does not support exceptions that pass from a slot through the emitting code, so a handler
// that fails must turn its error into backend.message itself. Two handlers that write chat rows
// are checked, one for the engine's end and one for MCP status.
void BackendWiringTest::failingHandlersStayInsideTheEmission()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    backend.queue.append(QJsonObject {{u"id"_s, u"waiting"_s}, {u"request"_s, u"Сделай"_s}});
    // Another connection writes to the file once the turn's writes are committed.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(kit.databasePath());
    refuseChatRows(raw);

    // The report cannot be written while the engine ends the task: the engine's own call
    // still returns normally, and the rest of the handler still runs.
    QCOMPARE(tarq::test::thrownMessage([&] { backend.engine.fail(u"Сбой"_s); }), QString());
    QCOMPARE(backend.engine.state().phase, u"FAILED"_s);
    QVERIFY2(backend.message.contains(u"messages refused"_s), qPrintable(backend.message));
    QVERIFY(backend.queuePaused);

    // Emptied so that the second check cannot pass on the text left by the first failure.
    backend.message.clear();
    QCOMPARE(tarq::test::thrownMessage(
                 [&] { Q_EMIT backend.mcpClient.statusMessage(u"files: Подключён"_s); }),
        QString());
    QVERIFY2(backend.message.contains(u"messages refused"_s), qPrintable(backend.message));
}

void BackendWiringTest::mcpStatusBecomesAConnectionRow()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // With no task selected, connection rows go to the project's free chat, whose id is "chat:"
    // followed by the project id.
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    // An empty status must leave no row; the count of 1 below relies on that as well.
    Q_EMIT backend.mcpClient.statusMessage(QString());
    QVERIFY(kit.conversation(freeChat).isEmpty());

    Q_EMIT backend.mcpClient.statusMessage(u"files: Подключён · инструментов: 3"_s);
    const QJsonArray rows = kit.conversation(freeChat);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()[u"role"].toString(), u"assistant"_s);
    QCOMPARE(rows.first()[u"kind"].toString(), u"connection"_s);
    QCOMPARE(rows.first()[u"content"].toString(), u"files: Подключён · инструментов: 3"_s);
    QVERIFY(changed.wait());
}

void BackendWiringTest::mcpChangesReachTheEngine()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // A made-up entry makes the replacement visible even if the client has no tools to offer.
    backend.engine.mcpTools = QJsonArray {QJsonObject {{u"name"_s, u"stale"_s}}};
    QSignalSpy connectors(&backend, &tarq::Backend::connectorsChanged);
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    Q_EMIT backend.mcpClient.changed();

    QCOMPARE(backend.engine.mcpTools, backend.mcpClient.availableTools());
    QCOMPARE(connectors.size(), 1);
    // The connector list has its own signal, so a change in it does not cause the general refresh.
    QVERIFY(!changed.wait(100));
}

void BackendWiringTest::mcpHookCallsTheClient()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QJsonObject result;

    (*backend.engine.mcpCall)(u"no-such-server"_s, u"echo"_s, QJsonObject {},
        [&](const QJsonObject &outcome) { result = outcome; });

    // The outcome may arrive on a later turn, so the check keeps the event loop running until the
    // callback has filled result.
    QTRY_VERIFY(!result.isEmpty());
    // An unknown server still gets an answer through the callback. Comparing with
    // QJsonValue(false) also fails when the key is absent, which toBool() would hide.
    QCOMPARE(result.value(u"success"), QJsonValue(false));
    QVERIFY(!result.value(u"error").toString().isEmpty());
}

void BackendWiringTest::backgroundChangesAreForwarded()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QSignalSpy background(&backend, &tarq::Backend::backgroundChanged);
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    // The renderer's change must come out as one backgroundChanged() during the emission, with no
    // general refresh after it.
    Q_EMIT backend.renderer.changed();

    QCOMPARE(background.size(), 1);
    QVERIFY(!changed.wait(100));
}

void BackendWiringTest::configureClientCopiesTheMainConnection()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.mainClient.baseUrl = u"https://api.openai.com/v1"_s;
    backend.mainClient.model = u"gpt-5"_s;
    backend.mainClient.apiKey = u"sk-main"_s;
    backend.mainClient.useResponsesApi = true;
    // Differs from the chat client's 5000, so a timeout copied by mistake would show. Timeout and
    // temperature belong to each client and must survive configureClient().
    backend.mainClient.timeoutMs = 1;
    backend.chatClient.timeoutMs = 5000;
    backend.chatClient.temperature = 0.7;

    backend.configureClient(backend.chatClient);

    QCOMPARE(backend.chatClient.baseUrl, u"https://api.openai.com/v1"_s);
    QCOMPARE(backend.chatClient.model, u"gpt-5"_s);
    QCOMPARE(backend.chatClient.apiKey, u"sk-main"_s);
    QVERIFY(backend.chatClient.useResponsesApi);
    QCOMPARE(backend.chatClient.projectRoot, backend.workspace.root);
    // Without this, the comparison of the two roots could pass with both of them empty.
    QVERIFY(!backend.workspace.root.isEmpty());
    QCOMPARE(backend.chatClient.timeoutMs, 5000);
    QCOMPARE(backend.chatClient.temperature, 0.7);
}

// The guiless main creates a QCoreApplication, whose event loop the waits in these tests need.
QTEST_GUILESS_MAIN(BackendWiringTest)
#include "test_backend_wiring.moc"
