/*
 * Drives tarq::Backend through start(), resumeQueue() and cancelQueued(), and checks when a
 * request runs at once, waits in the queue, gets a demo answer or is refused. A test that needs
 * stored state seeds it first and opens the backend afterwards. The results are then compared in
 * up to three places: the backend's fields in memory, the queue record in the store and the rows
 * of a conversation. A queued request starts from the event loop and not inside the call that
 * allowed it, so the tests poll with QTRY_VERIFY for a start, or call settle() to show that none
 * came.
 */
#include "BackendTestKit.h"

#include "McpPeers.h"

#include <QFile>
#include <QProcess>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Compared as part of whole conversation rows, so it has to match the backend's answer character
// for character.
const QString demoAnswer = u"Сейчас включён деморежим. В нём можно создать калькулятор или "
                           u"запустить сборку проекта. Для своей задачи откройте настройки API "
                           u"и вставьте ключ. Ничего не запускал и файлы не изменял."_s;

// The position counts from 1 and includes the new request itself: the first request queued behind
// a running task gets 1, the fiftieth gets 50.
QString queuedNote(int position)
{
    return u"Запрос добавлен в очередь, позиция %1. Главный агент начнёт новый цикл после "
           u"текущей задачи. Файлы по этому запросу пока не изменялись."_s.arg(position);
}

// The note of a request that waits behind a held queue.
QString heldNote(int position)
{
    return u"Запрос добавлен в очередь, позиция %1. Очередь приостановлена: запрос начнётся, "
           u"когда вы её продолжите. Файлы по этому запросу пока не изменялись."_s.arg(position);
}

// A main connection to a loopback endpoint, which needs no key: no demo mode.
void seedLiveConnection(const BackendKit &kit)
{
    // Without this record the backend opens in demo mode, which demoGate() confirms by reading the
    // mock setting. Tests whose requests lie outside what the demo runs need it in place before
    // the kit opens the backend.
    kit.seed([](tarq::Store &store) {
        store.put(u"settings"_s, u"provider"_s, QString(),
            QJsonObject {{u"mock"_s, false}, {u"base_url"_s, u"http://127.0.0.1:9/v1"_s},
                {u"model"_s, u"local"_s}, {u"parallel"_s, 8}});
    });
}

// Builds the same seven fields that busyEngineQueuesRequestsUpToFifty() finds in an item queued by
// start(). The arguments are JSON text, not an array. Each call makes its own id, so a test that
// wants two items with one id has to overwrite it.
QJsonObject queueItem(const QString &request)
{
    return {{u"id"_s, tarq::id()}, {u"request"_s, request}, {u"preview"_s, false},
        {u"budget"_s, 1000000}, {u"program"_s, QString()}, {u"arguments"_s, u"[]"_s},
        {u"created_at"_s, tarq::now()}};
}

// A queue stored for the project by an earlier run; opening the project holds it.
void seedQueue(const BackendKit &kit, const QString &projectId, const QJsonArray &items)
{
    // The record sits in the settings table under the key "queue:" plus the project id, the place
    // where the tests expect a project's queue to be found when it is opened.
    kit.seed([&](tarq::Store &store) {
        store.put(u"settings"_s, u"queue:"_s + projectId, QString(),
            QJsonObject {{u"items"_s, items}, {u"paused"_s, true}});
    });
}

// Lets every zero-delay step that is due run, up to the next refresh.
void settle(tarq::Backend &backend)
{
    // The spy exists before notifyUi() is called, and wait() counts only signals that arrive while
    // it runs the event loop, so this relies on changed being emitted later and not inside
    // notifyUi(). A failed QVERIFY here leaves only this helper: the test is marked as failed, but
    // its next lines still run.
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    backend.notifyUi();
    QVERIFY(changed.wait());
}

