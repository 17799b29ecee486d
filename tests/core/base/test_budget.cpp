/*
 * Checks the token accounting of BudgetManager: reserve() books tokens against the limit, and
 * settle() releases a booking and adds the real cost to used. Each test fills in its own budget,
 * so no state passes between tests. Refused bookings must leave the counters as they were, and
 * amounts near the ends of qint64 must neither wrap nor push a counter below zero.
 */
#include "base/BudgetManager.h"

#include <QTest>

#include <limits>

class TestBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documentedScenario();
    void reserve_data();
    void reserve();
    void largeCountsNeverOverflow();
    void settleNeverLowersUsedNorReservedBelowZero();
};

void TestBudget::documentedScenario()
{
    tarq::BudgetManager budget {.limit = 100, .used = 60, .reserved = 30};
    QVERIFY(budget.reserve(10));
    QCOMPARE(budget.reserved, 40);
    QVERIFY(!budget.reserve(1));
    QCOMPARE(budget.reserved, 40);
    // Used goes from 60 to 115, past the limit of 100: a cost already incurred is recorded in
    // full, not capped.
    budget.settle(40, 55);
    QCOMPARE(budget.reserved, 0);
    QCOMPARE(budget.used, 115);
    QVERIFY(!budget.reserve(-5));
    QCOMPARE(budget.reserved, 0);
}

void TestBudget::reserve_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("reserved");
    QTest::addColumn<qint64>("tokens");
    QTest::addColumn<bool>("accepted");

    // The LL suffix matters: QtTest checks each value against its column's exact type, and a plain
    // int is not a qint64.
    QTest::newRow("exactly fills the limit") << 100LL << 50LL << 25LL << 25LL << true;
    QTest::newRow("one past the limit") << 100LL << 50LL << 25LL << 26LL << false;
    QTest::newRow("zero within the limit") << 100LL << 100LL << 0LL << 0LL << true;
    QTest::newRow("zero over the limit") << 100LL << 101LL << 0LL << 0LL << false;
    QTest::newRow("negative") << 100LL << 0LL << 0LL << -1LL << false;
}

void TestBudget::reserve()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, used);
    QFETCH(qint64, reserved);
    QFETCH(qint64, tokens);
    QFETCH(bool, accepted);

    tarq::BudgetManager budget {.limit = limit, .used = used, .reserved = reserved};
    QCOMPARE(budget.reserve(tokens), accepted);
    QCOMPARE(budget.reserved, accepted ? reserved + tokens : reserved);
    QCOMPARE(budget.used, used);
}

void TestBudget::largeCountsNeverOverflow()
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    tarq::BudgetManager budget {.limit = 1000, .used = 10, .reserved = 0};
    // used + n would wrap to a negative number if added in 64 bits.
    QVERIFY(!budget.reserve(max));
    QVERIFY(!budget.reserve(max - 5));
    QCOMPARE(budget.reserved, 0);

    // Only 5 tokens are free: max - (max - 10) - 5.
    tarq::BudgetManager full {.limit = max, .used = max - 10, .reserved = 5};
    QVERIFY(!full.reserve(max));
    QVERIFY(full.reserve(5));
    QCOMPARE(full.reserved, 10);
    QVERIFY(!full.reserve(1));

    // The sum max - 10 + max does not fit in 64 bits, so used has to stop at max.
    full.settle(0, max);
    QCOMPARE(full.used, max);
}

void TestBudget::settleNeverLowersUsedNorReservedBelowZero()
{
    tarq::BudgetManager budget {.limit = 100, .used = 20, .reserved = 10};
    // Releasing 50 of 10 stops at 0, and the negative cost leaves used at 20.
    budget.settle(50, -7);
    QCOMPARE(budget.used, 20);
    QCOMPARE(budget.reserved, 0);
    budget.settle(std::numeric_limits<qint64>::min(), 0);
    QVERIFY(budget.reserved >= 0);
}

QTEST_GUILESS_MAIN(TestBudget)
#include "test_budget.moc"
