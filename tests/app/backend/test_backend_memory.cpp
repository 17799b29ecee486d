/*
 * Checks what addMemory and saveWorkNote leave in the store's memory_entries and decision_logs
 * tables, and which message a refusal sets. Every test builds its own BackendKit and starts with
 * no entries. Results are read back through backend.store, and a raw SELECT of the task column
 * tells which project a row is filed under. A work note's id is made from the task id, and a note
 * is expected to be there after the engine's cancel or fail without a saveWorkNote call.
 */
#include "BackendTestKit.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

class BackendMemoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addMemoryFilesTheEntryUnderTheProject_data();
    void addMemoryFilesTheEntryUnderTheProject();
    void addMemoryNeedsAProject();
    void eachTaskHasOneWorkNote();
    void workNoteOfAFailedTaskTellsWhy();
    void workNoteNeedsAProjectAndATask();
};

void BackendMemoryTest::addMemoryFilesTheEntryUnderTheProject_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("text");
    // The text expected in backend.message; empty means the entry is accepted.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("logged");

    QTest::newRow("user decision")
        << u"User Decisions"_s << u"Только тёмная тема"_s << QString() << true;
    QTest::newRow("architecture decision")
        << u"Architecture Decisions"_s << u"Без сборщика"_s << QString() << true;
    // The category is compared exactly, case and blanks included, when deciding on the log. The
    // entry is still stored, under the category as given.
    QTest::newRow("decision in lower case")
        << u"user decisions"_s << u"Только тёмная тема"_s << QString() << false;
    QTest::newRow("decision with a trailing blank")
        << u"User Decisions "_s << u"Только тёмная тема"_s << QString() << false;
    QTest::newRow("any other category") << u"Project Notes"_s << u"Синий"_s << QString() << false;
    QTest::newRow("empty category") << QString() << u"Синий"_s << QString() << false;
    // Accepted text is stored untrimmed: the two leading blanks and the newline must come back.
    // Blanks matter for refusal when there is nothing else, as in the next row.
    QTest::newRow("text kept with its blanks")
        << u"Project Notes"_s << u"  Синий\n"_s << QString() << false;
    QTest::newRow("text of blanks")
        << u"User Decisions"_s << u" \n\t "_s << u"Введите текст для сохранения."_s << false;
    QTest::newRow("empty text") << u"User Decisions"_s << QString()
                                << u"Введите текст для сохранения."_s << false;
}

void BackendMemoryTest::addMemoryFilesTheEntryUnderTheProject()
{
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    QFETCH(bool, logged);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString projectId = backend.workspace.projectId;

    backend.addMemory(category, text);

    QCOMPARE(backend.message, refusal);
    // With an empty second argument the list takes in rows filed under a project too, so nothing
    // stored is overlooked here.
    const QJsonArray entries = backend.store.list(u"memory_entries"_s, QString());
    const QJsonArray log = backend.store.list(u"decision_logs"_s, QString());
    // A refusal must leave both tables empty, even for a category that would have been logged.
    if (!refusal.isEmpty()) {
        QVERIFY(entries.isEmpty());
        QVERIFY(log.isEmpty());
        return;
    }
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    // QJsonObject keeps its keys sorted, so the expected names are in alphabetical order; an
    // additional field would fail here.
    QCOMPARE(entry.keys(), QStringList({u"category"_s, u"id"_s, u"text"_s, u"time"_s}));
    // A UUID written without braces has 36 characters: 32 hex digits and 4 hyphens.
    QCOMPARE(entry.value(u"id").toString().size(), 36);
    QCOMPARE(entry.value(u"category").toString(), category);
    QCOMPARE(entry.value(u"text").toString(), text);
    QVERIFY(QDateTime::fromString(entry.value(u"time").toString(), Qt::ISODateWithMs).isValid());
    QCOMPARE(backend.store.list(u"memory_entries"_s, projectId), entries);
    QCOMPARE(log.size(), logged ? 1 : 0);
    if (logged) {
        // An exact copy: same id, same project, same body.
        QCOMPARE(log.first().toObject(), entry);
        // The task column holds the project id here. It is not among the entry's JSON fields, so
        // it has to be read with SQL.
        const tarq::test::RawDatabase raw(kit.databasePath());
        QCOMPARE(raw.value(u"SELECT task FROM decision_logs WHERE id=?"_s,
                        {entry.value(u"id").toString()})
                     .toString(),
            projectId);
    }
}

