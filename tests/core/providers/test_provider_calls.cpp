/*
 * Drives OpenAICompatibleProvider against a scripted HttpTestServer and checks how calls end:
 * which roles are retried, when callbacks run, what cancelAll and destruction leave behind, and
 * how progress is reported. The tests build their own provider, and a server where one is needed,
 * so no state passes between them. Results land in a CallRecord, which the QTRY macros poll while
 * they run the event loop that the transfers need. To prove that a cancelled call stays silent, a
 * test makes a later call, waits for it, and only then checks the first record.
 */
#include "ProviderTestKit.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using tarq::OpenAICompatibleProvider;
using tarq::test::CallRecord;
using tarq::test::HttpReply;
using tarq::test::HttpRequest;
using tarq::test::HttpTestServer;

namespace {

constexpr int retryDelayMs = 60;

void configureWithShortRetries(OpenAICompatibleProvider &provider, const HttpTestServer &server)
{
    tarq::test::configure(provider, server);
    // Set after configure, so the short delay holds whatever configure puts there.
    provider.retryDelayMs = retryDelayMs;
}

// "ok" is a complete answer, "cut" one that ended at the token cap, and anything else is read as
// an HTTP status. A misspelled word does not fail here: toInt() turns it into status 0.
QList<HttpReply> repliesOf(const QStringList &kinds)
{
    QList<HttpReply> replies;
    for (const QString &kind : kinds) {
        if (kind == u"ok")
            replies.append(tarq::test::chatAnswer(u"{}"_s));
        else if (kind == u"cut")
            replies.append(tarq::test::chatAnswer(u"{}"_s, u"length"_s));
        else
            replies.append(HttpReply(kind.toInt()));
    }
    return replies;
}

// A call whose answer comes only after the given pause: once it is back, every shorter
// timer of the provider has had its turn.
void callAfterPause(
    OpenAICompatibleProvider &provider, HttpTestServer &server, int pauseMs, CallRecord &record)
{
    // The separate path keeps this call away from the replies scripted for /v1, so it cannot use
    // up one meant for a retry. The provider keeps the new baseUrl afterwards.
    server.route("POST"_ba, "/later/chat/completions"_ba,
        {HttpReply(200).pause(pauseMs).chunk(
            R"({"choices":[{"message":{"content":"{}"},"finish_reason":"stop"}]})"_ba)});
    provider.baseUrl = server.url(u"/later"_s).toString();
    provider.request(tarq::test::jobRequest(), record.callback());
}

} // namespace

class TestProviderCalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void retriesOnlyChatRoles_data();
    void retriesOnlyChatRoles();
    void callsBackOnlyAfterRequestReturns_data();
    void callsBackOnlyAfterRequestReturns();
    void cancelAllAbortsTransferInFlight();
    void cancelAllStopsWaitingRetry();
    void cancelAllDropsPendingRefusal();
    void cancelAllLeavesProviderUsable();
    void destroyingProviderAbortsTransfers();
    void reportsProgressWhileStreaming();
    void reportsProgressForLatePlainAnswer();
    void unconfiguredProviderHasEmptyName();
    void callbackThatThrowsStaysOutOfTheEventLoop();
};

