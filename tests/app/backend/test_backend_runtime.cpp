/*
 * Checks how a backend gets ready for a run: which MCP servers it scans and starts for a request,
 * which model clients it builds for single agents, and what it hands over to the engine. A test
 * sets up a RuntimeKit, declares servers in configuration files or changes the preferences, then
 * calls prepareRuntime() directly or goes through start(). Outcomes are read from the client's
 * server list, the engine's fields and the backend's own members. Starting a server is
 * asynchronous, so a test first compares the status right after the call and then waits for the
 * handshake under a long timeout.
 */
#include "BackendTestKit.h"

#include "McpPeers.h"
#include "Processes.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// The exact texts the client reports in a row's "status". The tests compare against them, so
// rewording a status in the client has to be repeated here.
const QString available = u"Доступен"_s;
const QString connecting = u"Подключение…"_s;
const QString connected = u"Подключён"_s;

// A handshake of a fake server under the sanitizers and a loaded machine.
constexpr int connectTimeoutMs = 30000;

// A backend with a project open over a home folder of its own, whose MCP configuration files
// the test writes. The home outlives the backend, whose client kills its servers when it goes.
struct RuntimeKit
{
    // Members go in reverse order of declaration, so home has to stay above kit: swapped, the
    // temporary home would end while the backend and its servers were still there.
    tarq::test::TemporaryHome home;
    BackendKit kit;
    // Not owned: the kit holds the backend, and the pointer is good for as long as the kit keeps
    // it.
    tarq::Backend *backend = nullptr;

    // live: the main connection is a stored loopback endpoint rather than the demo mode, so
    // that a start reaches the engine, whose provider is the kit's fake.
    explicit RuntimeKit(bool live = false)
    {
        // Seeding comes before the project is opened below, so that the backend finds the provider
        // record in the store when it starts.
        if (live) {
            kit.seed([](tarq::Store &store) {
                store.put(u"settings"_s, u"provider"_s, QString(),
                    QJsonObject {{u"mock"_s, false}, {u"base_url"_s, u"http://127.0.0.1:9/v1"_s},
                        {u"model"_s, u"local"_s}, {u"parallel"_s, 8}});
            });
        }
        backend = &kit.openWithProject();
    }

    // Read from the workspace at each call. It is the base for the project's configuration files
    // and the value the agents' clients are expected to carry as projectRoot.
    QString root() const { return backend->workspace.root; }

    // Declares the servers in one of the user's tools' files.
    void declareUserServers(const QJsonObject &servers) const
    {
        // Takes the full set: a later call has to repeat the servers that should stay declared.
        // The servers stand under "mcpServers" here and under "servers" in the project files
        // below, so the scan is exercised with both keys.
        tarq::test::writeJson(home.path() + u"/.cursor/mcp.json"_s, {{u"mcpServers"_s, servers}});
    }

    // Declares the servers in one of the open project's own files.
    void declareProjectServers(const QString &file, const QJsonObject &servers) const
    {
        // The file is relative to the project: ".vscode/mcp.json" is written to the root followed
        // by "/.vscode/mcp.json".
        tarq::test::writeJson(root() + u'/' + file, {{u"servers"_s, servers}});
    }

    // Looks the name up in a fresh copy of the client's list and returns the first match. A server
    // that is not listed gives an empty object, so a test can assert its absence with isEmpty(),
    // and id() and status() then give an empty string.
    QJsonObject row(const QString &name) const
    {
        const QJsonArray rows = backend->mcpClient.list();
        for (const QJsonValue &server : rows) {
            if (server[u"name"] == name)
                return server.toObject();
        }
        return {};
    }

    // connectMcp() and disconnectMcp() take this id and not the name, so a server has to be
    // scanned before a test can connect it.
    QString id(const QString &name) const { return row(name).value(u"id").toString(); }
    QString status(const QString &name) const { return row(name).value(u"status").toString(); }

