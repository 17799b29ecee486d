#pragma once

#include "model/Node.h"

#include <QJsonArray>
#include <QList>

namespace tarq {

// A task's plan: its nodes in the planner's order, addressed by index. A plain value.
// load and validate throw the first fault of the plan through tarq::require; a failed load
// leaves the graph holding the nodes read before the fault (all of them when only the check
// failed), so callers that must keep a good plan load into a copy. ready and complete never
// throw: a status the graph does not know keeps a node from running and the plan from ending.
struct TaskGraph
{
    QList<Node> nodes;

    // Replaces every node by those of the array, then validates.
    void load(const QJsonArray &array);
    // Size, ids, kinds, titles and document lengths node by node, then dependencies and cycles.
    void validate() const;
    // Indexes of the "QUEUED" or "READY" nodes whose dependencies are all "COMPLETED",
    // highest priority first, plan order among equals.
    QList<int> ready() const;
    // True when there is at least one node and every node is "COMPLETED".
    bool complete() const;
    QJsonArray toJson() const;
};

} // namespace tarq
