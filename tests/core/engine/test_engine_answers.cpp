/*
 * Scripts provider replies against the engine and checks what one agent run becomes: accepted,
 * repaired, retried or failed. A test queues a job with enqueueDirect, answers the request that
 * appears in the fake provider, and then compares the events, the run and its stored copy, the
 * token budget and the phase. Requests go out through the event loop, so a test waits for one
 * before it replies and lets the engine settle before it checks that nothing more happened. Table
 * rows pair a list of replies with the outcome expected after the last of them.
 */
#include "EngineTestKit.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::LLMResult;
using tarq::test::answered;
using tarq::test::EngineKit;
using tarq::test::failed;
using tarq::test::summaryAnswer;

// Makes the result type known to Qt's meta-type system, which carries the typed values of the data
// columns below.
Q_DECLARE_METATYPE(tarq::LLMResult)

namespace {

const QString overloaded = u"Сервер перегружен, повторите позже"_s;
const QString badKey = u"Неверный API-ключ"_s;
// Contains no JSON object at all, so parsing it gives the "Expected a JSON object" error rather
// than a contract error.
const QString prose = u"Я подумал и решил, что всё хорошо."_s;

// The smallest coding answer these tests use as a valid one: files is an array of objects with a
// path and content. The noFiles value further down has a string there instead and is refused.
QString codingAnswer()
{
    return tarq::json(QJsonObject {{u"files"_s,
        QJsonArray {QJsonObject {{u"path"_s, u"index.html"_s}, {u"content"_s, u"<p>"_s}}}}});
}

// The flags say not retryable but cut by the token limit. The engine still sends such a request
// again, with a cap that may grow, so a cut answer is handled apart from an ordinary final error.
LLMResult truncated()
{
    return failed(u"Ответ обрезан лимитом токенов"_s, false, true);
}

// A faulty provider that hands every reply to its caller twice.
class EchoingProvider : public tarq::test::FakeProvider
{
public:
    using FakeProvider::FakeProvider;

    void request(const LLMRequest &request, tarq::LLMCallback callback) override
    {
        // The base class still records the request and keeps it pending; only the callback is
        // wrapped. It is captured by value because the reply comes after this call has returned.
        FakeProvider::request(request, [callback](const LLMResult &result) {
            callback(result);
            callback(result);
        });
    }
};

// Mirrors the amount the engine charges when a reply reports no usage: UTF-8 bytes of the input
// and of the system prompt, plus the output cap. Bytes matter because a Cyrillic letter counts as
// two. With 300 bytes of input, 100 of system prompt and a cap of 2048, the result is 2448.
qint64 reservationOf(const LLMRequest &request)
{
    return tarq::json(request.input).toUtf8().size() + request.system.toUtf8().size()
        + request.maxTokens;
}

} // namespace

// Qt Test runs a slot once per row of the _data slot with the same name. Each run builds its own
// EngineKit, so no state passes between rows.
class EngineAnswersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void retriesRepairsAndSettles_data();
    void retriesRepairsAndSettles();
    void waitsLongerBeforeEachRetry();
    void recordsAnAcceptedAnswer();
    void failsTheRunWhenTheStageRefusesTheAnswer_data();
    void failsTheRunWhenTheStageRefusesTheAnswer();
    void takesEachReplyOnce_data();
    void takesEachReplyOnce();
};

