#pragma once

#include <QtGlobal>

namespace tarq {

// What a tool call may do to the machine, in rising order of danger. A grant covers requests
// of its own level and every lower one; the values are compared as signed numbers.
enum class PermissionLevel : qint32 {
    Read = 0, // read_file
    Write = 1, // write_file
    Execute = 2, // run_command
};

} // namespace tarq
