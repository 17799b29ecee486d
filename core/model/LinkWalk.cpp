#include "model/LinkWalk.h"

#include "base/Core.h"

#include <utility>

namespace tarq {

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
    marks.insert(id, Mark::Visiting);
    links(id, [this](const QString &linked) { visit(linked); });
    marks.insert(id, Mark::Done);
}

} // namespace tarq
