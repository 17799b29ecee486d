/*
 * Builds the JSON values of a call; finished() works on its own copy, so the caller's started
 * record stays unchanged.
 */
#include "tools/ToolResult.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

QJsonObject ToolResult::started(
    const QString &tool, const QString &agentId, const QJsonObject &arguments)
{
    return {
        {u"id"_s, tarq::id()},
        {u"tool"_s, tool},
        {u"agent_id"_s, agentId},
        {u"arguments"_s, arguments},
        {u"started_at"_s, now()},
    };
}

QJsonObject ToolResult::finished(QJsonObject started, const QJsonObject &outcome)
{
    // insert() overwrites, so an outcome member named like one of the started record would replace
    // it.
    for (auto member = outcome.begin(); member != outcome.end(); ++member)
        started.insert(member.key(), member.value());
    return started;
}

QJsonObject ToolResult::failure(const QString &error)
{
    return {{u"success"_s, false}, {u"error"_s, error}, {u"duration_ms"_s, 0}};
}

} // namespace tarq
