/*
 * Publishes events on the backend's bus and checks what its handler makes of them: a stored event,
 * a chat note, a refreshed work note or a media record. Some events come from the real engine
 * through startTask() and cancel(), others are published by hand with chosen data. The handler
 * does its storing before publish() returns, so most checks follow at once; RawDatabase reads the
 * database file itself and therefore needs settle() first, which lets the turn's writes reach it.
 * Event rows are filed by task, while media records and work notes are filed by project. Each test
 * opens its own kit and project.
 */
#include "BackendTestKit.h"

#include "media/MediaJob.h"

#include <QFile>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Creates the parent folders first, so callers can name nested paths freely. A failure to create
// them shows up as a failed open, and a short write also gives false. The file is closed on
// return, before the backend looks at it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the tool router publishes when a command ends: its ToolResult as the data.
void publishToolFinished(tarq::Backend &backend, bool success, const QString &stdoutText)
{
    // The printed text is passed on even for a failed command, so a test can change the success
    // flag alone. The task id is fixed; tests look for the event under task-1.
    backend.bus.publish(u"task-1"_s, u"ToolFinished"_s,
        success ? u"Tool completed"_s : u"Tool failed"_s,
        {{u"success"_s, success}, {u"exit_code"_s, success ? 0 : 2}, {u"stdout"_s, stdoutText},
            {u"stderr"_s, QString()}, {u"timed_out"_s, false}});
}

QJsonArray media(const tarq::Backend &backend)
{
    return backend.store.list(u"artifacts"_s, backend.workspace.projectId);
}

// The notes the event handler wrote: the assistant's progress and file rows, in order.
QStringList notesOf(const QJsonArray &rows)
{
    QStringList notes;
    for (const QJsonValue &row : rows) {
        const QString kind = row[u"kind"].toString();
        // User rows and the assistant's other kinds are left out, so a report or an answer in the
        // same conversation does not disturb the comparison.
        if (row[u"role"].toString() == u"assistant" && (kind == u"progress" || kind == u"file"))
            notes.append(kind + u": "_s + row[u"content"].toString());
    }
    return notes;
}

} // namespace

class BackendEventsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyEventIsStoredAsPublished();
    void eventWithoutTaskIsNotedInTheEmptyConversation();
    void phaseChangeNotesTheEnginesProgressAndTheWorkNote();
    void phaseWithoutProgressTextGivesNoNote();
    void fileAndChainEventsRefreshTheWorkNote_data();
    void fileAndChainEventsRefreshTheWorkNote();
    void mediaJobsResultBecomesAProjectRecord();
    void previewsOutsideTheProjectAreDropped();
    void toolOutputBecomesARecordOnlyWhenItHoldsUp_data();
    void toolOutputBecomesARecordOnlyWhenItHoldsUp();
    void storeFailuresStayInsideThePublish();
};

