/*
 * Checks ShownRows, a memo that converts the rows of a JSON array from a given index on and reuses
 * earlier results when the list changes. The converters count their calls, so the tests pin how
 * much work an update does as well as what it yields. update() returns whether the shown rows
 * changed, rows() gives them and added() tells how many were appended. A context that differs
 * voids all results, while an equal nonzero mark lets the memo skip reading rows it already shows.
 */
#include "backend/ShownRows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

QJsonObject row(const QString &name, int value = 0)
{
    return {{u"name"_s, name}, {u"value"_s, value}};
}

QJsonArray rows(const QStringList &names)
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(row(name));
    return list;
}

// Converts a row to its name, counting the calls.
std::function<QString(const QJsonObject &)> nameCounting(int &calls)
{
    // The counter is captured by reference and must outlive the converter; tests set it to zero to
    // count the next update alone.
    return [&calls](const QJsonObject &record) {
        ++calls;
        return record.value(u"name").toString();
    };
}

// A change to a list that was shown, as a write or a read may make it.
using Change = std::function<QJsonArray(QJsonArray)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class ShownRowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyCallGivesWhatConvertingEveryRowGives_data();
    void everyCallGivesWhatConvertingEveryRowGives();
    void anUnchangedListIsNotConvertedAgain();
    void aNewContextConvertsEveryRowAgain();
    void rowsBeforeFirstAreLeftOut();
    void aWindowThatMovedFarKeepsItsRows_data();
    void aWindowThatMovedFarKeepsItsRows();
    void aFailedConversionLeavesNothingHalfDone_data();
    void aFailedConversionLeavesNothingHalfDone();
    void aMarkedListThatGrewReadsOnlyItsNewRows();
    void aNewMarkReadsEveryRow();
};

void ShownRowsTest::everyCallGivesWhatConvertingEveryRowGives_data()
{
    QTest::addColumn<Change>("change");
    // Reused rows do not count, so a change that only removes rows costs 0.
    QTest::addColumn<int>("converted"); // rows converted by the second call

    QTest::newRow("a row appended") << Change([](QJsonArray list) {
        list.append(row(u"f"_s));
        return list;
    }) << 1;
    // a, c, d and e are reused; b has a new value and is converted again although its name is
    // known.
    QTest::newRow("a row rewritten moves to the end") << Change([](QJsonArray list) {
        list.removeAt(1);
        list.append(row(u"b"_s, 2));
        return list;
    }) << 1;
    QTest::newRow("a row left the list") << Change([](QJsonArray list) {
        list.removeAt(2);
        return list;
    }) << 0;
    // Both calls use index 1 because c slides into the place of b; d and e must still be matched
    // after a gap of two.
    QTest::newRow("two rows in one place left the list") << Change([](QJsonArray list) {
        list.removeAt(1);
        list.removeAt(1);
        return list;
    }) << 0;
    QTest::newRow("a row changed in its place") << Change([](QJsonArray list) {
        list.replace(2, row(u"c"_s, 7));
        return list;
    }) << 1;
    // New objects with equal content count as the same rows, so rereading a list from text costs
    // no conversion.
    QTest::newRow("the same rows read again from text") << Change([](const QJsonArray &list) {
        QJsonArray copy;
        for (const QJsonValue &value : list)
            copy.append(QJsonObject {{u"name"_s, value.toObject().value(u"name")},
                {u"value"_s, value.toObject().value(u"value")}});
        return copy;
    }) << 0;
    QTest::newRow("every row new") << Change([](const QJsonArray &) {
        return rows({u"p"_s, u"q"_s, u"r"_s});
    }) << 3;
    QTest::newRow("emptied") << Change([](const QJsonArray &) { return QJsonArray(); }) << 0;
}

void ShownRowsTest::everyCallGivesWhatConvertingEveryRowGives()
{
    QFETCH(Change, change);
    QFETCH(int, converted);
    int calls = 0;
    // The value is part of the result, so a stale row would show: c must become "c=7", not stay
    // "c=0".
    const auto convert = [&calls](const QJsonObject &record) {
        ++calls;
        return record.value(u"name").toString() + u'='
            + record.value(u"value").toVariant().toString();
    };
    // Converts the whole list without the memo and without touching the counter, giving an
    // independent result to compare with.
    const auto expected = [](const QJsonArray &list) {
        QList<QString> shown;
        for (const QJsonValue &value : list)
            shown.append(value.toObject().value(u"name").toString() + u'='
                + value.toObject().value(u"value").toVariant().toString());
        return shown;
    };
    tarq::ShownRows<QString> memo;
    const QJsonArray before = rows({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s});
    QVERIFY(memo.update(before, 0, {}, convert));
    QCOMPARE(memo.rows(), expected(before));
    calls = 0;

    const QJsonArray after = change(before);
    // The return value is not checked here; the rows and the number of conversions are.
    memo.update(after, 0, {}, convert);

    QCOMPARE(memo.rows(), expected(after));
    QCOMPARE(calls, converted);
}

