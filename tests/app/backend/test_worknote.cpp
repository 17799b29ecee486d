/*
 * Checks the note that tarq::workNote writes from a task snapshot. The helpers build a snapshot
 * and its plan nodes; the table lists the expected lines in order, from request and phase through
 * one line per node to the stop reason or the awaited question. A second test builds a plan far
 * over the limit and checks where the whole note is cut.
 */
#include "backend/WorkNote.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Defaults leave the graph, error and decision empty, and empty ones must add no line to the note.
QJsonObject snapshot(const QString &request, const QString &phase, const QJsonArray &graph = {},
    const QString &error = {}, const QJsonObject &decision = {})
{
    return {
        {u"id"_s, u"task-1"_s},
        {u"phase"_s, phase},
        {u"spec"_s, QJsonObject {{u"original_request"_s, request}}},
        {u"graph"_s, graph},
        {u"error"_s, error},
        {u"decision"_s, decision},
    };
}

// A null path leaves the "path" key out of the input, which is how a node without a file is made.
// The id is the first eight characters of the title, so nodes with titles that begin alike share
// an id.
QJsonObject node(const QString &title, const QString &status, const QString &path = {})
{
    QJsonObject input;
    if (!path.isNull())
        input.insert(u"path"_s, path);
    return {
        {u"id"_s, title.left(8)},
        {u"title"_s, title},
        {u"kind"_s, u"code"_s},
        {u"status"_s, status},
        {u"input"_s, input},
    };
}

} // namespace

class WorkNoteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noteHasItsLinesInOrder_data();
    void noteHasItsLinesInOrder();
    void longPlanIsCutAtTheLimit();
};

void WorkNoteTest::noteHasItsLinesInOrder_data()
{
    QTest::addColumn<QJsonObject>("snapshot");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("planning before any plan") << snapshot(u"Создай калькулятор"_s,
        u"PLANNING"_s) << QStringList {u"Запрос: Создай калькулятор"_s, u"Этап: PLANNING"_s};
    // The request and phase lines are written even for an empty snapshot, each ending in the blank
    // after its colon.
    QTest::newRow("no task yet") << QJsonObject() << QStringList {u"Запрос: "_s, u"Этап: "_s};
    // A node without a path keeps the blank after its status, hence "QUEUED " with a blank at the
    // end.
    QTest::newRow("nodes with and without a path")
        << snapshot(u"Сайт"_s, u"EXECUTION"_s,
               {node(u"Создать index.html"_s, u"COMPLETED"_s, u"index.html"_s),
                   node(u"Проверить сборку"_s, u"QUEUED"_s)})
        << QStringList {u"Запрос: Сайт"_s, u"Этап: EXECUTION"_s,
               u"Создать index.html: COMPLETED index.html"_s, u"Проверить сборку: QUEUED "_s};
    // Three separate limits apply: the request goes from 2000 to 1500 units, the title from 200 to
    // 160 and the error from 900 to 700. The labels around them are not counted.
    QTest::newRow("long title, request and error are cut")
        << snapshot(QString(2000, u'з'), u"FAILED"_s,
               {node(QString(200, u'т'), u"FAILED"_s, u"app.js"_s)}, QString(900, u'о'))
        << QStringList {u"Запрос: "_s + QString(1500, u'з'), u"Этап: FAILED"_s,
               QString(160, u'т') + u": FAILED app.js"_s,
               u"Причина остановки: "_s + QString(700, u'о')};
    QTest::newRow("waiting for an answer")
        << snapshot(u"Калькулятор"_s, u"CLARIFICATION"_s, {}, QString(),
               {{u"id"_s, u"d1"_s}, {u"question"_s, u"Как показывать ошибку?"_s}})
        << QStringList {u"Запрос: Калькулятор"_s, u"Этап: CLARIFICATION"_s,
               u"Ожидается ответ: Как показывать ошибку?"_s};
    // A cut never leaves half of a character that takes two units.
    QTest::newRow("request cut before a split pair") << snapshot(QString(1499, u'a') + u"😀"_s,
        u"INTAKE"_s) << QStringList {u"Запрос: "_s + QString(1499, u'a'), u"Этап: INTAKE"_s};
}

void WorkNoteTest::noteHasItsLinesInOrder()
{
    QFETCH(QJsonObject, snapshot);
    QFETCH(QStringList, lines);

    // Splitting at line feeds checks the order and number of lines at once. A line feed at the end
    // of the note would add an empty last item and fail.
    QCOMPARE(tarq::workNote(snapshot).split(u'\n'), lines);
}

void WorkNoteTest::longPlanIsCutAtTheLimit()
{
    QJsonArray graph;
    QStringList lines {u"Запрос: Большой сайт"_s, u"Этап: EXECUTION"_s};
    for (int index = 0; index < 64; ++index) {
        // Padding on the left makes each title exactly 160 units, so the title limit cuts nothing
        // here and the limit of the whole note is tested alone.
        const QString title = QString::number(index).rightJustified(160, u'ш');
        const QString path
            = u"src/pages/"_s + QString(120, u'p') + QString::number(index) + u".html"_s;
        graph.append(node(title, u"RUNNING"_s, path));
        lines.append(title + u": RUNNING "_s + path);
    }
    const QString whole = lines.join(u'\n');
    // Guards the test itself: 64 node lines of 306 or 307 units come to more than 19000, so the
    // cut surely happens.
    QVERIFY(whole.size() > 7000);

    const QString note = tarq::workNote(snapshot(u"Большой сайт"_s, u"EXECUTION"_s, graph));

    QCOMPARE(note.size(), 7000);
    // The cut is a plain one, with no mark added and no regard for line ends: 7000 units end
    // inside the line of node 22.
    QCOMPARE(note, whole.left(7000));
}

QTEST_APPLESS_MAIN(WorkNoteTest)
#include "test_worknote.moc"
