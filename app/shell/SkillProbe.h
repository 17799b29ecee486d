#pragma once

#include <QString>

namespace tarq {

class Backend;

// The --probe-skill mode: downloads the skill at link for the orchestrator through the
// backend, as the settings would. Returns 0 with the line "GitHub skill fetched and stored"
// once a save of the preferences leaves the orchestrator with a skill link, and 6 with the
// warning "Skill fetch failed" when none has after limitMs (a refused link or a failed
// download is only reported in the backend's message, so it ends so too).
int runSkillProbe(Backend &backend, const QString &link, int limitMs = 25000);

} // namespace tarq
