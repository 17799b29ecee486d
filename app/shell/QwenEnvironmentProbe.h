#pragma once

namespace tarq {

class Backend;

// The --connect-qwen-environment mode: connects the hosted preset with the key in the
// environment variable TARQ_QWEN_API_KEY and, when its probe answers, saves the connection
// for the installation, as the one-field panel would. The variable is removed from the
// environment first, so no child of this process ever sees the key.
//
// Returns 2 without output when the key is blank. Otherwise it logs the backend's apiStatus
// once the test has ended and returns 0 when that says "Qwen 3.8 подключён…", else 1; 3
// when no outcome came within limitMs.
int runQwenEnvironmentProbe(Backend &backend, int limitMs = 60000);

} // namespace tarq