// A row holds one reply per expected request, so replies, charged and caps have equal lengths. The
// events column is the complete sequence of event types, which makes an extra or missing event
// fail the row.
void EngineAnswersTest::retriesRepairsAndSettles_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QList<LLMResult>>("replies");
    // The tokens each reply is charged; -1 stands for the request's whole reservation.
    QTest::addColumn<QList<int>>("charged");
    QTest::addColumn<QStringList>("events");
    // The output cap of each request in sending order; this is where a raised cap after a cut
    // answer shows.
    QTest::addColumn<QList<int>>("caps");
    // The format error that the last request carries in its input. Empty means that no repair was
    // asked for.
    QTest::addColumn<QString>("formatError");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");

    const QString specialist = u"specialist"_s;
    const QStringList accepted {u"AgentCreated"_s, u"AgentStarted"_s, u"AgentFinished"_s};
    const QStringList failedAtOnce {
        u"AgentCreated"_s, u"AgentStarted"_s, u"PhaseChanged"_s, u"TaskFailed"_s};
    // Three starts: the first send and two retries. A retry is announced by RetryScheduled before
    // its start, while a format repair shows as a second AgentStarted alone.
    const QStringList failedAfterTwoRetries {u"AgentCreated"_s, u"AgentStarted"_s,
        u"RetryScheduled"_s, u"AgentStarted"_s, u"RetryScheduled"_s, u"AgentStarted"_s,
        u"PhaseChanged"_s, u"TaskFailed"_s};

    // The reported usage replaces the reservation: 120 input and 30 output tokens make 150.
    QTest::newRow("accepted answer is charged its reported usage")
        << specialist << QList<LLMResult> {answered(summaryAnswer(), 120, 30)} << QList<int> {150}
        << accepted << QList<int> {2048} << QString() << u"COMPLETED"_s << QString();
    QTest::newRow("answer without usage is charged its reservation")
        << specialist << QList<LLMResult> {answered(summaryAnswer())} << QList<int> {-1} << accepted
        << QList<int> {2048} << QString() << u"COMPLETED"_s << QString();
    // The object is taken out of the surrounding text, so there is one start and no repair.
    QTest::newRow("prose around one object is accepted")
        << specialist
        << QList<LLMResult> {answered(u"Вот ответ: "_s + summaryAnswer() + u" Готово."_s, 5, 5)}
        << QList<int> {10} << accepted << QList<int> {2048} << QString() << u"COMPLETED"_s
        << QString();
    // Both sends are paid for, 15 tokens each, so the budget ends at 30 although the first answer
    // was useless.
    QTest::newRow("invalid JSON gets one repair")
        << specialist << QList<LLMResult> {answered(prose, 10, 5), answered(summaryAnswer(), 10, 5)}
        << QList<int> {15, 15}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"AgentStarted"_s, u"AgentFinished"_s}
        << QList<int> {2048, 2048} << u"Expected a JSON object"_s << u"COMPLETED"_s << QString();
    QTest::newRow("invalid JSON twice fails the task")
        << specialist << QList<LLMResult> {answered(prose, 10, 5), answered(prose, 10, 5)}
        << QList<int> {15, 15}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"AgentStarted"_s, u"PhaseChanged"_s,
               u"TaskFailed"_s}
        << QList<int> {2048, 2048} << u"Expected a JSON object"_s << u"ERROR"_s
        << u"Expected a JSON object"_s;
    // Stored in its run, the answer would nest deeper than the store can read back.
    QString deep = summaryAnswer();
    // Goes in just before the answer's closing brace, so the text stays balanced. The outer
    // object, 999 opened objects and the innermost empty one make 1001 levels, far over the limit
    // of 64 named in the expected message.
    deep.insert(deep.size() - 1,
        u",\"extra\":"_s + u"{\"a\":"_s.repeated(999) + u"{}"_s + QString(999, u'}'));
    QTest::newRow("an answer nested a thousand levels gets one repair")
        << specialist << QList<LLMResult> {answered(deep, 10, 5), answered(summaryAnswer(), 10, 5)}
        << QList<int> {15, 15}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"AgentStarted"_s, u"AgentFinished"_s}
        << QList<int> {2048, 2048} << u"Invalid JSON: nested deeper than 64 levels"_s
        << u"COMPLETED"_s << QString();
    // Parses as JSON but breaks the coding contract, because files is a string and not an array of
    // files.
    const QString noFiles = tarq::json(QJsonObject {{u"files"_s, u"index.html"_s}});
    // A broken contract shares the single repair with broken JSON. The cap stays at 8192 for the
    // second send, since the answer was wrong and not cut.
    QTest::newRow("broken contract twice fails with the contract's message")
        << u"coding"_s << QList<LLMResult> {answered(noFiles, 1, 1), answered(noFiles, 1, 1)}
        << QList<int> {2, 2}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"AgentStarted"_s, u"PhaseChanged"_s,
               u"TaskFailed"_s}
        << QList<int> {8192, 8192} << u"Code output needs files"_s << u"ERROR"_s
        << u"Code output needs files"_s;
    QTest::newRow("retryable failure is sent twice more, then fails the task")
        << specialist
        << QList<LLMResult> {failed(overloaded, true), failed(overloaded, true),
               failed(overloaded, true)}
        << QList<int> {-1, -1, -1} << failedAfterTwoRetries << QList<int> {2048, 2048, 2048}
        << QString() << u"ERROR"_s << overloaded;
    // A failure may report usage too. It is then charged 10 + 5 = 15 instead of its reservation,
    // and the row below ends at 15 + 150 = 165.
    LLMResult overloadedWithUsage = failed(overloaded, true);
    overloadedWithUsage.inputTokens = 10;
    overloadedWithUsage.outputTokens = 5;
    QTest::newRow("retry that succeeds clears the error")
        << specialist << QList<LLMResult> {overloadedWithUsage, answered(summaryAnswer(), 120, 30)}
        << QList<int> {15, 150}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"RetryScheduled"_s,
               u"AgentStarted"_s, u"AgentFinished"_s}
        << QList<int> {2048, 2048} << QString() << u"COMPLETED"_s << QString();
    QTest::newRow("final provider error fails the task at once")
        << specialist << QList<LLMResult> {failed(badKey)} << QList<int> {-1} << failedAtOnce
        << QList<int> {2048} << QString() << u"ERROR"_s << badKey;
    // The cap doubles from 8192 to 16384 and then stays there: the second cut answer is retried
    // with the same cap, not with 32768.
    QTest::newRow("truncated coding answer is asked again with a larger cap")
        << u"coding"_s
        << QList<LLMResult> {truncated(), truncated(), answered(codingAnswer(), 1, 1)}
        << QList<int> {-1, -1, 2}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"RetryScheduled"_s,
               u"AgentStarted"_s, u"RetryScheduled"_s, u"AgentStarted"_s, u"AgentFinished"_s}
        << QList<int> {8192, 16384, 16384} << QString() << u"COMPLETED"_s << QString();
    // Starting at 1536 the cap doubles twice, to 3072 and 6144, without meeting the ceiling seen
    // in the coding row.
    QTest::newRow("truncated judge answer doubles its cap until the task fails")
        << u"risk_judge"_s << QList<LLMResult> {truncated(), truncated(), truncated()}
        << QList<int> {-1, -1, -1} << failedAfterTwoRetries << QList<int> {1536, 3072, 6144}
        << QString() << u"ERROR"_s << u"Ответ обрезан лимитом токенов"_s;
    // The second sentence announces a retry. It stays in the RetryScheduled message but must be
    // dropped from the final error, when no retry follows.
    const QString broken = u"Поток ответа оборвался. Повторяю текущий запрос."_s;
    QTest::newRow("the last retry's failure promises no further retry")
        << specialist
        << QList<LLMResult> {failed(broken, true), failed(broken, true), failed(broken, true)}
        << QList<int> {-1, -1, -1} << failedAfterTwoRetries << QList<int> {2048, 2048, 2048}
        << QString() << u"ERROR"_s << u"Поток ответа оборвался."_s;
    QTest::newRow("an answer still cut after the last retry promises no further retry")
        << u"coding"_s
        << QList<LLMResult> {failed(u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s,
                                 false, true),
               failed(u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s, false, true),
               failed(u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s, false, true)}
        << QList<int> {-1, -1, -1} << failedAfterTwoRetries << QList<int> {8192, 16384, 16384}
        << QString() << u"ERROR"_s << u"Ответ усечён лимитом токенов."_s;
    // The retry count and the repair are separate, and the repair does not give the retries back.
    // Two failures use up the retries, the prose uses the repair, and the fourth send's failure
    // ends the task at once with the provider's error.
    QTest::newRow("two retries and a repair make four sends at most")
        << specialist
        << QList<LLMResult> {failed(overloaded, true), failed(overloaded, true),
               answered(prose, 1, 1), failed(overloaded, true)}
        << QList<int> {-1, -1, 2, -1}
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"RetryScheduled"_s,
               u"AgentStarted"_s, u"RetryScheduled"_s, u"AgentStarted"_s, u"AgentStarted"_s,
               u"PhaseChanged"_s, u"TaskFailed"_s}
        << QList<int> {2048, 2048, 2048, 2048} << u"Expected a JSON object"_s << u"ERROR"_s
        << overloaded;
}