void BackendEventsTest::everyEventIsStoredAsPublished()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    QList<QJsonObject> published;
    // Holds the type read back from the store while the signal is still being delivered. An event
    // not stored by then would leave an empty string here.
    QStringList storedWhenPublished;
    // Connected after the backend, so it sees what the handler did by the time publish returns.
    connect(&backend.bus, &tarq::EventBus::event, this, [&](const QJsonObject &event) {
        published.append(event);
        storedWhenPublished.append(
            backend.store.get(u"events"_s, event[u"id"].toString())[u"type"].toString());
    });

    // The nested object checks that event data keeps its structure in the store and is not
    // flattened.
    backend.bus.publish(u"task-1"_s, u"ToolCalled"_s, u"run_command"_s,
        {{u"agent_id"_s, u"terminal"_s}, {u"nested"_s, QJsonObject {{u"a"_s, 1}}}});
    backend.bus.publish(u"task-1"_s, u"AgentSkipped"_s, u"security"_s, {});
    backend.bus.publish(u"task-2"_s, u"TaskPaused"_s, u"Paused"_s, {});

    QCOMPARE(
        storedWhenPublished, QStringList({u"ToolCalled"_s, u"AgentSkipped"_s, u"TaskPaused"_s}));
    const QJsonArray taskRows = backend.store.list(u"events"_s, u"task-1"_s);
    // Three events were published, but the list is filtered by task, and the third belongs to
    // task-2.
    QCOMPARE(taskRows.size(), 2);
    // Compares the whole object, so an id, time or data field changed on the way into the store
    // would be noticed.
    QCOMPARE(taskRows.at(0).toObject(), published.at(0));
    QCOMPARE(taskRows.at(1).toObject(), published.at(1));
    // The turn's writes reach the file when the turn ends.
    QVERIFY(tarq::test::settle());
    // Looks at the file apart from the backend's store, so it shows what was really written and
    // not what the store holds in memory.
    const tarq::test::RawDatabase raw(kit.databasePath());
    QCOMPARE(raw.value(u"SELECT task FROM events WHERE id=?"_s, {published.at(2)[u"id"].toString()})
                 .toString(),
        u"task-2"_s);
    // None of these is noted in a chat.
    QVERIFY(kit.conversation(u"task-1"_s).isEmpty());
    QVERIFY(kit.conversation(u"task-2"_s).isEmpty());
    QCOMPARE(backend.message, QString());
}

void BackendEventsTest::eventWithoutTaskIsNotedInTheEmptyConversation()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Created before publishing so that no change notice can slip by unseen.
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.bus.publish(QString(), u"AutomaticCorrection"_s, u"Исправляю план"_s, {});

    // The turn's writes reach the file when the turn ends.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(kit.databasePath());
    // SQL keeps NULL and '' apart. The null QString given to publish() must be stored as an empty
    // string, or this condition would not find the row.
    QCOMPARE(raw.value(u"SELECT count(*) FROM events WHERE task=''"_s).toInt(), 1);
    const QJsonArray rows = kit.conversation(QString());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()[u"role"].toString(), u"assistant"_s);
    QCOMPARE(rows.first()[u"kind"].toString(), u"progress"_s);
    QCOMPARE(rows.first()[u"content"].toString(), u"Исправляю план"_s);
    // wait() counts only signals emitted after it is called, so it passes only if a change notice
    // comes through the event loop, after publish() has returned.
    QVERIFY(changed.wait());
}

void BackendEventsTest::phaseChangeNotesTheEnginesProgressAndTheWorkNote()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();

    kit.startTask(u"Сделай страницу"_s);

    const QString taskId = backend.engine.state().taskId;
    QStringList phases;
    // Starting a task publishes other events too, so only the phase changes are picked out.
    for (const QJsonValue &event : backend.store.list(u"events"_s, taskId)) {
        if (event[u"type"].toString() == u"PhaseChanged")
            phases.append(event[u"message"].toString());
    }
    QCOMPARE(phases, QStringList({u"INTAKE"_s}));
    QCOMPARE(notesOf(kit.conversation(taskId)), QStringList({u"progress: Разбираюсь в задаче."_s}));
    // The id is derived from the task, so a task has a single work note that later events
    // overwrite instead of adding to.
    const QJsonObject note = backend.store.get(u"memory_entries"_s, u"work-note:"_s + taskId);
    // QJsonObject returns its keys sorted, which is why they stand in alphabetical order here. The
    // exact list also rules out extra fields.
    QCOMPARE(note.keys(), QStringList({u"category"_s, u"id"_s, u"text"_s, u"time"_s}));
    QCOMPARE(note.value(u"category").toString(), u"Work summary"_s);
    QCOMPARE(note.value(u"text").toString(), u"Запрос: Сделай страницу\nЭтап: INTAKE"_s);
    // The turn's writes reach the file when the turn ends.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The task column holds the project id for memory entries. That is what lets them be listed by
    // project, across tasks.
    QCOMPARE(raw.value(u"SELECT task FROM memory_entries WHERE id=?"_s, {u"work-note:"_s + taskId})
                 .toString(),
        backend.workspace.projectId);
}

