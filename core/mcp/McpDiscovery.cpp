/*
 * Turns the configuration files of other tools into registered servers without starting any of
 * them. The free functions build the candidate paths from base folders given as arguments, and
 * readMcpServerEntries() reduces each file to a set of named entries. McpClient::scan() walks the
 * user files, then the project files, then the launcher, and passes every find to add(), which
 * either stores a new record marked available or updates the one already known. The same set of
 * paths can also be given to mcpNothingFound() to tell the user where the search looked.
 */
#include "mcp/McpDiscovery.h"

#include "base/Core.h"
#include "mcp/McpClient.h"
#include "mcp/McpTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Checked against the size on disk and again against the bytes read; a file of exactly this size
// is still accepted.
constexpr qint64 maxConfigFileBytes = 1048576;

} // namespace

QStringList mcpUserConfigFiles(const QString &home, const QString &configFolder)
{
    return {
        home + u"/.cursor/mcp.json"_s,
        home + u"/.lmstudio/mcp.json"_s,
        home + u"/.copilot/mcp-config.json"_s,
        home + u"/.mcp.json"_s,
        configFolder + u"/Code/User/mcp.json"_s,
        configFolder + u"/Claude/claude_desktop_config.json"_s,
    };
}

QStringList mcpProjectConfigFiles(const QString &root)
{
    // Without this test an empty root would yield "/.vscode/mcp.json" and "/.mcp.json", at the top
    // of the file system.
    if (root.isEmpty())
        return {};
    return {root + u"/.vscode/mcp.json"_s, root + u"/.mcp.json"_s};
}

QString mcpStudioLauncher(const QString &dataFolder)
{
    return dataFolder + u"/Roblox/mcp.bat"_s;
}

McpSearchPlaces mcpSearchPlaces(const QString &root)
{
    return {
        .userFiles = mcpUserConfigFiles(QDir::homePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)),
        .projectFiles = mcpProjectConfigFiles(root),
        .launcher
        = mcpStudioLauncher(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)),
    };
}

QString mcpNothingFound(const McpSearchPlaces &places, const QString &home, const QString &root)
{
    const auto shown = [](const QStringList &paths, const QString &base, const QString &prefix) {
        QStringList written;
        for (const QString &path : paths) {
            // The slash keeps a sibling folder from matching: with base "/home/a",
            // "/home/a/.mcp.json" becomes "~/.mcp.json", while "/home/ab/.mcp.json" stays whole.
            // An empty base would otherwise match every absolute path.
            written.append(!base.isEmpty() && path.startsWith(base + u'/')
                    ? prefix + path.mid(base.size() + 1)
                    : path);
        }
        return written.join(u", "_s);
    };
    QString text
        = mcp::nothingFound + mcp::searchedUserFiles + shown(places.userFiles, home, u"~/"_s);
    if (!places.projectFiles.isEmpty())
        text += mcp::searchedProjectFiles + shown(places.projectFiles, root, QString());
    return text + mcp::searchedLauncher + shown({places.launcher}, home, u"~/"_s) + u'.';
}

QJsonObject readMcpServerEntries(const QString &path)
{
    // Only regular files: opening a FIFO that a project put in place of its configuration
    // would block the GUI thread until someone writes to it.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxConfigFileBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that grew after the size check is not read past the limit.
    const QByteArray content = file.read(maxConfigFileBytes + 1);
    if (content.size() > maxConfigFileBytes)
        return {};

    // Malformed JSON or a top-level array becomes an empty object here, so both look-ups below
    // find nothing.
    const QJsonObject root = QJsonDocument::fromJson(content).object();
    const QJsonObject entries = root.value(u"mcpServers").toObject();
    return entries.isEmpty() ? root.value(u"servers").toObject() : entries;
}

void McpClient::scan(const QString &root)
{
    // expand() reads this when it is called, so a later scan with another root also changes how
    // placeholders of servers already known are filled in.
    projectRoot = root;
    const McpSearchPlaces places = mcpSearchPlaces(root);

    const auto addAll = [this](const QStringList &files, bool fromProject) {
        for (const QString &path : files) {
            const QJsonObject entries = readMcpServerEntries(path);
            // An entry that is not an object turns into an empty one, which add() then drops.
            for (auto entry = entries.begin(); entry != entries.end(); ++entry)
                add(entry.key(), entry.value().toObject(), path, fromProject);
        }
    };
    addAll(places.userFiles, false);
    addAll(places.projectFiles, true);

    // The launcher is a script of its own, run directly rather than through an interpreter.
    const QString &launcher = places.launcher;
    if (QFileInfo::exists(launcher)) {
        add(u"Roblox Studio"_s,
            {{u"command"_s, QDir::toNativeSeparators(launcher)}, {u"args"_s, QJsonArray()}},
            launcher, false);
    }
    Q_EMIT changed();
}

void McpClient::add(
    const QString &name, QJsonObject config, const QString &source, bool fromProject)
{
    // One string under either key is enough, and an empty string still counts.
    if (!config.value(u"command").isString() && !config.value(u"url").isString())
        return;
    // Built from the path and the name, not from the entry's content, so a repeated scan finds the
    // same record and keeps the configuration it read first.
    const QString id = digest((source + u':' + name).toUtf8()).left(16);
    if (const ServerRef known = find(id)) {
        // The same file reached as a project file (the project is the home folder) is then
        // as untrusted as any project's file.
        known->fromProject = known->fromProject || fromProject;
        return;
    }
    // Overwrites any "source" the entry itself carries, so the stored path is the file really
    // read.
    config.insert(u"source", source);
    auto server = std::make_shared<Server>();
    server->config = config;
    server->id = id;
    server->name = name;
    server->status = mcp::statusAvailable;
    server->fromProject = fromProject;
    servers.insert(id, server);
}

} // namespace tarq