// Feeds a row's replies to one run, adding up the expected charge on the way, then checks the
// outcome everywhere it is recorded.
void EngineAnswersTest::retriesRepairsAndSettles()
{
    QFETCH(QString, role);
    QFETCH(QList<LLMResult>, replies);
    QFETCH(QList<int>, charged);
    QFETCH(QStringList, events);
    QFETCH(QList<int>, caps);
    QFETCH(QString, formatError);
    QFETCH(QString, status);
    QFETCH(QString, error);

    EngineKit kit;
    kit.begin();
    int delivered = 0;
    kit.engine.enqueueDirect(role, {}, [&delivered](const QJsonObject &) { ++delivered; });

    qint64 used = 0;
    for (qsizetype n = 0; n < replies.size(); ++n) {
        // The next request may come after a retry delay, so its arrival is polled. Exactly one may
        // be pending, or the run has been sent twice.
        QTRY_COMPARE(kit.fake.requests.size(), n + 1);
        QCOMPARE(kit.fake.pendingCount(), 1);
        // The request has to be read before the reply, which takes it off the pending list. Its
        // reservation is worked out afresh for each send because a repair changes the input and a
        // cut answer may change the cap.
        const LLMRequest request = kit.fake.pending(kit.fake.pendingIds().constFirst());
        used += charged.at(n) < 0 ? reservationOf(request) : charged.at(n);
        kit.fake.reply(request.id, replies.at(n));
    }
    QTRY_VERIFY(kit.engine.runs.constFirst().value(u"status").toString() == status);
    // Gives a surplus request, event or delivery time to appear; without this the exact counts
    // below could pass too early.
    QVERIFY(tarq::test::settle());

    QCOMPARE(kit.eventTypes(), events);
    QCOMPARE(kit.fake.requests.size(), replies.size());
    QList<int> sentCaps;
    for (const LLMRequest &request : std::as_const(kit.fake.requests))
        sentCaps.append(request.maxTokens);
    QCOMPARE(sentCaps, caps);
    const QJsonObject lastInput = kit.fake.requests.constLast().input;
    QCOMPARE(lastInput.value(u"format_error").toString(), formatError);
    // The error and the instruction travel together: both keys are there after a repair, and the
    // instruction is absent otherwise.
    QCOMPARE(lastInput.contains(u"format_instruction"), !formatError.isEmpty());
    if (!formatError.isEmpty()) {
        QCOMPARE(lastInput.value(u"format_instruction").toString(),
            u"Return valid JSON satisfying the role schema. This is your only format repair attempt."_s);
        // The stored run keeps the context as it was queued.
        QVERIFY(
            !kit.engine.runs.constFirst().value(u"context").toObject().contains(u"format_error"));
    }
    // Comparing with the first reply is enough, because in the rows with retries the failures that
    // cause them have the same text. The message is kept whole, including a promise to retry.
    for (const QJsonObject &retry : kit.eventsOf(u"RetryScheduled"_s))
        QCOMPARE(retry.value(u"message").toString(), replies.constFirst().error);

    const QJsonObject run = kit.engine.runs.constFirst();
    QCOMPARE(kit.engine.runs.size(), 1);
    // The run in memory and its stored row must be equal field by field, so a change that is not
    // saved shows here.
    QCOMPARE(kit.store.get(u"agent_runs"_s, run.value(u"id").toString()), run);
    // The attempt number counts sends, whether retry or repair.
    QCOMPARE(run.value(u"attempt").toInt(), replies.size());
    // The run's totals add up usage over its attempts. After a failure with 10 and 5 tokens and an
    // answer with 120 and 30, the run holds 130 in and 35 out, and the budget holds 165.
    qint64 input = 0;
    qint64 output = 0;
    for (const LLMResult &reply : std::as_const(replies)) {
        input += reply.inputTokens;
        output += reply.outputTokens;
    }
    QCOMPARE(run.value(u"input_tokens").toInteger(), input);
    QCOMPARE(run.value(u"output_tokens").toInteger(), output);
    QCOMPARE(kit.engine.budget.used, used);
    // Every send's reservation must be released once its reply is settled, on failures as well; a
    // remainder would shrink the budget for later requests.
    QCOMPARE(kit.engine.budget.reserved, 0);
    if (status == u"COMPLETED") {
        QCOMPARE(delivered, 1);
        // After a retry that succeeds the key must be gone, not merely empty.
        QVERIFY(!run.contains(u"error"));
        QVERIFY(run.contains(u"finished_at"));
        QCOMPARE(kit.engine.phase, u"PLANNING"_s);
    } else {
        QCOMPARE(delivered, 0);
        QCOMPARE(run.value(u"error").toString(), error);
        QCOMPARE(kit.engine.phase, u"FAILED"_s);
        QCOMPARE(kit.engine.error, error);
        QCOMPARE(kit.eventsOf(u"TaskFailed"_s).constFirst().value(u"message").toString(), error);
    }
}

