#include "tools/CommandCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tarq {

CommandCheck checkCommand(const QJsonObject &input)
{
    const QJsonValue program = input.value(u"program");
    const QString path = program.toString();
    if (!program.isString() || path.isEmpty())
        return {CommandFault::NoProgram};
    // A resource path (":/...") counts as absolute to Qt, yet the system would run it
    // relative to the working folder.
    const QFileInfo file(path);
    if (!QDir::isAbsolutePath(path) || !file.isNativePath())
        return {CommandFault::ProgramNotAbsolute};
    if (!file.exists())
        return {CommandFault::ProgramMissing};
    const QJsonValue list = input.value(u"arguments");
    if (!list.isArray())
        return {CommandFault::ArgumentsNotList};
    const QJsonArray arguments = list.toArray();
    for (qsizetype at = 0; at < arguments.size(); ++at) {
        if (!arguments.at(at).isString())
            return {CommandFault::ArgumentNotText, at};
        // The program gets C strings, which a NUL would cut short: it would run something
        // other than the command that was checked and approved.
        if (arguments.at(at).toString().contains(QChar::Null))
            return {CommandFault::ArgumentWithNul, at};
    }
    if (!file.isFile())
        return {CommandFault::ProgramNotFile};
    if (!file.isExecutable())
        return {CommandFault::ProgramNotExecutable};
    return {};
}

} // namespace tarq