// role, content and kind of each row.
QStringList rowsOf(const QJsonArray &rows)
{
    // The parts are joined as role, kind, content: a queued request gives "user | message |
    // первый".
    QStringList texts;
    for (const QJsonValue &row : rows) {
        texts.append(row[u"role"].toString() + u" | "_s + row[u"kind"].toString() + u" | "_s
            + row[u"content"].toString());
    }
    return texts;
}

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration. A slot ending in
// _data is not a test itself: it fills the table for the slot of the same name, which then runs
// once for each row. The class has no fields, so no state passes from one test to the next through
// it.
class BackendQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void busyEngineQueuesRequestsUpToFifty();
    void heldQueueTakesNewRequestsWithoutStartingThem();
    void demoGate_data();
    void demoGate();
    void buildCommandReachesTheEngine_data();
    void buildCommandReachesTheEngine();
    void engineIsToldTheRecentConversation();
    void directStartHandsOverTheViewedTaskAndTheRequestsMedia();
    void refusalsOfTheChecksChangeNothing_data();
    void refusalsOfTheChecksChangeNothing();
    void withoutAProjectTheStartOpensMyProject();
    void failingDefaultProjectRefusesTheStart();
    void refusedHeadGoesBackAndHoldsTheQueue();
    void headAnsweredByTheDemoIsDroppedAndTheNextStarts();
    void cancelQueuedRemovesTheFirstItemWithThatId();
    void aHoldEndsWithTheLastItemItHeld();
    void aRefusedQueueWriteQueuesNothing();
};

void BackendQueueTest::busyEngineQueuesRequestsUpToFifty()
{
    BackendKit kit;
    seedLiveConnection(kit);
    tarq::Backend &backend = kit.openWithProject();
    // A running task is what makes the later start() calls queue instead of launching. Its id is
    // kept to prove at the end that no other task took its place.
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    // An attachment waiting for the next message: queuing the request must use it up, so the list
    // is expected to be empty afterwards.
    backend.attachments = QJsonArray {QJsonObject {{u"id"_s, u"a1"_s}, {u"path"_s, u"a.png"_s}}};

    backend.start(u"первый"_s, true, 5000, u"npm"_s, u"[\"run\"]"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.queue.size(), 1);
    const QJsonObject item = backend.queue.first().toObject();
    QVERIFY(!item.value(u"id").toString().isEmpty());
    QCOMPARE(item.value(u"request"), QJsonValue(u"первый"_s));
    QCOMPARE(item.value(u"preview"), QJsonValue(true));
    QCOMPARE(item.value(u"budget"), QJsonValue(5000));
    QCOMPARE(item.value(u"program"), QJsonValue(u"npm"_s));
    QCOMPARE(item.value(u"arguments"), QJsonValue(u"[\"run\"]"_s));
    QVERIFY(!item.value(u"created_at").toString().isEmpty());
    QCOMPARE(backend.attachments, QJsonArray());
    // The rows go to the conversation on screen: the running task's.
    const QStringList rowTexts = rowsOf(kit.conversation(taskId));
    // Only the last two rows are compared, because the running task may already have rows of its
    // own. The user's request comes first, the note about its position second.
    QCOMPARE(rowTexts.mid(rowTexts.size() - 2),
        QStringList({u"user | message | первый"_s, u"assistant | queued | "_s + queuedNote(1)}));

    backend.start(u"второй"_s, false, 1000000, QString(), u"[]"_s);
    backend.start(u"третий"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(kit.conversation(taskId).last()[u"content"].toString(), queuedNote(3));
    // The whole record is compared, so an extra key or a stale pause flag would fail here as well
    // as a wrong item.
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, backend.queue}, {u"paused"_s, false}}));

    // The fiftieth is taken, the fifty-first is not, and nothing of it is written.
    while (backend.queue.size() < 49)
        backend.queue.append(queueItem(u"ещё"_s));
    // The loop above raised the queue from 3 to 49 items in memory only. This call adds the
    // fiftieth and stores the entire array, which is why the stored items can match the padded
    // queue below.
    backend.start(u"пятидесятый"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(kit.conversation(taskId).last()[u"content"].toString(), queuedNote(50));
    const qsizetype rows = kit.conversation(taskId).size();
    // At the limit the refusal has to come before any write: the queue, its stored copy and the
    // number of conversation rows stay as they were.
    backend.start(u"лишний"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.message, u"В очереди уже 50 задач."_s);
    QCOMPARE(backend.queue.size(), 50);
    QCOMPARE(backend.queue.last()[u"request"].toString(), u"пятидесятый"_s);
    QCOMPARE(kit.storedQueue().value(u"items").toArray(), backend.queue);
    QCOMPARE(kit.conversation(taskId).size(), rows);

    // The drains the queue armed find the engine busy and start nothing.
    settle(backend);
    QCOMPARE(backend.engine.state().taskId, taskId);
    QCOMPARE(backend.queue.size(), 50);
}

