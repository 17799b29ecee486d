#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

// One language-model worker with a role: a plain value, copied freely. Its JSON form is
// what the engine stores in the "agents" table.
struct Agent
{
    QString id;
    QString name;
    QString role;
    QString systemPrompt;
    QStringList capabilities;
    QStringList allowedTools;
    int tokenBudget = 16000;

    // {id, name, role, system_prompt, capabilities, allowed_tools, token_budget}; the lists
    // are arrays of strings (empty arrays when empty) and the budget is a number.
    QJsonObject toJson() const;
};

} // namespace tarq
