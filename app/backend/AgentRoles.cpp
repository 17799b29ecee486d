/*
 * Looks up a stored role through readSafely, with the empty string as fallback; an empty id
 * returns before the store is read.
 */
#include "AgentRoles.h"

#include "ReadSafely.h"

#include "store/Store.h"

using namespace Qt::StringLiterals;

namespace tarq {

// Only a reference is kept, so the store must outlive this object.
AgentRoles::AgentRoles(const Store &store, QObject *parent)
    : QObject(parent)
    , store(store)
{ }

QString AgentRoles::roleOf(const QString &agentId) const
{
    if (agentId.isEmpty())
        return {};
    return readSafely([&] { return store.get(u"agents"_s, agentId).value(u"role").toString(); },
        [] { return QString(); });
}

} // namespace tarq