void BackendQueueTest::heldQueueTakesNewRequestsWithoutStartingThem()
{
    BackendKit kit;
    seedLiveConnection(kit);
    const QString projectId = kit.seedProject(u"Проект"_s);
    seedQueue(kit, projectId, {queueItem(u"ждёт"_s)});
    tarq::Backend &backend = kit.open();
    // Set before anything can start, so that the task started by the later resume talks to the
    // fake provider.
    backend.engine.setProvider(&kit.fake);
    QVERIFY(backend.queuePaused);

    backend.start(u"новый"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(tarq::test::requestsOf(backend.queue), QStringList({u"ждёт"_s, u"новый"_s}));
    // One item was already held, so the new request is second. The note differs from the usual one
    // because no running task will release the queue: the user has to resume it.
    QCOMPARE(kit.conversation(backend.conversationId()).last()[u"content"].toString(), heldNote(2));
    settle(backend);
    QVERIFY(!backend.engine.busy());
    // Nothing pending at the fake confirms that no request was sent to the provider behind the
    // idle engine.
    QCOMPARE(kit.fake.pendingCount(), qsizetype(0));

    // Resumed, the queue starts its head; the rest waits for the engine.
    backend.resumeQueue();
    QCOMPARE(backend.message, QString());
    QVERIFY(!backend.queuePaused);
    // resumeQueue() only lifts the hold and lets the start follow from the event loop, so the
    // engine's state is polled. By the time it is busy the head has left both the queue in memory
    // and the stored one.
    QTRY_VERIFY(backend.engine.busy());
    QCOMPARE(backend.engine.state().spec.value(u"original_request"), QJsonValue(u"ждёт"_s));
    QCOMPARE(tarq::test::requestsOf(backend.queue), QStringList({u"новый"_s}));
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, backend.queue}, {u"paused"_s, false}}));
}

void BackendQueueTest::demoGate_data()
{
    // The last two rows send the same text and differ only in the connection, which shows that the
    // limit belongs to demo mode and not to the request.
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("runs");

    QTest::newRow("calculator in Russian") << true << u"Сделай калькулятор"_s << true;
    // The capitals check that the word is matched without regard to case.
    QTest::newRow("build in capitals") << true << u"Запусти BUILD"_s << true;
    QTest::newRow("a game in demo mode") << true << u"Напиши игру"_s << false;
    QTest::newRow("a game on a real connection") << false << u"Напиши игру"_s << true;
}

void BackendQueueTest::demoGate()
{
    QFETCH(bool, demo);
    QFETCH(QString, request);
    QFETCH(bool, runs);

    BackendKit kit;
    if (!demo)
        seedLiveConnection(kit);
    tarq::Backend &backend = kit.openWithProject();
    // Confirms the premise of the row: a store with no connection seeded opens in demo mode.
    QCOMPARE(backend.settings.value(u"mock").toBool(), demo);
    // Selecting "new" puts the project's free chat on screen instead of a task. Its id is read
    // before start(), because a started task moves the view to its own conversation.
    backend.selectedTaskId = u"new"_s;
    const QString freeChat = backend.conversationId();
    backend.attachments = QJsonArray {QJsonObject {{u"id"_s, u"a1"_s}, {u"path"_s, u"a.png"_s}}};

    backend.start(request, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.attachments, QJsonArray());
    QCOMPARE(backend.queue, QJsonArray());
    if (runs) {
        QVERIFY(backend.engine.busy());
        QCOMPARE(backend.engine.state().spec.value(u"original_request"), QJsonValue(request));
        // A request that runs is written to the new task's conversation, so the free chat stays
        // empty.
        QCOMPARE(kit.conversation(freeChat), QJsonArray());
        return;
    }
    // A demo answer takes the place of a task: no task id appears, and the free chat gets the
    // request followed by the fixed text.
    QVERIFY(!backend.engine.busy());
    QCOMPARE(backend.engine.state().taskId, QString());
    QCOMPARE(rowsOf(kit.conversation(freeChat)),
        QStringList({u"user | message | "_s + request, u"assistant | message | "_s + demoAnswer}));
}