    // The server names as the interface's property lists them.
    QStringList listedNames() const
    {
        // Goes through the meta-property instead of mcpClient.list(), so it covers what the
        // interface is given. The names are sorted to be independent of the scan order, hence
        // expected lists have to be written in alphabetical order.
        QStringList names;
        const QVariantList rows = backend->property("mcpServers").toList();
        for (const QVariant &server : rows)
            names.append(server.toMap().value(u"name"_s).toString());
        names.sort();
        return names;
    }

    // Connects the server at the user's command and waits for its handshake.
    void connectByHand(const QString &name) const
    {
        // The server must already be in the client's list. By default a timeout in the macro below
        // marks the test as failed and leaves only this helper; the calling test goes on with its
        // next line.
        backend->connectMcp(id(name));
        QTRY_COMPARE_WITH_TIMEOUT(status(name), connected, connectTimeoutMs);
    }

    void setComputerAccess(bool on) const
    {
        backend->setPreference(u"computer_access"_s, on);
        // The fallback is the opposite of the wanted value, so a preference that was not stored
        // cannot pass. With on = false a missing key reads as toBool(true), which is true and
        // fails the comparison.
        QCOMPARE(backend->preferences.value(u"computer_access").toBool(!on), on);
    }
};

// Servers declared with this are all alike, which is why the tests may count tools as a multiple
// of what one server offers.
QJsonObject fake()
{
    return tarq::test::fakeServer(u"normal"_s);
}

} // namespace

// Qt Test runs the slots in the order they are declared. A slot ending in _data fills the table
// for its namesake, which then runs once per row with a new RuntimeKit each time, and cleanup()
// follows each row. The tests read internals such as engine, queue and agentClients directly.
class BackendRuntimeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void withoutComputerAccessNothingIsScannedOrStarted();
    void mcpInTheRequestStartsUpToEightServers();
    void aNamedServerStartsOnlyAsAWholeWord_data();
    void aNamedServerStartsOnlyAsAWholeWord();
    void projectServersStartOnlyAtTheUsersCommand();
    void theInvokablesDriveTheClient();
    void anEmptySearchSaysWhereItLooked();
    void aStartPreparesItsRunAndAQueuedOneWaits();
    void agentClientsAreRebuiltOnEveryStart();
    void rosterReachesTheEngine_data();
    void rosterReachesTheEngine();
};

