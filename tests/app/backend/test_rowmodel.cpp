/*
 * Checks that RowModel turns a new list into the smallest fitting set of row signals, and that
 * RowFilter passes on just the part it keeps. Told records the signals as short texts, so a test
 * can compare what a view would hear as well as the final rows. setRows and reload both bring in a
 * whole list, and the model works out the difference itself. Rows are variant maps whose "id" and
 * "kind" fields the helpers fill.
 */
#include "backend/RowFilter.h"
#include "backend/RowModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

QVariant row(const QString &id, const QString &kind = u"message"_s)
{
    return QVariantMap {{u"id"_s, id}, {u"kind"_s, kind}};
}

QVariantList rows(const QStringList &ids)
{
    QVariantList list;
    for (const QString &id : ids)
        list.append(row(id));
    return list;
}

// Reads through index() and data() as a view does, so it works for the model and for a filter on
// top of it.
QStringList idsOf(const QAbstractItemModel &model)
{
    QStringList ids;
    for (int index = 0; index < model.rowCount(); ++index)
        ids.append(
            model.index(index, 0).data(tarq::RowModel::rowRole).toMap().value(u"id"_s).toString());
    return ids;
}

// What the model told its views, one entry per signal: "+first-last", "-first-last",
// "~first-last", "reset".
struct Told
{
    // Entries stand in the order of emission, and their row numbers are those valid at that
    // moment.
    QStringList said;

    // The lambdas hold this pointer while the connections last as long as the model. A Told must
    // therefore stay at one address, and the model must not change after the Told is gone.
    explicit Told(QAbstractItemModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
            [this](const QModelIndex &, int first, int last) { note(u'+', first, last); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
            [this](const QModelIndex &, int first, int last) { note(u'-', first, last); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
            [this](const QModelIndex &first, const QModelIndex &last) {
                note(u'~', first.row(), last.row());
            });
        QObject::connect(
            &model, &QAbstractItemModel::modelReset, &model, [this] { said.append(u"reset"_s); });
    }

    // For example, '+', 5 and 7 give "+5-7"; a single row repeats its number, as in "+5-5".
    void note(QChar what, int first, int last)
    {
        said.append(what + QString::number(first) + u'-' + QString::number(last));
    }
};

// A change of a list between two refreshes, as a write or a switch of conversation makes it,
// with the rows the view sees afterwards passed as they are: each row shares its data with
// the one before, as the backend's kept lists give them.
using Change = std::function<QVariantList(QVariantList)>;

} // namespace

// Lets a test table carry a function as a column, so each row can bring its own change.
Q_DECLARE_METATYPE(Change)

// The window's list models take in only what changed: a view keeps the delegates of the rows
// that stayed, and a refresh that changed one row tells it of one row.
class RowModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takesInOnlyWhatChanged_data();
    void takesInOnlyWhatChanged();
    void rowsAreFoundAndGivenAsTheListModelGivesThem();
    void reloadTakesInTheSourceAtOnce();
    void filterFollowsTheRowsItKeeps();
};

void RowModelTest::takesInOnlyWhatChanged_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("told");

    QTest::newRow("nothing") << Change([](QVariantList list) { return list; }) << QStringList();
    // The maps and their key strings are built afresh, so nothing at the map level is shared; the
    // rows must be recognised by value and no signal sent.
    QTest::newRow("the same rows built anew") << Change([](const QVariantList &list) {
        QVariantList copy;
        for (const QVariant &entry : list) {
            const QVariantMap old = entry.toMap();
            QVariantMap fresh;
            for (auto field = old.cbegin(); field != old.cend(); ++field)
                fresh.insert(QString(field.key().data(), field.key().size()), field.value());
            copy.append(fresh);
        }
        return copy;
    }) << QStringList();
    QTest::newRow("a row at the end") << Change([](QVariantList list) {
        list.append(row(u"f"_s));
        return list;
    }) << QStringList {u"+5-5"_s};
    // Neighbouring new rows are told as one range, not as three signals.
    QTest::newRow("three rows at the end in one go") << Change([](QVariantList list) {
        list.append(rows({u"f"_s, u"g"_s, u"h"_s}));
        return list;
    }) << QStringList {u"+5-7"_s};
    QTest::newRow("a row in front, newest first") << Change([](QVariantList list) {
        list.prepend(row(u"z"_s));
        return list;
    }) << QStringList {u"+0-0"_s};
    // The rewritten d is inserted first, giving d, a, b, c, d, e. The old d has then moved from 3
    // to 4, hence "-4-4".
    QTest::newRow("a row rewritten moves to the front") << Change([](QVariantList list) {
        list.removeAt(3);
        list.prepend(row(u"d"_s, u"progress"_s));
        return list;
    }) << QStringList {u"+0-0"_s, u"-4-4"_s};
    // Here the removal comes first: a, c, d, e is left, and the new b goes in at 4.
    QTest::newRow("a row rewritten moves to the end") << Change([](QVariantList list) {
        list.removeAt(1);
        list.append(row(u"b"_s, u"progress"_s));
        return list;
    }) << QStringList {u"-1-1"_s, u"+4-4"_s};
    // The length stays 5, yet this is a removal and an insertion, not five changed rows.
    QTest::newRow("the oldest row left the window") << Change([](QVariantList list) {
        list.removeFirst();
        list.append(row(u"f"_s));
        return list;
    }) << QStringList {u"-0-0"_s, u"+4-4"_s};
    QTest::newRow("a row changed in its place") << Change([](QVariantList list) {
        list.replace(2, row(u"c"_s, u"file"_s));
        return list;
    }) << QStringList {u"~2-2"_s};
    // Nothing matches, so the first two of five rows are overwritten in place and rows 2 to 4 are
    // removed. No reset is sent, which would make a view drop its delegates.
    QTest::newRow("another conversation") << Change([](const QVariantList &) {
        return rows({u"p"_s, u"q"_s});
    }) << QStringList {u"~0-1"_s, u"-2-4"_s};
    QTest::newRow("emptied") << Change([](const QVariantList &) { return QVariantList(); })
                             << QStringList {u"-0-4"_s};
}

