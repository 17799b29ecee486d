#pragma once

#include <functional>

namespace tarq {

// The event loop of a command-line mode. The mode's handlers end it by asking the
// application to exit with their code; when none has after limitMs, expired runs (it may log
// or cancel work, whose handlers may ask for a code of their own) and the loop is asked to end
// with expiredCode. Of two codes asked for before the loop stops, the later one is returned.
// The limit dies with the call, so nothing of it outlives the mode.
int runModeLoop(int limitMs, int expiredCode, const std::function<void()> &expired = {});

} // namespace tarq
