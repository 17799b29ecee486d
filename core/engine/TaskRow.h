#pragma once

#include <QJsonObject>

namespace tarq {

// The copy of an agent run that the task's row holds: the run without its context and system
// prompt, and of its output only what the views show (summary, verdict and issues, null where
// the output lacks them). The full run lives in "agent_runs".
QJsonObject trimmedRun(QJsonObject run);

} // namespace tarq
