#pragma once

#include "providers/LLMProvider.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace tarq::test {

// A provider whose replies the test writes. Every request is recorded and waits until the
// test releases a reply for it, in any order and with any result; the callback then runs on
// a later turn of the event loop, never inside the call that released it. cancelAll() drops
// every request still waiting and every reply released but not yet delivered, unless
// keepPendingOnCancel is set: then the replies stay deliverable, as if they had already been
// on their way, which is how a test proves that late replies do no harm.
class FakeProvider : public ILLMProvider
{
    Q_OBJECT

public:
    explicit FakeProvider(QString name = QStringLiteral("Fake model"), QObject *parent = nullptr);

    void request(const LLMRequest &request, LLMCallback callback) override;
    void cancelAll() override;
    QString name() const override;
    void setName(const QString &name);

    // Releases the reply to the waiting request with that id. False when none waits.
    bool reply(const QString &id, const LLMResult &result);
    // A successful reply with that text and usage.
    bool replyText(
        const QString &id, const QString &text, int inputTokens = 0, int outputTokens = 0);
    // Releases the reply to the request that has waited longest. False when none waits.
    bool replyOldest(const LLMResult &result);

    // The ids of the requests still waiting for a reply, oldest first.
    QStringList pendingIds() const;
    qsizetype pendingCount() const;
    // The waiting request with that id; a default request when none waits.
    LLMRequest pending(const QString &id) const;
    // Requests whose callback has not run yet: waiting, or released and not yet delivered.
    qsizetype inFlight() const;
    // The most requests in flight at the same time.
    qsizetype mostInFlight() const;

    QList<LLMRequest> requests; // every request received, in arrival order
    int cancelCalls = 0;
    bool keepPendingOnCancel = false;

Q_SIGNALS:
    void requested(const QString &id);

private:
    struct Waiting
    {
        qint64 order = 0;
        LLMRequest request;
        LLMCallback callback;
    };

    QString model;
    std::map<QString, Waiting> waiting; // by request id
    qint64 arrivals = 0;
    qsizetype outstanding = 0;
    qsizetype peak = 0;
    int generation = 0; // moved on by a dropping cancelAll(); older releases are void
};

} // namespace tarq::test
