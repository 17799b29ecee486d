#pragma once

#include <QString>

namespace tarq {

// The agents' system prompts, compiled into the program as ":/prompts/<role>.md". A role
// without a prompt of its own (a helper role, a user's custom agent) gets the specialist
// prompt. Nothing is cached: the resources cannot change while the program runs.
class PromptManager
{
public:
    PromptManager() = delete;

    // The role's prompt as UTF-8 text. Throws "Missing role prompt" only when the program
    // was built without the specialist prompt.
    static QString get(const QString &role);
};

} // namespace tarq
