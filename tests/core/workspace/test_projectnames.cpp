/*
 * Tests two functions that work as a pair: projectFileName replaces the parts of a name that it
 * can mend, and checkProjectName then accepts the result or throws. Each row sends a name through
 * the first and the expected result through the second, which shows what replacing leaves
 * unsolved.
 */
#include "workspace/ProjectNames.h"

#include "TestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestProjectNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesAFileAsTheProjectTakesIt_data();
    void namesAFileAsTheProjectTakesIt();
};

void TestProjectNames::namesAFileAsTheProjectTakesIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("refusal"); // of the kept name; empty when it is accepted

    const QString unsafe = u"Unsafe path component"_s;
    QTest::newRow("an ordinary name") << u"фото 1.png"_s << u"фото 1.png"_s << QString();
    QTest::newRow("each forbidden character")
        << u"a<b>c:d\"e/f\\g|h?i*j.txt"_s << u"a_b_c_d_e_f_g_h_i_j.txt"_s << QString();
    QTest::newRow("control characters")
        << u"a\tb\u001fc\u0000.txt"_s << u"a_b_c_.txt"_s << QString();
    QTest::newRow("a surrogate without its pair")
        << u"a"_s + QChar(0xd800) + u"b.txt"_s << u"a_b.txt"_s << QString();
    QTest::newRow("a pair of surrogates") << u"😀.png"_s << u"😀.png"_s << QString();
    QTest::newRow("a device name") << u"AUX"_s << u"AUX_"_s << QString();
    // The underscore goes behind the part before the first dot, since that part makes the name
    // reserved.
    QTest::newRow("a device name before extensions")
        << u"nul.tar.gz"_s << u"nul_.tar.gz"_s << QString();
    QTest::newRow("a numbered device name") << u"Lpt9.log"_s << u"Lpt9_.log"_s << QString();
    QTest::newRow("a name that only begins like a device")
        << u"com10.txt"_s << u"com10.txt"_s << QString();
    QTest::newRow("a trailing dot is no character to replace")
        << u"photo."_s << u"photo."_s << unsafe;
    QTest::newRow("a trailing blank neither") << u"photo "_s << u"photo "_s << unsafe;
    QTest::newRow("a forbidden character before a trailing dot") << u"a?."_s << u"a_."_s << unsafe;
    QTest::newRow("a parent") << u".."_s << u".."_s << unsafe;
    QTest::newRow(".git") << u".Git"_s << u".Git"_s << u"Git metadata is protected"_s;
}

void TestProjectNames::namesAFileAsTheProjectTakesIt()
{
    QFETCH(QString, name);
    QFETCH(QString, kept);
    QFETCH(QString, refusal);

    QCOMPARE(tarq::projectFileName(name), kept);
    // When nothing is thrown the message is a null string, which QString treats as equal to the
    // empty one in the table.
    QCOMPARE(tarq::test::thrownMessage([&] { tarq::checkProjectName(kept); }), refusal);
}

QTEST_GUILESS_MAIN(TestProjectNames)
#include "test_projectnames.moc"
