/*
 * Checks how tarq::ContextManager::select fits a task, an artifact and a list of memory entries
 * into a length limit. Memory arrives oldest first and leaves newest first; selection stops at the
 * first entry that does not fit. One group of tests compares exact results at the edges of the
 * limit, another checks the same rules on large inputs without listing the result. The last group
 * expects an error when the task and artifact do not fit even with empty memory. Limits at an
 * exact edge are mostly computed with lengthOf, so they follow the test data.
 */
#include "agents/ContextManager.h"
#include "base/Core.h"

#include "TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

const QString tooLong = u"Selected context exceeds configured limit"_s;

// The length the limit applies to: the compact JSON text of the whole context object.
int lengthOf(const QJsonObject &task, const QJsonObject &artifact, const QJsonArray &memory)
{
    return int(
        tarq::json({{u"task"_s, task}, {u"artifact"_s, artifact}, {u"memory"_s, memory}}).size());
}

// The count newest entries of an oldest-first list, newest first.
QJsonArray newestOf(const QJsonArray &entries, qsizetype count)
{
    // The count must not exceed the number of entries. With three entries and a count of 2 the
    // loop visits indexes 2 and 1; with a count of 0 it does not run and the result is empty.
    QJsonArray result;
    for (qsizetype i = entries.size() - 1; i >= entries.size() - count; --i)
        result.append(entries.at(i));
    return result;
}

// The text appears whole in the content and its first 8 characters again in the id, so the entry's
// length grows with the text.
QJsonObject entry(const QString &text)
{
    return {{u"id"_s, text.left(8)}, {u"content"_s, text}};
}

const QJsonObject task {{u"title"_s, u"Калькулятор"_s}, {u"requirements"_s, QJsonArray {u"+"_s}}};
const QJsonObject artifact {{u"node"_s, QJsonObject {{u"id"_s, u"n1"_s}}}};

} // namespace

class TestContextManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takesNewestEntriesThatFit_data();
    void takesNewestEntriesThatFit();
    void staysWithinLimitOnOversizedInputs_data();
    void staysWithinLimitOnOversizedInputs();
    void failsWhenTaskAndArtifactAloneDoNotFit_data();
    void failsWhenTaskAndArtifactAloneDoNotFit();
};

void TestContextManager::takesNewestEntriesThatFit_data()
{
    QTest::addColumn<QJsonArray>("memory");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QJsonArray>("expected");

    const QJsonObject e1 = entry(QString(400, u'a'));
    const QJsonObject e2 = entry(u"второй"_s);
    const QJsonObject e3 = entry(u"third"_s);
    const QJsonArray all {e1, e2, e3};
    // The exact length with the two newest entries taken; the rows below move the limit around
    // this edge.
    const int twoNewest = lengthOf(task, artifact, {e3, e2});

    QTest::newRow("empty memory") << QJsonArray() << 96000 << QJsonArray();
    QTest::newRow("everything fits, newest first") << all << 96000 << QJsonArray {e3, e2, e1};
    // The spare 100 cannot hold e1, whose content alone is 400 characters.
    QTest::newRow("oldest does not fit") << all << twoNewest + 100 << QJsonArray {e3, e2};
    QTest::newRow("limit exactly the final length") << all << twoNewest << QJsonArray {e3, e2};
    // e3 is taken first and still fits, so the missing character costs only e2.
    QTest::newRow("one less drops the last entry taken") << all << twoNewest - 1 << QJsonArray {e3};
    QTest::newRow("newest alone does not fit")
        << all << lengthOf(task, artifact, {e3}) - 1 << QJsonArray();
    // The newest entry e2 fits and the long e1 does not. The limit has exact room for e2 and e3
    // together, so a selection that skipped e1 and went on would also return e3 and fail.
    QTest::newRow("older entries behind one that does not fit are not tried")
        << QJsonArray {e3, e1, e2} << lengthOf(task, artifact, {e2, e3}) << QJsonArray {e2};
    QTest::newRow("entries of any JSON type are copied unchanged")
        << QJsonArray {u"text"_s, 42, 2.5, true, QJsonValue(), QJsonArray {1, u"x"_s}, e3} << 96000
        << QJsonArray {e3, QJsonArray {1, u"x"_s}, QJsonValue(), true, 2.5, 42, u"text"_s};
}

void TestContextManager::takesNewestEntriesThatFit()
{
    QFETCH(QJsonArray, memory);
    QFETCH(int, limit);
    QFETCH(QJsonArray, expected);

    const QJsonObject context = tarq::ContextManager::select(task, artifact, memory, limit);
    // Comparing the whole object also catches an extra key or a changed task or artifact.
    const QJsonObject wanted {
        {u"task"_s, task}, {u"artifact"_s, artifact}, {u"memory"_s, expected}};
    QCOMPARE(context, wanted);
    QVERIFY(tarq::json(context).size() <= limit);
}

