#pragma once

namespace tarq {

// The --self-test-background mode: drives a BackgroundRenderer through a frame, a runaway
// script that its watchdog must end, and a recovery with fresh code, on the running
// application's event loop and without a window. Returns the exit code: 0 when all three
// pass within 12 seconds, 5 otherwise.
int runBackgroundSelfTest();

} // namespace tarq
