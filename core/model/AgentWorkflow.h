#pragma once

#include <QJsonArray>

namespace tarq {

// The one check of the user's custom agents and their chains: at most 24 agents with unique,
// non-empty ids; every "after" link names an agent of the same array, with the same "parent"
// stage, both in mode "workflow"; and the links form no cycle. Returns when the rules hold,
// otherwise throws the first fault's Russian message through tarq::require. Count and id
// faults always come before link faults; among several link faults any one may be reported.
void validateAgentWorkflow(const QJsonArray &agents);

} // namespace tarq
