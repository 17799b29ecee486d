#include "platform/ExecutableLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

struct Program
{
    QString key; // the name the agents know it by
    QStringList names; // what it is called on PATH, preferred first
};

// Debian names Python 3 "python3"; a plain "python" is taken only where that is missing.
const QList<Program> programs {
    {u"node"_s, {u"node"_s}},
    {u"python"_s, {u"python3"_s, u"python"_s}},
    {u"cmake"_s, {u"cmake"_s}},
    {u"git"_s, {u"git"_s}},
    {u"powershell"_s, {u"powershell"_s}},
    {u"pwsh"_s, {u"pwsh"_s}},
    {u"blender"_s, {u"blender"_s}},
};

// Where npm lies relative to the folder of the node executable: beside it (the layout of
// the Windows installer, kept by some portable builds), under the prefix's lib folder (the
// official archives and most packages) and under share/nodejs (Debian's own npm package).
const QStringList npmPlaces {
    u"node_modules/npm/bin/npm-cli.js"_s,
    u"../lib/node_modules/npm/bin/npm-cli.js"_s,
    u"../share/nodejs/npm/bin/npm-cli.js"_s,
};

QString findProgram(const QStringList &names)
{
    for (const QString &name : names) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString npmBeside(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &place : npmPlaces) {
        const QFileInfo script(dir.filePath(place));
        if (script.isFile())
            return QDir::cleanPath(script.absoluteFilePath());
    }
    return {};
}

} // namespace

QJsonObject ExecutableLocator::available()
{
    QJsonObject found;
    for (const Program &program : programs) {
        const QString path = findProgram(program.names);
        if (!path.isEmpty())
            found.insert(program.key, path);
    }
    const QString npm = npmCli(found.value(u"node").toString());
    if (!npm.isEmpty())
        found.insert(u"npm_cli"_s, npm);
    return found;
}

QString ExecutableLocator::npmCli(const QString &node)
{
    if (node.isEmpty())
        return {};
    const QFileInfo executable(node);
    const QString script = npmBeside(executable.absolutePath());
    if (!script.isEmpty())
        return script;
    // A node reached through a link (a version manager, /usr/local/bin) keeps npm beside
    // the real executable.
    const QString target = executable.canonicalFilePath();
    if (target.isEmpty() || target == executable.absoluteFilePath())
        return {};
    return npmBeside(QFileInfo(target).absolutePath());
}

} // namespace tarq