// No test leaves an MCP server process behind.
void BackendRuntimeTest::cleanup()
{
    // By now the test function has returned and its RuntimeKit is destroyed, so a server process
    // found here has outlived the client that started it.
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

// Connects one server by hand, turns computer access off and prepares a run whose request would
// otherwise start servers. The preparation must then neither read the configuration again nor
// start anything, yet the tools of the server that is already connected still go to the engine.
void BackendRuntimeTest::withoutComputerAccessNothingIsScannedOrStarted()
{
    // The skip comes before the kit is built, so nothing has to be undone when the reference
    // server is missing.
    if (tarq::test::referenceServer(u"server-everything"_s).isEmpty())
        QSKIP("the reference MCP servers are not installed (scripts/test-peers.sh)");
    RuntimeKit run;
    run.declareUserServers({
        {u"everything"_s, tarq::test::referenceStdioServer(u"server-everything"_s, {u"stdio"_s})},
        {u"notes"_s, fake()},
    });
    run.backend->discoverMcp();
    run.connectByHand(u"everything"_s);
    // Makes sure that there are tools before the engine's list is emptied below; otherwise the
    // final comparison could hold between two empty arrays.
    QTRY_VERIFY(!run.backend->engine.mcpTools.isEmpty());
    const QJsonArray tools = run.backend->mcpClient.availableTools();

    run.setComputerAccess(false);
    // "later" is added to the file only after the scan, so it would turn up in the list if the
    // preparation scanned once more.
    run.declareUserServers({
        {u"everything"_s, tarq::test::referenceStdioServer(u"server-everything"_s, {u"stdio"_s})},
        {u"notes"_s, fake()},
        {u"later"_s, fake()},
    });
    // Emptied by hand to show that prepareRuntime() itself hands the tools over; left as it was,
    // the list would match from the connection alone.
    run.backend->engine.mcpTools = QJsonArray();
    // The request holds both things that start a server: the word MCP and the name of a declared
    // one.
    run.backend->prepareRuntime(u"Используй MCP и notes"_s);

    QCOMPARE(run.status(u"notes"_s), available);
    QVERIFY(run.row(u"later"_s).isEmpty());
    QCOMPARE(run.backend->engine.mcpTools, tools);
    QVERIFY(!run.backend->engine.computerAccess);
}

// Declares eleven servers: "earlier", connected by hand, and "server 1" to "server 10". The
// request speaks of MCP without naming a server, so the ten idle ones are candidates and eight of
// them start. The connected one does not use up a place, which leaves nine connected in the end.
void BackendRuntimeTest::mcpInTheRequestStartsUpToEightServers()
{
    RuntimeKit run;
    QJsonObject servers {{u"earlier"_s, fake()}};
    for (int index = 1; index <= 10; ++index)
        servers.insert(u"server %1"_s.arg(index), fake());
    run.declareUserServers(servers);
    run.backend->discoverMcp();
    run.connectByHand(u"earlier"_s);
    // Measured rather than written down, so a change to the fake server's tools does not break the
    // test. It must be above zero, or the products compared below would hold for empty lists.
    const int toolsPerServer = run.row(u"earlier"_s).value(u"tool_count").toInt();
    QVERIFY(toolsPerServer > 0);

    run.backend->prepareRuntime(u"Подключи все MCP и сделай отчёт"_s);

    // Connecting takes its time: right after the call the eight are on their way.
    QStringList started;
    // Which eight are chosen is left open: the loop collects the names that are connecting and
    // accepts "available" for the rest. Any other status fails with the server's name and status
    // in the message.
    for (int index = 1; index <= 10; ++index) {
        const QString name = u"server %1"_s.arg(index);
        const QString status = run.status(name);
        QVERIFY2(status == available || status == connecting, qPrintable(name + u": "_s + status));
        if (status == connecting)
            started.append(name);
    }
    QCOMPARE(started.size(), 8);
    QCOMPARE(run.status(u"earlier"_s), connected);
    // What the engine has now is what was connected when the run was prepared.
    QCOMPARE(run.backend->engine.mcpTools.size(), toolsPerServer);

    for (const QString &name : std::as_const(started))
        QTRY_COMPARE_WITH_TIMEOUT(run.status(name), connected, connectTimeoutMs);
    // The engine's list has grown while the servers connected, without another prepareRuntime().
    // With 3 tools per server, for example, it would hold 3 entries right after the call and 9 * 3
    // = 27 here.
    QCOMPARE(run.backend->engine.mcpTools, run.backend->mcpClient.availableTools());
    QCOMPARE(run.backend->engine.mcpTools.size(), 9 * toolsPerServer);
}

// "started" lists the servers expected to be connecting right after the preparation; the other
// declared ones must still be available. Its entries have to be spelled as in the names list of
// the test, not as in the request: NOTES in the request stands for the server Notes.
void BackendRuntimeTest::aNamedServerStartsOnlyAsAWholeWord_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("started");

    QTest::newRow("a name in another case")
        << u"Запиши итоги в NOTES"_s << QStringList {u"Notes"_s};
    // "timestamps" contains the declared names "time", "stamps" and "s", but none of them stands
    // as a word of its own.
    QTest::newRow("names inside another word") << u"Добавь timestamps в лог"_s << QStringList {};
    // The Russian word works as a stem, unlike the names: "блендере" carries a case ending and
    // still starts both servers that have "blender" in their names, whatever the case of its
    // letters.
    QTest::newRow("блендер inside a longer word")
        << u"Сделай сцену в блендере"_s << QStringList {u"Blender Tools"_s, u"blender-render"_s};
    QTest::newRow("nothing named") << u"Сделай страницу"_s << QStringList {};
    // What follows the marker are the paths of the attachments, not the user's words.
    QTest::newRow("mcp and a name in attachment paths")
        << u"Сделай страницу\n\nВложения:\nassets/mcp-logo.png\nassets/notes/a.png"_s
        << QStringList {};
    // The words before the marker still count when attachments follow. Only Notes starts, so the
    // "mcp" in the path has not widened the choice to the other servers.
    QTest::newRow("a name typed before the attachments")
        << u"Запиши в notes\n\nВложения:\nassets/mcp-logo.png"_s << QStringList {u"Notes"_s};
}