// Measures the time between RetryScheduled and the next AgentStarted. With a unit of 40 ms the
// waits must reach 80 ms and then 160 ms, twice and four times the unit.
void EngineAnswersTest::waitsLongerBeforeEachRetry()
{
    EngineKit kit;
    // The default delay is read from an engine built directly here, apart from the kit's own
    // engine, whose delay this test sets itself.
    const tarq::Engine fresh(
        kit.store, kit.workspace, kit.bus, kit.permissions, kit.tools, &kit.fake);
    QCOMPARE(fresh.retryDelayUnitMs, 250);
    kit.engine.retryDelayUnitMs = 40;
    kit.begin();
    QElapsedTimer sinceRetry;
    QList<qint64> waits;
    // The timer is invalid until the first RetryScheduled, so the run's initial AgentStarted is
    // not taken for a wait.
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &event) {
        if (event.value(u"type").toString() == u"RetryScheduled")
            sinceRetry.start();
        else if (event.value(u"type").toString() == u"AgentStarted" && sinceRetry.isValid())
            waits.append(sinceRetry.elapsed());
    });
    kit.engine.enqueueDirect(u"specialist"_s, {}, [](const QJsonObject &) {});
    // Three failures: the first send and its two retries. The third schedules nothing and fails
    // the task, which leaves two waits.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTRY_COMPARE(kit.fake.pendingCount(), 1);
        kit.fake.replyOldest(failed(overloaded, true));
    }
    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);

    QCOMPARE(waits.size(), 2);
    // Lower bounds only, because a busy machine can start a retry late but must not start it
    // early.
    QVERIFY2(waits.at(0) >= 80, qPrintable(QString::number(waits.at(0))));
    QVERIFY2(waits.at(1) >= 160, qPrintable(QString::number(waits.at(1))));
}

