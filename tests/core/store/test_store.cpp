#include "store/Store.h"

#include "RawDatabase.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::RawDatabase;

namespace {

// The tables in creation order, written out so that a slip in the store's own list shows.
const QStringList expectedTables = {u"projects"_s, u"tasks"_s, u"task_nodes"_s, u"messages"_s,
    u"agents"_s, u"agent_runs"_s, u"plans"_s, u"reviews"_s, u"structures"_s, u"files"_s,
    u"file_revisions"_s, u"fix_requests"_s, u"events"_s, u"permissions"_s, u"tool_calls"_s,
    u"checkpoints"_s, u"memory_entries"_s, u"decision_logs"_s, u"model_profiles"_s,
    u"mcp_servers"_s, u"settings"_s, u"artifacts"_s};

QJsonObject record(const QString &name, int value = 0)
{
    return {{u"name"_s, name}, {u"value"_s, value}};
}

QStringList names(const QJsonArray &records)
{
    QStringList result;
    for (const QJsonValue &entry : records)
        result.append(entry.toObject().value(u"name").toString());
    return result;
}

// Everything the file holds: schema, version and every row with its hidden rowid.
QList<QVariantList> dump(const QString &path)
{
    const RawDatabase raw(path);
    QList<QVariantList> result = raw.rows(u"SELECT type, name, tbl_name, sql FROM sqlite_master "
                                          u"ORDER BY rowid"_s);
    result.append({raw.value(u"PRAGMA user_version"_s)});
    for (const QString &table : expectedTables) {
        result.append(raw.rows(
            u"SELECT rowid, id, task, body, updated FROM "_s + table + u" ORDER BY rowid"_s));
    }
    return result;
}

struct ForeignError
{
    int code;
};

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void createsEveryTableWithItsIndexAndVersion();
    void reopeningKeepsEveryRowAndChangesNothing();
    void openFailureIsReportedAndLeavesNoConnection_data();
    void openFailureIsReportedAndLeavesNoConnection();
    void refusesTableOutsideTheList_data();
    void refusesTableOutsideTheList();
    void valuesReachSqliteAsParametersOnly();
    void nullKeysAreStoredAsEmptyText();

    void getRemembersHitsButNotMisses();
    void oversizedRecordIsNeverServedStale();
    void listFiltersByTaskOrTakesWholeTable();
    void rewrittenRowMovesToTheEnd_data();
    void rewrittenRowMovesToTheEnd();
    void updatedIsStrictlyIncreasingWithinOneMillisecond();
    void rowMovedToAnotherTaskLeavesTheOldList();
    void writeDropsOnlyThatTablesLists();
    void readsSeeWhatAnotherConnectionCommittedSince();

    void atomicWritesBecomeVisibleTogether();
    void failedAtomicLeavesNothingBehind_data();
    void failedAtomicLeavesNothingBehind();
    void emptyWorkRollsBackAndRethrows();
    void nestedAtomicIsRefused_data();
    void nestedAtomicIsRefused();

    void searchIgnoresCase_data();
    void searchIgnoresCase();
    void searchSkipsSettingsAndModelProfiles();
    void blankSearchFindsNothing_data();
    void blankSearchFindsNothing();
    void searchStopsAt200InTableThenListOrder();

private:
    QString path() const { return dir->filePath(u"tarq.sqlite"_s); }
    std::unique_ptr<QTemporaryDir> dir;
};

