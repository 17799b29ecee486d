/*
 * Feeds scripted HTTP replies to OpenAICompatibleProvider and checks the result that its callback
 * receives: text, error wording, token counts and the retryable and truncated flags. Two
 * table-driven tests do most of the work, one for replies with status 200 or no status at all, the
 * other for HTTP errors; a data method fills the rows and the test of the same name runs once per
 * row. The remaining tests cover key masking, a refused connection and a redirect. Calls use
 * jobRequest's default role, which is not retried, so the first outcome is the one compared.
 */
#include "ProviderTestKit.h"
#include "providers/StreamReader.h"

#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using tarq::OpenAICompatibleProvider;
using tarq::test::CallRecord;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;

namespace {

QString repeated(QChar character, qsizetype count)
{
    return QString(count, character);
}

// Builds the error object of the OpenAI API. The type is the same for every status, so the
// expected differences come from the status and the message alone.
HttpReply errorReply(int status, const QString &message)
{
    return HttpReply::json(
        {{u"error"_s,
            QJsonObject {{u"message"_s, message}, {u"type"_s, u"invalid_request_error"_s}}}},
        status);
}

} // namespace

class TestProviderReplies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsReply_data();
    void readsReply();
    void reportsFailure_data();
    void reportsFailure();
    void masksKeySentAndCurrentKey();
    void reportsServerThatIsNotThere();
    void redirectDoesNotCarryKeyElsewhere();

private:
    // The defaults describe a result with no tokens counted and neither flag set, so a row names
    // only what differs.
    struct Expected
    {
        QString text;
        QString error;
        int inputTokens = 0;
        int outputTokens = 0;
        bool retryable = false;
        bool truncated = false;
        // The other error a reply may end in when the client cannot tell the two apart.
        QString orError = {};
    };
    // The default of 10 seconds is far above the scripted pauses, so only rows that pass their own
    // limit are meant to end by timeout.
    void addReply(const char *name, bool responses, const HttpReply &reply,
        const Expected &expected, int timeoutMs = 10000);
};

void TestProviderReplies::addReply(const char *name, bool responses, const HttpReply &reply,
    const Expected &expected, int timeoutMs)
{
    // The order must match the addColumn calls in readsReply_data. Qt Test checks only the type of
    // each value, so swapping two neighbours of one type, such as the token counts, would go
    // unnoticed here.
    QTest::newRow(name) << responses << reply << timeoutMs << expected.text << expected.error
                        << expected.inputTokens << expected.outputTokens << expected.retryable
                        << expected.truncated << expected.orError;
}