// Follows one accepted answer into the callback, the run, the artifact and the events, when a
// custom agent answers for the built-in role that is its parent.
void EngineAnswersTest::recordsAnAcceptedAnswer()
{
    EngineKit kit;
    kit.engine.customAgents = {QJsonObject {{u"id"_s, u"custom_math"_s},
        {u"name"_s, u"Математик"_s}, {u"enabled"_s, true}, {u"parent"_s, u"specialist"_s}}};
    kit.begin();
    QJsonObject delivered;
    kit.engine.enqueueDirect(
        u"specialist"_s, {}, [&delivered](const QJsonObject &answer) { delivered = answer; });
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    const QJsonObject answer {{u"summary"_s, u"Посчитано"_s}, {u"result"_s, 42}};
    // The answer comes in a Markdown code fence, which must be removed before parsing without
    // costing a repair.
    kit.fake.replyOldest(answered(u"```json\n"_s + tarq::json(answer) + u"\n```"_s, 3, 4));
    QTRY_COMPARE(delivered, answer);

    const QJsonObject run = kit.engine.runs.constFirst();
    const QString runId = run.value(u"id").toString();
    QCOMPARE(run.value(u"output").toObject(), answer);
    // The artifact shares the run's id, and its type is the id of the agent that answered, not the
    // role that was asked for.
    QCOMPARE(kit.store.get(u"artifacts"_s, runId),
        (QJsonObject {{u"id"_s, runId}, {u"version"_s, 1}, {u"type"_s, u"custom_math"_s},
            {u"body"_s, answer}}));
    QCOMPARE(kit.store.list(u"artifacts"_s, kit.engine.taskId).size(), 1);
    // Started under the logical role, finished under the answering agent's.
    QCOMPARE(
        kit.eventsOf(u"AgentStarted"_s).constFirst().value(u"message").toString(), u"specialist"_s);
    const QJsonObject finished = kit.eventsOf(u"AgentFinished"_s).constFirst();
    QCOMPARE(finished.value(u"message").toString(), u"custom_math"_s);
    QCOMPARE(finished.value(u"data").toObject(), answer);
    QCOMPARE(finished.value(u"task_id").toString(), kit.engine.taskId);
}