void TestStore::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestStore::createsEveryTableWithItsIndexAndVersion()
{
    QCOMPARE(tarq::tables, expectedTables);
    const tarq::Store store(path());
    const RawDatabase raw(path());

    QStringList created;
    for (const QVariantList &row :
        raw.rows(u"SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"_s))
        created.append(row.first().toString());
    QCOMPARE(created, expectedTables);

    const QList<QVariantList> columns = {{u"id"_s, u"TEXT"_s, 0, 1}, {u"task"_s, u"TEXT"_s, 1, 0},
        {u"body"_s, u"TEXT"_s, 1, 0}, {u"updated"_s, u"TEXT"_s, 1, 0}};
    for (const QString &table : expectedTables) {
        QList<QVariantList> found;
        for (const QVariantList &row : raw.rows(u"PRAGMA table_info("_s + table + u")"_s))
            found.append({row.at(1), row.at(2), row.at(3).toInt(), row.at(5).toInt()});
        QCOMPARE(found, columns);

        const QString index = u"idx_"_s + table + u"_task"_s;
        QCOMPARE(raw.value(u"SELECT tbl_name FROM sqlite_master WHERE type='index' AND name=?"_s,
                        {index})
                     .toString(),
            table);
        QCOMPARE(raw.rows(u"PRAGMA index_info("_s + index + u")"_s).size(), 1);
        QCOMPARE(
            raw.rows(u"PRAGMA index_info("_s + index + u")"_s).first().at(2).toString(), u"task"_s);
    }
    QCOMPARE(raw.value(u"PRAGMA user_version"_s).toInt(), 1);
    QCOMPARE(raw.value(u"PRAGMA journal_mode"_s).toString(), u"wal"_s);
}

void TestStore::reopeningKeepsEveryRowAndChangesNothing()
{
    {
        tarq::Store store(path());
        store.put(u"projects"_s, u"p1"_s, QString(), record(u"Калькулятор"_s));
        store.put(u"tasks"_s, u"t1"_s, u"p1"_s, record(u"first"_s));
        store.put(u"tasks"_s, u"t2"_s, u"p1"_s, record(u"second"_s));
        store.put(u"tasks"_s, u"t1"_s, u"p1"_s, record(u"first again"_s, 2));
        store.put(u"messages"_s, u"m1"_s, u"chat:p1"_s, record(u"привет"_s));
    }
    const QList<QVariantList> before = dump(path());

    {
        const tarq::Store store(path());
        QCOMPARE(
            names(store.list(u"tasks"_s, u"p1"_s)), (QStringList {u"second"_s, u"first again"_s}));
        QCOMPARE(store.get(u"projects"_s, u"p1"_s), record(u"Калькулятор"_s));
        QCOMPARE(names(store.list(u"messages"_s, u"chat:p1"_s)), QStringList {u"привет"_s});
    }
    QCOMPARE(dump(path()), before);
}

void TestStore::openFailureIsReportedAndLeavesNoConnection_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder that does not exist")
        << u"missing/tarq.sqlite"_s << u"SQLite open failed: "_s
        << u"unable to open database file"_s;
    QTest::newRow("file that is not a database")
        << u"garbage.sqlite"_s << u"SQLite: "_s << u"file is not a database"_s;
}

void TestStore::openFailureIsReportedAndLeavesNoConnection()
{
    QFETCH(QString, where);
    QFETCH(QString, message);
    QFETCH(QString, reason);

    QFile garbage(dir->filePath(u"garbage.sqlite"_s));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();

    const QStringList connections = QSqlDatabase::connectionNames();
    const QString thrown
        = tarq::test::thrownMessage([&] { tarq::Store store(dir->filePath(where)); });
    QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
    QVERIFY2(thrown.contains(reason), qPrintable(thrown));
    QCOMPARE(QSqlDatabase::connectionNames(), connections);
}

void TestStore::refusesTableOutsideTheList_data()
{
    QTest::addColumn<QString>("table");

    QTest::newRow("different case") << u"Tasks"_s;
    QTest::newRow("trailing blank") << u"tasks "_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("sqlite's own table") << u"sqlite_master"_s;
    QTest::newRow("statement after the name") << u"tasks; DROP TABLE tasks"_s;
    QTest::newRow("comment after the name") << u"tasks--"_s;
}

void TestStore::refusesTableOutsideTheList()
{
    QFETCH(QString, table);
    tarq::Store store(path());
    store.put(u"tasks"_s, u"t1"_s, u"p1"_s, record(u"kept"_s));
    const QList<QVariantList> before = dump(path());

    TARQ_VERIFY_THROWS(store.get(table, u"t1"_s), u"Invalid table"_s);
    TARQ_VERIFY_THROWS(store.list(table, u"p1"_s), u"Invalid table"_s);
    TARQ_VERIFY_THROWS(store.list(table, QString()), u"Invalid table"_s);
    TARQ_VERIFY_THROWS(store.put(table, u"t1"_s, u"p1"_s, record(u"x"_s)), u"Invalid table"_s);
    QCOMPARE(dump(path()), before);
}

