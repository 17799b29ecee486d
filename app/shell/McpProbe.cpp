/*
 * Picks one MCP server by name, connects it and turns the status it settles in into the exit code
 * of the run. The scan and the choice come before the event loop; the connection is asked for on
 * the loop's first turn, and from then on the client's change signal drives the verdict until that
 * or the time limit ends the loop.
 */
#include "McpProbe.h"

#include "ModeLoop.h"

#include "mcp/McpClient.h"
#include "mcp/McpTexts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The last row in list order whose name contains "Roblox"; empty when there is none.
QString lastRobloxServer(const QJsonArray &servers)
{
    QString chosen;
    for (const QJsonValue &row : servers) {
        if (row[u"name"].toString().contains(u"Roblox"_s))
            chosen = row[u"id"].toString();
    }
    return chosen;
}

// Runs on each change of the client, whichever row it concerns, so it looks the chosen row up
// afresh and does nothing while that row is connecting or absent.
void onServersChanged(const McpClient &client, const QString &serverId)
{
    for (const QJsonValue &value : client.list()) {
        const QJsonObject row = value.toObject();
        if (row.value(u"id").toString() != serverId)
            continue;
        const QString status = row.value(u"status").toString();
        if (status == mcp::statusConnecting)
            return;
        qInfo().noquote() << QStringList {row.value(u"name").toString(), status, u"tools"_s,
            QString::number(row.value(u"tool_count").toInt()), row.value(u"error").toString()}
                                 .join(u' ');
        QCoreApplication::exit(status == mcp::statusConnected ? 0 : 3);
        return;
    }
}

} // namespace

int runMcpProbe(int limitMs)
{
    McpClient client;
    client.scan(QString());
    const QString serverId = lastRobloxServer(client.list());
    if (serverId.isEmpty())
        return 2;

    // The context of everything the probe waits for; it goes before the client does.
    QObject probe;
    QObject::connect(
        &client, &McpClient::changed, &probe, [&] { onServersChanged(client, serverId); });
    // Deferred into the loop because exit() has no effect before exec() runs: a verdict reached
    // inside connectServer would otherwise be lost and the probe would wait for its limit.
    QTimer::singleShot(0, &probe, [&] { client.connectServer(serverId); });
    return runModeLoop(limitMs, 4);
}

} // namespace tarq
