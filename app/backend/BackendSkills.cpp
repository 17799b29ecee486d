#include "Backend.h"

namespace tarq {

// The download of a skill's Markdown file arrives with the skill loader; until then a link
// given with a new agent is taken without being fetched.
void Backend::loadAgentSkill(const QString &id, const QString &url)
{
    Q_UNUSED(id)
    Q_UNUSED(url)
}

} // namespace tarq
