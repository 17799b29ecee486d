#include "store/Store.h"

#include "FullDisk.h"
#include "RawDatabase.h"
#include "StoreRecords.h"
#include "TestSupport.h"
#include "workspace/Workspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::test::FullDisk;
using tarq::test::RawDatabase;
using tarq::test::names;
using tarq::test::record;

namespace {

// About a mebibyte of rows, more than the room a full disk leaves the log below.
void putBulk(tarq::Store &store)
{
    const QString text(64 * 1024, u'x');
    for (int index = 0; index < 16; ++index) {
        const QString name = u"bulk-"_s + QString::number(index);
        store.put(u"artifacts"_s, name, u"t"_s, {{u"name"_s, name}, {u"text"_s, text}});
    }
}

} // namespace

// What one turn writes is one transaction: whole in the file once committed, absent from it
// until then and after anything fails, and never a half of it.
class TestStoreBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writesJoinOneBatchUntilItIsCommitted();
    void atomicInsideABatchIsWholeOrAbsentWithinIt();
    void aFailedWriteIsUndoneAlone();
    void aFailedCommitLeavesNothingOfTheBatch();
    void anOpenBatchIsCommittedWhenBatchingEndsOrTheStoreCloses_data();
    void anOpenBatchIsCommittedWhenBatchingEndsOrTheStoreCloses();
    void aFileWriteIsUndoneWhenItsBatchCannotBeCommitted();

private:
    QString path() const { return dir->filePath(u"tarq.sqlite"_s); }
    // Room for a little more than the database and its log hold now.
    qint64 nearlyFull() const
    {
        return std::max(tarq::test::fileSize(path()), tarq::test::fileSize(path() + u"-wal"_s))
            + 64 * 1024;
    }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestStoreBatch::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestStoreBatch::writesJoinOneBatchUntilItIsCommitted()
{
    tarq::Store store(path());
    const RawDatabase raw(path());
    const auto inFile = [&raw] { return raw.value(u"SELECT count(*) FROM messages"_s).toInt(); };
    int opened = 0;
    store.batchWrites([&opened] { ++opened; });

    store.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1"_s));
    store.atomic([&] { store.put(u"messages"_s, u"m2"_s, u"t"_s, record(u"m2"_s)); });
    store.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1"_s, 1));
    QCOMPARE(opened, 1);
    // This connection reads the batch at once, in write order; the file has none of it yet.
    QCOMPARE(names(store.list(u"messages"_s, u"t"_s)), (QStringList {u"m2"_s, u"m1"_s}));
    QCOMPARE(inFile(), 0);

    store.commitBatch();
    QCOMPARE(inFile(), 2);
    QCOMPARE(names(tarq::Store(path()).list(u"messages"_s, u"t"_s)),
        (QStringList {u"m2"_s, u"m1"_s}));
    QCOMPARE(tarq::Store(path()).get(u"messages"_s, u"m1"_s), record(u"m1"_s, 1));
    const QList<QVariantList> stamps
        = raw.rows(u"SELECT updated FROM messages ORDER BY updated"_s);
    QVERIFY(stamps.at(0).at(0).toString() < stamps.at(1).at(0).toString());

    // Nothing is open now; the next write begins the next batch.
    store.commitBatch();
    QCOMPARE(opened, 1);
    store.put(u"messages"_s, u"m3"_s, u"t"_s, record(u"m3"_s));
    QCOMPARE(opened, 2);
    QCOMPARE(inFile(), 2);
    store.commitBatch();
    QCOMPARE(inFile(), 3);
}

void TestStoreBatch::atomicInsideABatchIsWholeOrAbsentWithinIt()
{
    tarq::Store store(path());
    store.batchWrites([] { });
    store.put(u"reviews"_s, u"before"_s, u"t"_s, record(u"before"_s));

    const QString thrown = tarq::test::thrownMessage([&] {
        store.atomic([&] {
            store.put(u"reviews"_s, u"inside"_s, u"t"_s, record(u"inside"_s));
            store.put(u"reviews"_s, u"before"_s, u"t"_s, record(u"before"_s, 1));
            throw std::runtime_error("Workspace write failed");
        });
    });
    QCOMPARE(thrown, u"Workspace write failed"_s);
    QCOMPARE(store.get(u"reviews"_s, u"inside"_s), QJsonObject());
    QCOMPARE(store.get(u"reviews"_s, u"before"_s), record(u"before"_s));
    // Transactions still do not nest inside a batch.
    TARQ_VERIFY_THROWS(store.atomic([&] { store.atomic([] { }); }), u"Cannot start transaction"_s);

    store.put(u"reviews"_s, u"after"_s, u"t"_s, record(u"after"_s));
    store.commitBatch();
    QCOMPARE(names(tarq::Store(path()).list(u"reviews"_s, u"t"_s)),
        (QStringList {u"before"_s, u"after"_s}));
    QCOMPARE(store.lostBatches(), 0);
}

