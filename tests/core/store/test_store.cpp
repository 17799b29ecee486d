#include "store/Store.h"

#include "RawDatabase.h"
#include "StoreRecords.h"
#include "TestSupport.h"
#include "base/Core.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using tarq::test::RawDatabase;
using tarq::test::names;
using tarq::test::record;

namespace {

// The tables in creation order, written out so that a slip in the store's own list shows.
const QStringList expectedTables = {u"projects"_s, u"tasks"_s, u"task_nodes"_s, u"messages"_s,
    u"agents"_s, u"agent_runs"_s, u"plans"_s, u"reviews"_s, u"structures"_s, u"files"_s,
    u"file_revisions"_s, u"fix_requests"_s, u"events"_s, u"permissions"_s, u"tool_calls"_s,
    u"checkpoints"_s, u"memory_entries"_s, u"decision_logs"_s, u"model_profiles"_s,
    u"mcp_servers"_s, u"settings"_s, u"artifacts"_s};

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

qint64 msecs(const QString &stamp)
{
    return QDateTime::fromString(stamp, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// A clock that reads whatever the test sets, so that writes can share one millisecond or
// come from clocks that disagree, on a machine of any speed.
struct TestClock
{
    std::shared_ptr<qint64> time = std::make_shared<qint64>(msecs(u"2026-12-21T13:51:26.123Z"_s));

    operator tarq::Store::Clock() const
    {
        return [time = time] { return *time; };
    }
};

// The `updated` column of every row of a table, by row id.
QMap<QString, QString> stamps(const QString &path, const QString &table)
{
    QMap<QString, QString> result;
    for (const QVariantList &row : RawDatabase(path).rows(u"SELECT id, updated FROM "_s + table))
        result.insert(row.at(0).toString(), row.at(1).toString());
    return result;
}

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
    void updatedIsTheSystemTimeByDefault();
    void writeOrderHoldsAcrossConnections_data();
    void writeOrderHoldsAcrossConnections();
    void unreadableStampDoesNotStopWrites();
    void listKeptAcrossAWriteIsTheListInTheFile();
    void rowMovedToAnotherTaskLeavesTheOldList();
    void writeDropsOnlyThatTablesLists();
    void listMarkHoldsWhileRowsOnlyJoinTheEnd_data();
    void listMarkHoldsWhileRowsOnlyJoinTheEnd();
    void readsSeeWhatAnotherConnectionCommittedSince();
    void viewedListsStayCachedPastSixteenMebibytes_data();
    void viewedListsStayCachedPastSixteenMebibytes();

    void atomicWritesBecomeVisibleTogether();
    void failedAtomicLeavesNothingBehind_data();
    void failedAtomicLeavesNothingBehind();
    void emptyWorkRollsBackAndRethrows();
    void nestedAtomicIsRefused_data();
    void nestedAtomicIsRefused();

    void searchIgnoresCase_data();
    void searchIgnoresCase();
    void searchFindsWhatCaseInsensitiveTextSearchFinds();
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

        // Serves list order and the newest stamp of a table.
        const QString byTime = u"idx_"_s + table + u"_updated"_s;
        const QList<QVariantList> timeColumns = raw.rows(u"PRAGMA index_info("_s + byTime + u")"_s);
        QCOMPARE(timeColumns.size(), 1);
        QCOMPARE(timeColumns.first().at(2).toString(), u"updated"_s);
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
    // Every write within one millisecond.
    tarq::Store store(path(), TestClock());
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
    // A clock that stands still just before a new year: the stamps run on past it.
    const TestClock clock;
    *clock.time = msecs(u"2026-12-31T23:59:59.998Z"_s);
    {
        tarq::Store store(path(), clock);
        for (int i = 0; i < 200; ++i)
            store.put(u"events"_s, QString::number(i % 50), u"t"_s, record(u"e"_s, i));
        for (int i = 0; i < 3; ++i)
            store.put(u"tool_calls"_s, QString::number(i), u"t"_s, record(u"c"_s, i));
    }
    const RawDatabase raw(path());
    QList<QVariantList> rows = raw.rows(u"SELECT updated FROM events ORDER BY updated"_s);
    QCOMPARE(rows.size(), 50);
    rows.append(raw.rows(u"SELECT updated FROM tool_calls ORDER BY rowid"_s));
    QCOMPARE(rows.first().first().toString(), u"2027-01-01T00:00:00.148Z"_s);
    QCOMPARE(rows.at(49).first().toString(), u"2027-01-01T00:00:00.197Z"_s);
    QCOMPARE(rows.last().first().toString(), u"2027-01-01T00:00:00.200Z"_s);
    QString previous;
    for (const QVariantList &row : rows) {
        const QString updated = row.first().toString();
        QVERIFY2(updated > previous, qPrintable(previous + u" then "_s + updated));
        previous = updated;
    }
    const QMap<QString, QString> toolCalls = stamps(path(), u"tool_calls"_s);
    QCOMPARE(toolCalls.value(u"0"_s), u"2027-01-01T00:00:00.198Z"_s);

    // The last write of each id wins, and list order is write order.
    QJsonArray expected;
    for (int i = 150; i < 200; ++i)
        expected.append(record(u"e"_s, i));
    QCOMPARE(tarq::Store(path()).list(u"events"_s, u"t"_s), expected);

    // The first writes, on either side of the year's end.
    tarq::Store fresh(dir->filePath(u"fresh.sqlite"_s), clock);
    fresh.put(u"events"_s, u"a"_s, u"t"_s, record(u"a"_s));
    fresh.put(u"events"_s, u"b"_s, u"t"_s, record(u"b"_s));
    fresh.put(u"events"_s, u"c"_s, u"t"_s, record(u"c"_s));
    QCOMPARE(stamps(dir->filePath(u"fresh.sqlite"_s), u"events"_s),
        (QMap<QString, QString> {{u"a"_s, u"2026-12-31T23:59:59.998Z"_s},
            {u"b"_s, u"2026-12-31T23:59:59.999Z"_s}, {u"c"_s, u"2027-01-01T00:00:00.000Z"_s}}));
}

void TestStore::updatedIsTheSystemTimeByDefault()
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    tarq::Store(path()).put(u"events"_s, u"e"_s, u"t"_s, record(u"e"_s));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QString updated = stamps(path(), u"events"_s).value(u"e"_s);
    const QRegularExpression format(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s);
    QVERIFY2(format.match(updated).hasMatch(), qPrintable(updated));
    const QDateTime written = QDateTime::fromString(updated, Qt::ISODateWithMs);
    QVERIFY2(written >= before.addMSecs(-1) && written <= after, qPrintable(updated));
}

void TestStore::writeOrderHoldsAcrossConnections_data()
{
    QTest::addColumn<qint64>("otherClock");
    QTest::addColumn<QStringList>("expected");

    // This store's clock stands at .123 throughout, the other's otherClock from it. Stamps
    // of b, c, d, a rewritten, and m.
    const QStringList sameMillisecond = {u"13:51:26.124"_s, u"13:51:26.125"_s, u"13:51:26.126"_s,
        u"13:51:26.127"_s, u"13:51:26.127"_s};
    QTest::newRow("both clocks in one millisecond") << qint64(0) << sameMillisecond;
    QTest::newRow("the other clock a minute behind") << qint64(-60000) << sameMillisecond;
    QTest::newRow("the other clock five seconds ahead")
        << qint64(5000)
        << QStringList {u"13:51:26.124"_s, u"13:51:31.123"_s, u"13:51:31.124"_s, u"13:51:31.125"_s,
               u"13:51:31.125"_s};
}

void TestStore::writeOrderHoldsAcrossConnections()
{
    QFETCH(qint64, otherClock);
    QFETCH(QStringList, expected);
    const TestClock mine;
    const TestClock theirs;
    *theirs.time += otherClock;
    tarq::Store store(path(), mine);
    tarq::Store other(path(), theirs);

    store.put(u"tasks"_s, u"a"_s, u"p"_s, record(u"a"_s));
    store.atomic([&] { store.put(u"tasks"_s, u"b"_s, u"p"_s, record(u"b"_s)); });
    other.put(u"tasks"_s, u"c"_s, u"p"_s, record(u"c"_s));
    store.put(u"tasks"_s, u"d"_s, u"p"_s, record(u"d"_s));
    other.atomic([&] { other.put(u"tasks"_s, u"a"_s, u"p"_s, record(u"a2"_s)); });
    // This store's next write follows its own last one, whatever table that was in.
    store.put(u"messages"_s, u"m"_s, u"t"_s, record(u"m"_s));

    const QStringList order = {u"b"_s, u"c"_s, u"d"_s, u"a2"_s};
    QCOMPARE(names(tarq::Store(path()).list(u"tasks"_s, u"p"_s)), order);
    QCOMPARE(names(store.list(u"tasks"_s, QString())), order);
    QCOMPARE(names(other.list(u"tasks"_s, u"p"_s)), order);

    const QMap<QString, QString> tasks = stamps(path(), u"tasks"_s);
    const QStringList written = {tasks.value(u"b"_s), tasks.value(u"c"_s), tasks.value(u"d"_s),
        tasks.value(u"a"_s), stamps(path(), u"messages"_s).value(u"m"_s)};
    QStringList wanted;
    for (const QString &time : expected)
        wanted.append(u"2026-12-21T"_s + time + u"Z"_s);
    QCOMPARE(written, wanted);
}

void TestStore::unreadableStampDoesNotStopWrites()
{
    {
        tarq::Store(path()).put(u"tasks"_s, u"old"_s, u"p"_s, record(u"old"_s));
    }
    QVERIFY(RawDatabase(path()).run(u"UPDATE tasks SET updated='not a time'"_s));

    tarq::Store store(path(), TestClock());
    store.put(u"tasks"_s, u"new"_s, u"p"_s, record(u"new"_s));
    QCOMPARE(stamps(path(), u"tasks"_s).value(u"new"_s), u"2026-12-21T13:51:26.123Z"_s);
    QCOMPARE(store.get(u"tasks"_s, u"new"_s), record(u"new"_s));
}

void TestStore::listKeptAcrossAWriteIsTheListInTheFile()
{
    {
        tarq::Store writer(path(), TestClock());
        writer.put(u"tasks"_s, u"old"_s, u"p"_s, record(u"old"_s));
        writer.put(u"tasks"_s, u"next"_s, u"p"_s, record(u"next"_s));
    }
    // A stamp that sorts after every time, as a damaged or foreign row may carry.
    QVERIFY(RawDatabase(path()).run(u"UPDATE tasks SET updated='not a time' WHERE id='old'"_s));
    tarq::Store store(path(), TestClock());
    QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), (QStringList {u"next"_s, u"old"_s}));
    QCOMPARE(names(store.list(u"tasks"_s, QString())), (QStringList {u"next"_s, u"old"_s}));

    // The new row is stamped before "old", so it does not come last.
    store.put(u"tasks"_s, u"new"_s, u"p"_s, record(u"new"_s));
    store.put(u"tasks"_s, u"next"_s, u"q"_s, record(u"next moved"_s));

    const QStringList expected = {u"new"_s, u"old"_s};
    QCOMPARE(names(store.list(u"tasks"_s, u"p"_s)), expected);
    QCOMPARE(names(tarq::Store(path()).list(u"tasks"_s, u"p"_s)), expected);
    QCOMPARE(names(store.list(u"tasks"_s, QString())),
        names(tarq::Store(path()).list(u"tasks"_s, QString())));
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
    const TestClock clock;
    tarq::Store store(path(), clock);
    tarq::Store other(path(), clock);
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

