/*
 * Runs the request queue end to end on the demo provider: requests sent while a task is running
 * wait, start in order as tasks end, and are held back when one fails. Each test opens a project
 * with openDemo, attaches an EndLog to the engine, sends requests with start, and lets
 * playDemoUntil drive the backend until the log holds enough endings. The log has to be attached
 * before the first start, since it sees just what the engine emits afterwards. The checks then
 * compare the queue in memory, its stored copy and the order of the endings.
 */
#include "BackendTestKit.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// What one ended task was: its request and how it ended.
struct Ended
{
    // Finds the task's conversation and stored row after the engine has moved on to another task.
    QString taskId;
    QString request;
    QString status;
};

// Records each task as it ends, with the request it was started for.
class EndLog
{
public:
    explicit EndLog(tarq::Backend &backend)
    {
        // The lambda keeps a pointer to this log, so the log must stay at the same address for as
        // long as the engine can emit finished.
        QObject::connect(&backend.engine, &tarq::Engine::finished, &backend.engine,
            [this, &backend](const QString &status) {
                // The request is read while the signal is being delivered, when the engine's state
                // still describes the task that ended; a later read could already see the next
                // queued one.
                ended.append({.taskId = backend.engine.state().taskId,
                    .request = backend.engine.state().spec.value(u"original_request").toString(),
                    .status = status});
            });
    }

    QStringList lines() const
    {
        QStringList texts;
        for (const Ended &task : ended)
            texts.append(task.status + u": "_s + task.request);
        return texts;
    }

    // In the order the tasks ended. The tests use its size as the stop condition for
    // playDemoUntil.
    QList<Ended> ended;
};

// A project in demo mode, the engine on the demo provider without its delay.
tarq::Backend &openDemo(BackendKit &kit)
{
    kit.seedProject(u"Демо"_s);
    tarq::Backend &backend = kit.open();
    backend.mock.delayMs = 0;
    return backend;
}

} // namespace

class BackendQueueDemoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsSentInARowCompleteInTheirOrder();
    void failedRequestHoldsTheRequestsAfterIt();
    // Qt Test pairs this with the test of the same name and runs that test once per row, so the
    // two names must stay in step.
    void aHoldOnAnEmptyQueueHoldsNothingLater_data();
    void aHoldOnAnEmptyQueueHoldsNothingLater();
};

void BackendQueueDemoTest::requestsSentInARowCompleteInTheirOrder()
{
    BackendKit kit;
    tarq::Backend &backend = openDemo(kit);
    EndLog log(backend);
    const QStringList sent {u"Создай калькулятор"_s, u"Создай калькулятор для дробей"_s,
        u"Создай калькулятор с памятью"_s};

    // The first call starts a task at once and the next two are queued behind it. An empty message
    // after each call shows that queueing is not reported as an error.
    for (const QString &request : sent) {
        backend.start(request, false, 1000000, QString(), u"[]"_s);
        QCOMPARE(backend.message, QString());
    }
    // The first runs; the two after it wait their turn.
    QCOMPARE(tarq::test::requestsOf(backend.queue), sent.mid(1));

    // Waits for three endings rather than for an idle engine, because the tasks follow one another
    // without another call from the test.
    QVERIFY(tarq::test::playDemoUntil(backend, [&] { return log.ended.size() == 3; }));

    QCOMPARE(log.lines(),
        QStringList({u"COMPLETED: "_s + sent.at(0), u"COMPLETED: "_s + sent.at(1),
            u"COMPLETED: "_s + sent.at(2)}));
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
    // The stored queue must be emptied along with the one in memory, or a reopened project could
    // run finished requests again.
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, QJsonArray()}, {u"paused"_s, false}}));
    // Each task holds its own request first and its report last.
    for (const Ended &task : std::as_const(log.ended)) {
        const QJsonArray rows = kit.conversation(task.taskId);
        QCOMPARE(rows.first()[u"content"].toString(), task.request);
        QCOMPARE(rows.last()[u"kind"].toString(), u"report"_s);
        // The engine's state describes one task at a time, so the earlier tasks are checked
        // through their stored rows.
        QCOMPARE(backend.store.get(u"tasks"_s, task.taskId)[u"phase"].toString(), u"COMPLETED"_s);
    }
}

