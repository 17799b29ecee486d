#pragma once

#include "tools/Grant.h"

#include <QList>

namespace tarq {

// The grants of the running application, in the order they were given. It decides nothing
// on its own: the task engine appends grants to `grants` directly, and allowed() answers
// whether one covers a request. Grants live in memory only, so none outlives the process.
class PermissionManager
{
public:
    // True when a grant covers the request; the first matching grant decides. With consume
    // set, a matched THIS_ACTION grant is removed, so it serves exactly one call.
    bool allowed(const QString &tool, PermissionLevel level, const QString &taskId,
        const QString &projectId, const QString &fingerprint, bool consume);

    // Drops the task's CURRENT_TASK and THIS_ACTION grants; the others keep their order.
    void expireTask(const QString &taskId);

    QList<Grant> grants;
};

} // namespace tarq