// A caller that keeps a list's rows by its mark must see a new mark whenever a row it holds
// may have changed: a row rewritten or moved away, a list read anew.
void TestStore::listMarkHoldsWhileRowsOnlyJoinTheEnd_data()
{
    using Write = std::function<void(tarq::Store & store, tarq::Store & other)>;
    QTest::addColumn<Write>("write");
    QTest::addColumn<bool>("holds");
    QTest::newRow("a new row") << Write([](tarq::Store &store, tarq::Store &) {
        store.put(u"messages"_s, u"m3"_s, u"t"_s, record(u"m3"_s));
    }) << true;
    QTest::newRow("a row of another list") << Write([](tarq::Store &store, tarq::Store &) {
        store.put(u"messages"_s, u"x"_s, u"elsewhere"_s, record(u"x"_s));
    }) << true;
    QTest::newRow("the last row rewritten") << Write([](tarq::Store &store, tarq::Store &) {
        store.put(u"messages"_s, u"m2"_s, u"t"_s, record(u"m2 again"_s));
    }) << false;
    QTest::newRow("a row rewritten, moving to the end") << Write(
        [](tarq::Store &store, tarq::Store &) {
            store.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1 again"_s));
        }) << false;
    QTest::newRow("a row moved to another list") << Write([](tarq::Store &store, tarq::Store &) {
        store.put(u"messages"_s, u"m1"_s, u"elsewhere"_s, record(u"m1"_s));
    }) << false;
    QTest::newRow("another connection wrote") << Write([](tarq::Store &store, tarq::Store &other) {
        other.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1 elsewhere"_s));
        store.put(u"messages"_s, u"m3"_s, u"t"_s, record(u"m3"_s));
    }) << false;
    QTest::newRow("a failed transaction") << Write([](tarq::Store &store, tarq::Store &) {
        try {
            store.atomic([&] {
                store.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1 undone"_s));
                throw std::runtime_error("undone");
            });
        } catch (const std::runtime_error &) { }
    }) << false;
}