void BackendRuntimeTest::aNamedServerStartsOnlyAsAWholeWord()
{
    QFETCH(QString, request);
    QFETCH(QStringList, started);
    RuntimeKit run;
    const QStringList names {
        u"Notes"_s, u"time"_s, u"stamps"_s, u"Blender Tools"_s, u"blender-render"_s, u"s"_s};
    QJsonObject servers;
    for (const QString &name : names)
        servers.insert(name, fake());
    run.declareUserServers(servers);

    // Not scanned before: the run's preparation finds the servers itself.
    run.backend->prepareRuntime(request);

    for (const QString &name : names) {
        // Compared before the event loop runs again, so a started server is expected to be
        // connecting and not yet connected. Checking the names that must stay available in the
        // same loop catches a match that is too generous.
        QCOMPARE(run.status(name), started.contains(name) ? connecting : available);
    }
    for (const QString &name : std::as_const(started))
        QTRY_COMPARE_WITH_TIMEOUT(run.status(name), connected, connectTimeoutMs);
}

// Declares one server in a user's file and two in the project's files, then asks for all three by
// name. The place of the declaration decides: preparing a run starts the user's server, while a
// project's server waits for connectMcp().
void BackendRuntimeTest::projectServersStartOnlyAtTheUsersCommand()
{
    RuntimeKit run;
    run.declareUserServers({{u"search"_s, fake()}});
    run.declareProjectServers(u".mcp.json"_s, {{u"notes"_s, fake()}});
    // With ".mcp.json" above, this covers both project places that the message of an empty search
    // names.
    run.declareProjectServers(u".vscode/mcp.json"_s, {{u"files"_s, fake()}});

    run.backend->prepareRuntime(u"Используй MCP: notes, files и search"_s);

    QCOMPARE(run.status(u"search"_s), connecting);
    QCOMPARE(run.status(u"notes"_s), available);
    QCOMPARE(run.status(u"files"_s), available);
    // Listed all the same, with the file they came from.
    QCOMPARE(run.listedNames(), (QStringList {u"files"_s, u"notes"_s, u"search"_s}));
    QCOMPARE(run.row(u"notes"_s).value(u"source").toString(), run.root() + u"/.mcp.json"_s);

    // A second run does not start them either.
    QTRY_COMPARE_WITH_TIMEOUT(run.status(u"search"_s), connected, connectTimeoutMs);
    // This request has the names alone, without the word MCP, so neither way of asking for a
    // server gets a project's server started.
    run.backend->prepareRuntime(u"notes files"_s);
    QCOMPARE(run.status(u"notes"_s), available);
    QCOMPARE(run.status(u"files"_s), available);

    // The user's own command does.
    run.connectByHand(u"notes"_s);
    // The command applies to the one server it was given for; its neighbour from the same project
    // stays idle.
    QCOMPARE(run.status(u"files"_s), available);
    QTRY_COMPARE(run.backend->engine.mcpTools, run.backend->mcpClient.availableTools());
}

