#pragma once

#include "tools/PermissionLevel.h"

#include <QString>

namespace tarq {

// A permission to use one tool up to a level, within a scope (tools/GrantScope.h) of a task
// and project. A plain value, copied freely; its writers append it whole to
// PermissionManager::grants.
struct Grant
{
    QString tool; // "read_file", "write_file" or "run_command"
    QString taskId; // the task it was given for
    QString projectId; // the project open in the workspace when it was given
    QString fingerprint; // THIS_ACTION: the one action it allows; empty for the other scopes
    QString scope; // a GrantScope code
    PermissionLevel level = PermissionLevel::Read; // the highest level it covers

    friend bool operator==(const Grant &, const Grant &) = default;
};

} // namespace tarq
