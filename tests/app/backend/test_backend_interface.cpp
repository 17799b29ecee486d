/*
 * Reads the backend the way the interface does, through Qt properties looked up by name and a few
 * direct calls, and compares the answers with rows put into the store. Where state must exist at
 * start-up, a test seeds it through the kit and only then opens the backend; the others open first
 * and write to the live store or workspace. Rows come back as variant lists and maps, so key
 * names, order and the absence of large fields are checked along with the values. Each test builds
 * its own kit.
 */
#include "BackendTestKit.h"

#include "backend/InterfaceState.h"

#include <QFile>
#include <QMetaProperty>
#include <QUrl>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// The phase is what varies between tests. A task seeded as EXECUTION is found INTERRUPTED once the
// backend has opened.
QJsonObject storedTask(const QString &taskId, const QString &projectId, const QString &phase)
{
    return {{u"id"_s, taskId}, {u"project_id"_s, projectId}, {u"phase"_s, phase},
        {u"spec"_s,
            QJsonObject {{u"title"_s, u"Калькулятор"_s}, {u"original_request"_s, u"Сделай"_s}}},
        {u"runs"_s, QJsonArray()}, {u"graph"_s, QJsonArray()}};
}

// The id inside is fresh on each call and differs from the store key the tests file the row under,
// so rows are recognised by content.
QJsonObject message(const QString &role, const QString &content)
{
    return {{u"id"_s, tarq::id()}, {u"role"_s, role}, {u"content"_s, content},
        {u"kind"_s, u"message"_s}, {u"time"_s, tarq::now()}};
}

// An unknown property name gives an invalid variant, which turns into an empty list just like a
// real empty property. Check the spelling when a test expects nothing.
QVariantList listProperty(const tarq::Backend &backend, const char *name)
{
    return backend.property(name).toList();
}

// Keeps the order and length of the rows: one without content adds an empty string instead of
// being skipped.
QStringList contents(const QVariantList &rows)
{
    QStringList texts;
    for (const QVariant &row : rows)
        texts.append(row.toMap().value(u"content"_s).toString());
    return texts;
}

} // namespace

// Has no fields. What a test needs lives in its kit on the stack, so one slot can be run alone.
class BackendInterfaceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutAProjectOnlyTasksMemoryAndCheckpointsList();
    void pendingMessageShowsOnlyInItsConversation();
    void aTaskInterruptedAtStartShowsItsReport();
    void userRowsLinkTheProjectsPreviews();
    void eventsFollowTheViewedTask();
    void filesListWrittenFilesThenMedia();
    void runDetailsGiveTheWholeStoredRun();
    void labelsAndReportComeFromTheNarrator();
    void backgroundIsDrawnFromThePreference();
    void aFailingStoreGivesEmptyValues();
};