void TestProviderCalls::retriesOnlyChatRoles_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("maxTokens");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QList<int>>("sentMaxTokens"); // per attempt, as the server saw it
    QTest::addColumn<QString>("error");

    // The second number is Qt's QNetworkReply::NetworkError code, not an HTTP status: Qt reports
    // HTTP 500 as 401 (InternalServerError).
    const QString serverError = u"Ошибка на стороне провайдера. (HTTP 500, сеть 401)"_s;
    const QString cut = u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s;
    QTest::newRow("chat succeeds on the third attempt")
        << u"chat"_s << 1000 << QStringList {u"500"_s, u"503"_s, u"ok"_s}
        << QList<int> {1000, 1000, 1000} << QString();
    QTest::newRow("chat_router succeeds on the second attempt")
        << u"chat_router"_s << 1000 << QStringList {u"429"_s, u"ok"_s} << QList<int> {1000, 1000}
        << QString();
    // One scripted reply serves three attempts: the server repeats its last reply once the list is
    // used up. The third failure ends the call.
    QTest::newRow("chat gets the third failure unchanged")
        << u"chat"_s << 1000 << QStringList {u"500"_s} << QList<int> {1000, 1000, 1000}
        << serverError;
    QTest::newRow("chat doubles the cap after truncation")
        << u"chat"_s << 1000 << QStringList {u"cut"_s, u"cut"_s, u"ok"_s}
        << QList<int> {1000, 2000, 4000} << QString();
    // Doubling 6000 gives 12000, and doubling again would give 24000, which is held at 16384. The
    // third attempt is cut as well, so the caller gets the truncation error.
    QTest::newRow("chat cap grows to 16384 at most")
        << u"chat"_s << 6000 << QStringList {u"cut"_s} << QList<int> {6000, 12000, 16384} << cut;
    QTest::newRow("chat does not retry a rejected key")
        << u"chat"_s << 1000 << QStringList {u"401"_s} << QList<int> {1000}
        << u"API-ключ не принят. Проверьте ключ и регион endpoint. (HTTP 401, сеть 204)"_s;
    // The unused "ok" is there on purpose: a wrong retry would succeed and show up both as a
    // missing error and as a second request.
    QTest::newRow("orchestrator gets its first failure")
        << u"orchestrator"_s << 1000 << QStringList {u"500"_s, u"ok"_s} << QList<int> {1000}
        << serverError;
    QTest::newRow("orchestrator gets its first truncation")
        << u"orchestrator"_s << 1000 << QStringList {u"cut"_s, u"ok"_s} << QList<int> {1000} << cut;
}

void TestProviderCalls::retriesOnlyChatRoles()
{
    QFETCH(QString, role);
    QFETCH(int, maxTokens);
    QFETCH(QStringList, replies);
    QFETCH(QList<int>, sentMaxTokens);
    QFETCH(QString, error);

    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba, repliesOf(replies));
    OpenAICompatibleProvider provider;
    configureWithShortRetries(provider, server);
    QSignalSpy progress(&provider, &OpenAICompatibleProvider::responseProgress);
    CallRecord record;
    provider.request(tarq::test::jobRequest(role, maxTokens), record.callback());
    QTRY_COMPARE(record.calls, 1);
    QCOMPARE(record.result.error, error);

    const QList<HttpRequest> &sent = server.requests();
    QList<int> seen;
    for (const HttpRequest &request : sent)
        seen.append(request.json().value(u"max_tokens").toInt());
    QCOMPARE(seen, sentMaxTokens);
    // The wait doubles with each retry: at least 60 ms before the second request and 120 ms before
    // the third. Only the lower bound is checked, since a busy machine may add any delay. The
    // shift binds tighter than the comparison.
    for (qsizetype i = 1; i < sent.size(); ++i) {
        const qint64 wait = sent.at(i).receivedMs - sent.at(i - 1).receivedMs;
        QVERIFY2(wait >= retryDelayMs << (i - 1),
            qPrintable(u"attempt %1 after %2 ms"_s.arg(i).arg(wait)));
    }
    // Argument 1 is the character count. An attempt reports zero when it is posted, so the zero
    // reports must match the requests the server saw, retries included.
    int posted = 0;
    for (const QList<QVariant> &arguments : std::as_const(progress))
        posted += arguments.at(1).toInt() == 0 ? 1 : 0;
    QCOMPARE(posted, sent.size());
    QCOMPARE(record.calls, 1);
}

void TestProviderCalls::callsBackOnlyAfterRequestReturns_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::newRow("refused endpoint") << u"http://api.example.com/v1"_s;
    QTest::newRow("invalid port") << u"http://127.0.0.1:0/v1"_s;
}

void TestProviderCalls::callsBackOnlyAfterRequestReturns()
{
    QFETCH(QString, baseUrl);
    OpenAICompatibleProvider provider;
    provider.baseUrl = baseUrl;
    provider.model = u"gpt-test"_s;
    CallRecord record;
    provider.request(tarq::test::jobRequest(u"chat"_s), record.callback());
    // Even a call that fails at once must not run its callback inside request(). The caller can
    // then finish its own bookkeeping before the result comes, and the event loop delivers it.
    QCOMPARE(record.calls, 0);
    QTRY_COMPARE(record.calls, 1);
    QVERIFY(!record.result.ok());
}

