#pragma once

#include "agents/Agent.h"

namespace tarq {

// Makes the agent of a role. Every role is treated alike: a fresh id, the role's system
// prompt and the standard token budget; capabilities and tools are the caller's choice.
class AgentFactory
{
public:
    AgentFactory() = delete;

    // An empty name falls back to the role. Throws only what PromptManager::get throws.
    static Agent create(const QString &role, const QString &name,
        const QStringList &capabilities = {}, const QStringList &allowedTools = {});
};

} // namespace tarq