void TestProviderReplies::readsReply_data()
{
    QTest::addColumn<bool>("responses");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("inputTokens");
    QTest::addColumn<int>("outputTokens");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QString>("orError");

    using namespace tarq::test;
    const QString answer = u"{\"a\":1}"_s;
    // The usage event comes after the finish reason, so a reader that stopped at the finish would
    // lose the counts 7 and 3.
    const QList<QByteArray> chatStream {
        chatDelta(u"{\"a\""_s), chatDelta(u":1}"_s), chatFinish(), chatUsage(7, 3), streamDone()};

    // Chat Completions streams.
    addReply("stream in small pieces", false, HttpReply::events(chatStream, 5),
        {.text = answer, .error = {}, .inputTokens = 7, .outputTokens = 3});
    // The end marker alone must finish the call. A client that waited for the connection to close
    // would run into the timeout instead.
    addReply("stream kept open after [DONE]", false, HttpReply::events(chatStream, 5).stall(),
        {.text = answer, .error = {}, .inputTokens = 7, .outputTokens = 3});
    // Pieces of 7 bytes cut through field names, JSON and the blank lines between events, so lines
    // must be put together across reads. mid() returns a shorter last piece when fewer than 7
    // bytes are left.
    const QByteArray whole = chatDelta(answer) + chatFinish() + chatUsage(7, 3) + streamDone();
    QList<QByteArray> bytes;
    for (qsizetype i = 0; i < whole.size(); i += 7)
        bytes.append(whole.mid(i, 7));
    addReply("every event split across reads", false, HttpReply::events(bytes, 2),
        {.text = answer, .error = {}, .inputTokens = 7, .outputTokens = 3});
    const QByteArray cyrillic = chatDelta(u"{\"t\":\"Привет, мир\"}"_s);
    // The letter is the bytes D0 9F, and adding 1 puts the cut after D0. Decoding each read on its
    // own would damage the letter; the 20 ms gap is there to keep the halves in separate reads.
    const qsizetype inside = cyrillic.indexOf("\xd0\x9f") + 1; // between the bytes of "П"
    addReply("UTF-8 character split across reads", false,
        HttpReply::events(
            {cyrillic.left(inside), cyrillic.mid(inside), chatFinish(), streamDone()}, 20),
        {.text = u"{\"t\":\"Привет, мир\"}"_s, .error = {}});
    // Line ends inside JSON strings are escaped, so the replacement touches only the line ends of
    // the event itself. The event, id and retry lines sent before it have no blank line after
    // them, which makes them part of the same event as this data.
    QByteArray crlf = chatDelta(answer);
    crlf.replace("\n", "\r\n");
    addReply("carriage returns, comments and other fields", false,
        HttpReply::events(
            {": keep-alive\r\n\r\n"_ba, "event: message\r\nid: 1\r\nretry: 900\r\n"_ba, crlf,
                ":\n\n"_ba, chatFinish(), streamDone()},
            5),
        {.text = answer, .error = {}});
    // The body ends in an orderly way, so only the missing finish reason tells that the answer is
    // incomplete. The partial text is kept in the result beside the error.
    addReply("stream ending without finish reason", false,
        HttpReply::events({chatDelta(u"{\"a\""_s)}).untilClose(),
        {.text = u"{\"a\""_s,
            .error = u"Поток ответа оборвался. Повторяю текущий запрос."_s,
            .retryable = true});
    // One unreadable event spoils the stream even though a finish reason and the end marker
    // follow. The text received before it stays in the result.
    addReply("event that is not JSON", false,
        HttpReply::events({chatDelta(answer), "data: {broken\n\n"_ba, chatFinish(), streamDone()}),
        {.text = answer,
            .error = u"Поток ответа оборвался. Повторяю текущий запрос."_s,
            .retryable = true});
    // Truncation has its own flag: retryable stays false although the message speaks of repeating.
    // The partial text is dropped.
    addReply("stream cut by the token cap", false,
        HttpReply::events({chatDelta(u"{\"a\""_s), chatFinish(u"length"_s), streamDone()}),
        {.text = {},
            .error = u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s,
            .truncated = true});
    // When the close arrives in the same read as the last chunk, Qt may end the reply without
    // an error; the stream itself then shows that it broke off.
    addReply("connection closed mid-stream", false,
        HttpReply::events({chatDelta(u"{\"a\""_s)}).pause(20).dropConnection(),
        {.text = {},
            .error
            = u"Передача ответа прервалась или превысила время ожидания. (HTTP 200, сеть 2)"_s,
            .retryable = true,
            .orError = u"Поток ответа оборвался. Повторяю текущий запрос."_s});
    // HTTP 200 appears because the headers had arrived. Network code 5 is Qt's
    // OperationCanceledError: the client ended the transfer itself after 300 ms.
    addReply("stream that stalls", false, HttpReply::events({chatDelta(u"{\"a\""_s)}).stall(),
        {.text = {},
            .error
            = u"Передача ответа прервалась или превысила время ожидания. (HTTP 200, сеть 5)"_s,
            .retryable = true},
        300);
    // Bytes keep coming, so only the watchdog on answer text can end this one.
    HttpReply pings = HttpReply::events({chatDelta(u"{\"a\""_s)});
    // Forty pings 50 ms apart last 2000 ms, five times the 400 ms limit. The rest of the answer
    // follows them, so a timer restarted by any byte would let the call succeed and the row would
    // fail.
    for (int i = 0; i < 40; ++i)
        pings.pause(50).chunk(": ping\n\n"_ba);
    pings.chunk(chatDelta(u":1}"_s) + chatFinish() + streamDone());
    addReply("keep-alive comments without answer text", false, pings,
        {.text = {},
            .error
            = u"Передача ответа прервалась или превысила время ожидания. (HTTP 200, сеть 5)"_s,
            .retryable = true},
        400);
    // Eight gaps of 100 ms add up to about 800 ms, more than the 500 ms limit, while no single gap
    // comes near it. The limit therefore applies to the time between pieces of text, not to the
    // whole answer.
    QList<QByteArray> slowText;
    for (int i = 0; i < 8; ++i)
        slowText.append(chatDelta(u"ab"_s));
    slowText.append(chatFinish() + streamDone());
    addReply("answer text that keeps coming", false, HttpReply::events(slowText, 100),
        {.text = u"abababababababab"_s, .error = {}}, 500);
    // Without a status line there is no HTTP status to report, hence HTTP 0 with the same network
    // code as a stalled stream.
    addReply("server that never answers", false, HttpReply().silent(),
        {.text = {},
            .error = u"Передача ответа прервалась или превысила время ожидания. (HTTP 0, сеть 5)"_s,
            .retryable = true},
        300);

    // Responses streams.
    addReply("responses stream", true,
        HttpReply::events({responsesDelta(u"{\"a\""_s), responsesDelta(u":1}"_s),
                              responsesEnd(u"response.completed"_s, 12, 34)},
            5),
        {.text = answer, .error = {}, .inputTokens = 12, .outputTokens = 34});
    // The closing event still carries usage, so the tokens spent are counted although the text is
    // dropped.
    addReply("responses stream cut by the token cap", true,
        HttpReply::events(
            {responsesDelta(u"{\"a\""_s), responsesEnd(u"response.incomplete"_s, 12, 34)}),
        {.text = {},
            .error = u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s,
            .inputTokens = 12,
            .outputTokens = 34,
            .truncated = true});
    // The closing event here reports failure, which is treated like a broken stream: partial text
    // kept and the call marked retryable.
    addReply("responses stream that failed", true,
        HttpReply::events(
            {responsesDelta(u"{\"a\""_s), responsesEvent({{u"type"_s, u"response.failed"_s}})}),
        {.text = u"{\"a\""_s,
            .error = u"Поток ответа оборвался. Повторяю текущий запрос."_s,
            .retryable = true});
    // The server's own "overloaded" does not reach the result; the error is the general one for a
    // broken stream.
    addReply("responses error event", true,
        HttpReply::events(
            {responsesEvent({{u"type"_s, u"error"_s}, {u"message"_s, u"overloaded"_s}})}),
        {.text = {},
            .error = u"Поток ответа оборвался. Повторяю текущий запрос."_s,
            .retryable = true});

    // Plain Chat Completions answers.
    addReply("plain answer", false, chatAnswer(answer),
        {.text = answer, .error = {}, .inputTokens = 5, .outputTokens = 2});
    // The first chunk alone is not valid JSON, so the body has to be collected to its end before
    // parsing. No usage is sent, which leaves both counts at zero.
    addReply("plain answer in pieces", false,
        HttpReply(200)
            .chunk("{\n  \"choices\": [\n"_ba)
            .pause(20)
            .chunk("{\"message\": {\"content\": \"{}\"}, \"finish_reason\": \"stop\"}]\n}"_ba),
        {.text = u"{}"_s, .error = {}});
    // The text happens to be complete JSON, yet it is dropped: the finish reason decides, not
    // whether the text would parse.
    addReply("plain answer cut by the token cap", false, chatAnswer(answer, u"length"_s),
        {.text = {},
            .error = u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s,
            .inputTokens = 5,
            .outputTokens = 2,
            .truncated = true});
    // With no choice at all the error is the short wording; the next row has a choice with empty
    // content and gets the longer one. Both are retryable.
    addReply("plain answer without choices", false,
        HttpReply::json({{u"choices"_s, QJsonArray {}}}),
        {.text = {}, .error = u"Модель вернула пустой ответ."_s, .retryable = true});
    addReply("plain answer with empty content", false, chatAnswer(QString()),
        {.text = {},
            .error = u"Модель вернула пустой ответ. Повторяю запрос."_s,
            .inputTokens = 5,
            .outputTokens = 2,
            .retryable = true});
    // Status 200 does not make the body an answer: text that is not JSON ends in the same error as
    // a document without choices.
    addReply("body that is not JSON", false, HttpReply(200).body("upstream says hello"_ba),
        {.text = {}, .error = u"Модель вернула пустой ответ."_s, .retryable = true});
    // A fraction and a number sent as a string both count as zero. Bad usage figures must not cost
    // the caller a good answer.
    addReply("usage that is not a whole number", false,
        HttpReply::json(parsed(R"({"choices":[{"message":{"content":"{}"},"finish_reason":"stop"}],
                                   "usage":{"prompt_tokens":1.5,"completion_tokens":"3"}})")),
        {.text = u"{}"_s, .error = {}});

    // Plain Responses documents.
    addReply("plain responses document", true,
        HttpReply::json(parsed(R"({"status":"completed","output":[
            {"type":"reasoning","content":[]},
            {"type":"message","content":[{"type":"output_text","text":"{\"a\""},
                                         {"type":"refusal","refusal":"no"},
                                         {"type":"output_text","text":":1}"}]}],
            "usage":{"input_tokens":12,"output_tokens":34}})")),
        {.text = answer, .error = {}, .inputTokens = 12, .outputTokens = 34});
    // The reason max_output_tokens is what turns an incomplete document into a truncated one. Text
    // is dropped and usage kept, as in the streamed case.
    addReply("plain responses document cut by the token cap", true,
        HttpReply::json(
            parsed(R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},
            "output":[{"content":[{"type":"output_text","text":"{\"a\""}]}],
            "usage":{"input_tokens":12,"output_tokens":34}})")),
        {.text = {},
            .error = u"Ответ усечён лимитом токенов. Повторяю с большим запасом."_s,
            .inputTokens = 12,
            .outputTokens = 34,
            .truncated = true});
    // The status is the same but the reason differs, so neither flag is set. The partial text
    // stays in the result.
    addReply("plain responses document left unfinished", true,
        HttpReply::json(
            parsed(R"({"status":"incomplete","incomplete_details":{"reason":"content_filter"},
            "output":[{"content":[{"type":"output_text","text":"{\"a\""}]}]})")),
        {.text = u"{\"a\""_s, .error = u"Провайдер не завершил ответ."_s});

    // A body larger than any answer: cut off, not kept whole in memory.
    addReply("body larger than the limit", false,
        HttpReply(200).body(QByteArray(tarq::maxReplyBytes + 1024 * 1024, 'x')),
        {.text = {}, .error = u"Ответ провайдера превысил допустимый размер (32 МиБ)."_s});
}