void TestStore::listMarkHoldsWhileRowsOnlyJoinTheEnd()
{
    QFETCH(const std::function<void(tarq::Store &, tarq::Store &)>, write);
    QFETCH(const bool, holds);
    const TestClock clock;
    tarq::Store store(path(), clock);
    tarq::Store other(path(), clock);
    store.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1"_s));
    store.put(u"messages"_s, u"m2"_s, u"t"_s, record(u"m2"_s));
    QCOMPARE(store.listMark(u"messages"_s, u"t"_s), qint64(0));
    const QJsonArray before = store.list(u"messages"_s, u"t"_s);
    const qint64 mark = store.listMark(u"messages"_s, u"t"_s);
    QVERIFY(mark != 0);

    write(store, other);
    const QJsonArray after = store.list(u"messages"_s, u"t"_s);
    const qint64 now = store.listMark(u"messages"_s, u"t"_s);
    QCOMPARE(now == mark, holds);
    QVERIFY(now != 0);
    // What the mark promises, checked against the list itself.
    for (qsizetype index = 0; holds && index < before.size(); ++index)
        QCOMPARE(after.at(index), before.at(index));
}

void TestStore::readsSeeWhatAnotherConnectionCommittedSince()
{
    // Both in one millisecond: order across connections must not rest on the clock.
    const TestClock clock;
    tarq::Store store(path(), clock);
    tarq::Store other(path(), clock);
    store.put(u"tasks"_s, u"t1"_s, u"p"_s, record(u"t1"_s));
    QCOMPARE(tarq::Store(path()).get(u"tasks"_s, u"t1"_s), record(u"t1"_s));
    QCOMPARE(other.get(u"tasks"_s, u"t1"_s), record(u"t1"_s));

    // A read left half-done would keep this connection on its old snapshot of the file.
    store.put(u"tasks"_s, u"t2"_s, u"p"_s, record(u"t2"_s));
    QCOMPARE(names(other.list(u"tasks"_s, u"p"_s)), (QStringList {u"t1"_s, u"t2"_s}));
    other.put(u"tasks"_s, u"t3"_s, u"p"_s, record(u"t3"_s));
    QCOMPARE(names(store.list(u"tasks"_s, QString())), (QStringList {u"t1"_s, u"t2"_s, u"t3"_s}));
}