void ShownRowsTest::anUnchangedListIsNotConvertedAgain()
{
    int calls = 0;
    const auto convert = nameCounting(calls);
    tarq::ShownRows<QString> memo;
    const QJsonArray list = rows({u"a"_s, u"b"_s});
    QVERIFY(memo.update(list, 0, u"ctx"_s, convert));

    QVERIFY(!memo.update(list, 0, u"ctx"_s, convert));
    // A separately built but equal list is also unchanged; identity of the array does not matter.
    QVERIFY(!memo.update(rows({u"a"_s, u"b"_s}), 0, u"ctx"_s, convert));
    // Both calls stem from the first update.
    QCOMPARE(calls, 2);
    QCOMPARE(memo.rows(), (QList<QString> {u"a"_s, u"b"_s}));
}

void ShownRowsTest::aNewContextConvertsEveryRowAgain()
{
    // The result depends on something outside the record. The memo cannot see that, so the caller
    // has to pass it as the context too.
    QString suffix = u"1"_s;
    const auto convert = [&suffix](const QJsonObject &record) {
        return record.value(u"name").toString() + suffix;
    };
    tarq::ShownRows<QString> memo;
    const QJsonArray list = rows({u"a"_s, u"b"_s});
    memo.update(list, 0, suffix, convert);

    suffix = u"2"_s;
    // The list is the same; the context going from "1" to "2" is what forces both rows through the
    // converter again.
    QVERIFY(memo.update(list, 0, suffix, convert));

    QCOMPARE(memo.rows(), (QList<QString> {u"a2"_s, u"b2"_s}));
}

void ShownRowsTest::rowsBeforeFirstAreLeftOut()
{
    int calls = 0;
    const auto convert = nameCounting(calls);
    tarq::ShownRows<QString> memo;
    QJsonArray list = rows({u"a"_s, u"b"_s, u"c"_s});
    memo.update(list, 1, {}, convert);
    QCOMPARE(memo.rows(), (QList<QString> {u"b"_s, u"c"_s}));

    // The window moves on by one row: only the new one is converted.
    list.append(row(u"d"_s));
    calls = 0;
    QVERIFY(memo.update(list, 2, {}, convert));
    QCOMPARE(memo.rows(), (QList<QString> {u"c"_s, u"d"_s}));
    QCOMPARE(calls, 1);

    // A start past the end of the four rows is allowed: nothing is shown, and the update reports a
    // change because c and d went.
    QVERIFY(memo.update(list, 10, {}, convert));
    QCOMPARE(memo.rows(), QList<QString>());
}

void ShownRowsTest::aWindowThatMovedFarKeepsItsRows_data()
{
    // Runs the same steps both ways: with mark 0 the rows are compared, with a nonzero mark the
    // list is taken as having only grown.
    QTest::addColumn<qint64>("mark");
    QTest::newRow("rows matched one by one") << qint64(0);
    QTest::newRow("a marked list") << qint64(5);
}

void ShownRowsTest::aWindowThatMovedFarKeepsItsRows()
{
    QFETCH(const qint64, mark);
    int calls = 0;
    const auto convert = nameCounting(calls);
    QStringList names;
    for (int index = 0; index < 30; ++index)
        names.append(u"r"_s + QString::number(index));
    tarq::ShownRows<QString> memo;
    // 30 rows starting at 10 show r10 to r29.
    memo.update(rows(names), 10, {}, convert, mark);

    // Ten rows came at once, and the window of the last twenty moved on by as many.
    for (int index = 30; index < 40; ++index)
        names.append(u"r"_s + QString::number(index));
    calls = 0;
    // r20 to r39 are wanted now; r20 to r29 are reused and the ten new ones converted.
    QVERIFY(memo.update(rows(names), 20, {}, convert, mark));
    QCOMPARE(memo.rows(), names.mid(20));
    QCOMPARE(calls, 10);

    // Past every row shown: all of them go.
    for (int index = 40; index < 80; ++index)
        names.append(u"r"_s + QString::number(index));
    calls = 0;
    // The window is r60 to r79 while r20 to r39 were shown. Nothing overlaps, so all twenty are
    // converted, but r40 to r59, which were never shown, are not.
    QVERIFY(memo.update(rows(names), 60, {}, convert, mark));
    QCOMPARE(memo.rows(), names.mid(60));
    QCOMPARE(calls, 20);
}