void TestStore::valuesReachSqliteAsParametersOnly()
{
    const QString id = u"x'); DROP TABLE tasks; --"_s;
    const QString task = u"p' OR '1'='1"_s;
    const QJsonObject body {{u"text"_s, u"'; DELETE FROM tasks; -- \"quoted\" ?"_s}};
    {
        tarq::Store store(path());
        store.put(u"tasks"_s, u"plain"_s, u"p"_s, record(u"plain"_s));
        store.put(u"tasks"_s, id, task, body);
    }
    const RawDatabase raw(path());
    QCOMPARE(raw.rows(u"SELECT id, task FROM tasks ORDER BY rowid"_s),
        (QList<QVariantList> {{u"plain"_s, u"p"_s}, {id, task}}));

    const tarq::Store reopened(path());
    QCOMPARE(reopened.get(u"tasks"_s, id), body);
    QCOMPARE(reopened.list(u"tasks"_s, task), QJsonArray {body});
    QCOMPARE(reopened.list(u"tasks"_s, u"p"_s).size(), 1);
}

void TestStore::nullKeysAreStoredAsEmptyText()
{
    {
        tarq::Store store(path());
        store.put(u"settings"_s, u"provider"_s, QString(), record(u"null task"_s));
        store.put(u"projects"_s, QString(), QString(), record(u"null id"_s));
    }
    const RawDatabase raw(path());
    const QList<QVariantList> empty = {{QString(), u"text"_s}};
    QCOMPARE(raw.rows(u"SELECT task, typeof(task) FROM settings"_s), empty);
    QCOMPARE(raw.rows(u"SELECT id, typeof(id) FROM projects"_s), empty);

    const tarq::Store reopened(path());
    QCOMPARE(names(reopened.list(u"settings"_s, QString())), QStringList {u"null task"_s});
    QCOMPARE(reopened.get(u"projects"_s, QString()), record(u"null id"_s));
    QCOMPARE(reopened.get(u"projects"_s, u""_s), record(u"null id"_s));
}

void TestStore::getRemembersHitsButNotMisses()
{
    tarq::Store store(path());
    tarq::Store other(path());

    QCOMPARE(store.get(u"messages"_s, u"m1"_s), QJsonObject());
    other.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"written elsewhere"_s));
    QCOMPARE(store.get(u"messages"_s, u"m1"_s), record(u"written elsewhere"_s));

    // Once put here, the record is answered without reading the file: a write behind this
    // store's back stays unseen.
    store.put(u"messages"_s, u"m2"_s, u"t"_s, record(u"mine"_s));
    other.put(u"messages"_s, u"m2"_s, u"t"_s, record(u"behind my back"_s));
    QCOMPARE(store.get(u"messages"_s, u"m2"_s), record(u"mine"_s));
}

void TestStore::oversizedRecordIsNeverServedStale()
{
    tarq::Store store(path());
    tarq::Store other(path());
    store.put(u"files"_s, u"p:big.txt"_s, u"p"_s, record(u"small"_s));
    QCOMPARE(store.get(u"files"_s, u"p:big.txt"_s), record(u"small"_s));

    const QJsonObject huge {
        {u"name"_s, u"huge"_s}, {u"content"_s, QString(17 * 1024 * 1024, u'a')}};
    store.put(u"files"_s, u"p:big.txt"_s, u"p"_s, huge);
    other.put(u"files"_s, u"p:big.txt"_s, u"p"_s, record(u"newest"_s));
    QCOMPARE(store.get(u"files"_s, u"p:big.txt"_s), record(u"newest"_s));
}