void BackendEventsTest::phaseWithoutProgressTextGivesNoNote()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask(u"Сделай страницу"_s);
    const QString taskId = backend.engine.state().taskId;
    // Captured during the event because the end of the task rewrites the note; reading it after
    // cancel() would show the later text.
    QString noteWhenCancelled;
    // Connected after the start, so the INTAKE change is not seen. It runs after the backend's own
    // handler, which has already updated the note by then.
    connect(&backend.bus, &tarq::EventBus::event, this, [&](const QJsonObject &event) {
        if (event[u"type"].toString() == u"PhaseChanged")
            noteWhenCancelled = backend.store.get(u"memory_entries"_s, u"work-note:"_s + taskId)
                                    .value(u"text")
                                    .toString();
    });

    backend.engine.cancel();

    // The work note already tells of the new phase, before the end of the task rewrites it.
    QCOMPARE(noteWhenCancelled, u"Запрос: Сделай страницу\nЭтап: CANCELLED"_s);
    // Still the single note from the start: CANCELLED has no progress text, so it changes the work
    // note but adds no row to the chat.
    QCOMPARE(notesOf(kit.conversation(taskId)), QStringList({u"progress: Разбираюсь в задаче."_s}));
}

// The notes column lists only the rows added by the event itself, and refreshed tells whether the
// work note is rewritten. The two are independent: a chain step refreshes without a chat row, a
// retry adds a row without refreshing.
void BackendEventsTest::fileAndChainEventsRefreshTheWorkNote_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<bool>("refreshed");

    QTest::newRow("file") << u"FileModified"_s
                          << QJsonObject {{u"path"_s, u"src/app.js"_s}, {u"revision"_s, 3}}
                          << QStringList {u"file: src/app.js · версия 3. Проверяю."_s} << true;
    QTest::newRow("chain step") << u"WorkflowStepCompleted"_s
                                << QJsonObject {{u"agent_id"_s, u"a1"_s}} << QStringList() << true;
    // The description is an array, and its entries appear in the note one per line between the
    // file name and the closing sentence.
    QTest::newRow("fix request")
        << u"FixRequested"_s
        << QJsonObject {{u"file"_s, u"index.html"_s},
               {u"description"_s, QJsonArray {u"Нет заголовка"_s, u"Кнопка без подписи"_s}}}
        << QStringList {u"progress: Нашёл замечание в файле index.html:\nНет заголовка\nКнопка "
                        u"без подписи\nПередаю главному агенту."_s}
        << false;
    QTest::newRow("retry") << u"RetryScheduled"_s << QJsonObject()
                           << QStringList {u"progress: Запрос прервался. Повторяю текущий шаг; "
                                           u"готовые файлы сохранены."_s}
                           << false;
}

void BackendEventsTest::fileAndChainEventsRefreshTheWorkNote()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, data);
    QFETCH(QStringList, notes);
    QFETCH(bool, refreshed);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask(u"Сделай страницу"_s);
    const QString taskId = backend.engine.state().taskId;
    // Added after the task's start so that it is newer than the work note. The order is now work
    // note, project note; only a rewrite can move the work note back to the end.
    backend.addMemory(u"Project Notes"_s, u"Цвета бренда: синий"_s);

    // The message "Событие" appears in none of the expected notes, which shows that these texts
    // are built from the event's type and data.
    backend.bus.publish(taskId, type, u"Событие"_s, data);

    QCOMPARE(notesOf(kit.conversation(taskId)),
        QStringList {u"progress: Разбираюсь в задаче."_s} + notes);
    // A rewritten note is the newest entry of the memory.
    const QJsonArray memory = backend.store.list(u"memory_entries"_s, backend.workspace.projectId);
    // A refresh replaces the entry, so the count stays at two whether or not it happened.
    QCOMPARE(memory.size(), 2);
    QCOMPARE(memory.last()[u"id"].toString() == u"work-note:"_s + taskId, refreshed);
}