// A refused write is undone alone; the rest of the turn goes on and is committed.
void TestStoreBatch::aFailedWriteIsUndoneAlone()
{
    tarq::Store store(path());
    const RawDatabase raw(path());
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_messages BEFORE INSERT ON messages "
                    u"BEGIN SELECT RAISE(ABORT, 'messages refused'); END"_s));
    store.batchWrites([] { });

    store.put(u"events"_s, u"e1"_s, u"t"_s, record(u"e1"_s));
    const QString refusal = tarq::test::thrownMessage(
        [&] { store.put(u"messages"_s, u"m1"_s, u"t"_s, record(u"m1"_s)); });
    QVERIFY2(refusal.contains(u"messages refused"_s), qPrintable(refusal));
    store.put(u"events"_s, u"e2"_s, u"t"_s, record(u"e2"_s));
    store.commitBatch();

    QCOMPARE(store.lostBatches(), 0);
    QCOMPARE(names(tarq::Store(path()).list(u"events"_s, u"t"_s)),
        (QStringList {u"e1"_s, u"e2"_s}));
    QCOMPARE(raw.value(u"SELECT count(*) FROM messages"_s).toInt(), 0);
}

void TestStoreBatch::aFailedCommitLeavesNothingOfTheBatch()
{
    tarq::Store store(path());
    store.put(u"events"_s, u"kept"_s, u"t"_s, record(u"kept"_s));
    store.batchWrites([] { });
    store.put(u"events"_s, u"kept"_s, u"t"_s, record(u"kept"_s, 1));
    putBulk(store);

    FullDisk disk(nearlyFull());
    QVERIFY(disk.holds());
    QVERIFY(tarq::test::refusedForDisk([&] { store.commitBatch(); }));
    disk.clear();

    QCOMPARE(store.lostBatches(), 1);
    QCOMPARE(store.get(u"events"_s, u"kept"_s), record(u"kept"_s));
    QCOMPARE(store.list(u"artifacts"_s, u"t"_s), QJsonArray());
    const tarq::Store reader(path());
    QCOMPARE(reader.get(u"events"_s, u"kept"_s), record(u"kept"_s));
    QCOMPARE(reader.list(u"artifacts"_s, QString()), QJsonArray());
    QCOMPARE(RawDatabase(path()).value(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);

    // The store goes on with the next batch.
    store.put(u"events"_s, u"e2"_s, u"t"_s, record(u"e2"_s));
    store.commitBatch();
    QCOMPARE(names(tarq::Store(path()).list(u"events"_s, u"t"_s)),
        (QStringList {u"kept"_s, u"e2"_s}));
}

void TestStoreBatch::anOpenBatchIsCommittedWhenBatchingEndsOrTheStoreCloses_data()
{
    QTest::addColumn<bool>("closes");

    QTest::newRow("batching ends") << false;
    QTest::newRow("the store closes") << true;
}

void TestStoreBatch::anOpenBatchIsCommittedWhenBatchingEndsOrTheStoreCloses()
{
    QFETCH(bool, closes);
    auto store = std::make_unique<tarq::Store>(path());
    int opened = 0;
    store->batchWrites([&opened] { ++opened; });
    store->put(u"settings"_s, u"queue:p"_s, QString(), record(u"queue"_s));

    if (closes) {
        store.reset();
    } else {
        store->batchWrites({});
        // One by one again: each write is in the file when it returns.
        store->put(u"settings"_s, u"provider"_s, QString(), record(u"provider"_s));
        QCOMPARE(opened, 1);
        QCOMPARE(tarq::Store(path()).get(u"settings"_s, u"provider"_s), record(u"provider"_s));
    }
    QCOMPARE(tarq::Store(path()).get(u"settings"_s, u"queue:p"_s), record(u"queue"_s));
}

// The file is replaced before its records are committed; when the commit fails, the old bytes
// are put back, or the path would be refused as changed outside from then on.
void TestStoreBatch::aFileWriteIsUndoneWhenItsBatchCannotBeCommitted()
{
    QTemporaryDir project;
    tarq::Store store(path());
    tarq::Workspace workspace(&store);
    workspace.open(project.path(), u"p1"_s);
    workspace.write(u"index.html"_s, "<p>one</p>", u"coding"_s, 0);
    store.batchWrites([] { });
    putBulk(store);

    FullDisk disk(nearlyFull());
    QVERIFY(disk.holds());
    QVERIFY(tarq::test::refusedForDisk(
        [&] { workspace.write(u"index.html"_s, "<p>two</p>", u"coding"_s, 1); }));
    disk.clear();

    QFile file(project.filePath(u"index.html"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("<p>one</p>"));
    QCOMPARE(workspace.latest(u"index.html"_s).value(u"revision").toInt(), 1);
    QCOMPARE(store.list(u"artifacts"_s, u"t"_s), QJsonArray());
    // The path is not locked out: the next write goes through.
    workspace.write(u"index.html"_s, "<p>two</p>", u"coding"_s, 1);
    QCOMPARE(tarq::Store(path()).get(u"files"_s, u"p1:index.html"_s).value(u"revision").toInt(), 2);
}

QTEST_GUILESS_MAIN(TestStoreBatch)
#include "test_store_batch.moc"
