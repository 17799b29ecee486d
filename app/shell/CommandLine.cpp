/*
 * Answers questions about the command line by comparing whole arguments, so "--data-dir=x" does
 * not match "--data-dir".
 */
#include "shell/CommandLine.h"

namespace tarq {

bool hasOption(const QStringList &arguments, QStringView option)
{
    return arguments.contains(option);
}

QString optionValue(const QStringList &arguments, QStringView option)
{
    const qsizetype at = arguments.indexOf(option);
    // For an option in last place, at + 1 is past the end and value() gives an empty string
    // instead of failing.
    return at < 0 ? QString() : arguments.value(at + 1);
}

QStringList rawArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// One matching mode is enough, wherever it stands among the arguments.
bool runsWithoutDisplay(const QStringList &arguments)
{
    for (const QStringView mode : {u"--media-job", u"--background-worker",
             u"--self-test-background", u"--probe-mcp", u"--live-smoke", u"--probe-skill",
             u"--connect-qwen-environment"}) {
        if (hasOption(arguments, mode))
            return true;
    }
    return false;
}

} // namespace tarq
