#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/AnswerContracts.h"
#include "providers/LLMProvider.h"
#include "store/Store.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// A truncated answer is asked again with a larger cap, up to this many tokens.
constexpr int largestCap = 16384;
// A failed call is sent again only while it has been sent at most this many times.
constexpr int lastRetriedAttempt = 2;

const QString formatInstruction
    = u"Return valid JSON satisfying the role schema. This is your only format repair attempt."_s;

void addTokens(QJsonObject &run, const QString &key, int tokens)
{
    run.insert(key, run.value(key).toInteger() + tokens);
}

} // namespace

// Reached only through bound(): the task that sent the request is still the busy one.
void Engine::onReply(const std::shared_ptr<Job> &job, int attempt, const LLMResult &result)
{
    // The answer to the attempt in flight, taken once: a reply delivered again, or one to an
    // attempt that already ended, answers nothing that is still asked.
    const auto running = active.constFind(job->run.value(u"id").toString());
    if (running == active.cend() || *running != job || job->attempt != attempt)
        return;
    active.erase(running);
    const qint64 reported = qint64(result.inputTokens) + result.outputTokens;
    // A provider that reports no usage is charged its whole reservation.
    budget.settle(job->reservedTokens, reported < 1 ? job->reservedTokens : reported);
    addTokens(job->run, u"input_tokens"_s, result.inputTokens);
    addTokens(job->run, u"output_tokens"_s, result.outputTokens);
    if (!result.ok()) {
        onFailedCall(job, result);
        return;
    }
    QJsonObject answer;
    try {
        answer = parseObject(result.text);
        validateOutput(job->role, answer);
    } catch (const std::exception &fault) {
        repairFormat(job, errorText(fault));
        return;
    }
    const qint32 answeredIn = generation;
    try {
        accept(job, answer);
    } catch (const std::exception &fault) {
        // The answer could not be recorded. Should that have ended the task already, the run
        // belongs to a task that is gone.
        if (generation == answeredIn)
            endRun(job, errorText(fault));
    }
}

void Engine::onFailedCall(const std::shared_ptr<Job> &job, const LLMResult &result)
{
    if (!(result.retryable || result.truncated) || job->attempt > lastRetriedAttempt) {
        const QString reason = result.finalError();
        job->run.insert(u"error"_s, reason);
        job->run.insert(u"status"_s, Status::Error);
        if (saveRun(job->run))
            fail(reason);
        return;
    }
    job->run.insert(u"error"_s, result.error);
    if (result.truncated)
        job->maxTokens = std::min(job->maxTokens * 2, largestCap);
    job->run.insert(u"status"_s, Status::Waiting);
    if (!saveRun(job->run) || !announce(u"RetryScheduled"_s, result.error))
        return;
    const int wait = retryDelayUnitMs << job->attempt;
    QTimer::singleShot(wait, this, bound([this, job] {
        queue.push_back(job);
        pump();
    }));
    pump();
}

// The model is told once what was wrong with its answer; a second bad answer ends the run.
void Engine::repairFormat(const std::shared_ptr<Job> &job, const QString &fault)
{
    if (job->formatRepairs++ >= 1) {
        endRun(job, fault);
        return;
    }
    job->context.insert(u"format_error"_s, fault);
    job->context.insert(u"format_instruction"_s, formatInstruction);
    job->run.insert(u"status"_s, Status::Waiting);
    if (!saveRun(job->run))
        return;
    queue.push_back(job);
    pump();
}

void Engine::accept(const std::shared_ptr<Job> &job, const QJsonObject &answer)
{
    const QString runId = job->run.value(u"id").toString();
    job->run.insert(u"status"_s, Status::Completed);
    job->run.insert(u"finished_at"_s, now());
    job->run.insert(u"output"_s, answer);
    job->run.remove(u"error"_s);
    if (!saveRun(job->run))
        return;
    store.put(u"artifacts"_s, runId, taskId,
        QJsonObject {
            {u"id"_s, runId},
            {u"version"_s, 1},
            {u"type"_s, job->agent.role},
            {u"body"_s, answer},
        });
    if (!announce(u"AgentFinished"_s, job->agent.role, answer))
        return;
    if (paused || !decision.isEmpty())
        deferred.push_back([this, job, answer] { handOver(job, answer); });
    else
        handOver(job, answer);
    pump();
}

// A stage that refuses the answer ends its run in ERROR, whether it sees the answer at once
// or only once the pause or the question that held it is over.
void Engine::handOver(const std::shared_ptr<Job> &job, const QJsonObject &answer)
{
    const qint32 answeredIn = generation;
    try {
        job->done(answer);
    } catch (const std::exception &fault) {
        // Should the stage have ended the task itself, the run belongs to a task that is gone.
        if (generation == answeredIn)
            endRun(job, errorText(fault));
    }
}

void Engine::endRun(const std::shared_ptr<Job> &job, const QString &reason)
{
    job->run.insert(u"status"_s, Status::Error);
    job->run.insert(u"error"_s, reason);
    if (saveRun(job->run))
        fail(reason);
}

} // namespace tarq
