#include "Backend.h"

using namespace Qt::StringLiterals;

// What a start needs of run preparation until the roster area defines it: the roster's
// switches and records copied into the engine, and the tools of the MCP servers connected
// now; and the two MCP calls of the chat's connect command. Connecting the servers a request
// names and the agents' own model clients come with that area, which replaces this file.

namespace tarq {

void Backend::prepareRuntime(const QString & /*request*/)
{
    QSet<QString> disabled;
    const QJsonArray roles = preferences.value(u"disabled_agents").toArray();
    for (const QJsonValue &role : roles)
        disabled.insert(role.toString());
    engine.providers = QHash<QString, ILLMProvider *>();
    engine.computerAccess = preferences.value(u"computer_access").toBool(false);
    engine.automaticRouting = preferences.value(u"automatic_routing").toBool(true);
    engine.disabledAgents = disabled;
    engine.roleSkills = preferences.value(u"role_skills").toObject();
    engine.customAgents = preferences.value(u"custom_agents").toArray();
    engine.mcpTools = mcpClient.availableTools();
}

void Backend::discoverMcp()
{
    mcpClient.scan(workspace.root);
}

void Backend::connectMcp(const QString &id)
{
    mcpClient.connectServer(id);
}

} // namespace tarq
