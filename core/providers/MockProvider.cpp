#include "providers/MockProvider.h"

#include "base/Core.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

MockProvider::MockProvider(QObject *parent)
    : ILLMProvider(parent)
{ }

void MockProvider::request(const LLMRequest &request, LLMCallback callback)
{
    // The provider is the timer's context, so no answer outlives it. A negative delay would
    // never fire and leave the caller waiting for ever.
    QTimer::singleShot(std::max(delayMs, 0), this,
        [this, request, callback = std::move(callback), askedIn = generation] {
            deliver(request, callback, askedIn);
        });
}

void MockProvider::deliver(
    const LLMRequest &request, const LLMCallback &callback, int askedIn) const
{
    if (askedIn != generation)
        return;
    const QString text = json(respond(request));
    deliverResult(callback,
        LLMResult {
            .text = text,
            .error = {},
            .inputTokens = int(json(request.input).size() / 4),
            .outputTokens = int(text.size() / 4),
            .retryable = false,
            .truncated = false,
        });
}

void MockProvider::cancelAll()
{
    ++generation;
}

QString MockProvider::name() const
{
    return u"Mock / deterministic"_s;
}

} // namespace tarq