void BackendQueueTest::buildCommandReachesTheEngine_data()
{
    // The arguments reach start() as text and are expected in the spec as a real JSON array. The
    // command column holds what the engine should get, the refusal column the message when it
    // should get nothing.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QJsonObject>("command");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("program with an array") << u"/bin/sh"_s << u"[\"-c\", \"true\"]"_s
                                           << QJsonObject {{u"program"_s, u"/bin/sh"_s},
                                                  {u"arguments"_s, QJsonArray {u"-c"_s, u"true"_s}}}
                                           << QString();
    // A program of only spaces counts as no build command, and its arguments are then not checked:
    // text that is not JSON causes no refusal. The expected empty object also matches a missing
    // build_command, since toObject() returns an empty object for it.
    QTest::newRow("blank program") << u" "_s << u"не JSON"_s << QJsonObject() << QString();
    // Valid JSON is not enough: an object is refused because the arguments must be an array.
    QTest::newRow("an object") << u"/bin/sh"_s << u"{}"_s << QJsonObject()
                               << u"Аргументы команды должны быть JSON-массивом строк."_s;
}

void BackendQueueTest::buildCommandReachesTheEngine()
{
    QFETCH(QString, program);
    QFETCH(QString, arguments);
    QFETCH(QJsonObject, command);
    QFETCH(QString, refusal);

    BackendKit kit;
    seedLiveConnection(kit);
    tarq::Backend &backend = kit.openWithProject();

    backend.start(u"Собери проект"_s, false, 1000000, program, arguments);

    QCOMPARE(backend.message, refusal);
    // A refusal and a running engine exclude each other, so rows with an empty refusal must leave
    // the engine busy and the others idle.
    QCOMPARE(backend.engine.busy(), refusal.isEmpty());
    if (refusal.isEmpty())
        QCOMPARE(backend.engine.state().spec.value(u"build_command").toObject(), command);
}