// Seeds rows for p1 and p2 but no project row, so the backend opens with none. Tasks, memory and
// checkpoints then span all projects, while chat, files and events stay empty although chat and
// media rows exist.
void BackendInterfaceTest::withoutAProjectOnlyTasksMemoryAndCheckpointsList()
{
    BackendKit kit;
    kit.seed([](tarq::Store &store) {
        store.put(u"tasks"_s, u"t1"_s, u"p1"_s, storedTask(u"t1"_s, u"p1"_s, u"COMPLETED"_s));
        // The archived task is dropped from the list, so of the two seeded tasks only t1 is
        // expected below.
        QJsonObject archived = storedTask(u"t2"_s, u"p2"_s, u"FAILED"_s);
        archived.insert(u"archived"_s, true);
        store.put(u"tasks"_s, u"t2"_s, u"p2"_s, archived);
        store.put(u"memory_entries"_s, u"m1"_s, u"p1"_s,
            {{u"id"_s, u"m1"_s}, {u"category"_s, u"note"_s}, {u"text"_s, u"a"_s}});
        store.put(u"memory_entries"_s, u"m2"_s, u"p2"_s,
            {{u"id"_s, u"m2"_s}, {u"category"_s, u"note"_s}, {u"text"_s, u"b"_s}});
        store.put(u"checkpoints"_s, u"c1"_s, u"p2"_s, {{u"id"_s, u"c1"_s}});
        // Free chat is filed under "chat:" plus the project id, so this is the conversation an
        // empty project id would lead to. The row must still not show.
        store.put(u"messages"_s, u"x"_s, u"chat:"_s, message(u"user"_s, u"Привет"_s));
        store.put(u"artifacts"_s, u"a1"_s, u"p1"_s,
            {{u"id"_s, u"a1"_s}, {u"type"_s, u"media"_s}, {u"path"_s, u"a.png"_s}});
    });
    tarq::Backend &backend = kit.open();
    // The pending conversation equals that same bare key, which leaves the missing project as the
    // reason the row is held back.
    backend.pendingChatText = u"Что это?"_s;
    backend.pendingChatConversation = u"chat:"_s;

    // The store lists a whole table for the empty key.
    QCOMPARE(listProperty(backend, "memory").size(), 2);
    QCOMPARE(listProperty(backend, "checkpoints").size(), 1);
    const QVariantList tasks = listProperty(backend, "tasks");
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first().toMap().value(u"id"_s), QVariant(u"t1"_s));
    // Not even the pending row without a project.
    QCOMPARE(listProperty(backend, "chat"), QVariantList());
    QCOMPARE(listProperty(backend, "files"), QVariantList());
    QCOMPARE(listProperty(backend, "events"), QVariantList());
}

// The pending text is not stored. It is added to the rows on reading, and only when the viewed
// conversation is the one it was sent in.
void BackendInterfaceTest::pendingMessageShowsOnlyInItsConversation()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    kit.seed([&](tarq::Store &store) {
        store.put(u"tasks"_s, u"t1"_s, projectId, storedTask(u"t1"_s, projectId, u"COMPLETED"_s));
        store.put(u"messages"_s, u"r1"_s, u"t1"_s,
            {{u"id"_s, u"r1"_s}, {u"role"_s, u"assistant"_s}, {u"content"_s, u"Готово"_s},
                {u"kind"_s, u"report"_s}, {u"time"_s, tarq::now()}});
        store.put(u"messages"_s, u"u1"_s, u"chat:"_s + projectId, message(u"user"_s, u"Привет"_s));
    });
    tarq::Backend &backend = kit.open();
    // Nothing was selected, yet the backend views the project's task, so the conversation is the
    // task's id and not the project's free chat.
    QCOMPARE(backend.conversationId(), u"t1"_s);
    backend.pendingChatText = u"А теперь?"_s;
    backend.pendingChatConversation = u"t1"_s;

    // The pending row comes after the stored ones.
    QCOMPARE(contents(listProperty(backend, "chat")), QStringList({u"Готово"_s, u"А теперь?"_s}));

    // Moves the view to the free chat while the pending fields still name t1, so just the stored
    // greeting is left.
    backend.newConversation();
    QCOMPARE(contents(listProperty(backend, "chat")), QStringList({u"Привет"_s}));
}

void BackendInterfaceTest::aTaskInterruptedAtStartShowsItsReport()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    kit.seed([&](tarq::Store &store) {
        // No engine is working on this task when the backend opens, so a running phase in the
        // store means the earlier run was cut off.
        store.put(u"tasks"_s, u"t1"_s, projectId, storedTask(u"t1"_s, projectId, u"EXECUTION"_s));
        store.put(u"messages"_s, u"u1"_s, u"t1"_s, message(u"user"_s, u"Сделай"_s));
    });
    tarq::Backend &backend = kit.open();

    const QVariantList chat = listProperty(backend, "chat");

    // One stored user message plus the report. The whole map is compared, so the report row has no
    // id or time, unlike the rows message() builds.
    QCOMPARE(chat.size(), 2);
    QCOMPARE(chat.last().toMap(),
        QVariantMap({{u"role"_s, u"assistant"_s}, {u"kind"_s, u"report"_s},
            {u"content"_s, tarq::Narrator::report(backend.selected())}}));
    QCOMPARE(backend.selected().value(u"phase").toString(), u"INTERRUPTED"_s);
    QCOMPARE(backend.resultReport(), tarq::Narrator::report(backend.selected()));
}

