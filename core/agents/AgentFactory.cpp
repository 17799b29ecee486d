/*
 * Assembles an agent from the caller's choices, a fresh id and a prompt looked up by role, so a
 * custom name never changes the prompt.
 */
#include "agents/AgentFactory.h"

#include "agents/PromptManager.h"
#include "base/Core.h"

namespace tarq {

Agent AgentFactory::create(const QString &role, const QString &name,
    const QStringList &capabilities, const QStringList &allowedTools)
{
    return Agent {
        .id = tarq::id(),
        .name = name.isEmpty() ? role : name,
        .role = role,
        .systemPrompt = PromptManager::get(role),
        .capabilities = capabilities,
        .allowedTools = allowedTools,
        .tokenBudget = 16000,
    };
}

} // namespace tarq