void RowModelTest::takesInOnlyWhatChanged()
{
    QFETCH(Change, change);
    QFETCH(QStringList, told);
    tarq::RowModel model;
    // Watches the model's signals and answers throughout and fails the test if they contradict
    // each other.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QVariantList before = rows({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s});
    // Filled before the spy and the recorder are attached, so this first insertion is not part of
    // what is compared.
    model.setRows(before);
    QSignalSpy counted(&model, &tarq::RowModel::countChanged);
    const Told said(model);

    const QVariantList after = change(before);
    model.setRows(after);

    QCOMPARE(model.rows(), after);
    QCOMPARE(said.said, told);
    // The count signal follows the net size: a row leaving while another arrives sends two row
    // signals but no count change, and a growth by three sends one.
    QCOMPARE(counted.size(), after.size() == before.size() ? 0 : 1);
    QCOMPARE(model.count(), after.size());
}

void RowModelTest::rowsAreFoundAndGivenAsTheListModelGivesThem()
{
    tarq::RowModel model;
    model.setRows({QVariantMap {{u"path"_s, u"a.js"_s}, {u"revision"_s, 1}},
        QVariantMap {{u"path"_s, u"b.js"_s}, {u"revision"_s, 2}}});
    QCOMPARE(model.roleNames().value(tarq::RowModel::rowRole), QByteArray("row"));
    // get() wraps the row under its role name, so callers read get(i).row.path, not get(i).path.
    QCOMPARE(model.get(1),
        (QVariantMap {{u"row"_s, QVariantMap {{u"path"_s, u"b.js"_s}, {u"revision"_s, 2}}}}));
    // An index past the end or below zero gives an empty map.
    QCOMPARE(model.get(2), QVariantMap());
    QCOMPARE(model.get(-1), QVariantMap());
    QCOMPARE(model.find(u"path"_s, u"b.js"_s).toMap().value(u"revision"_s), QVariant(2));
    // Both an unknown value and a field that no row has give an invalid variant, which callers can
    // test for.
    QVERIFY(!model.find(u"path"_s, u"c.js"_s).isValid());
    QVERIFY(!model.find(u"size"_s, 1).isValid());
}

void RowModelTest::reloadTakesInTheSourceAtOnce()
{
    QVariantList source = rows({u"a"_s});
    // The source is captured by reference, so an append to it is seen at the next reload.
    tarq::RowModel model([&source] { return source; });
    // Construction alone does not read the source; the model is empty until reload().
    QCOMPARE(model.count(), 0);
    model.reload();
    QCOMPARE(idsOf(model), QStringList {u"a"_s});
    source.append(row(u"b"_s));
    model.reload();
    QCOMPARE(idsOf(model), (QStringList {u"a"_s, u"b"_s}));
    // A model without a source keeps what it was given.
    tarq::RowModel given;
    given.setRows(source);
    given.reload();
    QCOMPARE(given.count(), 2);
}

void RowModelTest::filterFollowsTheRowsItKeeps()
{
    tarq::RowModel model;
    // The two filters are not complements: a row of kind "file" is left out by both.
    tarq::RowFilter messages(
        model, u"kind"_s, {u"progress"_s, u"file"_s}, tarq::RowFilter::Keep::Others);
    tarq::RowFilter progress(model, u"kind"_s, {u"progress"_s}, tarq::RowFilter::Keep::Matching);
    QAbstractItemModelTester tester(
        &messages, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy counted(&progress, &tarq::RowFilter::countChanged);

    QVariantList list {
        row(u"a"_s), row(u"b"_s, u"progress"_s), row(u"c"_s, u"file"_s), row(u"d"_s, u"report"_s)};
    model.setRows(list);
    QCOMPARE(idsOf(messages), (QStringList {u"a"_s, u"d"_s}));
    QCOMPARE(idsOf(progress), QStringList {u"b"_s});
    QCOMPARE(progress.count(), 1);
    // The index counts the filter's own rows: 1 is d here, although d is row 3 of the model
    // beneath.
    QCOMPARE(messages.get(1).value(u"row"_s).toMap().value(u"id"_s), QVariant(u"d"_s));

    const Told said(messages);
    list.append(row(u"e"_s));
    list.append(row(u"f"_s, u"progress"_s));
    model.setRows(list);
    QCOMPARE(idsOf(messages), (QStringList {u"a"_s, u"d"_s, u"e"_s}));
    // The source grew by two rows, but f is filtered out, so views of this filter hear of e alone.
    QCOMPARE(said.said, QStringList {u"+2-2"_s});
    QCOMPARE(progress.count(), 2);

    // A row whose kind changes moves from one to the other.
    list.replace(1, row(u"b"_s, u"message"_s));
    model.setRows(list);
    // b takes its place between a and d, following the source order instead of being added at the
    // end.
    QCOMPARE(idsOf(messages), (QStringList {u"a"_s, u"b"_s, u"d"_s, u"e"_s}));
    QCOMPARE(idsOf(progress), QStringList {u"f"_s});
    // The count went 0, 1, 2, 1. Only a lower bound is asked for, leaving open how many signals
    // each step takes.
    QVERIFY(counted.size() >= 2);
}

// No application object is created, so the signals have to arrive directly, without an event loop.
QTEST_APPLESS_MAIN(RowModelTest)
#include "test_rowmodel.moc"
