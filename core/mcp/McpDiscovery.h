#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

// Where other desktop tools keep their MCP server lists, and how one such file is read.
// The files are never written.

// The per-user files, in the order they are read: home is the user's home folder,
// configFolder the per-user configuration folder (~/.config).
QStringList mcpUserConfigFiles(const QString &home, const QString &configFolder);

// The project's own files under root, in the order they are read; none for an empty root.
QStringList mcpProjectConfigFiles(const QString &root);

// Where Roblox Studio puts the launcher of its MCP bridge: dataFolder is the per-user data
// folder (~/.local/share).
QString mcpStudioLauncher(const QString &dataFolder);

// Every place a scan looks, in the order it reads them: the per-user files of other tools,
// the project's own files under root (none for an empty root) and Roblox Studio's launcher,
// for the user the program runs as.
struct McpSearchPlaces
{
    QStringList userFiles;
    QStringList projectFiles;
    QString launcher;
};

McpSearchPlaces mcpSearchPlaces(const QString &root);

// What the user reads when a search found no server: that none was found and where it looked,
// the user's files under home written from "~", the project's relative to root.
QString mcpNothingFound(const McpSearchPlaces &places, const QString &home, const QString &root);

// The server entries of one file, by name: its "mcpServers" object, or its "servers" object
// when that is empty. An empty object for a file that cannot be read, is not a regular file,
// is larger than 1 MiB or holds no JSON object.
QJsonObject readMcpServerEntries(const QString &path);

} // namespace tarq
