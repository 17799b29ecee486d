/*
 * Holds requests by id until the test names one, then posts its callback through a zero-delay
 * timer. A request thus goes from waiting to posted to delivered, and outstanding covers the first
 * two stages. The generation number voids posted replies on a dropping cancel, so no list of
 * timers is needed.
 */
#include "FakeProvider.h"

#include <QTimer>

#include <algorithm>

namespace tarq::test {

FakeProvider::FakeProvider(QString name, QObject *parent)
    : ILLMProvider(parent)
    , model(std::move(name))
{ }

void FakeProvider::request(const LLMRequest &request, LLMCallback callback)
{
    requests.append(request);
    waiting[request.id] = Waiting {
        .order = arrivals++,
        .request = request,
        .callback = std::move(callback),
    };
    peak = std::max(peak, ++outstanding);
    // Comes last, so a slot connected directly can already release the reply.
    Q_EMIT requested(request.id);
}

void FakeProvider::cancelAll()
{
    ++cancelCalls;
    if (keepPendingOnCancel)
        return;
    // Posted timers still fire after this, but a reply released in generation 0 now finds 1 and
    // returns, before it could take the zeroed count to -1.
    ++generation;
    waiting.clear();
    outstanding = 0;
}

QString FakeProvider::name() const
{
    return model;
}

void FakeProvider::setName(const QString &name)
{
    model = name;
}

bool FakeProvider::reply(const QString &id, const LLMResult &result)
{
    const auto entry = waiting.find(id);
    if (entry == waiting.end())
        return false;
    LLMCallback callback = std::move(entry->second.callback);
    waiting.erase(entry);
    // The provider is the context: a destroyed fake delivers nothing.
    QTimer::singleShot(
        0, this, [this, callback = std::move(callback), result, releasedIn = generation] {
            if (releasedIn != generation)
                return;
            // Drops before the callback runs: if that callback sends a follow-up request, the
            // count goes 1, 0, 1 and the peak stays 1.
            --outstanding;
            callback(result);
        });
    return true;
}

bool FakeProvider::replyText(
    const QString &id, const QString &text, int inputTokens, int outputTokens)
{
    LLMResult result;
    result.text = text;
    result.inputTokens = inputTokens;
    result.outputTokens = outputTokens;
    return reply(id, result);
}

bool FakeProvider::replyOldest(const LLMResult &result)
{
    const QStringList ids = pendingIds();
    return !ids.isEmpty() && reply(ids.constFirst(), result);
}

QStringList FakeProvider::pendingIds() const
{
    std::vector<const Waiting *> entries;
    for (const auto &entry : waiting)
        entries.push_back(&entry.second);
    // The map iterates by id, where "10" comes before "9", so arrival order has to come from the
    // counter.
    std::sort(entries.begin(), entries.end(),
        [](const Waiting *a, const Waiting *b) { return a->order < b->order; });
    QStringList ids;
    for (const Waiting *entry : entries)
        ids.append(entry->request.id);
    return ids;
}

qsizetype FakeProvider::pendingCount() const
{
    return qsizetype(waiting.size());
}

LLMRequest FakeProvider::pending(const QString &id) const
{
    const auto entry = waiting.find(id);
    return entry == waiting.end() ? LLMRequest() : entry->second.request;
}

qsizetype FakeProvider::inFlight() const
{
    return outstanding;
}

qsizetype FakeProvider::mostInFlight() const
{
    return peak;
}

} // namespace tarq::test
