/*
 * Holds the names a table name must match before it may reach SQL text; their order also decides
 * the order in which search results come.
 */
#include "store/Tables.h"

using namespace Qt::StringLiterals;

namespace tarq {

const QStringList tables = {
    u"projects"_s,
    u"tasks"_s,
    u"task_nodes"_s,
    u"messages"_s,
    u"agents"_s,
    u"agent_runs"_s,
    u"plans"_s,
    u"reviews"_s,
    u"structures"_s,
    u"files"_s,
    u"file_revisions"_s,
    u"fix_requests"_s,
    u"events"_s,
    u"permissions"_s,
    u"tool_calls"_s,
    u"checkpoints"_s,
    u"memory_entries"_s,
    u"decision_logs"_s,
    u"model_profiles"_s,
    u"mcp_servers"_s,
    u"settings"_s,
    u"artifacts"_s,
};

} // namespace tarq
