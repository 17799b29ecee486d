/*
 * Checks the three questions tarq asks about a role code, isJudge, givesVerdict and checksWork, by
 * running one table of roles through all of them.
 */
#include "model/RoleKinds.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestRoleKinds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsWhatARoleDoes_data();
    void tellsWhatARoleDoes();
};

void TestRoleKinds::tellsWhatARoleDoes_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("judge");
    QTest::addColumn<bool>("verdict");
    QTest::addColumn<bool>("checks");

    // In these rows each answer includes the next: a judge also gives a verdict, and whoever gives
    // a verdict also checks work.
    QTest::newRow("a plan judge") << u"risk_judge"_s << true << true << true;
    QTest::newRow("a file reviewer") << u"correctness_reviewer"_s << true << true << true;
    QTest::newRow("a chain's reviewer") << u"workflow_reviewer"_s << true << true << true;
    // The validator gives a verdict without being a judge, and the observer below checks work
    // without giving a verdict.
    QTest::newRow("the validator") << u"validator"_s << false << true << true;
    QTest::newRow("the observer") << u"observer"_s << false << false << true;
    QTest::newRow("the planner") << u"planner"_s << false << false << false;
    QTest::newRow("the coding agent") << u"coding"_s << false << false << false;
    QTest::newRow("a specialist") << u"specialist"_s << false << false << false;
    // Role codes are matched with regard to case, so this spelling gets false three times.
    QTest::newRow("case counts") << u"Risk_Judge"_s << false << false << false;
}

void TestRoleKinds::tellsWhatARoleDoes()
{
    QFETCH(QString, role);
    QFETCH(bool, judge);
    QFETCH(bool, verdict);
    QFETCH(bool, checks);
    QCOMPARE(tarq::isJudge(role), judge);
    QCOMPARE(tarq::givesVerdict(role), verdict);
    QCOMPARE(tarq::checksWork(role), checks);
}

QTEST_GUILESS_MAIN(TestRoleKinds)
#include "test_rolekinds.moc"
