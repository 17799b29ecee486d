#include "store/Store.h"

#include "RawDatabase.h"

#include <QMap>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::test::RawDatabase;

// The database must survive its writer being killed at any moment: every committed batch
// whole, no row of an uncommitted one.
class TestStoreCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWriterLeavesOnlyWholeBatches_data();
    void killedWriterLeavesOnlyWholeBatches();
};

void TestStoreCrash::killedWriterLeavesOnlyWholeBatches_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("stopIn");
    QTest::addColumn<int>("killAfter");
    QTest::addColumn<bool>("turns");

    // Killed wherever the writer happens to be: mostly inside a batch, sometimes in a commit.
    QTest::newRow("killed while writing on") << 200 << -1 << 25 << false;
    // Half a batch is more than SQLite's page cache holds, so uncommitted pages are already
    // in the write-ahead log when the kill comes.
    QTest::newRow("killed inside a large open transaction") << 6000 << 2 << -1 << false;
    // The same with the writes of a turn, which join the store's open batch one by one.
    QTest::newRow("turns, killed while writing on") << 200 << -1 << 25 << true;
    QTest::newRow("turns, killed inside a large open batch") << 6000 << 2 << -1 << true;
}

void TestStoreCrash::killedWriterLeavesOnlyWholeBatches()
{
    QFETCH(int, rows);
    QFETCH(int, stopIn);
    QFETCH(int, killAfter);
    QFETCH(bool, turns);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"tarq.sqlite"_s);

    QProcess writer;
    writer.setProgram(QStringLiteral(STORE_WRITER));
    QStringList arguments = {path, QString::number(rows)};
    if (stopIn >= 0)
        arguments.append(QString::number(stopIn));
    if (turns)
        arguments.append(u"turns"_s);
    writer.setArguments(arguments);
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    int lastCommitted = -1;
    bool killed = false;
    const auto readReports = [&] {
        while (writer.canReadLine()) {
            const QList<QByteArray> report = writer.readLine().trimmed().split(' ');
            if (report.size() != 2)
                continue;
            const int batch = report.at(1).toInt();
            if (report.at(0) == "committed")
                lastCommitted = batch;
            const bool due = report.at(0) == "writing" ? batch == stopIn
                                                       : killAfter >= 0 && batch >= killAfter;
            if (due && !killed) {
                writer.kill();
                killed = true;
            }
        }
    };
    connect(&writer, &QProcess::readyReadStandardOutput, this, readReports);
    QSignalSpy finished(&writer, &QProcess::finished);
    writer.start();
    QVERIFY(finished.wait(60000));
    readReports();
    QVERIFY2(killed, "the writer ended before it was killed");
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    QVERIFY(lastCommitted >= (stopIn >= 0 ? stopIn - 1 : killAfter));

    QCOMPARE(RawDatabase(path).value(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);

    const tarq::Store store(path);
    QMap<int, QSet<int>> batches;
    for (const QJsonValue &entry : store.list(u"events"_s, QString())) {
        const QJsonObject event = entry.toObject();
        QCOMPARE(event.value(u"rows").toInt(), rows);
        batches[event.value(u"batch").toInt()].insert(event.value(u"row").toInt());
    }
    // A batch may have been committed just before the kill without being reported.
    const int lastBatch = batches.isEmpty() ? -1 : batches.lastKey();
    QVERIFY2(lastBatch == lastCommitted || (stopIn < 0 && lastBatch == lastCommitted + 1),
        qPrintable(u"last batch %1, last reported %2"_s.arg(lastBatch).arg(lastCommitted)));
    QCOMPARE(batches.size(), lastBatch + 1);
    for (auto batch = batches.cbegin(); batch != batches.cend(); ++batch)
        QVERIFY2(batch->size() == rows, qPrintable(u"batch %1 is torn"_s.arg(batch.key())));
    QCOMPARE(store.list(u"events"_s, u"batch-"_s + QString::number(lastBatch + 1)), QJsonArray());
}

QTEST_GUILESS_MAIN(TestStoreCrash)
#include "test_store_crash.moc"