void BackendQueueTest::engineIsToldTheRecentConversation()
{
    BackendKit kit;
    seedLiveConnection(kit);
    tarq::Backend &backend = kit.openWithProject();
    backend.selectedTaskId = u"new"_s;
    const QString freeChat = backend.conversationId();
    // Nine rows are written in all. The expected list drops this oldest one and the five progress
    // rows, and cuts the 3000 characters of the second row to 2500, which leaves three entries in
    // their original order.
    backend.addChat(freeChat, u"user"_s, u"до окна"_s, u"message"_s);
    backend.addChat(freeChat, u"user"_s, QString(3000, u'я'), u"message"_s);
    for (const QString &note : {u"Разбираюсь"_s, u"План"_s, u"Структура"_s})
        backend.addChat(freeChat, u"assistant"_s, note, u"progress"_s);
    backend.addChat(freeChat, u"assistant"_s, u"Ответ"_s, u"message"_s);
    backend.addChat(freeChat, u"assistant"_s, u"Проверяю"_s, u"progress"_s);
    backend.addChat(freeChat, u"assistant"_s, u"Остановлено"_s, u"progress"_s);
    // The request is in the expected list because it is written here. start() does not add it by
    // itself: in the next test the new request is missing from the conversation handed to the
    // engine.
    backend.addChat(freeChat, u"user"_s, u"Сделай страницу"_s, u"message"_s);

    backend.start(u"Сделай страницу"_s, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, QString());
    QCOMPARE(*backend.engine.conversation,
        QJsonArray({QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, QString(2500, u'я')}},
            QJsonObject {{u"role"_s, u"assistant"_s}, {u"content"_s, u"Ответ"_s}},
            QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Сделай страницу"_s}}}));
    // A fresh conversation has no brief to build on.
    QCOMPARE(*backend.engine.previousSpec, QJsonObject());
    // The request is the new task's first row; the free chat gets nothing of it.
    const QString taskId = backend.engine.state().taskId;
    QCOMPARE(kit.conversation(taskId).first()[u"content"].toString(), u"Сделай страницу"_s);
    // These are the nine rows added above, so start() wrote none here.
    QCOMPARE(kit.conversation(freeChat).size(), 9);
}

void BackendQueueTest::directStartHandsOverTheViewedTaskAndTheRequestsMedia()
{
    BackendKit kit;
    seedLiveConnection(kit);
    const QString projectId = kit.seedProject(u"Проект"_s);
    // An imported picture, waiting to go with the next message.
    const QJsonObject attachment {{u"id"_s, u"a1"_s}, {u"type"_s, u"media"_s},
        {u"status"_s, u"IMPORTED"_s}, {u"path"_s, u"media/logo.png"_s}, {u"name"_s, u"logo.png"_s},
        {u"kind"_s, u"image"_s}};
    const QJsonObject spec {
        {u"title"_s, u"Сайт"_s}, {u"requirements"_s, QJsonArray {u"тёмная тема"_s}}};
    // Stores a finished task with its spec, one message in its conversation and the picture as an
    // artifact of the project, all before the backend opens and reads them.
    kit.seed([&](tarq::Store &store) {
        store.put(u"tasks"_s, u"earlier"_s, projectId,
            QJsonObject {{u"id"_s, u"earlier"_s}, {u"project_id"_s, projectId},
                {u"phase"_s, u"COMPLETED"_s}, {u"spec"_s, spec}});
        store.put(u"messages"_s, u"m1"_s, u"earlier"_s,
            QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Сделай сайт"_s}});
        store.put(u"artifacts"_s, u"a1"_s, projectId, attachment);
    });
    tarq::Backend &backend = kit.open();
    backend.engine.setProvider(&kit.fake);
    // With nothing selected by the test, the earlier task is the one on screen. That makes its
    // spec the previous brief and its message the conversation handed over below.
    QCOMPARE(backend.conversationId(), u"earlier"_s);
    backend.attachments = QJsonArray {attachment};

    backend.start(u"Добавь логотип"_s, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, QString());
    QVERIFY(backend.engine.busy());
    QCOMPARE(*backend.engine.previousSpec, spec);
    QCOMPARE(*backend.engine.conversation,
        QJsonArray({QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Сделай сайт"_s}}}));
    QJsonObject media = attachment;
    // The engine gets the attachment with one more field, the project root joined to the relative
    // path, here the root followed by /media/logo.png. The same object is expected in the new
    // task's spec.
    media.insert(u"absolute_path"_s, backend.workspace.root + u"/media/logo.png"_s);
    QCOMPARE(*backend.engine.media, QJsonArray {media});
    QCOMPARE(backend.engine.state().spec.value(u"media").toArray(), QJsonArray {media});
    QCOMPARE(backend.engine.mediaTools->value(u"workspace").toString(), backend.workspace.root);
    QCOMPARE(backend.mainClient.projectRoot, backend.workspace.root);
    QCOMPARE(backend.attachments, QJsonArray());
    // The view follows the new task, and the roster reached the engine.
    QCOMPARE(backend.selectedTaskId, QString());
    QCOMPARE(backend.conversationId(), backend.engine.state().taskId);
    QVERIFY(*backend.engine.computerAccess);
    QVERIFY(*backend.engine.automaticRouting);
}

void BackendQueueTest::refusalsOfTheChecksChangeNothing_data()
{
    QTest::addColumn<QString>("busy");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("chat reply in flight") << u"chat"_s << u"Дождитесь ответа в чате."_s;
    QTest::newRow("attachment import running") << u"import"_s << u"Дождитесь добавления вложений"_s;
}

void BackendQueueTest::refusalsOfTheChecksChangeNothing()
{
    QFETCH(QString, busy);
    QFETCH(QString, refusal);

    BackendKit kit;
    seedLiveConnection(kit);
    tarq::Backend &backend = kit.openWithProject();
    // The process is never started. Its address in importWorkers is enough to make the backend see
    // an import in progress.
    QProcess worker;
    if (busy == u"chat")
        backend.chatBusy = true;
    else
        backend.importWorkers.insert(&worker);
    const QJsonArray attachments {QJsonObject {{u"id"_s, u"a1"_s}, {u"path"_s, u"a.png"_s}}};
    backend.attachments = attachments;
    const QString viewed = backend.selectedTaskId;

    // Both checks have to refuse before start() changes anything, so the attachments stay ready
    // for another try and the view does not move.
    backend.start(u"Сделай страницу"_s, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, refusal);
    QVERIFY(!backend.engine.busy());
    QCOMPARE(backend.queue, QJsonArray());
    QCOMPARE(backend.attachments, attachments);
    QCOMPARE(backend.selectedTaskId, viewed);
    QCOMPARE(backend.store.list(u"messages"_s, QString()), QJsonArray());
    // The worker is declared after the kit and so destroyed before it. Its pointer is taken out of
    // the set while it is still valid.
    backend.importWorkers.clear();
}

void BackendQueueTest::withoutAProjectTheStartOpensMyProject()
{
    // Declared before the kit, so the temporary home is in place when the backend opens and is
    // still there when the kit is destroyed.
    tarq::test::TemporaryHome home;
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    backend.engine.setProvider(&kit.fake);
    QCOMPARE(backend.workspace.root, QString());

    // No connection is seeded, so this runs in demo mode, and the request names a calculator
    // because the demo runs that one.
    backend.start(u"Создай калькулятор"_s, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Мой проект"_s);
    // Resolves symbolic links, since the temporary folder may be reached through one and the
    // prefix is compared as text. canonicalFilePath() returns an empty string for a path that does
    // not exist, so it is read only after start() has created the folder.
    const QString parent = QFileInfo(backend.defaultFolder()).canonicalFilePath();
    QVERIFY2(backend.workspace.root.startsWith(parent + u"/Мой проект-"_s),
        qPrintable(backend.workspace.root));
    const QJsonArray projects = backend.store.list(u"projects"_s, QString());
    QCOMPARE(projects.size(), 1);
    QCOMPARE(projects.first()[u"id"].toString(), backend.workspace.projectId);
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
    QVERIFY(backend.engine.busy());
    QCOMPARE(
        backend.engine.snapshot().value(u"project_id"), QJsonValue(backend.workspace.projectId));
}

void BackendQueueTest::failingDefaultProjectRefusesTheStart()
{
    tarq::test::TemporaryHome home;
    // Where the projects folder should be there is a file.
    QFile blocker(home.path() + u"/Documents"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    backend.start(u"Создай калькулятор"_s, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, u"Не удалось создать папку проекта."_s);
    // The start ends where the folder fails: no project is opened or recorded, and the request
    // does not run.
    QCOMPARE(backend.workspace.root, QString());
    QCOMPARE(backend.store.list(u"projects"_s, QString()), QJsonArray());
    QVERIFY(!backend.engine.busy());
}

void BackendQueueTest::refusedHeadGoesBackAndHoldsTheQueue()
{
    BackendKit kit;
    seedLiveConnection(kit);
    const QString projectId = kit.seedProject(u"Проект"_s);
    const QJsonArray items {queueItem(u"первый"_s), queueItem(u"второй"_s)};
    seedQueue(kit, projectId, items);
    tarq::Backend &backend = kit.open();
    backend.engine.setProvider(&kit.fake);
    // An import the user started meanwhile; the drain does not wait for it.
    QProcess worker;
    // Makes start() refuse the head that the drain hands it, with the same message a direct start
    // would get.
    backend.importWorkers.insert(&worker);

    backend.resumeQueue();
    QVERIFY(!backend.queuePaused);
    // The hold is lifted by the call and set again from the event loop once the head is refused,
    // so the first state is checked at once and the second is polled.
    QTRY_VERIFY(backend.queuePaused);

    QCOMPARE(backend.message, u"Дождитесь добавления вложений"_s);
    // The head returns to the front with its id and creation time unchanged, so the queue equals
    // the seeded array item for item.
    QCOMPARE(backend.queue, items);
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, items}, {u"paused"_s, true}}));
    QVERIFY(!backend.engine.busy());
    // Nothing tries again on its own.
    settle(backend);
    QCOMPARE(backend.queue, items);
    QCOMPARE(backend.message, u"Дождитесь добавления вложений"_s);
    QCOMPARE(kit.fake.pendingCount(), qsizetype(0));

    // With the import gone the same head passes the check, but only a second resume makes the
    // queue try it.
    backend.importWorkers.clear();
    backend.resumeQueue();
    QTRY_VERIFY(backend.engine.busy());
    QCOMPARE(backend.engine.state().spec.value(u"original_request"), QJsonValue(u"первый"_s));
    QCOMPARE(tarq::test::requestsOf(backend.queue), QStringList({u"второй"_s}));
}

void BackendQueueTest::headAnsweredByTheDemoIsDroppedAndTheNextStarts()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    // No connection is seeded, so demo mode applies: the first request gets the fixed answer, the
    // second is one the demo runs.
    seedQueue(kit, projectId, {queueItem(u"Напиши игру"_s), queueItem(u"Создай калькулятор"_s)});
    tarq::Backend &backend = kit.open();
    backend.engine.setProvider(&kit.fake);
    backend.selectedTaskId = u"new"_s;

    backend.resumeQueue();
    // One resume is enough for both items. An answered head starts no task whose end could move
    // the queue on, so the drain has to go on to the next item by itself.
    QTRY_VERIFY(backend.engine.busy());

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.engine.state().spec.value(u"original_request"),
        QJsonValue(u"Создай калькулятор"_s));
    QCOMPARE(rowsOf(kit.conversation(u"chat:"_s + projectId)),
        QStringList({u"user | message | Напиши игру"_s, u"assistant | message | "_s + demoAnswer}));
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, QJsonArray()}, {u"paused"_s, false}}));
}

