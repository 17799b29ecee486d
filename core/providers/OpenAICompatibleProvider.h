#pragma once

#include "providers/LLMProvider.h"

#include <QNetworkAccessManager>
#include <QSet>
#include <QString>

#include <memory>

class QNetworkReply;

namespace tarq {

// The HTTP client of one OpenAI-compatible endpoint (Chat Completions or Responses). The
// owner writes the public settings before calling; an attempt reads them when it starts.
// Every call ends in exactly one callback on a later turn of the event loop, or in none
// once cancelAll() abandoned it. "chat" and "chat_router" calls are retried on transient or
// truncated results; every other role gets its first result. Destroying the provider
// aborts every transfer without calling back.
class OpenAICompatibleProvider : public ILLMProvider
{
    Q_OBJECT

public:
    explicit OpenAICompatibleProvider(QObject *parent = nullptr);
    ~OpenAICompatibleProvider() override;

    void request(const LLMRequest &request, LLMCallback callback) override;
    void cancelAll() override;
    QString name() const override;

    QNetworkAccessManager network;
    QSet<QNetworkReply *> activeReplies; // transfers in flight
    int generation = 0; // attempts of an older generation are dropped
    QString baseUrl;
    QString model;
    QString apiKey;
    QString projectRoot; // the project whose preview images may be attached
    bool useResponsesApi = false;
    int timeoutMs = 180000; // watchdog without answer text; the transfer time-out is derived
    double temperature = 0.2;
    int retryDelayMs = 500; // first wait before a chat retry, doubled for the next
    int progressIntervalMs = 500; // responseProgress at most this often while streaming

Q_SIGNALS:
    void responseProgress(QString role, int characters);

private:
    struct Call;
    struct Attempt;

    void requestAttempt(LLMRequest request, LLMCallback callback, int attempt, int callGeneration);
    void readReply(Attempt &attempt);
    void finishReply(const std::shared_ptr<Attempt> &attempt);
    void finishCall(const LLMResult &result, const Call &call);
    void retry(Call call, bool enlarge);
    void abandonReplies();
};

} // namespace tarq
