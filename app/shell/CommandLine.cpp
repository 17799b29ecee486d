#include "shell/CommandLine.h"

using namespace Qt::StringLiterals;

namespace tarq {

bool hasOption(const QStringList &arguments, const QString &option)
{
    return arguments.contains(option);
}

QString optionValue(const QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

bool isWorkerProcess(const QStringList &arguments)
{
    return hasOption(arguments, u"--media-job"_s);
}

QStringList rawArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace tarq
