#pragma once

#include <QJsonObject>
#include <QString>

namespace tarq {

// The JSON result that ends every tool call. It begins as the started record
// {id, tool, agent_id, arguments, started_at}, made before any check, and the members of the
// call's outcome are then set on it: "success" and "duration_ms" always, and "content",
// "revision", "exit_code", "stdout", "stderr", "timed_out" or "error" as the outcome has them.
struct ToolResult
{
    // A new call id, the tool and agent as given, the arguments whole, and the time now.
    static QJsonObject started(
        const QString &tool, const QString &agentId, const QJsonObject &arguments);

    // The started record with every member of the outcome set on it.
    static QJsonObject finished(QJsonObject started, const QJsonObject &outcome);

    // The outcome of a call that an error stopped.
    static QJsonObject failure(const QString &error);
};

} // namespace tarq