void BackendInterfaceTest::userRowsLinkTheProjectsPreviews()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString projectId = backend.workspace.projectId;
    // The excerpt is twice the 1500 characters a media row may show, so the cut can be seen below.
    const QJsonObject record {{u"id"_s, u"a1"_s}, {u"type"_s, u"media"_s},
        {u"path"_s, u"assets/logo.png"_s}, {u"preview"_s, u".tarq/previews/logo.png"_s},
        {u"excerpt"_s, QString(3000, u'т')}};
    backend.store.put(u"artifacts"_s, u"a1"_s, projectId, record);
    // Another project's medium of the same path is not this project's.
    backend.store.put(u"artifacts"_s, u"a2"_s, u"other"_s, record);
    // Attachments travel inside the message text: a blank line, the heading, then the path.
    // Reading the chat splits this into display_content and the attachments list.
    backend.addChat(backend.conversationId(), u"user"_s,
        u"Поставь логотип\n\nВложения:\nassets/logo.png"_s, u"message"_s);

    const QVariantList chat = listProperty(backend, "chat");

    QCOMPARE(chat.size(), 1);
    const QVariantMap row = chat.first().toMap();
    QCOMPARE(row.value(u"display_content"_s), QVariant(u"Поставь логотип"_s));
    const QVariantList attachments = row.value(u"attachments"_s).toList();
    // Two records have this path, but a2 belongs to another project and must not add a second
    // entry.
    QCOMPARE(attachments.size(), 1);
    const QVariantMap attached = attachments.first().toMap();
    // The link leads to the preview, not to the asset itself, and is resolved against the
    // workspace root.
    QCOMPARE(attached.value(u"url"_s).toString(),
        QUrl::fromLocalFile(backend.workspace.root + u"/.tarq/previews/logo.png"_s).toString());
    QVERIFY(attached.value(u"url"_s).toString().startsWith(u"file:///"));
    // As the project's media give it: the excerpt cut.
    QCOMPARE(attached.value(u"excerpt"_s).toString().size(), 1500);
    // The view writes nothing back.
    QVERIFY(
        !kit.conversation(backend.conversationId()).first().toObject().contains(u"attachments"));
}

void BackendInterfaceTest::eventsFollowTheViewedTask()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    kit.seed([&](tarq::Store &store) {
        store.put(u"tasks"_s, u"t1"_s, projectId, storedTask(u"t1"_s, projectId, u"COMPLETED"_s));
        // One event more than the list holds. With e0 to e200 stored, the newest 200 remain,
        // oldest first, so e0 falls out and e1 leads.
        for (int index = 0; index < 201; ++index) {
            const QString eventId = u"e"_s + QString::number(index);
            store.put(u"events"_s, eventId, u"t1"_s,
                {{u"id"_s, eventId}, {u"task_id"_s, u"t1"_s}, {u"type"_s, u"FileModified"_s},
                    {u"message"_s, u"x"_s}, {u"time"_s, tarq::now()},
                    {u"data"_s, QJsonObject {{u"path"_s, u"a.js"_s}, {u"revision"_s, index}}}});
        }
    });
    tarq::Backend &backend = kit.open();

    const QVariantList events = listProperty(backend, "events");
    QCOMPARE(events.size(), 200);
    QCOMPARE(events.first().toMap().value(u"id"_s), QVariant(u"e1"_s));
    // The stored data also had a revision, 200 for this event. Only the path reaches the
    // interface.
    QCOMPARE(
        events.last().toMap().value(u"data"_s), QVariant(QVariantMap {{u"path"_s, u"a.js"_s}}));

    // A new conversation has no task behind it, so there are no events to follow.
    backend.newConversation();
    QCOMPARE(listProperty(backend, "events"), QVariantList());
}