void ShownRowsTest::aFailedConversionLeavesNothingHalfDone_data()
{
    QTest::addColumn<qint64>("mark");
    QTest::newRow("rows matched one by one") << qint64(0);
    QTest::newRow("new rows of a marked list") << qint64(5);
}

void ShownRowsTest::aFailedConversionLeavesNothingHalfDone()
{
    QFETCH(const qint64, mark);
    bool fail = false;
    const auto convert = [&fail](const QJsonObject &record) {
        // Throws for "x" alone and only while the flag is set, so the same converter serves the
        // updates before and after the failure.
        if (fail && record.value(u"name") == QJsonValue(u"x"_s))
            throw std::runtime_error("cannot convert");
        return record.value(u"name").toString();
    };
    tarq::ShownRows<QString> memo;
    memo.update(rows({u"a"_s, u"b"_s, u"c"_s}), 0, {}, convert, mark);

    // The rows before the failing one were taken over already when it failed.
    fail = true;
    // The converter's exception has to come out of update() unchanged, not be swallowed there.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
        memo.update(rows({u"a"_s, u"b"_s, u"c"_s, u"x"_s}), 0, {}, convert, mark));

    // Nothing is remembered, so even the same mark reads every row again.
    fail = false;
    // Length and mark equal those of the first update. Had that state survived the failure, "a"
    // would still be shown in place of "e".
    QVERIFY(memo.update(rows({u"e"_s, u"b"_s, u"c"_s}), 0, {}, convert, mark));
    QCOMPARE(memo.rows(), (QList<QString> {u"e"_s, u"b"_s, u"c"_s}));
}

// The store's mark promises that the rows shown last are still the first rows. The rows
// passed here break that promise on purpose: had the old rows been read, "a" would be "x".
void ShownRowsTest::aMarkedListThatGrewReadsOnlyItsNewRows()
{
    int calls = 0;
    const auto convert = nameCounting(calls);
    tarq::ShownRows<QString> memo;
    QVERIFY(memo.update(rows({u"a"_s, u"b"_s, u"c"_s}), 0, {}, convert, 5));
    calls = 0;

    QVERIFY(memo.update(rows({u"x"_s, u"b"_s, u"c"_s, u"d"_s}), 0, {}, convert, 5));
    QCOMPARE(memo.rows(), (QList<QString> {u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
    QCOMPARE(calls, 1);
    // One row was put after the three already shown, so a caller can append it instead of
    // replacing its whole list.
    QCOMPARE(memo.added(), 1);

    // Same mark and same length: the update reports no change and the differing "x" goes
    // unnoticed, as the mark promised.
    QVERIFY(!memo.update(rows({u"x"_s, u"b"_s, u"c"_s, u"d"_s}), 0, {}, convert, 5));
    QCOMPARE(calls, 1);
    QCOMPARE(memo.added(), 0);
}

// A list read anew, or one a row left, has a new mark: its rows are compared again.
void ShownRowsTest::aNewMarkReadsEveryRow()
{
    int calls = 0;
    const auto convert = nameCounting(calls);
    tarq::ShownRows<QString> memo;
    memo.update(rows({u"a"_s, u"b"_s, u"c"_s}), 0, {}, convert, 5);
    calls = 0;

    // Only "x" is converted: a new mark ends the trust in the old rows, but b and c still match by
    // value and are reused.
    QVERIFY(memo.update(rows({u"x"_s, u"b"_s, u"c"_s}), 0, {}, convert, 6));
    QCOMPARE(memo.rows(), (QList<QString> {u"x"_s, u"b"_s, u"c"_s}));
    QCOMPARE(calls, 1);
    // -1 stands for a change that is not just rows added at the end, as 0 or more would be; the
    // caller has to take all rows anew.
    QCOMPARE(memo.added(), -1);

    // Without a mark, as before any.
    calls = 0;
    // Leaving the mark out compares the rows as well, even right after a marked update, so "y"
    // replaces "x" at the cost of one conversion.
    QVERIFY(memo.update(rows({u"y"_s, u"b"_s, u"c"_s}), 0, {}, convert));
    QCOMPARE(memo.rows(), (QList<QString> {u"y"_s, u"b"_s, u"c"_s}));
    QCOMPARE(calls, 1);
}

QTEST_APPLESS_MAIN(ShownRowsTest)
#include "test_shownrows.moc"
