#include "Backend.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

// So far only what start-up needs to reopen the last project: its folder and its name. Its
// saved queue and last task are not restored yet, and nothing is refused while work runs.
void Backend::selectProject(const QString &projectId)
{
    const QJsonObject record = store.get(u"projects"_s, projectId);
    require(!record.isEmpty(), u"Проект не найден."_s);
    workspace.open(record.value(u"root").toString(), projectId);
    projectName = record.value(u"name").toString();
}

} // namespace tarq