// A tool's line names its previews itself: one outside the project is never kept, so it is
// never shown or sent to a model as a picture of the project.
void BackendEventsTest::previewsOutsideTheProjectAreDropped()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString root = backend.workspace.root;
    // Both files really exist, so the previews dropped below are dropped for where they point,
    // while the one inside the project is kept.
    QVERIFY(writeFile(root + u"/out/render.png"_s, "png"));
    QVERIFY(writeFile(root + u"/out/thumb.png"_s, "png"));
    // Tries two ways out of the project: an absolute path as the main preview, and a relative path
    // that climbs above the root in the second frame.
    const QJsonObject line {{u"success"_s, true}, {u"path"_s, u"out/render.png"_s},
        {u"preview"_s, u"/etc/passwd"_s},
        {u"frames"_s,
            QJsonArray {QJsonObject {{u"preview"_s, u"out/thumb.png"_s}},
                QJsonObject {{u"preview"_s, u"../../outside.png"_s}}}}};

    publishToolFinished(backend, true, tarq::json(line));

    const QJsonArray records = media(backend);
    QCOMPARE(records.size(), 1);
    const QJsonObject record = records.first().toObject();
    // The key is removed altogether, not blanked, and the rest of the record survives: a bad
    // preview does not cost the result itself.
    QVERIFY(!record.contains(u"preview"));
    // A frame whose preview is refused disappears as a whole, leaving no empty object in the list.
    QCOMPARE(record.value(u"frames").toArray(),
        (QJsonArray {QJsonObject {{u"preview"_s, u"out/thumb.png"_s}}}));
}

void BackendEventsTest::mediaJobsResultBecomesAProjectRecord()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString root = backend.workspace.root;
    // The smallest useful model: three vertices and the one triangle that joins them.
    QVERIFY(writeFile(root + u"/models/cube.obj"_s, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    // Runs the real media job in this process, so the record is tested against the worker's actual
    // result and not a copy written by hand.
    const QJsonObject result = tarq::mediaJob({{u"operation"_s, u"obj_transform"_s},
        {u"root"_s, root}, {u"input"_s, u"models/cube.obj"_s},
        {u"output"_s, u"models/cube-big.obj"_s}, {u"scale"_s, 2.0}});
    QVERIFY2(result.value(u"success").toBool(), qPrintable(tarq::json(result)));

    // The worker's line as the command printed it.
    publishToolFinished(backend, true,
        QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) + u'\n');

    const QJsonArray records = media(backend);
    QCOMPARE(records.size(), 1);
    QJsonObject record = records.first().toObject();
    const QString recordId = record.value(u"id").toString();
    // The id is new on each run, so only its length can be checked; it is then copied into the
    // expected record.
    QCOMPARE(recordId.size(), 36);
    // Starts from the worker's own result, so each field it reported must pass through unchanged.
    // The inserts below are what the handler adds or sets.
    QJsonObject expected = result;
    expected.insert(u"id"_s, recordId);
    expected.insert(u"type"_s, u"media"_s);
    expected.insert(u"name"_s, u"cube-big.obj"_s);
    expected.insert(u"kind"_s, u"result"_s);
    expected.insert(u"status"_s, u"COMPLETED"_s);
    // Taken from the file on disk, because the record must give the size of the output and not of
    // the input.
    expected.insert(u"bytes"_s, QFileInfo(root + u"/models/cube-big.obj"_s).size());
    QCOMPARE(record, expected);
    // The turn's writes reach the file when the turn ends.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The event belonged to task-1, yet the record is filed under the project, so it stays
    // available to later tasks.
    QCOMPARE(raw.value(u"SELECT task FROM artifacts WHERE id=?"_s, {recordId}).toString(),
        backend.workspace.projectId);
}

