#pragma once

#include "mcp/McpClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What the MCP tests stand on: the real reference servers installed from tests/package.json,
// the fake server of tests/data/mcp, a client over a temporary home folder, and a recorder of
// tool call results.
namespace tarq::test {

// The node program, found on PATH.
QString nodeProgram();

// The entry script of a reference server package under tests/node_modules, e.g.
// "server-everything"; empty when it is not installed.
QString referenceServer(const QString &package);

// A server entry that runs the fake MCP server with the given behaviour.
QJsonObject fakeServer(const QString &mode, const QStringList &extra = {});

// A server entry that runs a reference server over stdio with the given arguments.
QJsonObject referenceStdioServer(const QString &package, const QStringList &arguments);

void writeJson(const QString &path, const QJsonObject &content);

// A home folder of its own for one test: HOME points into a temporary folder (and the
// per-user configuration and data folders with it) for as long as the object lives.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    QString path() const { return folder.path(); }
    QString configFolder() const { return folder.path() + QStringLiteral("/.config"); }
    QString dataFolder() const { return folder.path() + QStringLiteral("/.local/share"); }

private:
    QTemporaryDir folder;
    QByteArray savedHome;
    QByteArray savedConfigHome;
    QByteArray savedDataHome;
};

// A client whose only configured servers are those given to configure().
class McpFixture
{
public:
    McpFixture();

    // Writes the servers as the "mcpServers" of ~/.cursor/mcp.json and scans with the root.
    void configure(const QJsonObject &servers, const QString &root = {});
    // Configures this one server and connects it; returns its id once the handshake has
    // ended, one way or the other (its status tells which).
    QString connectOne(const QString &name, const QJsonObject &config, const QString &root = {});
    QString id(const QString &name) const;
    QJsonObject summary(const QString &id) const;
    QString status(const QString &id) const;

    TemporaryHome home;
    std::unique_ptr<McpClient> client;
};

// Records every result a tool call's callback receives.
class CallRecorder
{
public:
    McpCallDone callback();
    int count() const { return state->count; }
    QJsonObject last() const { return state->last; }

private:
    struct State
    {
        int count = 0;
        QJsonObject last;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// The reference "everything" server in streamable HTTP mode on a free port of 127.0.0.1,
// started as a confined child and killed with its group when the object goes.
class HttpReferenceServer
{
public:
    HttpReferenceServer();
    ~HttpReferenceServer();

    // Waits until the server listens; false when it did not start.
    bool start();
    QString url() const;
    qint64 processId() const { return process.processId(); }
    void kill();

private:
    QProcess process;
    QByteArray output;
    int port = 0;
};

} // namespace tarq::test