void BackendQueueTest::cancelQueuedRemovesTheFirstItemWithThatId()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QJsonObject first = queueItem(u"первый"_s);
    QJsonObject twin = queueItem(u"двойник"_s);
    // Gives two items one id, to show that a cancel takes out a single item and not every match.
    twin.insert(u"id"_s, first.value(u"id"));
    const QJsonObject last = queueItem(u"последний"_s);
    // Set in memory only, so the stored queue checked after the first cancel must have been
    // written by that cancel. The pause keeps the items from starting meanwhile.
    backend.queue = QJsonArray {first, twin, last};
    backend.queuePaused = true;

    // An unknown id removes nothing, and the queue is stored all the same.
    backend.cancelQueued(u"unknown"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.queue, QJsonArray({first, twin, last}));
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, backend.queue}, {u"paused"_s, true}}));

    backend.cancelQueued(first.value(u"id").toString());
    QCOMPARE(backend.queue, QJsonArray({twin, last}));
    // The queue goes from first, twin, last to twin, last after the first match is removed, and
    // then to twin alone.
    backend.cancelQueued(last.value(u"id").toString());
    QCOMPARE(backend.queue, QJsonArray({twin}));
    QCOMPARE(
        kit.storedQueue(), QJsonObject({{u"items"_s, QJsonArray {twin}}, {u"paused"_s, true}}));
}

