#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr int optionLimit = 3;
constexpr int optionLength = 180;
// A question about going on with fixes is only recognised while it stays this short.
constexpr int continueQuestionLength = 180;

QString normalised(const QString &question)
{
    return question.simplified().toLower();
}

// Whether to keep fixing code is never worth the user's time.
bool asksToContinueFixing(const QString &topic, const QString &question)
{
    if (topic != u"code" && topic != u"final")
        return false;
    if (question.size() >= continueQuestionLength)
        return false;
    return question == u"продолжить?"
        || (question.contains(u"продолж") && question.contains(u"исправ"));
}

QJsonArray cleanOptions(const QJsonArray &options)
{
    QJsonArray kept;
    for (const QJsonValue &option : options) {
        if (kept.size() == optionLimit)
            break;
        if (!option.isString() || option.toString().trimmed().isEmpty())
            continue;
        // Never inside a surrogate pair, so the cut option is still valid text.
        kept.append(leftWhole(option.toString(), optionLength));
    }
    return kept;
}

} // namespace

void Engine::consult(const QString &topic, QJsonObject context, std::function<void()> continuation)
{
    context.insert(u"topic"_s, topic);
    enqueue(u"coordinator"_s, context,
        [this, topic, continuation = std::move(continuation)](
            const QJsonObject &answer) { onCoordinatorAnswer(topic, answer, continuation); });
}

// The user is asked only what the coordinator says needs the user, never twice the same
// question in a task, and never merely whether to go on fixing.
void Engine::onCoordinatorAnswer(
    const QString &topic, const QJsonObject &answer, std::function<void()> continuation)
{
    const QString question = normalised(answer.value(u"question").toString());
    const QJsonValue needsUser = answer.value(u"needs_user");
    const bool automatic = asksToContinueFixing(topic, question)
        || (!question.isEmpty() && alreadyAnswered(question))
        || (needsUser.isBool() && !needsUser.toBool());
    if (!automatic) {
        askDecision(answer.value(u"question").toString(), answer.value(u"options").toArray(),
            std::move(continuation));
        return;
    }
    if (announce(u"AutomaticCorrection"_s, answer.value(u"summary").toString()) && continuation)
        continuation();
}

bool Engine::alreadyAnswered(const QString &normalisedQuestion) const
{
    const QJsonArray answered = spec.value(u"decisions").toArray();
    return std::any_of(answered.begin(), answered.end(), [&](const QJsonValue &entry) {
        return normalised(entry.toObject().value(u"question").toString()) == normalisedQuestion;
    });
}

void Engine::askDecision(
    const QString &question, const QJsonArray &options, std::function<void()> continuation)
{
    require(decision.isEmpty(), u"Другое уточнение ещё ожидает ответа."_s);
    require(!question.trimmed().isEmpty(), u"Главный агент не сформулировал вопрос."_s);
    phaseBeforeDecision = phase;
    decision = QJsonObject {
        {u"id"_s, id()},
        {u"question"_s, question},
        {u"options"_s, cleanOptions(options)},
        {u"stage"_s, phase},
    };
    decisionContinuation = std::move(continuation);
    stage(Phase::Clarification);
}

} // namespace tarq
