/*
 * Runs a model call as a chain of HTTP attempts. requestAttempt() posts one, readReply() feeds its
 * bytes to the stream state, finishReply() turns that state into a result, and finishCall() drops,
 * retries or delivers it. Cancelling relies on two shared members: activeReplies finds the
 * transfers to abort, and the generation number catches calls that have no transfer at that
 * moment, such as one waiting for its retry.
 */
#include "providers/OpenAICompatibleProvider.h"

#include "providers/ProviderErrors.h"
#include "providers/ReplyResult.h"
#include "providers/RequestBuilder.h"
#include "providers/StreamReader.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Attempts count from 0, so a chat call is posted at most three times.
constexpr int maxRetries = 2;
constexpr int maxRetryTokens = 16384;

bool isChatRole(const QString &role)
{
    return role == u"chat" || role == u"chat_router";
}

} // namespace

// Everything a retry needs. The timer lambdas hold it by copy, so it outlives the reply it came
// from.
struct OpenAICompatibleProvider::Call
{
    LLMRequest request;
    LLMCallback callback;
    int attempt = 0;
    int generation = 0;
};

// One posted attempt, shared by the reply's reader and finish handler and released with
// their connections.
struct OpenAICompatibleProvider::Attempt
{
    Call call;
    QNetworkReply *reply = nullptr;
    QTimer *watchdog = nullptr; // a child of the reply
    QString sentKey; // masked in error details even after the owner changed the key
    // Kept from the time of posting, so the reply is parsed by the API it was sent to.
    bool responsesApi = false;
    StreamState state;
    QElapsedTimer progressClock;
};

OpenAICompatibleProvider::OpenAICompatibleProvider(QObject *parent)
    : ILLMProvider(parent)
{ }

// The replies go with network anyway; unhooking and aborting them first keeps any signal of
// their teardown away from a provider that is half destroyed.
OpenAICompatibleProvider::~OpenAICompatibleProvider()
{
    abandonReplies();
}

void OpenAICompatibleProvider::request(const LLMRequest &request, LLMCallback callback)
{
    // Retries inherit this generation, so one cancelAll() also ends the later attempts of the
    // call.
    requestAttempt(request, std::move(callback), 0, generation);
}

void OpenAICompatibleProvider::cancelAll()
{
    ++generation;
    abandonReplies();
}

QString OpenAICompatibleProvider::name() const
{
    return model;
}

void OpenAICompatibleProvider::requestAttempt(
    LLMRequest request, LLMCallback callback, int attempt, int callGeneration)
{
    // One snapshot serves the URL, the headers and the body, so they agree with each other.
    const AttemptSettings settings {
        .baseUrl = baseUrl,
        .model = model,
        .apiKey = apiKey,
        .projectRoot = projectRoot,
        .useResponsesApi = useResponsesApi,
        .timeoutMs = timeoutMs,
        .temperature = temperature,
    };
    Call call {.request = std::move(request),
        .callback = std::move(callback),
        .attempt = attempt,
        .generation = callGeneration};
    const QUrl url = endpointUrl(settings.baseUrl, settings.useResponsesApi);
    if (!endpointAccepted(url, settings.model)) {
        // Deferred so that the callback cannot run inside request(). Going through finishCall()
        // lets a cancelAll() made in between still drop the call.
        QTimer::singleShot(0, this, [this, call] { finishCall(refusedEndpoint(), call); });
        return;
    }

    QNetworkReply *reply
        = network.post(httpRequest(url, settings), requestBody(call.request, settings));
    activeReplies.insert(reply);
    Q_EMIT responseProgress(call.request.role, 0);

    auto *watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    // The abort makes the reply finish with OperationCanceledError, which causeOf() counts as
    // retryable.
    connect(watchdog, &QTimer::timeout, reply, &QNetworkReply::abort);
    watchdog->start(settings.timeoutMs);

    // The call is moved away here; use posted->call from this point on.
    auto posted = std::make_shared<Attempt>(Attempt {
        .call = std::move(call),
        .reply = reply,
        .watchdog = watchdog,
        .sentKey = settings.apiKey,
        .responsesApi = settings.useResponsesApi,
        .state = {},
        .progressClock = {},
    });
    // elapsed() is undefined on a clock that was never started.
    posted->progressClock.start();
    // Both handlers have this as receiver, which is what abandonReplies() disconnects.
    connect(reply, &QNetworkReply::readyRead, this, [this, posted] { readReply(*posted); });
    connect(reply, &QNetworkReply::finished, this, [this, posted] { finishReply(posted); });
}

void OpenAICompatibleProvider::readReply(Attempt &attempt)
{
    QNetworkReply *reply = attempt.reply;
    // An aborted reply is already closed and must not be read.
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    const StreamStep step = readStream(attempt.state, bytes);
    // Bytes that add no answer text do not restart the watchdog.
    if (step.textGrew)
        attempt.watchdog->start(timeoutMs);
    // The finish handler must not run inside this reader, so closing waits a turn.
    if (step.done || step.overflowed) {
        // With the reply as context, the timer does nothing once the reply is gone.
        QTimer::singleShot(0, reply, [reply] {
            if (!reply->isFinished())
                reply->abort();
        });
    }
    if (!bytes.isEmpty() && attempt.progressClock.elapsed() >= progressIntervalMs) {
        Q_EMIT responseProgress(attempt.call.request.role, int(attempt.state.text.size()));
        attempt.progressClock.restart();
    }
}

void OpenAICompatibleProvider::finishReply(const std::shared_ptr<Attempt> &attempt)
{
    // Takes in bytes that no readyRead handler has read yet, before the state is judged.
    readReply(*attempt);
    QNetworkReply *reply = attempt->reply;
    activeReplies.remove(reply);
    // Without an HTTP answer the attribute is invalid and toInt() gives 0.
    const ReplyEnd end {
        .status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        .networkError = reply->error(),
        .responsesApi = attempt->responsesApi,
        .keys = {attempt->sentKey, apiKey},
    };
    const LLMResult result = replyResult(attempt->state, end);
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    finishCall(result, attempt->call);
}

void OpenAICompatibleProvider::finishCall(const LLMResult &result, const Call &call)
{
    if (call.generation != generation)
        return;
    // Truncation is tested on its own because readChoice() does not mark it retryable.
    if (isChatRole(call.request.role) && (result.retryable || result.truncated)
        && call.attempt < maxRetries) {
        retry(call, result.truncated);
        return;
    }
    deliverResult(call.callback, result);
}

void OpenAICompatibleProvider::retry(Call call, bool enlarge)
{
    // The product is taken in 64 bits so it cannot overflow before the cap: 6000 becomes 12000,
    // then 16384.
    if (enlarge)
        call.request.maxTokens
            = int(std::min<qint64>(qint64(call.request.maxTokens) * 2, maxRetryTokens));
    // With the default delay the waits are 500 ms and then 1000 ms. A waiting call has no reply to
    // abort, hence the second generation check when the timer fires.
    QTimer::singleShot(retryDelayMs << call.attempt, this, [this, call] {
        if (call.generation == generation)
            requestAttempt(call.request, call.callback, call.attempt + 1, call.generation);
    });
}

// The set is emptied before any abort, so that no handler of a taken reply runs.
void OpenAICompatibleProvider::abandonReplies()
{
    const QSet<QNetworkReply *> taken = std::exchange(activeReplies, {});
    for (QNetworkReply *reply : taken) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        // finishReply() is disconnected by now, so the deletion has to happen here.
        reply->deleteLater();
    }
}

} // namespace tarq
