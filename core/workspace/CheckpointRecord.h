#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tarq {

// A frozen state of a project's files: every tracked file's latest record, content
// included, with the plan graph of the task that took it. Kept as a row of "checkpoints"
// with the project id (not the task id) as task key, and never changed once stored.
struct CheckpointRecord
{
    QString projectId;
    QString taskId;
    QJsonArray files; // complete file records, oldest write first
    QJsonArray graph;

    // The record with a new id, the time now and the kind "controlled_workspace_snapshot".
    QJsonObject toJson() const;
};

} // namespace tarq