// Only the first three rows give a record. The others each spoil one condition: the output must be
// a JSON object with a boolean success, its path must name an existing plain file inside the
// project with no link on the way, and the command itself must have succeeded.
void BackendEventsTest::toolOutputBecomesARecordOnlyWhenItHoldsUp_data()
{
    QTest::addColumn<bool>("toolSucceeded");
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<QJsonValue>("kind"); // undefined: no record

    // Ends with a line break, as a command's printed line does, so the parser has to accept
    // trailing whitespace.
    const auto line = [](const QJsonObject &object) { return tarq::json(object) + u'\n'; };
    // Carries an id of its own to show that a tool cannot choose the id under which its record is
    // stored.
    const QJsonObject image {{u"success"_s, true}, {u"path"_s, u"assets/out/result.png"_s},
        {u"kind"_s, u"image"_s}, {u"width"_s, 64}, {u"id"_s, u"from-the-tool"_s}};
    QJsonObject withoutKind = image;
    withoutKind.remove(u"kind"_s);
    QJsonObject oddKind = image;
    oddKind.insert(u"kind"_s, 7);
    // Changes only the path in a copy of the valid result, so the path alone decides those rows.
    const auto withPath = [&](const QString &path) {
        QJsonObject changed = image;
        changed.insert(u"path"_s, path);
        return line(changed);
    };
    QJsonObject failed = image;
    failed.insert(u"success"_s, false);
    // The text "true" is not the JSON value true and must not be converted to it.
    QJsonObject successAsText = image;
    successAsText.insert(u"success"_s, u"true"_s);

    QTest::newRow("result with its kind") << true << line(image) << QJsonValue(u"image"_s);
    QTest::newRow("result without kind") << true << line(withoutKind) << QJsonValue(u"result"_s);
    QTest::newRow("kind kept whatever it is") << true << line(oddKind) << QJsonValue(7);
    // Undefined stands for "no record" because it differs from any value a kind can have in JSON,
    // null included.
    const QJsonValue none(QJsonValue::Undefined);
    QTest::newRow("plain text") << true << u"Готово: assets/out/result.png\n"_s << none;
    QTest::newRow("text before the object") << true << u"done\n"_s + line(image) << none;
    QTest::newRow("an array") << true << u"[{\"success\":true}]"_s << none;
    QTest::newRow("result says it failed") << true << line(failed) << none;
    QTest::newRow("success as text") << true << line(successAsText) << none;
    QTest::newRow("empty path") << true << withPath(QString()) << none;
    QTest::newRow("a folder") << true << withPath(u"assets/out"_s) << none;
    QTest::newRow("a missing file") << true << withPath(u"assets/out/missing.png"_s) << none;
    // The test creates this file beside the project folder, so it is refused for its place and not
    // for being missing.
    QTest::newRow("outside the project") << true << withPath(u"../outside.png"_s) << none;
    QTest::newRow("absolute path to the file") << true << withPath(u"/etc/hostname"_s) << none;
    // The link's target lies inside the project and is a valid result, yet a link is refused
    // wherever it leads.
    QTest::newRow("a link inside the project") << true << withPath(u"assets/link.png"_s) << none;
    QTest::newRow("a file behind a linked folder")
        << true << withPath(u"assets/linked/result.png"_s) << none;
    // Prints the same line as the first row, so the failed command is the only reason for having
    // no record.
    QTest::newRow("the command failed") << false << line(image) << none;
}

