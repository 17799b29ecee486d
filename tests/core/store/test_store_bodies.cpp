#include "store/Store.h"

#include "RawDatabase.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::RawDatabase;

namespace {

// A record whose "value" nests that many levels in all: {"value":{"a":…{}…}}.
QJsonObject nestedRecord(int levels)
{
    QJsonObject inner;
    for (int level = 2; level < levels; ++level)
        inner = QJsonObject {{u"a"_s, inner}};
    return QJsonObject {{u"value"_s, inner}};
}

QStringList names(const QJsonArray &records)
{
    QStringList result;
    for (const QJsonValue &record : records)
        result.append(record[u"name"].toString());
    return result;
}

QString unreadable(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return u"Unreadable stored record: "_s
        + (error.error == QJsonParseError::NoError ? u"not an object"_s : error.errorString());
}

} // namespace

// What the store writes it reads back exactly; what it cannot read is never taken for an empty
// record, and never keeps the rows around it from being read.
class TestStoreBodies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { folder = std::make_unique<QTemporaryDir>(); }
    void readsBackEveryRecordItWrites();
    void refusesARecordItCouldNotReadBack();
    void unreadableRowIsLeftOutAndKept_data();
    void unreadableRowIsLeftOutAndKept();
    void bytesThatAreNotUtf8ReadAlikeEverywhere_data();
    void bytesThatAreNotUtf8ReadAlikeEverywhere();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path() const { return folder->filePath(u"tarq.sqlite"_s); }
    // Row "before" of task "t" written by the store, then row id of "t" written past it, its
    // body the SQL expression given and its stamp later than any the store gives now.
    bool writeBeforeAndPast(const QString &id, const QString &body) const
    {
        {
            tarq::Store store(path());
            store.put(u"agent_runs"_s, u"before"_s, u"t"_s, {{u"name"_s, u"до"_s}});
        }
        const RawDatabase raw(path());
        return raw.run(u"INSERT INTO agent_runs(id,task,body,updated) VALUES('"_s + id + u"','t',"_s
            + body + u",'2099-01-01T00:00:00.000Z')"_s);
    }
    // The body of a row of "agent_runs" as the file holds it, read past the store.
    QByteArray storedBody(const QString &id) const
    {
        const RawDatabase raw(path());
        return raw.value(u"SELECT CAST(body AS BLOB) FROM agent_runs WHERE id=?"_s, {id})
            .toByteArray();
    }
};

void TestStoreBodies::readsBackEveryRecordItWrites()
{
    const QJsonObject deepest = nestedRecord(1024);
    {
        tarq::Store store(path());
        store.put(u"artifacts"_s, u"deep"_s, u"t"_s, deepest);
    }
    tarq::Store reopened(path());
    QCOMPARE(reopened.get(u"artifacts"_s, u"deep"_s), deepest);
    QCOMPARE(reopened.list(u"artifacts"_s, u"t"_s), QJsonArray {deepest});
}

void TestStoreBodies::refusesARecordItCouldNotReadBack()
{
    tarq::Store store(path());
    store.put(u"artifacts"_s, u"kept"_s, u"t"_s, {{u"name"_s, u"прежний"_s}});

    TARQ_VERIFY_THROWS(store.put(u"artifacts"_s, u"kept"_s, u"t"_s, nestedRecord(1025)),
        u"Record nested too deeply to store in artifacts"_s);
    TARQ_VERIFY_THROWS(store.atomic([&store] {
        store.put(u"artifacts"_s, u"other"_s, u"t"_s, {{u"name"_s, u"новый"_s}});
        store.put(u"artifacts"_s, u"deep"_s, u"t"_s, nestedRecord(1100));
    }),
        u"Record nested too deeply to store in artifacts"_s);

    QCOMPARE(store.get(u"artifacts"_s, u"kept"_s), (QJsonObject {{u"name"_s, u"прежний"_s}}));
    QCOMPARE(store.list(u"artifacts"_s, u"t"_s).size(), 1);
    const RawDatabase raw(path());
    QCOMPARE(raw.value(u"SELECT count(*) FROM artifacts"_s).toInt(), 1);
}

void TestStoreBodies::unreadableRowIsLeftOutAndKept_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("broken off") << QByteArray(R"({"name":"обрыв)");
    QTest::newRow("nested deeper than the parser reads")
        << QByteArray(R"({"a":)").repeated(1100) + "{}" + QByteArray("}").repeated(1100);
    QTest::newRow("not an object") << QByteArray(R"(["name","список"])");
    QTest::newRow("empty") << QByteArray();
}