// Plays one row: a fresh server answers the path that belongs to the chosen API, and the fields of
// the result are compared one by one.
void TestProviderReplies::readsReply()
{
    QFETCH(bool, responses);
    QFETCH(HttpReply, reply);
    QFETCH(int, timeoutMs);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(int, inputTokens);
    QFETCH(int, outputTokens);
    QFETCH(bool, retryable);
    QFETCH(bool, truncated);
    QFETCH(QString, orError);

    HttpTestServer server;
    server.route("POST"_ba, responses ? "/v1/responses"_ba : "/v1/chat/completions"_ba, {reply});
    OpenAICompatibleProvider provider;
    tarq::test::configure(provider, server);
    // Both settings follow configure, so the row's values are the ones in force when request() is
    // called.
    provider.useResponsesApi = responses;
    provider.timeoutMs = timeoutMs;
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    // Twice the default provider timeout, so a call that ends only at its own limit still reports
    // its error instead of failing this wait.
    QTRY_COMPARE_WITH_TIMEOUT(record.calls, 1, 20000);

    // The expected error is compared unless the alternative matched exactly. The other fields must
    // agree in both cases.
    if (orError.isEmpty() || record.result.error != orError)
        QCOMPARE(record.result.error, error);
    QCOMPARE(record.result.text, text);
    QCOMPARE(record.result.inputTokens, inputTokens);
    QCOMPARE(record.result.outputTokens, outputTokens);
    QCOMPARE(record.result.retryable, retryable);
    QCOMPARE(record.result.truncated, truncated);
    // A result counts as ok only without an error, so a truncated answer is not ok even though the
    // server sent status 200.
    QCOMPARE(record.result.ok(), error.isEmpty());
    // By the time the callback has run, the finished transfer must already be off the list,
    // whichever way it ended.
    QVERIFY(provider.activeReplies.isEmpty());
}

