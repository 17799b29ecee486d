/*
 * Builds a new list of role ids on each call; isRosterAgent searches it before it looks through
 * the custom agents.
 */
#include "BuiltInRoles.h"

using namespace Qt::StringLiterals;

namespace tarq {

QStringList builtInRoles()
{
    return {u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s, u"architecture_judge"_s,
        u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s, u"maintainability_judge"_s,
        u"coding"_s, u"correctness_reviewer"_s, u"integration_reviewer"_s, u"observer"_s,
        u"validator"_s, u"coordinator"_s};
}

} // namespace tarq
