#include "engine/Engine.h"

using namespace Qt::StringLiterals;

namespace tarq {

void Engine::intake()
{
    enqueue(u"orchestrator"_s, {}, [this](const QJsonObject &answer) { intakeAnswer(answer); });
}

// Stands in for the handling of the orchestrator's answer until the stages it leads to
// exist: until then a task waits in INTAKE once the orchestrator has answered.
void Engine::intakeAnswer(const QJsonObject &) { }

} // namespace tarq