// The expected error starts with a fixed sentence for the status, the HTTP status and Qt's network
// error code. The server's message follows on a second line when there is one. Among these rows
// 429 and the 5xx statuses are retryable, the other 4xx are not.
void TestProviderReplies::reportsFailure_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("retryable");

    // This is the key that reportsFailure configures. It does not begin with "sk-", so it can only
    // be masked by comparing with the key in use.
    QTest::newRow("401 with the key in the message")
        << errorReply(
               401, u"Incorrect API key provided: key-configured-1. Find yours at the dashboard."_s)
        << u"API-ключ не принят. Проверьте ключ и регион endpoint. (HTTP 401, сеть 204)\n"
           u"Incorrect API key provided: [ключ скрыт]. Find yours at the dashboard."_s
        << false;
    // The quoted key is not the configured one and is masked by its shape. In "task-sk-1" the
    // letters "sk-" never start the word, so it must stay readable.
    QTest::newRow("401 quoting a secret-shaped key")
        << errorReply(401, u"Key sk-proj-Ab_9-xY is revoked; task-sk-1 stays"_s)
        << u"API-ключ не принят. Проверьте ключ и регион endpoint. (HTTP 401, сеть 204)\n"
           u"Key [ключ скрыт] is revoked; task-sk-1 stays"_s
        << false;
    QTest::newRow("403")
        << errorReply(403, u"Project lacks access"_s)
        << u"Нет доступа к модели. Проверьте разрешения ключа. (HTTP 403, сеть 201)\n"
           u"Project lacks access"_s
        << false;
    QTest::newRow("404") << errorReply(404, u"The model `gpt-x` does not exist"_s)
                         << u"Модель или адрес API не найдены. (HTTP 404, сеть 203)\n"
                            u"The model `gpt-x` does not exist"_s
                         << false;
    QTest::newRow("429") << errorReply(429, u"Rate limit reached"_s)
                         << u"Достигнут лимит запросов провайдера. (HTTP 429, сеть 299)\n"
                            u"Rate limit reached"_s
                         << true;
    QTest::newRow("500 without a body")
        << HttpReply(500) << u"Ошибка на стороне провайдера. (HTTP 500, сеть 401)"_s << true;
    // Runs of spaces and line breaks shrink to one space and the ends are trimmed, so the message
    // fits on the second line.
    QTest::newRow("503")
        << errorReply(503, u"  Overloaded,\n\n  try   later "_s)
        << u"Ошибка на стороне провайдера. (HTTP 503, сеть 403)\nOverloaded, try later"_s << true;
    // Of 900 characters the first 800 are kept, with no mark where the text was cut.
    QTest::newRow("400 with a long message")
        << errorReply(400, repeated(u'a', 900))
        << u"Провайдер отклонил параметры запроса. (HTTP 400, сеть 302)\n"_s + repeated(u'a', 800)
        << false;
    // Nothing is left of the message after trimming, so the error must not end in an empty second
    // line.
    QTest::newRow("blank message")
        << errorReply(400, u" \n "_s)
        << u"Провайдер отклонил параметры запроса. (HTTP 400, сеть 302)"_s << false;
    // The page is not passed on: only an error message found in JSON is added to the text.
    QTest::newRow("error body that is not JSON")
        << HttpReply(502).body("<html>Bad gateway</html>"_ba)
        << u"Ошибка на стороне провайдера. (HTTP 502, сеть 499)"_s << true;
}