// Runs one server through search, connection and disconnection. The calls go through
// invokeMethod(), which returns false when no invokable has that name and argument type, so the
// declarations the interface relies on are tested too.
void BackendRuntimeTest::theInvokablesDriveTheClient()
{
    RuntimeKit run;
    run.declareUserServers({{u"search"_s, fake()}});
    run.declareProjectServers(u".mcp.json"_s, {{u"notes"_s, fake()}});
    tarq::Backend &backend = *run.backend;
    // The spy already listens while the refresh from opening the project goes out, so the single
    // signal counted after discoverMcp() is the total for both.
    QSignalSpy connectors(&backend, &tarq::Backend::connectorsChanged);
    // The refresh that opening the project asked for has gone out.
    QTRY_VERIFY(!backend.refreshPending);

    // The interface reaches them by name, as it calls them; none asks for a refresh.
    QVERIFY(QMetaObject::invokeMethod(&backend, "discoverMcp"));
    QCOMPARE(connectors.size(), 1);
    QCOMPARE(run.listedNames(), (QStringList {u"notes"_s, u"search"_s}));
    QVERIFY(!backend.refreshPending);

    QVERIFY(QMetaObject::invokeMethod(&backend, "connectMcp", Q_ARG(QString, run.id(u"search"_s))));
    QCOMPARE(run.status(u"search"_s), connecting);
    QVERIFY(!backend.refreshPending);
    QTRY_COMPARE_WITH_TIMEOUT(run.status(u"search"_s), connected, connectTimeoutMs);
    QVERIFY(!backend.engine.mcpTools.isEmpty());
    // Its outcome is a note in the chat.
    const QJsonArray notes = run.kit.conversation(backend.conversationId());
    // Exactly one note for the connection. Only the beginning of its text is compared below, which
    // leaves open what follows the status.
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.first()[u"kind"].toString(), u"connection"_s);
    QVERIFY(notes.first()[u"content"].toString().startsWith(u"search: Подключён"_s));

    // A refresh asked for since the connection has to go out first; otherwise the check after
    // disconnectMcp() could not tell whether that call had asked for one.
    QTRY_VERIFY(!backend.refreshPending);
    QVERIFY(
        QMetaObject::invokeMethod(&backend, "disconnectMcp", Q_ARG(QString, run.id(u"search"_s))));
    // A disconnected server keeps its row but gets a status of its own instead of returning to
    // "available".
    QCOMPARE(run.status(u"search"_s), u"Отключён"_s);
    // It was the only connected server, so the engine's list has to be empty as soon as the call
    // returns.
    QCOMPARE(backend.engine.mcpTools, QJsonArray());
    QVERIFY(!backend.refreshPending);
    QVERIFY(backend.message.isEmpty());
}

// "Найти серверы" that finds none says so and names the places, so the user sees it ran; the
// next search that finds one takes the note back.
void BackendRuntimeTest::anEmptySearchSaysWhereItLooked()
{
    RuntimeKit run;
    tarq::Backend &backend = *run.backend;
    // The flag has to be down before the search, or the check after it would pass on the refresh
    // left over from opening the project.
    QTRY_VERIFY(!backend.refreshPending);
    QVERIFY(QMetaObject::invokeMethod(&backend, "discoverMcp"));
    // Compared in full, so a change to the searched places or to their order in the message has to
    // be repeated here.
    QCOMPARE(backend.property("message").toString(),
        u"Серверы MCP не найдены. Искал в настройках других программ: ~/.cursor/mcp.json, "
        u"~/.lmstudio/mcp.json, ~/.copilot/mcp-config.json, ~/.mcp.json, "
        u"~/.config/Code/User/mcp.json, ~/.config/Claude/claude_desktop_config.json; в папке "
        u"проекта: .vscode/mcp.json, .mcp.json; запуск Roblox Studio: "
        u"~/.local/share/Roblox/mcp.bat."_s);
    // The window reads it on the refresh.
    QVERIFY(backend.refreshPending);

    run.declareUserServers({{u"search"_s, fake()}});
    QTRY_VERIFY(!backend.refreshPending);
    QVERIFY(QMetaObject::invokeMethod(&backend, "discoverMcp"));
    QCOMPARE(run.listedNames(), QStringList {u"search"_s});
    QCOMPARE(backend.property("message").toString(), QString());
    // Taking the note back needs a refresh as well, or the window would go on showing the old
    // text.
    QVERIFY(backend.refreshPending);
}