void EngineAnswersTest::failsTheRunWhenTheStageRefusesTheAnswer_data()
{
    // How the answer is held before its stage sees it: not at all, by a pause, or by a
    // question the user answers.
    QTest::addColumn<QString>("held");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("at once") << QString()
                             << QStringList {u"AgentCreated"_s, u"AgentStarted"_s,
                                    u"AgentFinished"_s, u"PhaseChanged"_s, u"TaskFailed"_s};
    // The answer is recorded during the pause, so AgentFinished comes before TaskResumed. The
    // stage sees it after the resume, and the failure follows from there.
    QTest::newRow("after a pause")
        << u"pause"_s
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"TaskPaused"_s, u"AgentFinished"_s,
               u"TaskResumed"_s, u"PhaseChanged"_s, u"TaskFailed"_s};
    // Of the three phase changes the first goes to the question, the second returns from it, and
    // the third is the failure.
    QTest::newRow("after a question")
        << u"question"_s
        << QStringList {u"AgentCreated"_s, u"AgentStarted"_s, u"PhaseChanged"_s, u"AgentFinished"_s,
               u"PhaseChanged"_s, u"PhaseChanged"_s, u"TaskFailed"_s};
}

// The answer itself is valid, but the stage's callback refuses it through tarq::require. That must
// fail the task with the callback's message and change a run already marked as completed to ERROR.
void EngineAnswersTest::failsTheRunWhenTheStageRefusesTheAnswer()
{
    QFETCH(QString, held);
    QFETCH(QStringList, events);

    EngineKit kit;
    kit.begin();
    kit.engine.enqueueDirect(u"specialist"_s, {},
        [](const QJsonObject &) { tarq::require(false, u"План не прошёл проверку"_s); });
    QTRY_COMPARE(kit.fake.pendingCount(), 1);
    if (held == u"pause")
        kit.engine.pause();
    else if (held == u"question")
        kit.engine.askDecision(u"Какой цвет?"_s, {}, [] {});
    // Sent while the engine is held, so the answer has to be kept until resume or clarify lets the
    // stage see it.
    kit.fake.replyOldest(answered(summaryAnswer(), 1, 1));
    if (!held.isEmpty()) {
        QTRY_COMPARE(kit.eventsOf(u"AgentFinished"_s).size(), 1);
        // At this point the run counts as completed although its stage has not judged the answer
        // yet.
        QCOMPARE(kit.engine.runs.constFirst().value(u"status").toString(), u"COMPLETED"_s);
        if (held == u"pause")
            kit.engine.resume();
        else
            kit.engine.clarify(u"Синий"_s);
    }
    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);

    const QJsonObject run = kit.engine.runs.constFirst();
    QCOMPARE(run.value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(run.value(u"error").toString(), u"План не прошёл проверку"_s);
    QCOMPARE(kit.store.get(u"agent_runs"_s, run.value(u"id").toString()), run);
    QCOMPARE(kit.engine.error, u"План не прошёл проверку"_s);
    QCOMPARE(kit.eventTypes(), events);
    // The refused answer stays stored as an artifact; only the run's status and error change.
    QVERIFY(!kit.store.get(u"artifacts"_s, run.value(u"id").toString()).isEmpty());
}

