#pragma once

#include <QJsonObject>

namespace tarq {

// What keeps a "run_command" input from running at all, found without running it. The first
// faults are the router's own argument checks, in its order; a program that exists but is a
// folder or a file nobody may execute passes them and only fails to start, so those come last.
enum class CommandFault {
    None,
    NoProgram, // absent, not text, or empty
    ProgramNotAbsolute,
    ProgramMissing,
    ArgumentsNotList,
    ArgumentNotText,
    ArgumentWithNul,
    ProgramNotFile,
    ProgramNotExecutable,
};

struct CommandCheck
{
    CommandFault fault = CommandFault::None;
    qsizetype argument = -1; // the position of the argument at fault, from 0
};

CommandCheck checkCommand(const QJsonObject &input);

} // namespace tarq
