/*
 * Builds the stored form of a checkpoint; the id and time are taken per call, so calling toJson()
 * twice gives two different records.
 */
#include "workspace/CheckpointRecord.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

QJsonObject CheckpointRecord::toJson() const
{
    return {
        {u"id"_s, tarq::id()},
        {u"project_id"_s, projectId},
        {u"task_id"_s, taskId},
        {u"time"_s, now()},
        {u"files"_s, files},
        {u"graph"_s, graph},
        {u"kind"_s, u"controlled_workspace_snapshot"_s},
    };
}

} // namespace tarq
