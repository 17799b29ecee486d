#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace tarq {

// One model call. Copied by value wherever a call has to wait (a retry, a pending timer).
struct LLMRequest
{
    QString id; // the engine's run id or a fresh id; never sent to the service
    QString role; // the agent role of the call
    QString system; // the system prompt
    QJsonObject input; // the job context, sent as compact JSON
    int maxTokens = 0; // cap on the answer's tokens
};

// The outcome of one call: a success exactly when error is empty. A failure may still
// carry a partial text; callers look at error first.
struct LLMResult
{
    QString text;
    QString error; // Russian text for the user
    int inputTokens = 0;
    int outputTokens = 0;
    bool retryable = false; // transient: the same call may succeed later
    bool truncated = false; // cut by the token cap: a larger maxTokens may succeed

    bool ok() const { return error.isEmpty(); }
    // The error as the last word on the call. The text of a failure that is worth another try
    // ends by promising one ("… Повторяю …"); once none follows, only the reason is left.
    QString finalError() const;
};

using LLMCallback = std::function<void(LLMResult)>;

// Hands a result to the caller's callback from the event loop. An exception that the
// callback lets out ends here: unwinding through Qt's dispatch is undefined.
void deliverResult(const LLMCallback &callback, const LLMResult &result);

// Every model call of the system goes through this interface. request() returns at once;
// the callback runs later on the GUI thread, exactly once, unless cancelAll() abandoned the
// call first. Providers never throw: every failure comes back as a result.
class ILLMProvider : public QObject
{
    Q_OBJECT

public:
    explicit ILLMProvider(QObject *parent = nullptr)
        : QObject(parent)
    { }

    virtual void request(const LLMRequest &request, LLMCallback callback) = 0;
    virtual void cancelAll() = 0;
    virtual QString name() const = 0;
};

} // namespace tarq