void TestStore::listFiltersByTaskOrTakesWholeTable()
{
    tarq::Store store(path());
    store.put(u"messages"_s, u"a"_s, u"t1"_s, record(u"a"_s));
    store.put(u"messages"_s, u"b"_s, u"chat:p1"_s, record(u"b"_s));
    store.put(u"messages"_s, u"c"_s, u"t1"_s, record(u"c"_s));
    store.put(u"messages"_s, u"d"_s, u"t2"_s, record(u"d"_s));
    store.put(u"events"_s, u"e"_s, u"t1"_s, record(u"e"_s));

    const auto check = [](const tarq::Store &reader) {
        QCOMPARE(names(reader.list(u"messages"_s, u"t1"_s)), (QStringList {u"a"_s, u"c"_s}));
        QCOMPARE(names(reader.list(u"messages"_s, u"chat:p1"_s)), QStringList {u"b"_s});
        QCOMPARE(names(reader.list(u"messages"_s, QString())),
            (QStringList {u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        QCOMPARE(reader.list(u"messages"_s, u"t3"_s), QJsonArray());
        QCOMPARE(names(reader.list(u"events"_s, u"t1"_s)), QStringList {u"e"_s});
    };
    check(store);
    check(store); // from the cache
    check(tarq::Store(path()));
}

void TestStore::rewrittenRowMovesToTheEnd_data()
{
    QTest::addColumn<QString>("task");

    QTest::newRow("list of one task") << u"t1"_s;
    QTest::newRow("whole table") << QString();
}

void TestStore::rewrittenRowMovesToTheEnd()
{
    QFETCH(QString, task);
    tarq::Store store(path());
    // Written back to back, these usually share one millisecond.
    for (const QString &name : {u"a"_s, u"b"_s, u"c"_s})
        store.put(u"task_nodes"_s, name, u"t1"_s, record(name));
    QCOMPARE(names(store.list(u"task_nodes"_s, task)), (QStringList {u"a"_s, u"b"_s, u"c"_s}));

    store.put(u"task_nodes"_s, u"a"_s, u"t1"_s, record(u"a2"_s));
    const QStringList expected = {u"b"_s, u"c"_s, u"a2"_s};
    QCOMPARE(names(store.list(u"task_nodes"_s, task)), expected);
    QCOMPARE(names(tarq::Store(path()).list(u"task_nodes"_s, task)), expected);
}

void TestStore::updatedIsStrictlyIncreasingWithinOneMillisecond()
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addMSecs(-1);
    {
        tarq::Store store(path());
        for (int i = 0; i < 200; ++i)
            store.put(u"events"_s, QString::number(i % 50), u"t"_s, record(u"e"_s, i));
        // On into the next second, so that the stamps cross one.
        const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
        for (int i = 0; QDateTime::currentMSecsSinceEpoch() / 1000 == second; ++i)
            store.put(u"tool_calls"_s, QString::number(i), u"t"_s, record(u"c"_s, i));
    }
    const RawDatabase raw(path());
    QList<QVariantList> rows = raw.rows(u"SELECT updated FROM events ORDER BY updated"_s);
    QCOMPARE(rows.size(), 50);
    rows.append(raw.rows(u"SELECT updated FROM tool_calls ORDER BY rowid"_s));
    const QRegularExpression format(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s);
    QString previous;
    for (const QVariantList &row : rows) {
        const QString updated = row.first().toString();
        QVERIFY2(format.match(updated).hasMatch(), qPrintable(updated));
        QVERIFY2(QDateTime::fromString(updated, Qt::ISODateWithMs) >= start, qPrintable(updated));
        QVERIFY2(updated > previous, qPrintable(previous + u" then "_s + updated));
        previous = updated;
    }

    // The last write of each id wins, and list order is write order.
    QJsonArray expected;
    for (int i = 150; i < 200; ++i)
        expected.append(record(u"e"_s, i));
    QCOMPARE(tarq::Store(path()).list(u"events"_s, u"t"_s), expected);
}

void TestStore::rowMovedToAnotherTaskLeavesTheOldList()
{
    tarq::Store store(path());
    store.put(u"agent_runs"_s, u"r1"_s, u"t1"_s, record(u"r1"_s));
    store.put(u"agent_runs"_s, u"r2"_s, u"t1"_s, record(u"r2"_s));
    QCOMPARE(names(store.list(u"agent_runs"_s, u"t1"_s)), (QStringList {u"r1"_s, u"r2"_s}));
    QCOMPARE(store.list(u"agent_runs"_s, u"t2"_s), QJsonArray());

    store.put(u"agent_runs"_s, u"r1"_s, u"t2"_s, record(u"r1 moved"_s));
    QCOMPARE(names(store.list(u"agent_runs"_s, u"t1"_s)), QStringList {u"r2"_s});
    QCOMPARE(names(store.list(u"agent_runs"_s, u"t2"_s)), QStringList {u"r1 moved"_s});
    QCOMPARE(names(store.list(u"agent_runs"_s, QString())), (QStringList {u"r2"_s, u"r1 moved"_s}));
    QCOMPARE(store.get(u"agent_runs"_s, u"r1"_s), record(u"r1 moved"_s));
}

void TestStore::writeDropsOnlyThatTablesLists()
{
    tarq::Store store(path());
    tarq::Store other(path());
    store.put(u"tasks"_s, u"t1"_s, u"p"_s, record(u"t1"_s));
    QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), QStringList {u"t1"_s});
    QCOMPARE(names(store.list(u"tasks"_s, QString())), QStringList {u"t1"_s});

    // Written behind this store's back: its cached lists of "tasks" cannot know.
    other.put(u"tasks"_s, u"t2"_s, u"p"_s, record(u"t2"_s));
    store.put(u"messages"_s, u"m1"_s, u"t1"_s, record(u"m1"_s));
    QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), QStringList {u"t1"_s});

    store.put(u"tasks"_s, u"t3"_s, u"elsewhere"_s, record(u"t3"_s));
    QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), (QStringList {u"t1"_s, u"t2"_s}));
    QCOMPARE(names(store.list(u"tasks"_s, QString())), (QStringList {u"t1"_s, u"t2"_s, u"t3"_s}));
}