// The default role gets its first failure without a retry, so the single scripted reply is the one
// judged. An HTTP error must leave the text empty and must not pass for truncation.
void TestProviderReplies::reportsFailure()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, error);
    QFETCH(bool, retryable);

    HttpTestServer server;
    server.route("POST"_ba, "/v1/chat/completions"_ba, {reply});
    OpenAICompatibleProvider provider;
    tarq::test::configure(provider, server);
    provider.apiKey = u"key-configured-1"_s;
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    QTRY_COMPARE(record.calls, 1);

    QCOMPARE(record.result.error, error);
    QCOMPARE(record.result.retryable, retryable);
    QVERIFY(!record.result.truncated);
    QCOMPARE(record.result.text, QString());
}

// The owner may switch keys while a call is in flight: neither key may reach the user.
void TestProviderReplies::masksKeySentAndCurrentKey()
{
    HttpTestServer server;
    // A function builds the reply because it quotes the key that really arrived. mid(7) skips
    // "Bearer " with its space.
    server.route("POST"_ba, "/v1/chat/completions"_ba, [](const tarq::test::HttpRequest &request) {
        const QString sent = QString::fromUtf8(request.header("Authorization"_ba).mid(7));
        return errorReply(401, u"Key %1 is invalid; key-after-9 is invalid too"_s.arg(sent));
    });
    OpenAICompatibleProvider provider;
    tarq::test::configure(provider, server);
    provider.apiKey = u"key-before-1"_s;
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    // Changed after request() returns but before the event loop runs, so the reply is read under
    // the new key. The header check below shows that the request still went out with the old one.
    provider.apiKey = u"key-after-9"_s;
    QTRY_COMPARE(record.calls, 1);

    QCOMPARE(server.requests().first().header("Authorization"_ba), "Bearer key-before-1"_ba);
    QCOMPARE(record.result.error,
        u"API-ключ не принят. Проверьте ключ и регион endpoint. (HTTP 401, сеть 204)\n"
        u"Key [ключ скрыт] is invalid; [ключ скрыт] is invalid too"_s);
}