// The hold keeps what waited when it was set; once the user took all of that out, what was
// queued behind it goes on.
void BackendQueueTest::aHoldEndsWithTheLastItemItHeld()
{
    BackendKit kit;
    seedLiveConnection(kit);
    const QString projectId = kit.seedProject(u"Проект"_s);
    const QJsonObject first = queueItem(u"первый"_s);
    const QJsonObject second = queueItem(u"второй"_s);
    seedQueue(kit, projectId, {first, second});
    tarq::Backend &backend = kit.open();
    backend.engine.setProvider(&kit.fake);
    // The queue now has two items the hold was set for and, in third place, one added later.
    backend.start(u"новый"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(
        tarq::test::requestsOf(backend.queue), QStringList({u"первый"_s, u"второй"_s, u"новый"_s}));

    // The second of the held items still waits, so the hold stays and nothing starts.
    backend.cancelQueued(first.value(u"id").toString());
    QVERIFY(backend.queuePaused);
    settle(backend);
    QVERIFY(!backend.engine.busy());

    // Only the later request is left, so the hold ends without resumeQueue() and that request
    // starts.
    backend.cancelQueued(second.value(u"id").toString());
    QCOMPARE(backend.message, QString());
    QVERIFY(!backend.queuePaused);
    QTRY_VERIFY(backend.engine.busy());
    QCOMPARE(backend.engine.state().spec.value(u"original_request"), QJsonValue(u"новый"_s));
    QCOMPARE(backend.queue, QJsonArray());
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, QJsonArray()}, {u"paused"_s, false}}));
}

