/*
 * Checks the text of tarq::unreadableNotice against a table of unreadable row ids grouped by table
 * name. Each case is compared as a whole sentence, so the total, the count per table, the file
 * path and the wording are fixed together.
 */
#include "backend/UnreadableNotice.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Rows = QMap<QString, QSet<QString>>;

// The one notice about stored rows that could not be read, by a table of what was met.
class TestUnreadableNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesTheCountTablesAndFile_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("notice");

        // No rows means an empty text, which stands for no notice at all.
        QTest::newRow("none") << Rows() << QString();
        // Ids are counted, not tables: a table name with an empty set adds nothing, and the notice
        // stays empty.
        QTest::newRow("a table left empty") << Rows {{u"tasks"_s, {}}} << QString();
        QTest::newRow("one row")
            << Rows {{u"messages"_s, {u"m1"_s}}}
            << u"Не удалось прочитать сохранённые записи: 1 (messages — 1) в /data/tarq.sqlite. "
               u"Они остались в файле без изменений и в списках не показаны."_s;
        // QMap iterates in key order, so "messages" comes before "tasks" although it is given
        // second. The total is the sum of the sets, 2 + 1 = 3.
        QTest::newRow("three rows in two tables, by table name")
            << Rows {{u"tasks"_s, {u"t1"_s}}, {u"messages"_s, {u"m1"_s, u"m2"_s}}}
            << u"Не удалось прочитать сохранённые записи: 3 (messages — 2, tasks — 1) в "
               u"/data/tarq.sqlite. Они остались в файле без изменений и в списках не показаны."_s;
    }

    void namesTheCountTablesAndFile()
    {
        QFETCH(Rows, rows);
        QFETCH(QString, notice);
        QCOMPARE(tarq::unreadableNotice(rows, u"/data/tarq.sqlite"_s), notice);
    }
};

QTEST_GUILESS_MAIN(TestUnreadableNotice)
#include "test_unreadablenotice.moc"