void TestProviderCalls::cancelAllAbortsTransferInFlight()
{
    HttpTestServer server;
    // One delta and then silence: the transfer stays open until the client ends it.
    server.route("POST"_ba, "/v1/chat/completions"_ba,
        {HttpReply::events({tarq::test::chatDelta(u"{"_s)}).stall()});
    OpenAICompatibleProvider provider;
    configureWithShortRetries(provider, server);
    CallRecord abandoned;
    provider.request(tarq::test::jobRequest(u"chat"_s), abandoned.callback());
    QTRY_COMPARE(server.requests().size(), 1);
    // Created once the request has arrived and before cancelAll, so the close it waits for cannot
    // be missed.
    QSignalSpy closed(&server, &HttpTestServer::connectionClosed);

    provider.cancelAll();
    // The list must be empty as soon as cancelAll returns, before the event loop has run again.
    QVERIFY(provider.activeReplies.isEmpty());
    QVERIFY(closed.wait());

    CallRecord later;
    // 180 ms equals both retry waits together, 60 + 120. If the abort were treated as a retryable
    // failure, the abandoned call would have had time to act on it.
    callAfterPause(provider, server, 3 * retryDelayMs, later);
    QTRY_COMPARE(later.calls, 1);
    QVERIFY(later.result.ok());
    QCOMPARE(abandoned.calls, 0);
}

void TestProviderCalls::cancelAllStopsWaitingRetry()
{
    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba, repliesOf({u"500"_s, u"ok"_s}));
    OpenAICompatibleProvider provider;
    configureWithShortRetries(provider, server);
    CallRecord abandoned;
    provider.request(tarq::test::jobRequest(u"chat"_s), abandoned.callback());
    // Waiting for the request first matters: an empty activeReplies then means that the attempt
    // has ended, not that it has yet to start.
    QTRY_COMPARE(server.requests().size(), 1);
    QTRY_VERIFY(provider.activeReplies.isEmpty()); // the first attempt ended: its retry waits

    provider.cancelAll();
    CallRecord later;
    // The pause of 240 ms is four times the first retry delay, so a retry that survived the cancel
    // would reach the server before this answer comes back.
    callAfterPause(provider, server, 4 * retryDelayMs, later);
    QTRY_COMPARE(later.calls, 1);
    QCOMPARE(server.requests().size(), 2); // the first attempt and the later call, no retry
    QCOMPARE(server.requests().last().path(), "/later/chat/completions"_ba);
    QCOMPARE(abandoned.calls, 0);
}

void TestProviderCalls::cancelAllDropsPendingRefusal()
{
    OpenAICompatibleProvider provider;
    provider.baseUrl = u"http://api.example.com/v1"_s;
    provider.model = u"gpt-test"_s;
    CallRecord abandoned;
    provider.request(tarq::test::jobRequest(), abandoned.callback());
    // The event loop has not run since request(), so the first failure is still undelivered when
    // it is cancelled. The second call starts after the cancel and must not be dropped with it.
    provider.cancelAll();
    CallRecord later;
    provider.request(tarq::test::jobRequest(), later.callback());
    QTRY_COMPARE(later.calls, 1); // both refusals were due on the same turn
    QCOMPARE(abandoned.calls, 0);
}

void TestProviderCalls::cancelAllLeavesProviderUsable()
{
    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba, {tarq::test::chatAnswer(u"{}"_s)});
    OpenAICompatibleProvider provider;
    configureWithShortRetries(provider, server);
    provider.cancelAll();
    provider.cancelAll();
    // Each cancelAll raises the generation by one, even with nothing in flight. A request made
    // afterwards must still get its callback.
    QCOMPARE(provider.generation, 2);
    QVERIFY(provider.activeReplies.isEmpty());
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    QTRY_COMPARE(record.calls, 1);
    QCOMPARE(record.result.text, u"{}"_s);
}

void TestProviderCalls::destroyingProviderAbortsTransfers()
{
    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba,
        {HttpReply::events({tarq::test::chatDelta(u"{"_s)}).stall()});
    // Held by pointer so that the provider can be destroyed while the server and the record live
    // on to be checked.
    auto provider = std::make_unique<OpenAICompatibleProvider>();
    configureWithShortRetries(*provider, server);
    CallRecord abandoned;
    provider->request(tarq::test::jobRequest(u"chat"_s), abandoned.callback());
    // Both calls share one record, so a callback from either would show in the final count.
    provider->request(tarq::test::jobRequest(u"planner"_s), abandoned.callback());
    QTRY_COMPARE(server.requests().size(), 2);
    QSignalSpy closed(&server, &HttpTestServer::connectionClosed);

    provider.reset();
    QTRY_COMPARE(closed.size(), 2);
    QCOMPARE(server.openConnections(), 0);
    QCOMPARE(abandoned.calls, 0);
}

