#pragma once

#include "model/StatusCodes.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

// One work item of a plan, a plain value named after its JSON keys. The plan model reads
// only the statuses "QUEUED", "READY" and "COMPLETED"; every other status belongs to the
// task engine. fromJson never fails: a key of the wrong type falls back to its default.
struct Node
{
    QString id;
    QString title;
    QString kind; // "code", "tool", "research" or "mcp"
    QString agent;
    QString status = Status::Queued;
    QStringList dependencies;
    QJsonObject input;
    QJsonObject output;
    int priority = 1; // higher runs first
    int revision = 0;

    QJsonObject toJson() const;
    static Node fromJson(const QJsonObject &object);

    friend bool operator==(const Node &, const Node &) = default;
};

} // namespace tarq