// A damaged row between two sound ones: the lists and the search show the two, a read of the
// damaged one by id is an error, the store remembers it once, and its bytes stay in the file
// until the row is written anew.
void TestStoreBodies::unreadableRowIsLeftOutAndKept()
{
    QFETCH(QByteArray, body);

    QVERIFY(writeBeforeAndPast(u"broken"_s, u"'"_s + QString::fromUtf8(body) + u"'"_s));
    {
        tarq::Store store(path());
        store.put(u"agent_runs"_s, u"after"_s, u"t"_s, {{u"name"_s, u"после"_s}});
    }
    const QByteArray stored = storedBody(u"broken"_s);
    QCOMPARE(stored, body);

    tarq::Store store(path());
    int told = 0;
    store.setUnreadableListener([&told] { ++told; });
    const QStringList around {u"до"_s, u"после"_s};
    QCOMPARE(names(store.list(u"agent_runs"_s, u"t"_s)), around);
    QCOMPARE(told, 1);
    QCOMPARE(names(store.list(u"agent_runs"_s, {})), around);
    QStringList found;
    for (const QJsonValue &hit : store.search(u"\""_s))
        found.append(hit[u"record"][u"name"].toString());
    QCOMPARE(found, around);
    TARQ_VERIFY_THROWS(store.get(u"agent_runs"_s, u"broken"_s), unreadable(body));
    QVERIFY(!store.getReadable(u"agent_runs"_s, u"broken"_s));
    QCOMPARE(store.getReadable(u"agent_runs"_s, u"missing"_s), std::optional(QJsonObject()));
    QCOMPARE(store.get(u"agent_runs"_s, u"before"_s), (QJsonObject {{u"name"_s, u"до"_s}}));
    QCOMPARE(told, 1);
    QCOMPARE(store.unreadableRows(),
        (QMap<QString, QSet<QString>> {{u"agent_runs"_s, QSet<QString> {u"broken"_s}}}));
    QVERIFY(store.isUnreadable(u"agent_runs"_s, u"broken"_s));

    store.put(u"agent_runs"_s, u"other"_s, u"t"_s, {{u"name"_s, u"ещё"_s}});
    QCOMPARE(storedBody(u"broken"_s), stored);

    // Written anew, the row is an ordinary one again.
    store.put(u"agent_runs"_s, u"broken"_s, u"t"_s, {{u"name"_s, u"заново"_s}});
    QVERIFY(store.unreadableRows().isEmpty());
    QCOMPARE(names(store.list(u"agent_runs"_s, u"t"_s)),
        (QStringList {u"до"_s, u"после"_s, u"ещё"_s, u"заново"_s}));
}

void TestStoreBodies::bytesThatAreNotUtf8ReadAlikeEverywhere_data()
{
    QTest::addColumn<QByteArray>("hex"); // the body's bytes
    QTest::addColumn<QString>("name"); // its "name" as every read gives it

    // {"name":"п?ст"}: the second byte of "о" gone, as a lost byte leaves a Cyrillic letter.
    QTest::newRow("a letter cut short")
        << QByteArray("7B226E616D65223A22D0BFD0D181D182227D") << u"п\uFFFDст"_s;
    // {"name":"a?b"}: a byte that UTF-8 never uses.
    QTest::newRow("a byte standing alone")
        << QByteArray("7B226E616D65223A2261FE62227D") << u"a\uFFFDb"_s;
}

// A body whose text holds bytes that are not UTF-8 reads as a record, with those bytes
// replaced, in a list and by id; the search finds it too, rather than take it for a damaged
// row and tell the user of a row that every list still shows.
void TestStoreBodies::bytesThatAreNotUtf8ReadAlikeEverywhere()
{
    QFETCH(QByteArray, hex);
    QFETCH(QString, name);

    QVERIFY(
        writeBeforeAndPast(u"odd"_s, u"CAST(X'"_s + QString::fromLatin1(hex) + u"' AS TEXT)"_s));
    tarq::Store store(path());
    int told = 0;
    store.setUnreadableListener([&told] { ++told; });
    QCOMPARE(names(store.list(u"agent_runs"_s, u"t"_s)), (QStringList {u"до"_s, name}));
    QCOMPARE(store.get(u"agent_runs"_s, u"odd"_s).value(u"name").toString(), name);
    QStringList found;
    for (const QJsonValue &hit : store.search(u"name"_s))
        found.append(hit[u"record"][u"name"].toString());
    QCOMPARE(found, (QStringList {u"до"_s, name}));
    QCOMPARE(told, 0);
    QVERIFY(store.unreadableRows().isEmpty());
}

QTEST_GUILESS_MAIN(TestStoreBodies)
#include "test_store_bodies.moc"
