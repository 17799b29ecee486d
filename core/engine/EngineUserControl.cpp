#include "engine/Engine.h"

#include "base/Core.h"
#include "store/Store.h"
#include "tools/GrantScope.h"
#include "tools/PermissionManager.h"
#include "workspace/Workspace.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace tarq {

// The answer, the answered decision and the restored phase are recorded before anything
// waiting runs, so they stand whatever the waiting work does. The work itself runs under the
// task's guard: should it throw, the task fails with the message instead of staying busy
// with nothing left to move it on.
void Engine::clarify(const QString &answer)
{
    require(phase == Phase::Clarification && !decision.isEmpty(), u"Нет ожидающего уточнения."_s);
    require(!answer.trimmed().isEmpty(), u"Введите ответ."_s);
    store.put(u"messages"_s, id(), taskId,
        {{u"role"_s, u"user"_s}, {u"content"_s, answer}, {u"time"_s, now()}});
    QJsonObject answered = decision;
    answered.insert(u"answer"_s, answer);
    QJsonArray decisions = spec.value(u"decisions").toArray();
    decisions.append(answered);
    spec.insert(u"decisions"_s, decisions);
    spec.insert(u"clarification"_s, answer);
    std::function<void()> continuation = std::exchange(decisionContinuation, nullptr);
    const QString back = phaseBeforeDecision;
    decision = {};
    const qint32 answeredIn = generation;
    // A listener of the restored phase may have ended the task; what waited for the answer
    // went with it.
    if (!stage(back))
        return;
    if (paused) {
        // Ahead of everything that waited for the answer, so that resuming runs it first.
        if (continuation)
            deferred.push_front(std::move(continuation));
    } else {
        guarded([this, &continuation] {
            if (continuation)
                continuation();
            releaseDeferred();
        });
    }
    if (generation != answeredIn)
        return;
    pump();
    persist();
}

// A preview ran without the right to write; the real run gets it for this task alone. A
// checkpoint the project refuses throws to the caller and leaves the preview for another try;
// once the task is in execution, a first pass that fails fails the task, which would otherwise
// stay busy with nothing under way.
void Engine::runPreview()
{
    require(phase == Phase::Preview, u"No preview ready"_s);
    simulation = false;
    grant(u"write_file"_s, PermissionLevel::Write, GrantScope::CurrentTask);
    try {
        execution();
    } catch (const std::exception &fault) {
        if (phase == Phase::Preview)
            throw;
        fail(errorText(fault));
    }
}

} // namespace tarq
