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

QString unreadable(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return u"Unreadable stored record: "_s
        + (error.error == QJsonParseError::NoError ? u"not an object"_s : error.errorString());
}

} // namespace

// What the store writes it reads back exactly, and what it cannot read is an error, never an
// empty record that would pass for one.
class TestStoreBodies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { folder = std::make_unique<QTemporaryDir>(); }
    void readsBackEveryRecordItWrites();
    void refusesARecordItCouldNotReadBack();
    void unreadableBodyIsAnError_data();
    void unreadableBodyIsAnError();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString path() const { return folder->filePath(u"tarq.sqlite"_s); }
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

void TestStoreBodies::unreadableBodyIsAnError_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("broken off") << QByteArray(R"({"name":"обрыв)");
    QTest::newRow("nested deeper than the parser reads")
        << QByteArray(R"({"a":)").repeated(1100) + "{}" + QByteArray("}").repeated(1100);
    QTest::newRow("not an object") << QByteArray(R"(["name","список"])");
    QTest::newRow("empty") << QByteArray();
}

void TestStoreBodies::unreadableBodyIsAnError()
{
    QFETCH(QByteArray, body);

    {
        tarq::Store store(path());
        store.put(u"agent_runs"_s, u"fine"_s, u"t"_s, {{u"name"_s, u"целый"_s}});
    }
    {
        const RawDatabase raw(path());
        QVERIFY(raw.run(u"INSERT INTO agent_runs(id,task,body,updated) VALUES('broken','t','"_s
            + QString::fromUtf8(body) + u"','2099-01-01T00:00:00.000Z')"_s));
    }
    tarq::Store store(path());
    const QString message = unreadable(body);

    TARQ_VERIFY_THROWS(store.get(u"agent_runs"_s, u"broken"_s), message);
    TARQ_VERIFY_THROWS(store.list(u"agent_runs"_s, u"t"_s), message);
    TARQ_VERIFY_THROWS(store.list(u"agent_runs"_s, {}), message);
    QCOMPARE(store.get(u"agent_runs"_s, u"fine"_s), (QJsonObject {{u"name"_s, u"целый"_s}}));
}

QTEST_GUILESS_MAIN(TestStoreBodies)
#include "test_store_bodies.moc"