void TestStore::readsSeeWhatAnotherConnectionCommittedSince()
{
    tarq::Store store(path());
    tarq::Store other(path());
    store.put(u"tasks"_s, u"t1"_s, u"p"_s, record(u"t1"_s));
    QCOMPARE(tarq::Store(path()).get(u"tasks"_s, u"t1"_s), record(u"t1"_s));
    QCOMPARE(other.get(u"tasks"_s, u"t1"_s), record(u"t1"_s));

    // A read left half-done would keep this connection on its old snapshot of the file.
    store.put(u"tasks"_s, u"t2"_s, u"p"_s, record(u"t2"_s));
    QCOMPARE(names(other.list(u"tasks"_s, u"p"_s)), (QStringList {u"t1"_s, u"t2"_s}));
    other.put(u"tasks"_s, u"t3"_s, u"p"_s, record(u"t3"_s));
    QCOMPARE(names(store.list(u"tasks"_s, QString())), (QStringList {u"t1"_s, u"t2"_s, u"t3"_s}));
}

void TestStore::atomicWritesBecomeVisibleTogether()
{
    tarq::Store store(path());
    tarq::Store other(path());
    store.atomic([&] {
        store.put(u"files"_s, u"p:a.txt"_s, u"p"_s, record(u"a"_s));
        store.put(u"file_revisions"_s, u"rev1"_s, u"p"_s, record(u"rev1"_s));
        QCOMPARE(store.get(u"files"_s, u"p:a.txt"_s), record(u"a"_s));
        QCOMPARE(other.get(u"files"_s, u"p:a.txt"_s), QJsonObject());
        QCOMPARE(other.get(u"file_revisions"_s, u"rev1"_s), QJsonObject());
    });
    QCOMPARE(other.get(u"files"_s, u"p:a.txt"_s), record(u"a"_s));
    QCOMPARE(other.get(u"file_revisions"_s, u"rev1"_s), record(u"rev1"_s));
}

void TestStore::failedAtomicLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("work throws a runtime error") << u"runtime"_s;
    QTest::newRow("work throws something else") << u"foreign"_s;
    QTest::newRow("a write inside fails") << u"write"_s;
}

