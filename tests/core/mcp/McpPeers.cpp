/*
 * Builds server entries that run Node scripts, writes them to a configuration file under a
 * redirected HOME, and drives a client through scan, connect and status polling. In McpFixture the
 * home is declared before the client, so the environment is switched before the client exists and
 * restored after it is gone. The HTTP server is a separate process whose log yields the port, so
 * start() must succeed before url() gives a usable address.
 */
#include "McpPeers.h"

#include "TestSupport.h"
#include "platform/ProcessJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tarq::test {

QString nodeProgram()
{
    return QStandardPaths::findExecutable(u"node"_s);
}

QString referenceServer(const QString &package)
{
    const QString script
        = dataPath(u"../node_modules/@modelcontextprotocol/"_s + package + u"/dist/index.js"_s);
    // canonicalFilePath() removes the ".." step and resolves links, so the caller gets the real
    // location of the script.
    return QFileInfo::exists(script) ? QFileInfo(script).canonicalFilePath() : QString();
}

QJsonObject fakeServer(const QString &mode, const QStringList &extra)
{
    // The mode comes right after the script path, and extra arguments follow it.
    return {
        {u"command"_s, nodeProgram()},
        {u"args"_s,
            QJsonArray::fromStringList(
                QStringList {dataPath(u"mcp/fake-server.mjs"_s), mode} + extra)},
    };
}

QJsonObject referenceStdioServer(const QString &package, const QStringList &arguments)
{
    return {
        {u"command"_s, nodeProgram()},
        {u"args"_s, QJsonArray::fromStringList(QStringList {referenceServer(package)} + arguments)},
    };
}

void writeJson(const QString &path, const QJsonObject &content)
{
    // QFile::open() creates a missing file but not its missing parent folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(content).toJson());
}

TemporaryHome::TemporaryHome()
    : savedHome(qgetenv("HOME"))
    , savedConfigHome(qgetenv("XDG_CONFIG_HOME"))
    , savedDataHome(qgetenv("XDG_DATA_HOME"))
{
    // The old values were read in the initialiser list, before this change. With both XDG
    // variables unset, lookups fall back to .config and .local/share under the new HOME, which
    // configFolder() and dataFolder() return.
    qputenv("HOME", folder.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
}

TemporaryHome::~TemporaryHome()
{
    qputenv("HOME", savedHome);
    // A null value means the variable was unset, which differs from set but empty, so it is unset
    // again.
    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
}

McpFixture::McpFixture()
    : client(std::make_unique<McpClient>())
{ }

void McpFixture::configure(const QJsonObject &servers, const QString &root)
{
    writeJson(home.path() + u"/.cursor/mcp.json"_s, {{u"mcpServers"_s, servers}});
    // The file is replaced whole on each call, but the client keeps its records between scans.
    client->scan(root);
}

QString McpFixture::connectOne(const QString &name, const QJsonObject &config, const QString &root)
{
    configure({{name, config}}, root);
    const QString serverId = id(name);
    // The wait below ends once the status is no longer "connecting", so it relies on
    // connectServer() setting that status before returning. After 30 seconds the id is returned
    // regardless.
    client->connectServer(serverId);
    (void)QTest::qWaitFor([&] { return status(serverId) != u"Подключение…"_s; }, 30000);
    return serverId;
}

QString McpFixture::id(const QString &name) const
{
    const QJsonArray rows = client->list();
    for (const QJsonValue &row : rows) {
        // The first row with the name wins; without a match the id is empty.
        if (row[u"name"] == name)
            return row[u"id"].toString();
    }
    return {};
}

QJsonObject McpFixture::summary(const QString &id) const
{
    const QJsonArray rows = client->list();
    for (const QJsonValue &row : rows) {
        if (row[u"id"] == id)
            return row.toObject();
    }
    return {};
}

QString McpFixture::status(const QString &id) const
{
    return summary(id).value(u"status").toString();
}

McpCallDone CallRecorder::callback()
{
    // The lambda shares ownership of the state, so a late result still has somewhere to go after
    // the recorder is destroyed.
    return [state = state](QJsonObject result) {
        ++state->count;
        state->last = result;
    };
}

HttpReferenceServer::HttpReferenceServer()
{
    // The job becomes a child object of the process; start() and kill() find it there.
    ProcessJob::confine(process);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Port 0 lets the system pick a free port, which start() then reads from the log.
    environment.insert(u"PORT"_s, u"0"_s);
    process.setProcessEnvironment(environment);
    // Its log is read, so that the pipe never fills and stops the server.
    QObject::connect(&process, &QProcess::readyRead, &process, [this] {
        output += process.readAll();
        output = output.right(4096);
    });
}

HttpReferenceServer::~HttpReferenceServer()
{
    kill();
}

bool HttpReferenceServer::start()
{
    const QString script = referenceServer(u"server-everything"_s);
    if (script.isEmpty())
        return false;
    process.findChild<ProcessJob *>()->start(nodeProgram(),
        {u"--require"_s, dataPath(u"mcp/loopback-listen.cjs"_s), script, u"streamableHttp"_s});
    const QRegularExpression listening(u"listening on 127\\.0\\.0\\.1:(\\d+)"_s);
    (void)QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            port = match.hasMatch() ? match.captured(1).toInt() : 0;
            return port != 0 || process.state() == QProcess::NotRunning;
        },
        30000);
    return port != 0;
}

QString HttpReferenceServer::url() const
{
    return u"http://127.0.0.1:%1/mcp"_s.arg(port);
}

void HttpReferenceServer::kill()
{
    process.findChild<ProcessJob *>()->kill();
    process.waitForFinished(5000);
}

} // namespace tarq::test
