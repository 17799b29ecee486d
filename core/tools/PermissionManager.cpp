/*
 * Answers whether a held grant covers a tool request, and removes grants that are used up or whose
 * task has ended. Both work on the one grants list, and a request that no grant matches is
 * refused.
 */
#include "tools/PermissionManager.h"

#include "tools/GrantScope.h"

#include <algorithm>

namespace tarq {

namespace {

bool scopeMet(
    const Grant &grant, const QString &taskId, const QString &projectId, const QString &fingerprint)
{
    if (grant.scope == GrantScope::Session)
        return true;
    if (grant.scope == GrantScope::CurrentProject)
        return grant.projectId == projectId;
    if (grant.scope == GrantScope::CurrentTask)
        return grant.taskId == taskId && grant.projectId == projectId;
    if (grant.scope == GrantScope::ThisAction)
        return grant.taskId == taskId && grant.projectId == projectId
            && grant.fingerprint == fingerprint;
    return false;
}

} // namespace

bool PermissionManager::allowed(const QString &tool, PermissionLevel level, const QString &taskId,
    const QString &projectId, const QString &fingerprint, bool consume)
{
    // The first match in list order decides, so a THIS_ACTION grant ahead of a matching SESSION
    // one is the one used up.
    const auto match = std::find_if(grants.begin(), grants.end(), [&](const Grant &grant) {
        // A Write grant (1) covers Read (0) but not Execute (2).
        return scopeMet(grant, taskId, projectId, fingerprint) && grant.tool == tool
            && qint32(level) <= qint32(grant.level);
    });
    if (match == grants.end())
        return false;
    // Without consume the call only asks, and a single-use grant stays for the call that spends
    // it.
    if (consume && match->scope == GrantScope::ThisAction)
        grants.erase(match);
    return true;
}

void PermissionManager::expireTask(const QString &taskId)
{
    // SESSION and CURRENT_PROJECT grants carry a task id too, but outlive that task.
    grants.removeIf([&](const Grant &grant) {
        return grant.taskId == taskId
            && (grant.scope == GrantScope::CurrentTask || grant.scope == GrantScope::ThisAction);
    });
}

} // namespace tarq
