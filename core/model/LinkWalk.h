#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarq {

// Every id that start leads to through links, directly or through others, each once and the
// nearest first; start itself is never among them, even where a cycle leads back to it.
// linksOf(id) gives the ids that id links to.
QStringList reachable(
    const QString &start, const std::function<QStringList(const QString &)> &linksOf);

// Depth-first walk over links between ids, shared by the plan's dependencies and the custom
// agents' chains. Visiting an id again before its own walk has finished is a cycle and
// throws cycleMessage. For each id first reached, links(id, visit) is called: it checks each
// of the id's links in order (throwing its own faults) and hands the linked id to visit.
// The depth of the recursion is the length of the longest chain, which callers bound.
class LinkWalk
{
public:
    using Visit = std::function<void(const QString &)>;
    using Links = std::function<void(const QString &id, const Visit &visit)>;

    LinkWalk(QString cycleMessage, Links links);

    void visit(const QString &id);

private:
    enum class Mark { Visiting, Done };

    QString cycleMessage;
    Links links;
    QHash<QString, Mark> marks;
};

} // namespace tarq