void TestStore::failedAtomicLeavesNothingBehind()
{
    QFETCH(QString, fault);
    tarq::Store store(path());
    store.put(u"tasks"_s, u"t1"_s, u"p"_s, record(u"t1"_s, 1));
    QCOMPARE(store.get(u"tasks"_s, u"t1"_s), record(u"t1"_s, 1));
    QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), QStringList {u"t1"_s});
    QCOMPARE(store.list(u"messages"_s, QString()), QJsonArray());

    const auto work = [&] {
        store.put(u"tasks"_s, u"t1"_s, u"p"_s, record(u"t1"_s, 2));
        store.put(u"tasks"_s, u"t2"_s, u"p"_s, record(u"t2"_s));
        store.put(u"messages"_s, u"m1"_s, u"t1"_s, record(u"m1"_s));
        QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), (QStringList {u"t1"_s, u"t2"_s}));
        if (fault == u"runtime"_s)
            throw std::runtime_error("Workspace write failed");
        if (fault == u"foreign"_s)
            throw ForeignError {7};
        store.put(u"Tasks"_s, u"t3"_s, u"p"_s, record(u"t3"_s));
    };
    bool sameException = false;
    try {
        store.atomic(work);
    } catch (const ForeignError &error) {
        sameException = fault == u"foreign"_s && error.code == 7;
    } catch (const std::runtime_error &error) {
        const QString message = QString::fromUtf8(error.what());
        sameException = (fault == u"runtime"_s && message == u"Workspace write failed"_s)
            || (fault == u"write"_s && message == u"Invalid table"_s);
    }
    QVERIFY(sameException);

    const auto unchanged = [](const tarq::Store &reader) {
        QCOMPARE(reader.get(u"tasks"_s, u"t1"_s), record(u"t1"_s, 1));
        QCOMPARE(reader.get(u"tasks"_s, u"t2"_s), QJsonObject());
        QCOMPARE(names(reader.list(u"tasks"_s, u"p"_s)), QStringList {u"t1"_s});
        QCOMPARE(reader.list(u"messages"_s, QString()), QJsonArray());
    };
    unchanged(store);
    unchanged(tarq::Store(path()));

    // The connection is out of the failed transaction: the next one commits.
    store.atomic([&] { store.put(u"messages"_s, u"m2"_s, u"t1"_s, record(u"m2"_s)); });
    QCOMPARE(names(tarq::Store(path()).list(u"messages"_s, QString())), QStringList {u"m2"_s});
}

void TestStore::emptyWorkRollsBackAndRethrows()
{
    tarq::Store store(path());
    QVERIFY_THROWS_EXCEPTION(std::bad_function_call, store.atomic(std::function<void()>()));
    store.atomic([&] { store.put(u"plans"_s, u"t1:1"_s, u"t1"_s, record(u"plan"_s)); });
    QCOMPARE(tarq::Store(path()).get(u"plans"_s, u"t1:1"_s), record(u"plan"_s));
}

void TestStore::nestedAtomicIsRefused_data()
{
    QTest::addColumn<bool>("outerCatches");

    QTest::newRow("outer work lets the refusal pass") << false;
    QTest::newRow("outer work catches the refusal") << true;
}

void TestStore::nestedAtomicIsRefused()
{
    QFETCH(bool, outerCatches);
    tarq::Store store(path());
    bool innerRan = false;
    QString innerRefusal;
    const auto outer = [&] {
        store.put(u"reviews"_s, u"outer"_s, u"t1"_s, record(u"outer"_s));
        const auto inner = [&] {
            store.atomic([&] {
                innerRan = true;
                store.put(u"reviews"_s, u"inner"_s, u"t1"_s, record(u"inner"_s));
            });
        };
        if (outerCatches)
            innerRefusal = tarq::test::thrownMessage(inner);
        else
            inner();
    };

    if (outerCatches) {
        store.atomic(outer);
        QCOMPARE(innerRefusal, u"Cannot start transaction"_s);
    } else {
        TARQ_VERIFY_THROWS(store.atomic(outer), u"Cannot start transaction"_s);
    }
    QVERIFY(!innerRan);
    const tarq::Store reader(path());
    QCOMPARE(reader.get(u"reviews"_s, u"inner"_s), QJsonObject());
    QCOMPARE(
        reader.get(u"reviews"_s, u"outer"_s), outerCatches ? record(u"outer"_s) : QJsonObject());
    QCOMPARE(
        store.get(u"reviews"_s, u"outer"_s), outerCatches ? record(u"outer"_s) : QJsonObject());
}

