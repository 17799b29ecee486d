/*
 * Sorts role codes through nested, case-sensitive tests, each wider one building on the narrower
 * one before it.
 */
#include "model/RoleKinds.h"

namespace tarq {

bool isJudge(const QString &role)
{
    return role.contains(u"judge") || role.contains(u"reviewer");
}

bool givesVerdict(const QString &role)
{
    return isJudge(role) || role == u"validator";
}

bool checksWork(const QString &role)
{
    return givesVerdict(role) || role == u"observer";
}

} // namespace tarq
