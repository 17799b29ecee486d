#pragma once

#include <QString>

namespace tarq {

// The --live-smoke mode: one fixed request from start to end against the hosted preset, on
// parts of its own (no Backend, no window): a fresh database in the run's temporary folder,
// the project folder opened as the project "live-smoke" (made when missing), and the key
// stored for the preset's exact base URL. Every clarification question gets one fixed answer;
// the phases and agent runs are logged with the milliseconds since the start, and the task's
// final snapshot is written to "live-result.json" in the project folder.
//
// Returns 0 when the task ends COMPLETED and 1 for any other end; 2 without output for an
// empty project folder or when no key is stored; 3 when the task has not ended after limitMs
// (it is cancelled). A folder the workspace refuses (relative, not creatable) throws its
// message; a failure inside the run is logged at the critical level and ends it with 1.
int runLiveSmoke(
    const QString &projectFolder, const QString &temporaryFolder, int limitMs = 900000);

} // namespace tarq