void TestStore::searchIgnoresCase_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    QTest::newRow("latin, capitals for small letters")
        << u"calculator app"_s << u"CALCULATOR"_s << true;
    QTest::newRow("latin, mixed case") << u"Calculator"_s << u"cAlCuLaToR"_s << true;
    QTest::newRow("cyrillic, capitals for small letters")
        << u"сделай калькулятор"_s << u"КАЛЬКУЛЯТОР"_s << true;
    QTest::newRow("cyrillic, small letters for capitals")
        << u"ПРИВЕТ, МИР"_s << u"привет"_s << true;
    QTest::newRow("cyrillic yo") << u"Ёлка"_s << u"ёЛКА"_s << true;
    QTest::newRow("different word") << u"калькулятор"_s << u"калькуляторы"_s << false;
    QTest::newRow("text is not trimmed") << u"calc"_s << u" calc"_s << false;
    QTest::newRow("inner blank is kept") << u"my calc"_s << u" CALC"_s << true;
    QTest::newRow("key names match") << u"x"_s << u"CONTENT"_s << true;
}

void TestStore::searchIgnoresCase()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);
    QFETCH(bool, found);
    tarq::Store store(path());
    const QJsonObject message {{u"content"_s, stored}};
    store.put(u"tasks"_s, u"t1"_s, u"p"_s, record(u"unrelated"_s));
    store.put(u"messages"_s, u"m1"_s, u"t1"_s, message);

    const QJsonArray expected = found
        ? QJsonArray {QJsonObject {{u"table"_s, u"messages"_s}, {u"record"_s, message}}}
        : QJsonArray();
    QCOMPARE(store.search(text), expected);
}

void TestStore::searchSkipsSettingsAndModelProfiles()
{
    tarq::Store store(path());
    for (const QString &table :
        {u"artifacts"_s, u"settings"_s, u"mcp_servers"_s, u"model_profiles"_s, u"projects"_s})
        store.put(table, u"needle-"_s + table, QString(), record(u"needle in "_s + table));

    QJsonArray expected;
    for (const QString &table : {u"projects"_s, u"mcp_servers"_s, u"artifacts"_s}) {
        expected.append(
            QJsonObject {{u"table"_s, table}, {u"record"_s, record(u"needle in "_s + table)}});
    }
    QCOMPARE(store.search(u"Needle"_s), expected);
}

void TestStore::blankSearchFindsNothing_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("null") << QString();
    QTest::newRow("empty") << u""_s;
    QTest::newRow("blanks") << u"   "_s;
    QTest::newRow("tab and line break") << u"\t\n"_s;
}

void TestStore::blankSearchFindsNothing()
{
    QFETCH(QString, text);
    tarq::Store store(path());
    store.put(u"messages"_s, u"m1"_s, u"t1"_s, {{u"content"_s, u"words with   blanks\t\n"_s}});
    QCOMPARE(store.search(text), QJsonArray());
}

void TestStore::searchStopsAt200InTableThenListOrder()
{
    tarq::Store store(path());
    // Written in the opposite of table order, and one row of "tasks" rewritten to its end.
    for (int i = 0; i < 150; ++i)
        store.put(u"messages"_s, u"m"_s + QString::number(i), u"t"_s, record(u"match"_s, i));
    for (int i = 0; i < 150; ++i)
        store.put(u"tasks"_s, u"t"_s + QString::number(i), u"p"_s, record(u"match"_s, i));
    store.put(u"tasks"_s, u"t0"_s, u"p"_s, record(u"match"_s, 1000));
    for (int i = 0; i < 10; ++i)
        store.put(u"projects"_s, u"p"_s + QString::number(i), QString(), record(u"MATCH"_s, i));
    store.put(u"messages"_s, u"other"_s, u"t"_s, record(u"nothing"_s));

    QJsonArray expected;
    const auto expect = [&](const QString &table, const QString &name, int value) {
        expected.append(QJsonObject {{u"table"_s, table}, {u"record"_s, record(name, value)}});
    };
    for (int i = 0; i < 10; ++i)
        expect(u"projects"_s, u"MATCH"_s, i);
    for (int i = 1; i < 150; ++i)
        expect(u"tasks"_s, u"match"_s, i);
    expect(u"tasks"_s, u"match"_s, 1000);
    for (int i = 0; i < 40; ++i)
        expect(u"messages"_s, u"match"_s, i);

    const QJsonArray hits = store.search(u"match"_s);
    QCOMPARE(hits.size(), 200);
    QCOMPARE(hits, expected);
}

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