// Starts one task that occupies the engine and then a second one that has to queue. In between the
// preferences change, so a preparation made too early for the second task would show in the server
// list, the agents' clients or the set of disabled agents.
void BackendRuntimeTest::aStartPreparesItsRunAndAQueuedOneWaits()
{
    RuntimeKit run(true);
    tarq::Backend &backend = *run.backend;
    run.declareUserServers({{u"notes"_s, fake()}, {u"search"_s, fake()}});
    // An agent's key is kept in the key store under "TARQ:agent:" followed by its id. The endpoint
    // in the preferences carries only provider, model and address, and the client brings the two
    // together.
    run.kit.keys.secrets.insert(u"TARQ:agent:coding"_s, u"key-coding"_s);
    QJsonObject next = backend.preferences;
    next.insert(u"agent_api"_s,
        QJsonObject {{u"coding"_s,
            QJsonObject {{u"provider"_s, u"Gemini"_s}, {u"model"_s, u"gemini-x"_s},
                {u"url"_s, u"https://generativelanguage.googleapis.com/v1beta/openai"_s}}}});
    next.insert(u"disabled_agents"_s, QJsonArray {u"observer"_s});
    backend.savePreferences(next);

    backend.start(u"Запиши план в notes"_s, false, 1000000, QString(), u"[]"_s);

    QCOMPARE(backend.message, QString());
    QVERIFY(backend.engine.busy());
    QCOMPARE(run.status(u"notes"_s), connecting);
    QCOMPARE(run.status(u"search"_s), available);
    const tarq::OpenAICompatibleProvider *coding = backend.agentClients.value(u"coding"_s);
    QVERIFY(coding);
    QCOMPARE(coding->apiKey, u"key-coding"_s);
    // Compares addresses: the engine has to hold the very client found in agentClients, not
    // another one with the same settings.
    QCOMPARE(backend.engine.providers->value(u"coding"_s),
        static_cast<const tarq::ILLMProvider *>(coding));
    QCOMPARE(*backend.engine.disabledAgents, QSet<QString> {u"observer"_s});
    // Waits until the engine's model request has reached the fake provider, so the task is truly
    // under way when the second start arrives.
    QTRY_COMPARE(run.kit.fake.pendingCount(), qsizetype(1));

    // A request that waits for the running task prepares nothing yet: the task keeps the
    // roster it started with.
    next = backend.preferences;
    next.insert(u"disabled_agents"_s, QJsonArray());
    backend.savePreferences(next);
    backend.start(u"Потом найди через search"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.queue.size(), 1);
    QCOMPARE(run.status(u"search"_s), available);
    // The same address as before shows that no preparation took place, since each preparation
    // replaces the clients.
    QCOMPARE(backend.agentClients.value(u"coding"_s), coding);
    QCOMPARE(*backend.engine.disabledAgents, QSet<QString> {u"observer"_s});

    // The model request is still unanswered at this point; the engine has to be idle as soon as
    // the call returns.
    backend.stop();
    QVERIFY(!backend.engine.busy());
}

