#include "BackendTestKit.h"

#include "FullDisk.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::FullDisk;
using tarq::test::RawDatabase;

namespace {

// A task of the list as the sidebar reads it.
QVariantMap listed(const tarq::Backend &backend, const QString &taskId)
{
    for (const QVariant &row : backend.tasks()) {
        if (row.toMap().value(u"id"_s).toString() == taskId)
            return row.toMap();
    }
    return {};
}

} // namespace

// What the backend writes reaches the file one turn of the event loop at a time, whole, and
// the window hears of it only once it is there.
class BackendWritesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theTaskListShowsWhatTheStoreHoldsWhileAQuestionWaits();
    void oneTurnIsOneTransactionHeardOnceCommitted();
    void aTurnThatCannotBeStoredFailsTheTaskAndSaysSo_data();
    void aTurnThatCannotBeStoredFailsTheTaskAndSaysSo();
    void theLastTurnIsStoredWhenTheBackendGoes();
};

// The task's row is written later than its step when steps come fast; the list the window
// reads on the refresh after that write shows the question's phase and the new title.
void BackendWritesTest::theTaskListShowsWhatTheStoreHoldsWhileAQuestionWaits()
{
    BackendKit kit;
    kit.seedProject(u"Демо"_s);
    tarq::Backend &backend = kit.open();
    backend.mock.delayMs = 0;
    // Long enough that the question comes well within it.
    backend.engine.rowWriteIntervalMs = 2000;
    QVariantMap heard; // the task's entry of the list, as read on the last changed()
    connect(&backend, &tarq::Backend::changed, this,
        [&] { heard = listed(backend, backend.engine.state().taskId); });

    backend.sendMessage(u"Создай калькулятор"_s);
    QTRY_COMPARE(backend.engine.state().phase, u"CLARIFICATION"_s);

    QTRY_COMPARE_WITH_TIMEOUT(heard.value(u"phase"_s).toString(), u"CLARIFICATION"_s, 10000);
    QCOMPARE(heard.value(u"spec"_s).toMap().value(u"title"_s).toString(),
        u"Приложение-калькулятор"_s);
    QCOMPARE(heard, listed(backend, backend.engine.state().taskId));
}

void BackendWritesTest::oneTurnIsOneTransactionHeardOnceCommitted()
{
    BackendKit kit;
    kit.seedProject(u"Демо"_s);
    tarq::Backend &backend = kit.open();
    const RawDatabase raw(kit.databasePath());
    const auto inFile = [&raw](const QString &table) {
        return raw.value(u"SELECT count(*) FROM "_s + table).toInt();
    };
    QTRY_VERIFY(!backend.refreshPending);
    QList<int> heard; // the events in the file at each changed()
    connect(&backend, &tarq::Backend::changed, this, [&] { heard.append(inFile(u"events"_s)); });

    // One turn: three events, each stored with its chat note.
    for (const QString &note : {u"Первое"_s, u"Второе"_s, u"Третье"_s})
        backend.bus.publish(u"t1"_s, u"AutomaticCorrection"_s, note, {});

    QCOMPARE(kit.conversation(u"t1"_s).size(), 3);
    QCOMPARE(inFile(u"events"_s), 0);
    QCOMPARE(inFile(u"messages"_s), 0);
    QTRY_COMPARE(heard.size(), 1);
    QCOMPARE(heard.first(), 3);
    QCOMPARE(inFile(u"messages"_s), 3);
}

void BackendWritesTest::aTurnThatCannotBeStoredFailsTheTaskAndSaysSo_data()
{
    QTest::addColumn<qsizetype>("noteLength");

    // Small enough for SQLite's page cache: the log grows when the turn is committed.
    QTest::newRow("its commit fails") << qsizetype(200 * 1024);
    // More than the cache holds: the log grows, and fails, while the rows are written.
    QTest::newRow("one of its writes fails") << qsizetype(1024 * 1024);
}

// A full disk: nothing of the turn is in the file, the user is told, and the engine's task,
// whose rows went too, fails with the same words; its end is stored once there is room again.
void BackendWritesTest::aTurnThatCannotBeStoredFailsTheTaskAndSaysSo()
{
    QFETCH(qsizetype, noteLength);
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    const QString path = kit.databasePath();
    const RawDatabase raw(path);
    const auto stored = [&](const QString &key) {
        return raw.value(u"SELECT json_extract(body, '$."_s + key + u"') FROM tasks WHERE id=?"_s,
                      {taskId})
            .toString();
    };
    QTRY_COMPARE(stored(u"phase"_s), u"INTAKE"_s);

    FullDisk disk(std::max(tarq::test::fileSize(path), tarq::test::fileSize(path + u"-wal"_s))
        + 64 * 1024);
    QVERIFY(disk.holds());
    backend.addMemory(u"User Decisions"_s, QString(noteLength, u'я'));
    disk.clear();

    // SQLite's own words for a file that cannot grow.
    QVERIFY2(backend.message.contains(u"disk I/O error"_s)
            || backend.message.contains(u"database or disk is full"_s),
        qPrintable(backend.message));
    QCOMPARE(backend.engine.state().phase, u"FAILED"_s);
    QCOMPARE(backend.engine.state().error, backend.message);
    const auto decisions = [](const QJsonArray &entries) {
        qsizetype count = 0;
        for (const QJsonValue &entry : entries)
            count += entry[u"category"].toString() == u"User Decisions";
        return count;
    };
    QCOMPARE(decisions(backend.store.list(u"memory_entries"_s, backend.workspace.projectId)), 0);
    QTRY_COMPARE(stored(u"phase"_s), u"FAILED"_s);
    QCOMPARE(stored(u"error"_s), backend.message);
    QCOMPARE(raw.value(u"SELECT count(*) FROM memory_entries WHERE "
                       u"json_extract(body, '$.category') = 'User Decisions'"_s)
                 .toInt(),
        0);
    QCOMPARE(raw.value(u"SELECT count(*) FROM decision_logs"_s).toInt(), 0);
    QCOMPARE(raw.value(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
}

void BackendWritesTest::theLastTurnIsStoredWhenTheBackendGoes()
{
    BackendKit kit;
    kit.seedProject(u"Демо"_s);
    kit.open().bus.publish(u"t1"_s, u"AutomaticCorrection"_s, u"Последнее"_s, {});
    kit.backend.reset();

    const tarq::Store reader(kit.databasePath());
    QCOMPARE(reader.list(u"events"_s, u"t1"_s).size(), 1);
    QCOMPARE(reader.list(u"messages"_s, u"t1"_s).first()[u"content"].toString(), u"Последнее"_s);
}

QTEST_GUILESS_MAIN(BackendWritesTest)
#include "test_backend_writes.moc"
