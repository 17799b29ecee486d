#pragma once

#include <QJsonObject>

// What the interface shows of a task, computed from the task alone.
namespace tarq {

// The view of a fresh conversation: {"phase": "IDLE", "runs": [], "graph": []}, nothing else.
QJsonObject emptyView();

// The task reduced for the interface: exactly the keys id, phase, paused, simulation, error,
// decision, pending, tokens, token_limit and provider (null when the task lacks one) and
// "runs", one summary per run in the task's order. A summary keeps id, name, role,
// logical_role, status, error, attempt, started_at and finished_at, and of the output only
// {"summary": its first 2000 characters, "issues"}; nothing else of a task or run is shown.
QJsonObject interfaceState(const QJsonObject &task);

} // namespace tarq