// What the store refused to keep is not kept in memory either: sent again, the request is
// queued once.
void BackendQueueTest::aRefusedQueueWriteQueuesNothing()
{
    BackendKit kit;
    seedLiveConnection(kit);
    tarq::Backend &backend = kit.openWithProject();
    // Keeps the engine busy, so the request below has to go through the queue and its stored
    // record.
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    const QJsonArray attachments {QJsonObject {{u"id"_s, u"a1"_s}, {u"path"_s, u"a.png"_s}}};
    backend.attachments = attachments;
    const qsizetype rows = kit.conversation(taskId).size();
    // Another connection writes to the file once the turn's writes are committed.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The trigger aborts each insert into settings, and its text is what the backend is expected
    // to show in message. It fails the real write inside SQLite, with no change to the backend.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_queue BEFORE INSERT ON settings "
                    u"BEGIN SELECT RAISE(ABORT, 'queue refused'); END"_s));

    backend.start(u"второй"_s, false, 1000000, QString(), u"[]"_s);
    QVERIFY2(backend.message.contains(u"queue refused"_s), qPrintable(backend.message));
    // The refused write must leave the user able to send again: no item in memory, the attachment
    // still waiting and no row about a queued request in the conversation.
    QCOMPARE(backend.queue, QJsonArray());
    QCOMPARE(backend.attachments, attachments);
    QCOMPARE(kit.conversation(taskId).size(), rows);

    // With the trigger gone the same request is accepted, and a single item shows that the failed
    // try left nothing behind.
    QVERIFY(raw.run(u"DROP TRIGGER refuse_queue"_s));
    backend.start(u"второй"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(tarq::test::requestsOf(backend.queue), QStringList({u"второй"_s}));
    QCOMPARE(kit.storedQueue().value(u"items").toArray(), backend.queue);
    QCOMPARE(backend.attachments, QJsonArray());

    // A removal the store refuses leaves the item where both had it.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_removal BEFORE UPDATE ON settings "
                    u"BEGIN SELECT RAISE(ABORT, 'removal refused'); END"_s));
    // The queue record exists by now, so storing the shorter queue updates it and meets the second
    // trigger. The item has to stay in memory too, or the two copies would differ.
    backend.cancelQueued(backend.queue.first()[u"id"].toString());
    QVERIFY2(backend.message.contains(u"removal refused"_s), qPrintable(backend.message));
    QCOMPARE(tarq::test::requestsOf(backend.queue), QStringList({u"второй"_s}));
    QCOMPARE(kit.storedQueue().value(u"items").toArray(), backend.queue);
}

// Supplies a main() with a QCoreApplication, which gives the tests an event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(BackendQueueTest)
#include "test_backend_queue.moc"
