#include "CommandLine.h"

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

} // namespace tarq