void BackendInterfaceTest::filesListWrittenFilesThenMedia()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // index.html is written before app.js on purpose: the expected order is that of writing, which
    // an alphabetical sort would reverse.
    backend.workspace.write(u"index.html"_s, "<html></html>", u"coding"_s, 0);
    backend.workspace.write(u"app.js"_s, "let a = 1;", u"coding"_s, 0);
    backend.store.put(u"artifacts"_s, u"a1"_s, backend.workspace.projectId,
        {{u"id"_s, u"a1"_s}, {u"type"_s, u"media"_s}, {u"path"_s, u"logo.png"_s},
            {u"excerpt"_s, u"текст"_s}});
    // Not media: an artifact of another kind.
    backend.store.put(u"artifacts"_s, u"a2"_s, backend.workspace.projectId,
        {{u"id"_s, u"a2"_s}, {u"type"_s, u"plan"_s}, {u"path"_s, u"plan.json"_s}});

    const QVariantList files = listProperty(backend, "files");

    QStringList paths;
    for (const QVariant &file : files) {
        paths.append(file.toMap().value(u"path"_s).toString());
        // File contents and media excerpts are left out of the rows, so the list stays small
        // however large the files are.
        QVERIFY(!file.toMap().contains(u"content"_s));
        QVERIFY(!file.toMap().contains(u"excerpt"_s));
    }
    QCOMPARE(paths, QStringList({u"index.html"_s, u"app.js"_s, u"logo.png"_s}));
    // A file's first write gives revision 1.
    QCOMPARE(files.first().toMap().value(u"revision"_s).toInt(), 1);
}

void BackendInterfaceTest::runDetailsGiveTheWholeStoredRun()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // The output is 5000 characters long to show that a run, unlike a media excerpt, is returned
    // uncut.
    const QJsonObject run {{u"id"_s, u"r1"_s}, {u"role"_s, u"coding"_s},
        {u"context"_s, QJsonObject {{u"task"_s, QJsonObject {{u"title"_s, u"T"_s}}}}},
        {u"system_prompt"_s, u"# Роль"_s},
        {u"output"_s, QJsonObject {{u"summary"_s, QString(5000, u's')}}}};
    backend.store.put(u"agent_runs"_s, u"r1"_s, u"t1"_s, run);

    QCOMPARE(backend.runDetails(u"r1"_s), run.toVariantMap());
    // An unknown id and an empty one both give an empty map, not an error.
    QCOMPARE(backend.runDetails(u"no-such-run"_s), QVariantMap());
    QCOMPARE(backend.runDetails(QString()), QVariantMap());
    // Outside the guard: nothing is refreshed, nothing said.
    QVERIFY(!backend.refreshPending);
}

void BackendInterfaceTest::labelsAndReportComeFromTheNarrator()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // A marker text: it must survive the calls below, which shows that labels and reports leave
    // the message alone.
    backend.message = u"прежнее"_s;

    QCOMPARE(backend.phaseLabel(u"EXECUTION"_s), u"Выполняю задачу"_s);
    // A code the narrator has no words for is shown as it is, never as an empty label.
    QCOMPARE(backend.phaseLabel(u"NO_SUCH_PHASE"_s), u"NO_SUCH_PHASE"_s);
    QCOMPARE(backend.statusLabel(u"COMPLETED"_s), tarq::Narrator::status(u"COMPLETED"_s));
    QCOMPARE(backend.statusLabel(u"odd"_s), u"odd"_s);
    QCOMPARE(backend.roleLabel(u"coding"_s), tarq::Narrator::role(u"coding"_s));
    QCOMPARE(backend.roleLabel(u"odd"_s), u"odd"_s);
    // With no task at all the report still has text. It is empty only in the failing-store test
    // below.
    QVERIFY(!backend.resultReport().isEmpty());
    QCOMPARE(backend.message, u"прежнее"_s);
    QVERIFY(!backend.refreshPending);
}

