/*
 * Loads a plan from JSON, checks it, and tells which nodes can run next. Loading converts the
 * elements in order and then validates the whole: size first, then each node, then the
 * dependencies, which rely on ids already known to be unique. Readiness and completion are
 * computed afresh from the node statuses at each call, so nothing has to be updated when a status
 * changes.
 */
#include "model/TaskGraph.h"

#include "base/Core.h"
#include "model/LinkWalk.h"
#include "model/StatusCodes.h"
#include "model/WholeNumber.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype maximumNodes = 64;
constexpr int maximumDocumentChars = 60000;

bool supportedKind(const QString &kind)
{
    return kind == u"code"_s || kind == u"tool"_s || kind == u"research"_s || kind == u"mcp"_s;
}

// seenIds carries the ids of earlier nodes from call to call, so a duplicate is reported at its
// second occurrence.
void validateNode(const Node &node, QSet<QString> &seenIds)
{
    require(!node.id.isEmpty() && !seenIds.contains(node.id), u"Duplicate/empty node ID"_s);
    seenIds.insert(node.id);
    require(supportedKind(node.kind), u"Unsupported node kind"_s);
    require(!node.title.isEmpty(), u"Node needs title"_s);
    // A "min_chars" that is missing or not a whole int counts as 0 and passes; 60000 passes, 60001
    // fails.
    require(wholeInt(node.input.value(u"min_chars")).value_or(0) <= maximumDocumentChars,
        u"Split long documents into chapters of at most 60000 characters each"_s);
}

// Runs once ids are known to be unique and non-empty; the node limit bounds the walk's depth.
void checkDependencies(const QList<Node> &nodes)
{
    QHash<QString, qsizetype> indexOf;
    for (qsizetype index = 0; index < nodes.size(); ++index)
        indexOf.insert(nodes.at(index).id, index);
    LinkWalk walk(u"Dependency cycle"_s, [&](const QString &id, const LinkWalk::Visit &visit) {
        // The lookup by id cannot miss: ids come either from the node list or from a dependency
        // that was checked just before its visit. Without that check an unknown id would read
        // index 0, another node's entry.
        for (const QString &dependency : nodes.at(indexOf.value(id)).dependencies) {
            require(indexOf.contains(dependency), u"Missing dependency: "_s + dependency);
            visit(dependency);
        }
    });
    // Starting from every node also reaches parts of the plan that no other node links to;
    // finished nodes return at once.
    for (const Node &node : nodes)
        walk.visit(node.id);
}

} // namespace

void TaskGraph::load(const QJsonArray &array)
{
    nodes.clear();
    for (const QJsonValue &element : array) {
        require(element.isObject(), u"Node must be object"_s);
        nodes.append(Node::fromJson(element.toObject()));
    }
    validate();
}

void TaskGraph::validate() const
{
    require(!nodes.isEmpty() && nodes.size() <= maximumNodes, u"Graph requires 1..64 nodes"_s);
    QSet<QString> seenIds;
    for (const Node &node : nodes)
        validateNode(node, seenIds);
    checkDependencies(nodes);
}

QList<int> TaskGraph::ready() const
{
    // Collected before the second pass because a dependency may stand later in the plan than the
    // node that waits for it.
    QSet<QString> completed;
    for (const Node &node : nodes) {
        if (node.status == Status::Completed)
            completed.insert(node.id);
    }
    QList<int> indexes;
    for (int index = 0; index < int(nodes.size()); ++index) {
        const Node &node = nodes.at(index);
        const bool waiting = node.status == Status::Queued || node.status == Status::Ready;
        // A node without dependencies is unblocked, as all_of is true for an empty range.
        const bool unblocked = std::all_of(node.dependencies.cbegin(), node.dependencies.cend(),
            [&](const QString &dependency) { return completed.contains(dependency); });
        if (waiting && unblocked)
            indexes.append(index);
    }
    // Stability keeps plan order among equals: priorities 1, 3, 3 at indexes 0, 1, 2 give 1, 2, 0.
    std::stable_sort(indexes.begin(), indexes.end(),
        [this](int left, int right) { return nodes.at(left).priority > nodes.at(right).priority; });
    return indexes;
}

bool TaskGraph::complete() const
{
    // The emptiness test is needed because all_of alone would call an empty plan complete.
    return !nodes.isEmpty() && std::all_of(nodes.cbegin(), nodes.cend(), [](const Node &node) {
        return node.status == Status::Completed;
    });
}

QJsonArray TaskGraph::toJson() const
{
    QJsonArray array;
    for (const Node &node : nodes)
        array.append(node.toJson());
    return array;
}

} // namespace tarq
