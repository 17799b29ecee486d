/*
 * Tests how a backend files chat rows and which conversation it shows. Each test opens a backend
 * from its own BackendKit, calls addChat, newConversation or the kit's startTask, and reads the
 * outcome back through kit.conversation and the backend's fields. A task's rows lie under the
 * task's id, a project's free chat under "chat:" plus the project's id, and conversationId() picks
 * between the two.
 */
#include "BackendTestKit.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

class BackendChatTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addChatFilesOneRowUnderItsConversation();
    void emptyContentWritesNothing();
    void rowsKeepTheOrderOfWriting();
    void newConversationShowsTheProjectsFreeChat();
    void newConversationWaitsForWorkToEnd_data();
    void newConversationWaitsForWorkToEnd();
    void theEnginesOwnRowsHaveNoIdOrKind();
};

void BackendChatTest::addChatFilesOneRowUnderItsConversation()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Built before the first write, since a spy records only what is emitted after it exists.
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.addChat(u"task-1"_s, u"assistant"_s, u"Создаю файлы."_s, u"progress"_s);
    backend.addChat(u"task-1"_s, u"user"_s, u"   "_s, u"message"_s);

    const QJsonArray rows = kit.conversation(u"task-1"_s);
    QCOMPARE(rows.size(), 2);
    const QJsonObject row = rows.first().toObject();
    // QJsonObject returns its keys sorted, so the list is alphabetical; comparing it whole also
    // fails on an extra field.
    QCOMPARE(row.keys(), QStringList({u"content"_s, u"id"_s, u"kind"_s, u"role"_s, u"time"_s}));
    QCOMPARE(row.value(u"role").toString(), u"assistant"_s);
    QCOMPARE(row.value(u"content").toString(), u"Создаю файлы."_s);
    QCOMPARE(row.value(u"kind").toString(), u"progress"_s);
    QVERIFY(QDateTime::fromString(row.value(u"time").toString(), Qt::ISODateWithMs).isValid());
    // Blank content is content: only an empty text is dropped.
    QCOMPARE(rows.at(1)[u"content"].toString(), u"   "_s);
    // The record's id is the row's id in the database, filed under the conversation, once
    // the turn that wrote it has ended.
    QVERIFY(tarq::test::settle());
    // Opened by the file's path, not through the backend, so the row must really have reached the
    // database.
    const tarq::test::RawDatabase raw(kit.databasePath());
    QCOMPARE(raw.value(u"SELECT task FROM messages WHERE id=?"_s, {row.value(u"id").toString()})
                 .toString(),
        u"task-1"_s);
    // wait() succeeds only on an emission that arrives while it runs, so the refresh must come
    // later than the writes, from the event loop.
    QVERIFY(changed.wait());
}

void BackendChatTest::emptyContentWritesNothing()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.addChat(u"task-1"_s, u"assistant"_s, QString(), u"progress"_s);

    QVERIFY(kit.conversation(u"task-1"_s).isEmpty());
    QVERIFY(!backend.refreshPending);
    // Success here is the timeout: 100 ms of running event loop pass without a refresh.
    QVERIFY(!changed.wait(100));
}

void BackendChatTest::rowsKeepTheOrderOfWriting()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QStringList written;
    // Far more rows than milliseconds pass while they are written.
    for (int index = 0; index < 50; ++index) {
        // Contents run from "0" to "49", so a lost, repeated or swapped row shows in the
        // comparison.
        written.append(QString::number(index));
        backend.addChat(u"chat:p1"_s, u"user"_s, written.last(), u"message"_s);
    }

    QStringList read;
    for (const QJsonValue &row : kit.conversation(u"chat:p1"_s))
        read.append(row[u"content"].toString());
    QCOMPARE(read, written);
}

void BackendChatTest::newConversationShowsTheProjectsFreeChat()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;
    backend.addChat(freeChat, u"user"_s, u"Привет"_s, u"message"_s);
    kit.startTask();
    // Ends the work, as newConversation refuses while a task runs; the engine keeps the cancelled
    // task's id.
    backend.engine.cancel();
    // Makes sure the task's conversation is in view first; otherwise the checks below would pass
    // without any switch.
    QCOMPARE(backend.conversationId(), backend.engine.state().taskId);

    backend.newConversation();

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selectedTaskId, u"new"_s);
    QCOMPARE(backend.conversationId(), freeChat);
    // The project's one free chat, with what was written there before.
    const QJsonArray rows = kit.conversation(backend.conversationId());
    // The task's own rows are filed elsewhere, so one greeting is all that is found.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()[u"content"].toString(), u"Привет"_s);
}

void BackendChatTest::newConversationWaitsForWorkToEnd_data()
{
    QTest::addColumn<bool>("taskRuns");
    QTest::addColumn<bool>("chatAwaited");

    QTest::newRow("a task runs") << true << false;
    QTest::newRow("a chat answer is awaited") << false << true;
}

void BackendChatTest::newConversationWaitsForWorkToEnd()
{
    QFETCH(bool, taskRuns);
    QFETCH(bool, chatAwaited);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    if (taskRuns)
        kit.startTask();
    // The flag alone stands for an awaited answer; no request is sent.
    backend.chatBusy = chatAwaited;
    const QString viewed = backend.conversationId();

    backend.newConversation();

    QCOMPARE(backend.message, u"Дождитесь завершения текущей работы."_s);
    // Still empty rather than "new", so the refusal came before the selection changed.
    QCOMPARE(backend.selectedTaskId, QString());
    QCOMPARE(backend.conversationId(), viewed);
}

void BackendChatTest::theEnginesOwnRowsHaveNoIdOrKind()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();

    kit.startTask(u"Сделай страницу"_s);

    const QJsonArray rows = kit.conversation(backend.conversationId());
    // The request's row, then the backend's note of the task's first phase.
    QCOMPARE(rows.size(), 2);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.keys(), QStringList({u"content"_s, u"role"_s, u"time"_s}));
    QCOMPARE(row.value(u"role").toString(), u"user"_s);
    QCOMPARE(row.value(u"content").toString(), u"Сделай страницу"_s);
    QCOMPARE(rows.at(1)[u"kind"].toString(), u"progress"_s);
}

QTEST_GUILESS_MAIN(BackendChatTest)
#include "test_backend_chat.moc"