void BackendEventsTest::toolOutputBecomesARecordOnlyWhenItHoldsUp()
{
    QFETCH(bool, toolSucceeded);
    QFETCH(QString, stdoutText);
    QFETCH(QJsonValue, kind);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString root = backend.workspace.root;
    // An unusual size, so the byte count in the record can only have come from the file.
    const QByteArray picture(123, 'p');
    QVERIFY(writeFile(root + u"/assets/out/result.png"_s, picture));
    QVERIFY(writeFile(root + u"/../outside.png"_s, picture));
    // The links must come after writeFile(), which creates the assets folder they are placed in.
    QVERIFY(QFile::link(root + u"/assets/out/result.png"_s, root + u"/assets/link.png"_s));
    QVERIFY(QFile::link(root + u"/assets/out"_s, root + u"/assets/linked"_s));
    const QJsonArray before = media(backend);

    publishToolFinished(backend, toolSucceeded, stdoutText);

    QCOMPARE(backend.message, QString());
    // The event is stored in either case; a rejected output affects only the media record.
    QCOMPARE(backend.store.list(u"events"_s, u"task-1"_s).size(), 1);
    const QJsonArray records = media(backend);
    if (kind.isUndefined()) {
        QCOMPARE(records, before);
        // Also looks under an empty project id, where a record saved without its project would end
        // up.
        QVERIFY(backend.store.list(u"artifacts"_s, QString()).isEmpty());
        return;
    }
    QCOMPARE(records.size(), 1);
    const QJsonObject record = records.first().toObject();
    QCOMPARE(record.value(u"kind"), kind);
    QCOMPARE(record.value(u"type").toString(), u"media"_s);
    QCOMPARE(record.value(u"status").toString(), u"COMPLETED"_s);
    QCOMPARE(record.value(u"path").toString(), u"assets/out/result.png"_s);
    QCOMPARE(record.value(u"name").toString(), u"result.png"_s);
    QCOMPARE(record.value(u"bytes"), QJsonValue(123));
    QCOMPARE(record.value(u"width"), QJsonValue(64));
    QCOMPARE(record.value(u"success"), QJsonValue(true));
    // The record's id is its own, not what the tool printed.
    QVERIFY(record.value(u"id").toString() != u"from-the-tool"_s);
    // The stored row is found by the record's own id and equals the listed object in full.
    QCOMPARE(backend.store.get(u"artifacts"_s, record.value(u"id").toString()), record);
}

void BackendEventsTest::storeFailuresStayInsideThePublish()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Triggers belong to the database, so those added here also stop the backend's own inserts.
    // Only events and memory_entries are refused; the tables behind the chat and the task still
    // work.
    const tarq::test::RawDatabase raw(kit.databasePath());
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_events BEFORE INSERT ON events "
                    u"BEGIN SELECT RAISE(ABORT, 'events refused'); END"_s));
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_memory BEFORE INSERT ON memory_entries "
                    u"BEGIN SELECT RAISE(ABORT, 'memory refused'); END"_s));

    // The engine's start announces its task and phase; neither failure reaches it, and the
    // chat still gets its note.
    QCOMPARE(tarq::test::thrownMessage([&] { kit.startTask(u"Сделай страницу"_s); }), QString());
    const QString taskId = backend.engine.state().taskId;
    QCOMPARE(backend.engine.state().phase, u"INTAKE"_s);
    QCOMPARE(notesOf(kit.conversation(taskId)), QStringList({u"progress: Разбираюсь в задаче."_s}));
    // Confirms that the trigger did its work: the start was announced, but none of its events
    // could be stored.
    QVERIFY(backend.store.list(u"events"_s, taskId).isEmpty());
    // The failure is not swallowed: its text reaches message, where the user can see it.
    QVERIFY2(backend.message.contains(u"refused"_s), qPrintable(backend.message));

    // This event would write both an event row and a work note, and both are refused. publish()
    // must still return without throwing.
    QCOMPARE(tarq::test::thrownMessage([&] {
        backend.bus.publish(taskId, u"FileModified"_s, u"index.html rev1"_s,
            {{u"path"_s, u"index.html"_s}, {u"revision"_s, 1}});
    }),
        QString());
    // The chat note does not depend on the refused writes, so it appears even when they fail.
    QCOMPARE(notesOf(kit.conversation(taskId)).last(), u"file: index.html · версия 1. Проверяю."_s);
}

// No display is needed, only the event loop of QCoreApplication for the deferred writes and change
// notices.
QTEST_GUILESS_MAIN(BackendEventsTest)
#include "test_backend_events.moc"