void BackendMemoryTest::addMemoryNeedsAProject()
{
    BackendKit kit;
    // Opened without a project. Category and text are both acceptable, so the missing project is
    // the reason left for refusing.
    tarq::Backend &backend = kit.open();

    backend.addMemory(u"User Decisions"_s, u"Только тёмная тема"_s);

    QCOMPARE(backend.message, u"Выберите проект."_s);
    QVERIFY(backend.store.list(u"memory_entries"_s, QString()).isEmpty());
    QVERIFY(backend.store.list(u"decision_logs"_s, QString()).isEmpty());
}

void BackendMemoryTest::eachTaskHasOneWorkNote()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString projectId = backend.workspace.projectId;
    kit.startTask(u"Первая задача"_s);
    const QString first = backend.engine.state().taskId;
    backend.engine.cancel();
    kit.startTask(u"Вторая задача"_s);
    const QString second = backend.engine.state().taskId;

    // Saving twice must still leave one row for the second task, because both saves use the same
    // id.
    backend.saveWorkNote();
    backend.saveWorkNote();

    QStringList ids;
    for (const QJsonValue &entry : backend.store.list(u"memory_entries"_s, projectId))
        ids.append(entry[u"id"].toString());
    QCOMPARE(ids, QStringList({u"work-note:"_s + first, u"work-note:"_s + second}));
    // The first task's note has followed it to CANCELLED, and the saves made for the second task
    // have not touched it.
    QCOMPARE(backend.store.get(u"memory_entries"_s, u"work-note:"_s + first)[u"text"].toString(),
        u"Запрос: Первая задача\nЭтап: CANCELLED"_s);
    QCOMPARE(backend.store.get(u"memory_entries"_s, u"work-note:"_s + second)[u"text"].toString(),
        u"Запрос: Вторая задача\nЭтап: INTAKE"_s);
}

void BackendMemoryTest::workNoteOfAFailedTaskTellsWhy()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask(u"Сделай страницу"_s);

    // No saveWorkNote call follows: the failure itself has to write the note, with the reason as a
    // third line.
    backend.engine.fail(u"Сервер не отвечает"_s);

    const QJsonObject note
        = backend.store.get(u"memory_entries"_s, u"work-note:"_s + backend.engine.state().taskId);
    QCOMPARE(note.value(u"text").toString(),
        u"Запрос: Сделай страницу\nЭтап: FAILED\nПричина остановки: Сервер не отвечает"_s);
}

void BackendMemoryTest::workNoteNeedsAProjectAndATask()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // A project is open but no task has started, so there is nothing to note.
    backend.saveWorkNote();
    QVERIFY(backend.store.list(u"memory_entries"_s, QString()).isEmpty());

    // A task whose project is no longer open: its note is not moved to no project.
    kit.startTask();
    backend.engine.cancel();
    const QString noteId = u"work-note:"_s + backend.engine.state().taskId;
    const QString projectId = backend.workspace.projectId;
    // A fresh Workspace on the same store has no project open, while the engine still holds the
    // cancelled task.
    backend.workspace = tarq::Workspace(&backend.store);
    backend.saveWorkNote();
    const tarq::test::RawDatabase raw(kit.databasePath());
    QCOMPARE(
        raw.value(u"SELECT task FROM memory_entries WHERE id=?"_s, {noteId}).toString(), projectId);
}

QTEST_GUILESS_MAIN(BackendMemoryTest)
#include "test_backend_memory.moc"
