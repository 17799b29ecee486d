#include "shell/CommandLine.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOptionsByTheRule_data();
    void readsOptionsByTheRule();
    void workersAreToldByTheirOption();
};

void TestCommandLine::readsOptionsByTheRule_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");

    const QString program = u"/opt/tarq/tarq"_s;
    QTest::newRow("absent") << QStringList {program, u"--smoke-test"_s} << false << QString();
    QTest::newRow("with a value") << QStringList {program, u"--data-dir"_s, u"/tmp/d"_s} << true
                                  << u"/tmp/d"_s;
    QTest::newRow("anywhere in the list")
        << QStringList {program, u"--compact-ui"_s, u"--data-dir"_s, u"d"_s, u"x"_s} << true
        << u"d"_s;
    QTest::newRow("the last argument")
        << QStringList {program, u"--compact-ui"_s, u"--data-dir"_s} << true << QString();
    QTest::newRow("the first occurrence's value")
        << QStringList {program, u"--data-dir"_s, u"one"_s, u"--data-dir"_s, u"two"_s} << true
        << u"one"_s;
    QTest::newRow("a value that is itself an option")
        << QStringList {program, u"--data-dir"_s, u"--smoke-test"_s} << true << u"--smoke-test"_s;
    QTest::newRow("another letter case")
        << QStringList {program, u"--Data-Dir"_s, u"d"_s} << false << QString();
    QTest::newRow("joined to its value with =")
        << QStringList {program, u"--data-dir=d"_s} << false << QString();
}

void TestCommandLine::readsOptionsByTheRule()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, present);
    QFETCH(QString, value);

    QCOMPARE(tarq::hasOption(arguments, u"--data-dir"_s), present);
    QCOMPARE(tarq::optionValue(arguments, u"--data-dir"_s), value);
}

void TestCommandLine::workersAreToldByTheirOption()
{
    QVERIFY(tarq::isWorkerProcess({u"tarq"_s, u"--data-dir"_s, u"d"_s, u"--media-job"_s}));
    QVERIFY(!tarq::isWorkerProcess({u"tarq"_s, u"--media-jobs"_s, u"{}"_s}));
    QVERIFY(!tarq::isWorkerProcess({u"tarq"_s, u"--smoke-test"_s}));
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
