#pragma once

#include <QJsonObject>
#include <QString>

namespace tarq {

// Finds the programs a task may hand to its commands: Node.js, Python, CMake, Git, PowerShell
// and Blender, each looked up on PATH only, and npm's command-line script in the folders where
// an installation of Node.js keeps it. Nothing is cached: PATH and the files are read at every
// call, so a program installed between two tasks is found by the second.
class ExecutableLocator
{
public:
    ExecutableLocator() = delete;

    // Under the keys "node", "python", "cmake", "git", "powershell", "pwsh" and "blender" the
    // absolute path of each program found, and under "npm_cli" the path of npm's script when
    // Node.js was found and the script lies beside it. Programs not found have no key.
    static QJsonObject available();

    // npm's command-line script that belongs to the Node.js executable at that path, or an
    // empty string when there is none.
    static QString npmCli(const QString &node);
};

} // namespace tarq
