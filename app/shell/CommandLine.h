#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The command line's option rule. An option is present when at least one argument equals it
// exactly: the whole argument, case-sensitive, anywhere in the list. Its value is the argument
// after its first occurrence, used unchanged even when it begins with "--", and the empty
// text when the option is the last argument.
namespace tarq {

bool hasOption(const QStringList &arguments, QStringView option);
QString optionValue(const QStringList &arguments, QStringView option);

// The process's arguments as it was given them, for the decisions taken before the
// application object exists.
QStringList rawArguments(int argc, char **argv);

// Whether the process runs in one of the modes without a window: the workers and probes
// before any data folder, the headless live run and the backend probes. They never connect
// to a display.
bool runsWithoutDisplay(const QStringList &arguments);

} // namespace tarq