void EngineAnswersTest::takesEachReplyOnce_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("an answer") << u"answer"_s;
    QTest::newRow("a failure that is retried") << u"retry"_s;
    QTest::newRow("the verdicts of a round of judges") << u"judges"_s;
}

// A provider that delivers a reply twice gets it taken once: the stage runs once, a retry is
// asked once, and a judge's verdict counts once in its round.
void EngineAnswersTest::takesEachReplyOnce()
{
    QFETCH(QString, reply);

    EngineKit kit;
    EchoingProvider echoing(u"Echo"_s);
    // Takes the place of the kit's fake, so requests have to be looked up and answered on the
    // echoing provider from here on.
    kit.engine.setProvider(&echoing);
    kit.begin();
    int handled = 0;
    QString verdict;
    if (reply == u"judges") {
        kit.engine.judges({u"requirements_judge"_s, u"architecture_judge"_s}, {},
            [&verdict](const QString &given, const QJsonArray &) { verdict = given; });
        QVERIFY(echoing.replyText(tarq::test::waitingRequest(echoing, u"requirements_judge"_s),
            tarq::test::verdictAnswer(), 5, 5));
        // One approval, delivered twice, must leave one review. If it counted twice, the round of
        // two would be full before the second judge had answered.
        QTRY_COMPARE(kit.store.list(u"reviews"_s, kit.engine.taskId).size(), 1);
        QVERIFY(echoing.replyText(tarq::test::waitingRequest(echoing, u"architecture_judge"_s),
            tarq::test::verdictAnswer(u"REJECT"_s, {u"Нет тестов"_s}), 5, 5));
        // The rejection counts: the judges discuss it in a second round.
        QTRY_COMPARE(kit.eventsOf(u"DiscussionStarted"_s).size(), 1);
        QVERIFY(tarq::test::settle());
        // Still empty: the round went on to a discussion, so the callback has not been given a
        // verdict.
        QCOMPARE(verdict, QString());
        QCOMPARE(kit.store.list(u"reviews"_s, kit.engine.taskId).size(), 2);
        // Two verdicts of 5 + 5 tokens make 20; charging the echoes too would give 40.
        QCOMPARE(kit.engine.budget.used, 20);
        return;
    }
    kit.engine.enqueueDirect(u"specialist"_s, {}, [&handled](const QJsonObject &) { ++handled; });
    QVERIFY(!tarq::test::waitingRequest(echoing, u"specialist"_s).isEmpty());
    if (reply == u"retry") {
        echoing.replyOldest(failed(overloaded, true));
        QTRY_COMPARE(kit.eventsOf(u"RetryScheduled"_s).size(), 1);
        // The doubled failure must leave one request waiting, not two retries of the same run.
        QTRY_COMPARE(echoing.pendingCount(), 1);
    }
    echoing.replyOldest(answered(summaryAnswer(), 10, 5));
    QTRY_COMPARE(handled, 1);
    QVERIFY(tarq::test::settle());

    QCOMPARE(handled, 1);
    QCOMPARE(echoing.requests.size(), reply == u"retry" ? 2 : 1);
    QCOMPARE(kit.eventsOf(u"RetryScheduled"_s).size(), reply == u"retry" ? 1 : 0);
    QCOMPARE(kit.eventsOf(u"AgentFinished"_s).size(), 1);
    QCOMPARE(kit.engine.runs.size(), 1);
    QCOMPARE(kit.engine.runs.constFirst().value(u"status").toString(), u"COMPLETED"_s);
    // Taking the echoed answer a second time would add another 5 tokens.
    QCOMPARE(kit.engine.runs.constFirst().value(u"output_tokens").toInt(), 5);
    QVERIFY(kit.engine.active.isEmpty());
    QCOMPARE(kit.engine.budget.reserved, 0);
}

// Supplies a main function with a core application and no GUI; the polling waits need its event
// loop.
QTEST_GUILESS_MAIN(EngineAnswersTest)
#include "test_engine_answers.moc"
