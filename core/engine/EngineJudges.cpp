#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "store/Store.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// An approval without a single note; anything else is worth a discussion. A missing or
// non-array list counts as empty.
bool isCleanApproval(const QJsonValue &entry)
{
    const QJsonObject review = entry.toObject();
    return review.value(u"verdict") == QJsonValue(u"APPROVE"_s)
        && review.value(u"issues").toArray().isEmpty()
        && review.value(u"required_changes").toArray().isEmpty();
}

// A key the review lacks is kept as null, so every digest has the same four keys.
QJsonValue copied(const QJsonObject &review, QStringView key)
{
    const QJsonValue value = review.value(key);
    return value.isUndefined() ? QJsonValue() : value;
}

} // namespace

void Engine::judges(const QStringList &roles, const QJsonObject &context,
    std::function<void(QString, QJsonArray)> done)
{
    judgeRound(roles, context, 1,
        [this, roles, context, done = std::move(done)](
            const QString &verdict, const QJsonArray &reviews) mutable {
            afterFirstRound(roles, context, verdict, reviews, std::move(done));
        });
}

// Only a unanimous approval without notes ends the review after one round; otherwise every
// judge sees all first-round reviews, its own included, and the second vote is final.
void Engine::afterFirstRound(const QStringList &roles, QJsonObject context, const QString &verdict,
    const QJsonArray &reviews, std::function<void(QString, QJsonArray)> done)
{
    if (verdict == u"APPROVE" && std::all_of(reviews.begin(), reviews.end(), isCleanApproval)) {
        done(verdict, reviews);
        return;
    }
    context.insert(u"peer_reviews"_s, reviewDigests(reviews));
    if (!announce(u"DiscussionStarted"_s, u"Агенты обмениваются замечаниями"_s,
            {{u"roles"_s, QJsonArray::fromStringList(roles)}}))
        return;
    judgeRound(roles, context, 2,
        [this, done = std::move(done)](const QString &finalVerdict, const QJsonArray &final) {
            if (announce(u"DiscussionCompleted"_s, u"Обсуждение завершено"_s,
                    {{u"verdict"_s, finalVerdict}}))
                done(finalVerdict, final);
        });
}

void Engine::judgeRound(QStringList roles, QJsonObject context, int round,
    std::function<void(QString, QJsonArray)> done)
{
    context.insert(u"discussion_round"_s, round);
    context.insert(u"review_stage"_s, phase);
    // Shared by the judges of this round alone; the answer that completes it hands it on. A
    // round is complete once every judge has answered, each counted once.
    auto reviews = std::make_shared<QJsonArray>();
    auto answered = std::make_shared<QSet<QString>>();
    auto finish = std::make_shared<std::function<void(QString, QJsonArray)>>(std::move(done));
    roles.removeDuplicates();
    const int expected = int(roles.size());
    const qint32 askedIn = generation;
    for (const QString &role : std::as_const(roles)) {
        // Queueing a judge reaches listeners, which may end the task before the next is asked.
        if (generation != askedIn)
            return;
        enqueue(role, context,
            [this, reviews, answered, finish, role, context, round, expected](QJsonObject review) {
                if (answered->contains(role))
                    return;
                answered->insert(role);
                const QString reviewId = id();
                review.insert(u"reviewer"_s, role);
                review.insert(u"artifact"_s, context);
                review.insert(u"id"_s, reviewId);
                review.insert(u"version"_s, round);
                reviews->append(review);
                store.put(u"reviews"_s, reviewId, taskId, review);
                if (reviews->size() == expected)
                    (*finish)(vote(*reviews, expected), *reviews);
            });
    }
}

QJsonArray Engine::reviewDigests(const QJsonArray &reviews)
{
    QJsonArray digests;
    for (const QJsonValue &entry : reviews) {
        const QJsonObject review = entry.toObject();
        digests.append(QJsonObject {
            {u"reviewer"_s, copied(review, u"reviewer")},
            {u"verdict"_s, copied(review, u"verdict")},
            {u"issues"_s, copied(review, u"issues")},
            {u"required_changes"_s, copied(review, u"required_changes")},
        });
    }
    return digests;
}

} // namespace tarq
