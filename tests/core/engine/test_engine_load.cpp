#include "EngineTestKit.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

using tarq::test::EngineKit;
using tarq::test::summaryAnswer;

// A long task through the job queue, with the task's rows written as the application writes
// them: the task row, which holds every run, at most every 250 ms while the task runs.
class EngineLoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsAThousandJobsWithAtMostEightInFlight();
};

void EngineLoadTest::runsAThousandJobsWithAtMostEightInFlight()
{
    constexpr int jobs = 1000;
    EngineKit kit;
    kit.engine.parallel = 8;
    kit.engine.rowWriteIntervalMs = 250;
    kit.begin();

    // Each request arrival releases the reply to a pending request picked at random, so the
    // replies come back in a scrambled order while the slots stay full.
    QRandomGenerator random(11);
    qsizetype mostActive = 0;
    QObject::connect(&kit.fake, &tarq::test::FakeProvider::requested, &kit.fake, [&] {
        mostActive = std::max(mostActive, kit.engine.active.size());
        const QStringList ids = kit.fake.pendingIds();
        kit.fake.replyText(ids.at(random.bounded(int(ids.size()))), summaryAnswer(), 7, 3);
    });
    QList<int> calls(jobs, 0);
    int handled = 0;
    for (int label = 0; label < jobs; ++label) {
        kit.engine.enqueueDirect(
            u"specialist"_s, {{u"label"_s, label}}, [&calls, &handled, label](const QJsonObject &) {
                ++calls[label];
                ++handled;
            });
    }
    QTRY_COMPARE_WITH_TIMEOUT(handled, jobs, 60000);
    QVERIFY(tarq::test::settle());

    QCOMPARE(kit.fake.mostInFlight(), 8);
    QCOMPARE(mostActive, 8);
    QCOMPARE(kit.fake.requests.size(), jobs);
    QVERIFY(std::all_of(calls.cbegin(), calls.cend(), [](int count) { return count == 1; }));
    QSet<QString> ids;
    for (const QJsonObject &run : std::as_const(kit.engine.runs)) {
        ids.insert(run.value(u"id").toString());
        QCOMPARE(run.value(u"status").toString(), u"COMPLETED"_s);
    }
    QCOMPARE(kit.engine.runs.size(), jobs);
    QCOMPARE(ids.size(), jobs);
    const QJsonArray stored = kit.store.list(u"agent_runs"_s, kit.engine.taskId);
    QCOMPARE(stored.size(), jobs);
    QSet<QString> storedIds;
    for (const QJsonValue &run : stored) {
        storedIds.insert(run.toObject().value(u"id").toString());
        QCOMPARE(run.toObject().value(u"status").toString(), u"COMPLETED"_s);
    }
    QCOMPARE(storedIds, ids);
    QTRY_COMPARE(kit.storedTask().value(u"runs").toArray().size(), jobs);
    QCOMPARE(kit.engine.budget.reserved, 0);
    QCOMPARE(kit.engine.budget.used, qint64(jobs) * 10);
}

QTEST_GUILESS_MAIN(EngineLoadTest)
#include "test_engine_load.moc"
