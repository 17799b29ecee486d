#pragma once

#include <QString>

namespace tarq {

// The --media-job mode: parses the job text (anything but a JSON object reads as the empty
// job), runs it, writes the result as one compact UTF-8 JSON line on standard output and
// returns the exit code, 0 when the result's "success" is true and 2 otherwise. Writes
// nothing else to standard output.
int runMediaJobMode(const QString &jobText);

} // namespace tarq