void BackendQueueDemoTest::failedRequestHoldsTheRequestsAfterIt()
{
    BackendKit kit;
    tarq::Backend &backend = openDemo(kit);
    EndLog log(backend);
    // Without computer access every command waits for the user's approval.
    backend.setPreference(u"computer_access"_s, false);

    backend.start(u"Создай калькулятор"_s, false, 1000000, QString(), u"[]"_s);
    // The fourth argument carries the command that needs approval; the calculator requests pass an
    // empty string there.
    backend.start(u"Запусти сборку проекта"_s, false, 1000000, u"/bin/true"_s, u"[]"_s);
    backend.start(u"Создай калькулятор с памятью"_s, false, 1000000, QString(), u"[]"_s);
    // The first request is running, so the two waiting are the build and the calculator with
    // memory.
    QCOMPARE(backend.queue.size(), 2);

    // The user refuses the build's command: that task fails.
    QVERIFY(tarq::test::playDemoUntil(
        backend, [&] { return log.ended.size() == 2; }, /*allow=*/false));
    QCOMPARE(log.lines(),
        QStringList({u"COMPLETED: Создай калькулятор"_s, u"FAILED: Запусти сборку проекта"_s}));
    QCOMPARE(backend.engine.state().error, u"Terminal permission denied"_s);

    // The rest is held, stored as held, and nothing starts on its own.
    QVERIFY(backend.queuePaused);
    QCOMPARE(
        tarq::test::requestsOf(backend.queue), QStringList({u"Создай калькулятор с памятью"_s}));
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, backend.queue}, {u"paused"_s, true}}));
    // Anything that started by itself would need the event loop. Waiting for the next changed
    // signal runs that loop, so the two checks below would notice a task that began despite the
    // hold.
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    QVERIFY(changed.wait());
    QVERIFY(!backend.engine.busy());
    QCOMPARE(log.ended.size(), 2);

    // Lifts the hold: the waiting request runs as the third ending, and the queue finishes both
    // empty and not paused.
    backend.resumeQueue();
    QVERIFY(tarq::test::playDemoUntil(backend, [&] { return log.ended.size() == 3; }));
    QCOMPARE(log.lines().last(), u"COMPLETED: Создай калькулятор с памятью"_s);
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
}

void BackendQueueDemoTest::aHoldOnAnEmptyQueueHoldsNothingLater_data()
{
    // Picks how the hold is attempted: "stop" calls stop on an idle backend, and the other row
    // lets a task fail with nothing behind it.
    QTest::addColumn<QString>("hold");

    QTest::newRow("a stop") << u"stop"_s;
    QTest::newRow("a failed task") << u"failed"_s;
}

// The hold was set while nothing waited: a request queued later behind a running task starts
// when that task ends, as its note says.
void BackendQueueDemoTest::aHoldOnAnEmptyQueueHoldsNothingLater()
{
    QFETCH(QString, hold);

    BackendKit kit;
    tarq::Backend &backend = openDemo(kit);
    EndLog log(backend);
    if (hold == u"stop") {
        backend.stop();
    } else {
        backend.setPreference(u"computer_access"_s, false);
        backend.start(u"Запусти сборку проекта"_s, false, 1000000, u"/bin/true"_s, u"[]"_s);
        QVERIFY(tarq::test::playDemoUntil(
            backend, [&] { return log.ended.size() == 1; }, /*allow=*/false));
        QCOMPARE(log.lines(), QStringList({u"FAILED: Запусти сборку проекта"_s}));
    }
    // Unlike in failedRequestHoldsTheRequestsAfterIt, nothing was waiting, so neither the flag in
    // memory nor the stored one may be left set.
    QVERIFY(!backend.queuePaused);
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, QJsonArray()}, {u"paused"_s, false}}));
    // Lets both rows share the checks below. After the failed task the count is 1, so the wait is
    // for 3 endings and mid(1) drops the FAILED line from the comparison.
    const qsizetype before = log.ended.size();

    backend.start(u"Создай калькулятор"_s, false, 1000000, QString(), u"[]"_s);
    backend.start(u"Создай калькулятор с памятью"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(
        tarq::test::requestsOf(backend.queue), QStringList({u"Создай калькулятор с памятью"_s}));
    // The position counts waiting requests from one and leaves out the running task, so the first
    // request queued behind it gets position 1.
    QCOMPARE(kit.conversation(backend.conversationId()).last()[u"content"].toString(),
        u"Запрос добавлен в очередь, позиция 1. Главный агент начнёт новый цикл после текущей "
        u"задачи. Файлы по этому запросу пока не изменялись."_s);

    // No resumeQueue comes before this: the second request has to start by itself. Approval is
    // granted this time, since computer access is still off in the failed row.
    QVERIFY(tarq::test::playDemoUntil(
        backend, [&] { return log.ended.size() == before + 2; }, true, 30000));
    QCOMPARE(log.lines().mid(before),
        QStringList(
            {u"COMPLETED: Создай калькулятор"_s, u"COMPLETED: Создай калькулятор с памятью"_s}));
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
}

QTEST_GUILESS_MAIN(BackendQueueDemoTest)
#include "test_backend_queue_demo.moc"