namespace {

// A list the window reads: its table and task key, and how many kibibytes of text its rows
// hold, one kibibyte per row and a row of 16 KiB where the list is long.
struct ViewedList
{
    QString table;
    QString task;
    int kibibytes;
};

} // namespace

void TestStore::viewedListsStayCachedPastSixteenMebibytes_data()
{
    QTest::addColumn<QList<ViewedList>>("lists");

    // What one refresh of a long history reads, more than 16 MiB together.
    QTest::newRow("a conversation, the tasks and the files")
        << QList<ViewedList> {{u"messages"_s, u"t1"_s, 12 * 1024}, {u"tasks"_s, u"p"_s, 3 * 1024},
               {u"files"_s, u"p"_s, 3 * 1024}};
    // A conversation of 100,000 rows holds about 25 MiB.
    QTest::newRow("one conversation of 26 MiB")
        << QList<ViewedList> {{u"messages"_s, u"t1"_s, 26 * 1024}, {u"events"_s, u"t1"_s, 200}};
}

// Lists read again and again in turn are answered from the cache however long they are
// together (up to a limit far above a long history): a row written behind the store's back
// after they were read is not seen in them.
void TestStore::viewedListsStayCachedPastSixteenMebibytes()
{
    QFETCH(QList<ViewedList>, lists);

    tarq::Store store(path());
    store.atomic([&] {
        for (const ViewedList &list : std::as_const(lists)) {
            const int rowKib = list.kibibytes > 1024 ? 16 : 1;
            for (int row = 0; row < list.kibibytes / rowKib; ++row) {
                // Two bytes of UTF-8 a letter.
                store.put(list.table, list.table + QString::number(row), list.task,
                    {{u"name"_s, u"row"_s}, {u"text"_s, QString(rowKib * 512, u'т')}});
            }
        }
    });
    QList<qsizetype> counts;
    for (int turn = 0; turn < 3; ++turn) {
        counts.clear();
        for (const ViewedList &list : std::as_const(lists))
            counts.append(store.list(list.table, list.task).size());
    }

    tarq::Store other(path());
    for (const ViewedList &list : std::as_const(lists))
        other.put(list.table, u"behind"_s, list.task, record(u"behind my back"_s));
    for (int turn = 0; turn < 3; ++turn) {
        for (qsizetype index = 0; index < lists.size(); ++index) {
            const ViewedList &list = lists.at(index);
            QCOMPARE(store.list(list.table, list.task).size(), counts.at(index));
        }
    }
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
    QTest::newRow("kelvin sign for k") << u"\u212Aelvin"_s << u"kelvin"_s << true;
    QTest::newRow("long s for s") << u"\u017Fail"_s << u"SAIL"_s << true;
    QTest::newRow("greek final sigma")
        << u"\u03C3\u03B1\u03C2"_s << u"\u03A3\u0391\u03A3"_s << true;
    QTest::newRow("capital sharp s") << u"stra\u00DFe"_s << u"STRA\u1E9EE"_s << true;
    QTest::newRow("sharp s is not ss") << u"strasse"_s << u"stra\u00DFe"_s << false;
    QTest::newRow("dotted capital i is not i") << u"\u0130stanbul"_s << u"istanbul"_s << false;
    QTest::newRow("outside the basic plane")
        << u"\U00010400\U00010401"_s << u"\U00010428\U00010429"_s << true;
    QTest::newRow("emoji among cyrillic")
        << u"готово \U0001F600 Да"_s << u"\U0001F600 дА"_s << true;
    QTest::newRow("lone surrogate, as text search reads it")
        << u"\U00010400"_s << QString(QChar(0xD801)) << true;
    QTest::newRow("text longer than the record") << u"ab"_s << u"{\"content\":\"ab\"}x"_s << false;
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

void TestStore::searchFindsWhatCaseInsensitiveTextSearchFinds()
{
    // Records and texts made of the letters where case is hardest (several spellings of one
    // letter, of different lengths in UTF-8), at every distance from the start of a record,
    // each search checked against Qt's own case-insensitive search of the records' JSON.
    const QStringList letters = {u"a"_s, u"A"_s, u"k"_s, u"K"_s, u"\u212A"_s, u"s"_s, u"S"_s,
        u"\u017F"_s, u"e"_s, u"\u0435"_s, u"\u0415"_s, u"\u0440"_s, u"\u0420"_s, u"\u0451"_s,
        u"\u0401"_s, u"\u0432"_s, u"\u1C80"_s, u"\u03C3"_s, u"\u03A3"_s, u"\u03C2"_s, u"\u00DF"_s,
        u"\u1E9E"_s, u"\U00010400"_s, u"\U00010428"_s, u"\U0001F600"_s, u" "_s, u"\""_s, u"x"_s};
    QRandomGenerator random(21);
    const auto text = [&](int length) {
        QString result;
        for (int i = 0; i < length; ++i)
            result += letters.at(random.bounded(letters.size()));
        return result;
    };
    tarq::Store store(path());
    QStringList bodies;
    store.atomic([&] {
        for (int i = 0; i < 150; ++i) {
            const QJsonObject body {{u"t"_s, text(random.bounded(70))}};
            store.put(u"messages"_s, QString::number(i), u"t"_s, body);
            bodies.append(tarq::json(body));
        }
    });

    for (int round = 0; round < 300; ++round) {
        QString needle;
        if (round % 3 == 0) {
            needle = text(1 + random.bounded(4));
        } else {
            // A piece of a record, in changed case.
            const QString &from = bodies.at(random.bounded(bodies.size()));
            const auto start = random.bounded(from.size());
            const QString piece = from.mid(start, 1 + random.bounded(10));
            for (const QChar c : piece)
                needle += random.bounded(2) ? c.toUpper() : c.toLower();
        }
        if (needle.trimmed().isEmpty())
            continue;
        QJsonArray expected;
        for (const QString &body : std::as_const(bodies)) {
            if (body.contains(needle, Qt::CaseInsensitive)) {
                expected.append(QJsonObject {{u"table"_s, u"messages"_s},
                    {u"record"_s, QJsonDocument::fromJson(body.toUtf8()).object()}});
            }
        }
        QVERIFY2(store.search(needle) == expected, qPrintable(needle));
    }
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
