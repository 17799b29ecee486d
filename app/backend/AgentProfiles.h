#pragma once

#include <QJsonObject>
#include <QVariantList>

namespace tarq {

// The roster as the interface reads it, built afresh from the preference object: one row per
// built-in role, in the built-in order, then one per custom agent, in the roster's order.
// Each row carries the agent's on/off state, its skill's link and status and its own
// endpoint under "api" (null when it has none); the skill text is in no row, and neither is
// any key, which never is part of the preference object. Reading changes nothing.
QVariantList agentProfilesOf(const QJsonObject &preferences);

} // namespace tarq
