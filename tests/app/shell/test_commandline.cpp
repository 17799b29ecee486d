/*
 * Pins down how an argument list is read: whether an option is present, which value goes with it,
 * and whether the list selects a mode that runs without a display. Each test runs once per row of
 * its table, and QFETCH finds columns by name and type, so a column and its fetch must change
 * together. The program itself is never started; the functions get ready-made lists.
 */
#include "shell/CommandLine.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOptionsByTheRule_data();
    void readsOptionsByTheRule();
    void workerAndProbeModesRunWithoutDisplay_data();
    void workerAndProbeModesRunWithoutDisplay();
};

void TestCommandLine::readsOptionsByTheRule_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");

    const QString program = u"/usr/bin/tarq"_s;
    QTest::newRow("absent") << QStringList {program, u"--settings"_s} << false << QString();
    QTest::newRow("with its value")
        << QStringList {program, u"--data-dir"_s, u"/tmp/d"_s} << true << u"/tmp/d"_s;
    QTest::newRow("anywhere in the list")
        << QStringList {program, u"--compact-ui"_s, u"--data-dir"_s, u"d"_s, u"--settings"_s}
        << true << u"d"_s;
    // Presence and value are separate answers: here the option is present and its value empty,
    // which the value alone could not tell from the absent row.
    QTest::newRow("last: empty value")
        << QStringList {program, u"--data-dir"_s} << true << QString();
    QTest::newRow("value of the first occurrence") << QStringList {program, u"--data-dir"_s, u"a"_s,
        u"--data-dir"_s, u"b"_s} << true << u"a"_s;
    // The word after the option is its value whatever it looks like, so --smoke-test is returned
    // as text.
    QTest::newRow("a value that is itself an option, used unchanged")
        << QStringList {program, u"--data-dir"_s, u"--smoke-test"_s} << true << u"--smoke-test"_s;
    QTest::newRow("other letter case")
        << QStringList {program, u"--Data-Dir"_s, u"d"_s} << false << QString();
    QTest::newRow("joined to its value")
        << QStringList {program, u"--data-dir=d"_s} << false << QString();
    // The leading space makes this a different argument, since only a whole, exact match counts.
    QTest::newRow("part of an argument")
        << QStringList {program, u" --data-dir"_s} << false << QString();
}

void TestCommandLine::readsOptionsByTheRule()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, present);
    QFETCH(QString, value);
    QCOMPARE(tarq::hasOption(arguments, u"--data-dir"), present);
    QCOMPARE(tarq::optionValue(arguments, u"--data-dir"), value);
}

void TestCommandLine::workerAndProbeModesRunWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withoutDisplay");
    QTest::newRow("window run") << QStringList {u"tarq"_s} << false;
    QTest::newRow("window option")
        << QStringList {u"tarq"_s, u"--screenshot"_s, u"a.png"_s} << false;
    for (const QString &mode : {u"--media-job"_s, u"--background-worker"_s,
             u"--self-test-background"_s, u"--probe-mcp"_s, u"--live-smoke"_s,
             u"--probe-skill"_s, u"--connect-qwen-environment"_s}) {
        // The mode comes after another option, so a check of the first argument alone would fail
        // here.
        QTest::newRow(qPrintable(mode)) << QStringList {u"tarq"_s, u"--settings"_s, mode} << true;
    }
    // Unlike --self-test-background above, this self-test still needs a display.
    QTest::newRow("self-test of the window")
        << QStringList {u"tarq"_s, u"--self-test-ui"_s, u"o"_s} << false;
}

void TestCommandLine::workerAndProbeModesRunWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withoutDisplay);
    QCOMPARE(tarq::runsWithoutDisplay(arguments), withoutDisplay);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