void BackendInterfaceTest::backgroundIsDrawnFromThePreference()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // The script is run by a separate worker program, so the renderer must be told which
    // executable to start before the first frame is asked for.
    backend.renderer.setWorkerOptions({.program = QStringLiteral(TARQ_EXECUTABLE)});
    QSignalSpy background(&backend, &tarq::Backend::backgroundChanged);

    // Without a script no worker is asked.
    backend.renderBackground(0, 200, 100);
    // wait() sees only signals that arrive after it is called, so this proves that no late frame
    // comes, not that the call itself was silent.
    QVERIFY(!background.wait(200));

    // The script places the circle by the size passed to renderBackground: with w = 200, x is 100.
    backend.setPreference(
        u"background_js"_s, u"return [{type:'circle',x:w/2,y:h/2,r:10,color:'#ff0000'}];"_s);
    backend.renderBackground(1.5, 200, 100);
    // The frame comes back from another process, so the property is polled until it is there.
    QTRY_COMPARE(listProperty(backend, "backgroundFrame").size(), 1);
    const QVariantMap shape = listProperty(backend, "backgroundFrame").first().toMap();
    QCOMPARE(shape.value(u"type"_s), QVariant(u"circle"_s));
    QCOMPARE(shape.value(u"x"_s).toDouble(), 100.0);
    QCOMPARE(backend.property("backgroundError").toString(), QString());
    // Counts from the spy's creation, the render without a script included, hence a lower bound
    // and not an exact number.
    QVERIFY(background.size() >= 2);

    // A script that is not text is no script: the frame goes and stays gone.
    backend.setPreference(u"background_js"_s, 42);
    // Cleared so that the next count covers this one call. The signal must have come before
    // renderBackground returns, as no event loop runs in between.
    background.clear();
    backend.renderBackground(2, 200, 100);
    QCOMPARE(background.size(), 1);
    QCOMPARE(listProperty(backend, "backgroundFrame"), QVariantList());
    QVERIFY(!background.wait(300));
}

// A property read that the store fails gives the empty value and reaches the interface as
// nothing worse.
void BackendInterfaceTest::aFailingStoreGivesEmptyValues()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    kit.seed([&](tarq::Store &store) {
        store.put(u"tasks"_s, u"t1"_s, projectId, storedTask(u"t1"_s, projectId, u"FAILED"_s));
        store.put(u"messages"_s, u"u1"_s, u"t1"_s, message(u"user"_s, u"Сделай"_s));
        store.put(u"events"_s, u"e1"_s, u"t1"_s, {{u"id"_s, u"e1"_s}});
        store.put(u"agent_runs"_s, u"r1"_s, u"t1"_s, {{u"id"_s, u"r1"_s}});
    });
    tarq::Backend &backend = kit.open();
    // A second connection to the same file removes the tables under the open backend, so its next
    // queries fail.
    const tarq::test::RawDatabase raw(kit.databasePath());
    for (const QString &table : {u"tasks"_s, u"messages"_s, u"events"_s, u"files"_s, u"artifacts"_s,
             u"agent_runs"_s, u"memory_entries"_s, u"checkpoints"_s, u"projects"_s})
        QVERIFY(raw.run(u"DROP TABLE "_s + table));
    // A transaction that fails empties the store's caches, so every read goes to the file.
    QVERIFY_THROWS_EXCEPTION(
        std::exception, backend.store.atomic([] { tarq::require(false, u"refused"_s); }));

    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    // Starting at propertyOffset skips what QObject itself declares. The values are ignored here:
    // the loop shows that no read lets an exception out.
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index)
        meta.property(index).read(&backend);
    for (const char *name :
        {"projects", "tasks", "events", "files", "memory", "checkpoints", "chat"})
        QVERIFY2(listProperty(backend, name).isEmpty(), name);
    // The state falls back to the same empty view that is used without a task, so the interface
    // finds the keys it expects.
    QCOMPARE(backend.property("state").toMap(), tarq::emptyView().toVariantMap());
    QCOMPARE(backend.runDetails(u"r1"_s), QVariantMap());
    QVERIFY(backend.resultReport().isEmpty());
    // Labels do not depend on the store and keep working with every table gone.
    QCOMPARE(backend.phaseLabel(u"FAILED"_s), tarq::Narrator::phase(u"FAILED"_s));
}

// Needs an event loop for the waits above but no display, so a core application is enough.
QTEST_GUILESS_MAIN(BackendInterfaceTest)
#include "test_backend_interface.moc"
