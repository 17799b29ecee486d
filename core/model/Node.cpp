#include "model/Node.h"

#include "model/WholeNumber.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tarq {

QJsonObject Node::toJson() const
{
    return {
        {u"id"_s, id},
        {u"title"_s, title},
        {u"kind"_s, kind},
        {u"agent"_s, agent},
        {u"status"_s, status},
        {u"dependencies"_s, QJsonArray::fromStringList(dependencies)},
        {u"input"_s, input},
        {u"output"_s, output},
        {u"priority"_s, priority},
        {u"revision"_s, revision},
    };
}

Node Node::fromJson(const QJsonObject &object)
{
    Node node;
    node.id = object.value(u"id").toString();
    node.title = object.value(u"title").toString();
    node.kind = object.value(u"kind").toString();
    node.agent = object.value(u"agent").toString();
    node.status = object.value(u"status").toString(node.status);
    // A non-string element still takes its place, as an empty id, so that the graph's
    // check reports it instead of the plan silently losing a dependency.
    for (const QJsonValue &dependency : object.value(u"dependencies").toArray())
        node.dependencies.append(dependency.toString());
    node.input = object.value(u"input").toObject();
    node.output = object.value(u"output").toObject();
    node.priority = wholeInt(object.value(u"priority")).value_or(node.priority);
    node.revision = wholeInt(object.value(u"revision")).value_or(node.revision);
    return node;
}

} // namespace tarq
