#pragma once

#include <QStringList>

namespace tarq {

// The 14 built-in roles that the user may switch off, parent to or link, in the order of the
// built-in rows of the agent profiles. Whether an id is one of them is an exact,
// case-sensitive membership test in this list; the roles with a prompt that are not in it
// (specialist, workflow_reviewer, chat, chat_router) are never switched off.
QStringList builtInRoles();

} // namespace tarq