void TestContextManager::staysWithinLimitOnOversizedInputs_data()
{
    QTest::addColumn<QJsonObject>("taskObject");
    QTest::addColumn<QJsonObject>("artifactObject");
    QTest::addColumn<QJsonArray>("memory");
    QTest::addColumn<int>("limit");

    const auto repeated = [](qsizetype count, const QJsonValue &value) {
        QJsonArray entries;
        for (qsizetype i = 0; i < count; ++i)
            entries.append(value);
        return entries;
    };

    // The huge entry is last and therefore the newest, so nothing is chosen, although the small
    // one behind it would fit.
    QTest::newRow("one huge newest entry")
        << task << artifact << QJsonArray {entry(u"small"_s), entry(QString(1'000'000, u'x'))}
        << 96000;
    // Only the newest entry is chosen: the 200,000 characters before it end the selection, and the
    // oldest is not reached.
    QTest::newRow("huge entry among small ones")
        << task << artifact
        << QJsonArray {entry(u"old"_s), entry(QString(200'000, u'y')), entry(u"new"_s)} << 96000;
    QTest::newRow("thousands of entries")
        << task << artifact << repeated(5000, entry(QString(100, u'z'))) << 96000;
    QTest::newRow("cyrillic entries")
        << task << artifact << repeated(3000, entry(QString(60, u'ж'))) << 96000;
    // Each symbol takes two UTF-16 units, so one content is 20 times 5, or 100 units, and 3000
    // entries are far beyond the limit.
    QTest::newRow("entries outside the basic plane")
        << task << artifact << repeated(3000, entry(QString::fromUtf8("🎲🎮 ").repeated(20)))
        << 96000;
    // Quotes, backslashes and control characters grow when written as JSON, so adding up the raw
    // text lengths would underestimate the result and overrun the limit.
    QTest::newRow("entries that JSON escapes")
        << task << artifact
        << repeated(3000, entry(u"\"quoted\"\\path\n\t"_s + QChar(0x01) + u"</script>"_s)) << 96000;
    // The content leaves under 500 characters for the keys, the task and the memory, so at most a
    // few of the 100 entries fit.
    QTest::newRow("artifact close to the limit")
        << task << QJsonObject {{u"content"_s, QString(95'500, u'c')}}
        << repeated(100, entry(QString(40, u'm'))) << 96000;
    // With empty objects and empty memory the JSON takes 37 characters. Four ones with their
    // commas add 7 and make 44; a fifth would make 46, so exactly four fit into 45.
    QTest::newRow("tiny limit") << QJsonObject() << QJsonObject() << repeated(10, QJsonValue(1))
                                << 45;
}

void TestContextManager::staysWithinLimitOnOversizedInputs()
{
    QFETCH(QJsonObject, taskObject);
    QFETCH(QJsonObject, artifactObject);
    QFETCH(QJsonArray, memory);
    QFETCH(int, limit);

    const QJsonObject context
        = tarq::ContextManager::select(taskObject, artifactObject, memory, limit);
    QVERIFY(tarq::json(context).size() <= limit);
    QCOMPARE(context.value(u"task").toObject(), taskObject);
    QCOMPARE(context.value(u"artifact").toObject(), artifactObject);

    // The chosen entries are the newest ones, newest first, and the next older entry
    // would not have fitted.
    const QJsonArray chosen = context.value(u"memory").toArray();
    QCOMPARE(chosen, newestOf(memory, chosen.size()));
    // When every entry was chosen there is no older one left to try.
    if (chosen.size() < memory.size()) {
        QJsonArray oneMore = chosen;
        // With 10 entries and 4 chosen, indexes 9 to 6 are used and the next older one is 10 - 1 -
        // 4 = 5.
        oneMore.append(memory.at(memory.size() - 1 - chosen.size()));
        QVERIFY(lengthOf(taskObject, artifactObject, oneMore) > limit);
    }
}

void TestContextManager::failsWhenTaskAndArtifactAloneDoNotFit_data()
{
    QTest::addColumn<QJsonObject>("taskObject");
    QTest::addColumn<QJsonObject>("artifactObject");
    QTest::addColumn<int>("limit");

    const QJsonObject huge {{u"content"_s, QString(100'000, u'h')}};
    QTest::newRow("task longer than the limit") << huge << artifact << 96000;
    QTest::newRow("artifact longer than the limit") << task << huge << 96000;
    // Even empty memory needs its key and brackets, which lengthOf counts; one character below
    // that sum, nothing can be returned.
    QTest::newRow("one less than task and artifact need")
        << task << artifact << lengthOf(task, artifact, {}) - 1;
    // Empty objects still need their keys and braces, so a limit of zero fails as well.
    QTest::newRow("zero limit") << QJsonObject() << QJsonObject() << 0;
    QTest::newRow("negative limit") << task << artifact << -1;
}

void TestContextManager::failsWhenTaskAndArtifactAloneDoNotFit()
{
    QFETCH(QJsonObject, taskObject);
    QFETCH(QJsonObject, artifactObject);
    QFETCH(int, limit);

    // The same error is expected with one entry and with none, so the failure must not depend on
    // there being memory to drop.
    const QJsonArray memory {entry(u"a"_s)};
    TARQ_VERIFY_THROWS(
        tarq::ContextManager::select(taskObject, artifactObject, memory, limit), tooLong);
    TARQ_VERIFY_THROWS(
        tarq::ContextManager::select(taskObject, artifactObject, {}, limit), tooLong);
}

QTEST_GUILESS_MAIN(TestContextManager)
#include "test_contextmanager.moc"