// Prepares three runs in a row with three, two and then no endpoints. Each time the clients are
// built anew from the preferences and the key store, and the engine's table must match
// agentClients exactly, because an entry left from an earlier run would point to a deleted client.
void BackendRuntimeTest::agentClientsAreRebuiltOnEveryStart()
{
    RuntimeKit run;
    tarq::Backend &backend = *run.backend;
    run.kit.keys.secrets.insert(u"TARQ:agent:coding"_s, u"key-coding"_s);
    run.kit.keys.secrets.insert(u"TARQ:agent:custom_gone"_s, u"key-gone"_s);
    QJsonObject next = backend.preferences;
    next.insert(u"agent_api"_s,
        QJsonObject {
            {u"coding"_s,
                QJsonObject {{u"provider"_s, u"OpenAI"_s}, {u"model"_s, u"gpt-coder"_s},
                    {u"url"_s, u"https://api.openai.com/v1"_s}}},
            // An agent that no longer exists still gets its client.
            {u"custom_gone"_s,
                QJsonObject {{u"provider"_s, u"Gemini"_s}, {u"model"_s, u"gemini-x"_s},
                    {u"url"_s, u"https://generativelanguage.googleapis.com/v1beta/openai"_s}}},
            // No key stored, and nothing else either.
            {u"planner"_s, QJsonObject {}},
        });
    backend.savePreferences(next);

    backend.prepareRuntime(u"Сделай страницу"_s);

    QCOMPARE(backend.agentClients.size(), 3);
    const tarq::OpenAICompatibleProvider *coding = backend.agentClients.value(u"coding"_s);
    const tarq::OpenAICompatibleProvider *gone = backend.agentClients.value(u"custom_gone"_s);
    const tarq::OpenAICompatibleProvider *planner = backend.agentClients.value(u"planner"_s);
    QVERIFY(coding && gone && planner);
    QCOMPARE(coding->baseUrl, u"https://api.openai.com/v1"_s);
    QCOMPARE(coding->model, u"gpt-coder"_s);
    QCOMPARE(coding->apiKey, u"key-coding"_s);
    // The flag differs between the two endpoints: on for the OpenAI one, off for Gemini behind its
    // OpenAI-compatible address.
    QVERIFY(coding->useResponsesApi);
    QCOMPARE(gone->model, u"gemini-x"_s);
    QCOMPARE(gone->apiKey, u"key-gone"_s);
    QVERIFY(!gone->useResponsesApi);
    QCOMPARE(planner->baseUrl, QString());
    QCOMPARE(planner->model, QString());
    QCOMPARE(planner->apiKey, QString());
    // The backend is the parent of its agents' clients, which ties their lifetime to it, and none
    // of them may be the main client itself.
    for (const tarq::OpenAICompatibleProvider *client : backend.agentClients) {
        QCOMPARE(client->parent(), &backend);
        QCOMPARE(client->projectRoot, run.root());
        QVERIFY(client != &backend.mainClient);
    }
    // The two tables have different pointer types, so the expected one is built by hand. Comparing
    // whole tables also rules out surplus entries.
    QHash<QString, tarq::ILLMProvider *> expected;
    for (auto client = backend.agentClients.begin(); client != backend.agentClients.end(); ++client)
        expected.insert(client.key(), client.value());
    QCOMPARE(*backend.engine.providers, expected);

    // Between the runs one agent goes back to the main model and another's key changes.
    const QList<QPointer<tarq::OpenAICompatibleProvider>> first {
        backend.agentClients.value(u"coding"_s), backend.agentClients.value(u"custom_gone"_s),
        backend.agentClients.value(u"planner"_s)};
    backend.setAgentApi(u"coding"_s, QString(), QString(), QString());
    QCOMPARE(backend.message, u"Агент использует общую модель"_s);
    // Only the key store changes here, not the preferences: the new key can reach the agent only
    // if its client is built again.
    run.kit.keys.secrets.insert(u"TARQ:agent:custom_gone"_s, u"key-gone-2"_s);

    backend.prepareRuntime(u"Сделай ещё одну"_s);

    // A QPointer turns null when its object is destroyed, so the old clients must be gone when
    // prepareRuntime() returns, and not merely dropped from the table.
    for (const QPointer<tarq::OpenAICompatibleProvider> &client : first)
        QVERIFY(client.isNull());
    QCOMPARE(backend.agentClients.size(), 2);
    QVERIFY(!backend.agentClients.contains(u"coding"_s));
    QCOMPARE(backend.agentClients.value(u"custom_gone"_s)->apiKey, u"key-gone-2"_s);
    QVERIFY(!backend.engine.providers->contains(u"coding"_s));
    QCOMPARE(backend.engine.providers->size(), 2);
    QCOMPARE(backend.engine.providers->value(u"planner"_s),
        static_cast<tarq::ILLMProvider *>(backend.agentClients.value(u"planner"_s)));

    // Without endpoints every agent is on the default provider.
    next = backend.preferences;
    next.remove(u"agent_api"_s);
    backend.savePreferences(next);
    backend.prepareRuntime(QString());
    QVERIFY(backend.agentClients.isEmpty());
    QVERIFY(backend.engine.providers->isEmpty());
    // Searches the backend's direct children, because a client dropped from the table but never
    // deleted would not show in the checks above.
    QCOMPARE(backend.findChildren<tarq::OpenAICompatibleProvider *>(
                 QString(), Qt::FindDirectChildrenOnly),
        QList<tarq::OpenAICompatibleProvider *>());
}