void TestProviderReplies::reportsServerThatIsNotThere()
{
    // Listening once makes the system pick a free port; after close() nothing answers there and
    // the connection is refused. The port has to be read first, because a closed QTcpServer
    // reports port 0.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    OpenAICompatibleProvider provider;
    provider.baseUrl = u"http://127.0.0.1:%1/v1"_s.arg(port);
    provider.model = u"gpt-test"_s;
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    QCOMPARE(record.calls, 0);
    QTRY_COMPARE(record.calls, 1);
    QCOMPARE(record.result.error,
        u"Нет ответа сервера: проверьте соединение и адрес API. (HTTP 0, сеть 1)"_s);
    QVERIFY(record.result.retryable);
}

void TestProviderReplies::redirectDoesNotCarryKeyElsewhere()
{
    HttpTestServer elsewhere;
    HttpTestServer server;
    QUrl target = elsewhere.url(u"/v1/chat/completions"_s);
    // The other server already differs by port; the new host name makes the target a different
    // host name as well. Status 307 asks the client to repeat the POST there, body included.
    target.setHost(u"localhost"_s);
    server.route("POST"_ba, "/v1/chat/completions"_ba,
        {HttpReply(307).header("Location"_ba, target.toEncoded())});
    OpenAICompatibleProvider provider;
    tarq::test::configure(provider, server);
    provider.apiKey = u"key-configured-1"_s;
    CallRecord record;
    provider.request(tarq::test::jobRequest(), record.callback());
    QTRY_COMPARE(record.calls, 1);

    // Qt sees no network error in a redirect that is not followed, hence code 0. The provider has
    // to recognise the failure by the status alone.
    QCOMPARE(record.result.error, u"Провайдер отклонил параметры запроса. (HTTP 307, сеть 0)"_s);
    QVERIFY(!record.result.retryable);
    QCOMPARE(server.requests().size(), 1);
    // Not even a connection without the key may be opened, so the redirect must not be followed at
    // all.
    QCOMPARE(elsewhere.connectionCount(), 0);
}

// The macro defines main(), so this suite has to be built as its own program.
QTEST_GUILESS_MAIN(TestProviderReplies)
#include "test_provider_replies.moc"
