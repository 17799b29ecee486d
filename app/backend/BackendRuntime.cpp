#include "Backend.h"

#include "ChatRules.h"
#include "CustomAgents.h"
#include "McpAutoConnect.h"

#include "mcp/McpDiscovery.h"
#include "platform/CredentialStore.h"

#include <QDir>
#include <QJsonValue>

using namespace Qt::StringLiterals;

// Run preparation: the preference object reaches the engine here and nowhere else, right
// before a task starts, so that a running task keeps the roster it started with. And the
// interface's direct hold on the MCP client.

namespace tarq {

// A search that found nothing says so, and where it looked; one that found servers takes back
// what an earlier empty search said.
void Backend::discoverMcp()
{
    guardStep([this] {
        mcpClient.scan(workspace.root);
        const QString nothing
            = mcpNothingFound(mcpSearchPlaces(workspace.root), QDir::homePath(), workspace.root);
        const bool none = mcpClient.list().isEmpty();
        // The message already says what holds: nothing to tell, nothing to refresh.
        if (none == (message == nothing))
            return;
        message = none ? nothing : QString();
        notifyUi();
    });
}

void Backend::connectMcp(const QString &id)
{
    guardStep([&] { mcpClient.connectServer(id); });
}

void Backend::disconnectMcp(const QString &id)
{
    guardStep([&] { mcpClient.disconnectServer(id); });
}

QVariantList Backend::mcpServersValue() const
{
    return mcpClient.list().toVariantList();
}

void Backend::prepareRuntime(const QString &request)
{
    const bool computerAccess = preferences.value(u"computer_access").toBool(false);

    // Servers a project's own files declare are left to the user: a project may come from
    // anywhere, and agents write into it. Only the words the user typed ask for a server,
    // never the paths of the attachments listed after them.
    if (computerAccess) {
        mcpClient.scan(workspace.root);
        const QStringList chosen = autoConnectServers(chatrules::headOf(request), mcpClient.list(),
            [this](const QString &id) { return mcpClient.isProjectServer(id); });
        for (const QString &id : chosen)
            mcpClient.connectServer(id);
    }

    // Rebuilt whether or not the endpoints changed: a client of the last run may have been
    // disarmed since, when its agent went back to the main model. The engine is idle and
    // holds no call on them, so they go at once.
    engine.providers = QHash<QString, ILLMProvider *>();
    const QList<OpenAICompatibleProvider *> previous = agentClients.values();
    agentClients.clear();
    qDeleteAll(previous);
    QHash<QString, ILLMProvider *> providers;
    const QJsonObject endpoints = preferences.value(u"agent_api").toObject();
    for (auto entry = endpoints.begin(); entry != endpoints.end(); ++entry) {
        const QString agent = entry.key();
        const QJsonObject api = entry.value().toObject();
        auto *client = new OpenAICompatibleProvider(this);
        agentClients.insert(agent, client);
        client->baseUrl = api.value(u"url").toString();
        client->model = api.value(u"model").toString();
        client->useResponsesApi = api.value(u"provider").toString() == u"OpenAI";
        client->projectRoot = workspace.root;
        client->apiKey = CredentialStore::read(agentCredentialTarget(agent));
        providers.insert(agent, client);
    }
    engine.providers = providers;

    QSet<QString> disabled;
    const QJsonArray roles = preferences.value(u"disabled_agents").toArray();
    for (const QJsonValue &role : roles)
        disabled.insert(role.toString());
    engine.computerAccess = computerAccess;
    engine.automaticRouting = preferences.value(u"automatic_routing").toBool(true);
    engine.disabledAgents = disabled;
    engine.roleSkills = preferences.value(u"role_skills").toObject();
    engine.customAgents = preferences.value(u"custom_agents").toArray();
    // Servers started above bring their tools later, through the client's change signal.
    engine.mcpTools = mcpClient.availableTools();
}

} // namespace tarq
