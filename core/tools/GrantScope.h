#pragma once

#include <QString>

// The scope codes of a grant, exact and upper case. Besides the tool and the level, a grant
// matches only a request whose fields named here are equal to its own:
//   SESSION          nothing more
//   CURRENT_PROJECT  project id
//   CURRENT_TASK     task id and project id             (expired with its task)
//   THIS_ACTION      task id, project id and fingerprint (expired with its task, used up once)
// Any other text matches nothing.
namespace tarq::GrantScope {

inline const QString Session = QStringLiteral("SESSION");
inline const QString CurrentProject = QStringLiteral("CURRENT_PROJECT");
inline const QString CurrentTask = QStringLiteral("CURRENT_TASK");
inline const QString ThisAction = QStringLiteral("THIS_ACTION");

} // namespace tarq::GrantScope