// The three columns after the preferences hold what the engine should have. "disabled" has to be
// sorted, as the test sorts the engine's set before comparing.
void BackendRuntimeTest::rosterReachesTheEngine_data()
{
    QTest::addColumn<QJsonObject>("preferences");
    QTest::addColumn<bool>("computerAccess");
    QTest::addColumn<bool>("automaticRouting");
    QTest::addColumn<QStringList>("disabled");

    const QJsonObject skills {{u"coding"_s,
        QJsonObject {{u"skill_url"_s, u"https://github.com/a/b/blob/main/SKILL.md"_s},
            {u"instructions"_s, u"Пиши тесты"_s}, {u"status"_s, u"ready"_s}}}};
    const QJsonArray agents {QJsonObject {{u"id"_s, u"custom_1"_s}, {u"name"_s, u"Дизайнер"_s},
        {u"enabled"_s, true}, {u"mode"_s, u"workflow"_s}, {u"parent"_s, u"coding"_s}}};

    // Gives the defaults for missing keys: computer access is off and automatic routing is on.
    QTest::newRow("nothing set") << QJsonObject {} << false << true << QStringList {};
    QTest::newRow("all set") << QJsonObject {{u"computer_access"_s, true},
        {u"automatic_routing"_s, false},
        {u"disabled_agents"_s, QJsonArray {u"observer"_s, u"coding"_s}}, {u"role_skills"_s, skills},
        {u"custom_agents"_s, agents}}
                             << true << false << QStringList {u"coding"_s, u"observer"_s};
    // The number 7 and the null both read as an empty string, and the set merges them: three
    // entries go in, while the empty string and "observer" come out. Such an entry is neither
    // skipped nor an error.
    QTest::newRow("a role id that is no text")
        << QJsonObject {{u"computer_access"_s, false}, {u"automatic_routing"_s, true},
               {u"disabled_agents"_s, QJsonArray {u"observer"_s, 7, QJsonValue::Null}}}
        << false << true << QStringList {QString(), u"observer"_s};
}

void BackendRuntimeTest::rosterReachesTheEngine()
{
    QFETCH(QJsonObject, preferences);
    QFETCH(bool, computerAccess);
    QFETCH(bool, automaticRouting);
    QFETCH(QStringList, disabled);
    RuntimeKit run;
    tarq::Backend &backend = *run.backend;
    // What the last run had is replaced, not added to.
    backend.engine.disabledAgents = QSet<QString> {u"planner"_s};
    backend.engine.roleSkills = QJsonObject {{u"planner"_s, QJsonObject {}}};
    backend.engine.customAgents = QJsonArray {QJsonObject {{u"id"_s, u"custom_old"_s}}};
    // Assigned directly instead of through savePreferences(), so the object reaches
    // prepareRuntime() exactly as the row has it, ids that are no text included.
    backend.preferences = preferences;

    backend.prepareRuntime(u"Сделай страницу"_s);

    QCOMPARE(*backend.engine.computerAccess, computerAccess);
    QCOMPARE(*backend.engine.automaticRouting, automaticRouting);
    // A set has no fixed order, so its values are sorted before they are compared.
    QStringList roles = backend.engine.disabledAgents->values();
    roles.sort();
    QCOMPARE(roles, disabled);
    // A missing key gives an empty object here and an empty array below, so the row with nothing
    // set passes only if the planted leftovers are gone.
    QCOMPARE(*backend.engine.roleSkills, preferences.value(u"role_skills").toObject());
    QCOMPARE(*backend.engine.customAgents, preferences.value(u"custom_agents").toArray());
}

// Runs the tests on a QCoreApplication, so no display is needed. The include below is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(BackendRuntimeTest)
#include "test_backend_runtime.moc"