void TestProviderCalls::reportsProgressWhileStreaming()
{
    HttpTestServer server;
    QList<QByteArray> pieces;
    for (int i = 0; i < 6; ++i)
        pieces.append(tarq::test::chatDelta(u"ab"_s));
    // The finish event and the end marker travel as one piece. With 70 ms between pieces the
    // stream lasts about 420 ms, long enough for several reports at a 100 ms interval.
    pieces.append(tarq::test::chatFinish() + tarq::test::streamDone());
    server.route("POST"_ba, "/v1/chat/completions"_ba, {HttpReply::events(pieces, 70)});
    OpenAICompatibleProvider provider;
    configureWithShortRetries(provider, server);
    provider.progressIntervalMs = 100;
    QList<std::pair<qint64, int>> reports;
    QElapsedTimer clock;
    clock.start();
    connect(&provider, &OpenAICompatibleProvider::responseProgress, this,
        [&](const QString &role, int characters) {
            // A failed QCOMPARE only leaves the lambda, but Qt Test still marks the test as
            // failed.
            QCOMPARE(role, u"planner"_s);
            reports.append({clock.elapsed(), characters});
        });
    CallRecord record;
    provider.request(tarq::test::jobRequest(u"planner"_s), record.callback());
    // The first report, with zero characters, is emitted inside request() itself, before any event
    // loop turn.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().second, 0);
    QTRY_COMPARE(record.calls, 1);
    QCOMPARE(record.result.text, u"abababababab"_s);

    QVERIFY2(reports.size() >= 2, "no progress while the answer streamed in");
    // Reports must grow strictly, never exceed the 12 characters of six "ab" deltas, and keep the
    // interval. A report without new text would break the first check.
    for (qsizetype i = 1; i < reports.size(); ++i) {
        QVERIFY(reports.at(i).second > reports.at(i - 1).second);
        QVERIFY(reports.at(i).second <= 12);
        QVERIFY(reports.at(i).first - reports.at(i - 1).first >= 100);
    }
}

void TestProviderCalls::reportsProgressForLatePlainAnswer()
{
    HttpTestServer server;
    OpenAICompatibleProvider provider;
    configureWithShortRetries(provider, server);
    provider.progressIntervalMs = 100;
    QSignalSpy progress(&provider, &OpenAICompatibleProvider::responseProgress);
    CallRecord record;
    callAfterPause(provider, server, 250, record);
    QTRY_COMPARE(record.calls, 1);
    // One report on posting and one when the body arrives. The 250 ms wait spans two intervals yet
    // adds none, so waiting alone reports nothing. The second count is zero too, as a plain body
    // brings no streamed text.
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress.at(1), (QList<QVariant> {u"orchestrator"_s, 0}));
}

void TestProviderCalls::unconfiguredProviderHasEmptyName()
{
    OpenAICompatibleProvider provider;
    // The name falls back to the model, and is empty rather than a placeholder when there is no
    // model either.
    QCOMPARE(provider.name(), QString());
    provider.model = u"qwen3-8"_s;
    QCOMPARE(provider.name(), u"qwen3-8"_s);
}

void TestProviderCalls::callbackThatThrowsStaysOutOfTheEventLoop()
{
    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba, {tarq::test::chatAnswer(u"{}"_s)});
    OpenAICompatibleProvider provider;
    tarq::test::configure(provider, server);
    int thrown = 0;
    // Qt does not support exceptions passing through its event loop, so the provider has to stop
    // this one. The later call shows that it still works afterwards.
    provider.request(tarq::test::jobRequest(), [&thrown](const tarq::LLMResult &) {
        ++thrown;
        throw std::runtime_error("the caller failed");
    });
    QTRY_COMPARE(thrown, 1);

    CallRecord later;
    provider.request(tarq::test::jobRequest(), later.callback());
    QTRY_COMPARE(later.calls, 1);
    QCOMPARE(later.result.text, u"{}"_s);
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include below it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProviderCalls)
#include "test_provider_calls.moc"
