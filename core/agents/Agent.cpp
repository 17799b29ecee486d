/*
 * Flattens an agent's fields into one JSON object with snake_case keys; nothing is validated or
 * dropped, so empty strings and lists still appear.
 */
#include "agents/Agent.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tarq {

QJsonObject Agent::toJson() const
{
    return {
        {u"id"_s, id},
        {u"name"_s, name},
        {u"role"_s, role},
        {u"system_prompt"_s, systemPrompt},
        {u"capabilities"_s, QJsonArray::fromStringList(capabilities)},
        {u"allowed_tools"_s, QJsonArray::fromStringList(allowedTools)},
        {u"token_budget"_s, tokenBudget},
    };
}

} // namespace tarq
