#pragma once

#include <QString>
#include <QStringList>

// How the executable reads its command line. An option is present when at least one argument
// is exactly equal to it (whole argument, case-sensitive, anywhere in the list); its value is
// the argument after its first occurrence, used unchanged even when it begins with "--", and
// the empty text when the option is the last argument.
namespace tarq {

bool hasOption(const QStringList &arguments, const QString &option);

QString optionValue(const QStringList &arguments, const QString &option);

// Whether the process is one of the child workers that other processes start. These run
// before anything that needs a display, so they must not connect to one: the caller may be
// a session without any.
bool isWorkerProcess(const QStringList &arguments);

// The process's arguments as main() receives them, decoded before the application object
// exists.
QStringList rawArguments(int argc, char **argv);

} // namespace tarq
