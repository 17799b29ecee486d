/*
 * Follows links between ids in two ways: breadth first with a queue to collect what is reachable,
 * and depth first with marks to detect cycles.
 */
#include "model/LinkWalk.h"

#include "base/Core.h"

#include <QSet>

#include <utility>

namespace tarq {

QStringList reachable(
    const QString &start, const std::function<QStringList(const QString &)> &linksOf)
{
    QStringList found;
    // Seeding the set with start keeps it out of the result when a cycle returns to it.
    QSet<QString> seen {start};
    QStringList open {start};
    while (!open.isEmpty()) {
        const QStringList links = linksOf(open.takeFirst());
        for (const QString &linked : links) {
            if (seen.contains(linked))
                continue;
            seen.insert(linked);
            found.append(linked);
            open.append(linked);
        }
    }
    return found;
}

LinkWalk::LinkWalk(QString cycleMessage, Links links)
    : cycleMessage(std::move(cycleMessage))
    , links(std::move(links))
{ }

void LinkWalk::visit(const QString &id)
{
    const auto mark = marks.constFind(id);
    if (mark != marks.cend()) {
        require(*mark != Mark::Visiting, cycleMessage);
        return;
    }
    // Marks outlive the call, so shared chains are walked once. After a throw, unfinished ids stay
    // Visiting, so the walk must not be reused.
    marks.insert(id, Mark::Visiting);
    links(id, [this](const QString &linked) { visit(linked); });
    marks.insert(id, Mark::Done);
}

} // namespace tarq
