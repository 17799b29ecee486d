#pragma once

#include <QJsonObject>
#include <QString>

namespace tarq {

// The gate between a model's parsed answer and the task engine: returns when the answer has
// the keys and types its role must deliver, and otherwise throws, through tarq::require, the
// first failed check's message. Roles whose code contains "judge" or "reviewer", and
// "validator", are reviews; "planner", "orchestrator", "structure", "coding" and
// "coordinator" have contracts of their own; every other role owes a "summary" text.
void validateOutput(const QString &role, const QJsonObject &answer);

} // namespace tarq
