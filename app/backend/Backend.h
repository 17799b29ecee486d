#pragma once

#include "DataFolderLock.h"
#include "InterfaceLists.h"
#include "background/BackgroundRenderer.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "mcp/McpClient.h"
#include "providers/MockProvider.h"
#include "providers/OpenAICompatibleProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QNetworkReply;
class QProcess;

namespace tarq {

struct SkillDownload;

// The refusal of a new agent's skill link, with the agent it is about.
struct LinkRefusal
{
    QString agent;
    QString text;
};

// The one object the interface sees. It owns every long-lived part of the system by value,
// builds them in the order of its members and wires their signals to its handlers; the
// interface reaches the system only through its signals, invokables and properties.
//
// Every state-changing invokable runs its body in guard(), which empties `message`, turns a
// thrown failure into the text of `message` and asks for a refresh. Refreshes are coalesced:
// however often notifyUi() is called, changed() and then chatChanged() follow at most once per
// 33 ms. Handlers of the parts' signals run inside the emitting call (the engine's own event
// delivery among them) and let no exception travel back through the emission: a failure
// becomes `message`.
//
// The members are public, as the engine's are, so that the main function's test modes and
// the tests reach the parts directly; the interface sees only the meta-object members.
class Backend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ stateValue NOTIFY changed)
    Q_PROPERTY(QVariantMap uiState READ uiState NOTIFY changed)
    Q_PROPERTY(QVariantList projects READ projectsValue NOTIFY changed)
    Q_PROPERTY(QVariantList tasks READ tasks NOTIFY changed)
    Q_PROPERTY(QVariantList events READ events NOTIFY changed)
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)
    Q_PROPERTY(QVariantList memory READ memoryValue NOTIFY changed)
    Q_PROPERTY(QVariantList checkpoints READ checkpointsValue NOTIFY changed)
    Q_PROPERTY(QString projectName READ projectNameValue NOTIFY changed)
    Q_PROPERTY(QString root READ rootValue NOTIFY changed)
    Q_PROPERTY(QString message READ messageValue NOTIFY changed)
    Q_PROPERTY(QVariantMap settings READ settingsValue NOTIFY changed)
    Q_PROPERTY(QVariantList chat READ chat NOTIFY chatChanged)
    Q_PROPERTY(bool chatBusy READ chatBusyValue NOTIFY changed)
    Q_PROPERTY(bool apiTesting READ apiTestingValue NOTIFY changed)
    Q_PROPERTY(QString apiStatus READ apiStatusValue NOTIFY changed)
    Q_PROPERTY(QString streamNote READ streamNoteValue NOTIFY streamChanged)
    Q_PROPERTY(QVariantList queue READ queueValue NOTIFY changed)
    Q_PROPERTY(bool queuePaused READ queuePausedValue NOTIFY changed)
    Q_PROPERTY(QVariantMap preferences READ preferencesValue NOTIFY preferencesChanged)
    Q_PROPERTY(QVariantList agentProfiles READ agentProfiles NOTIFY preferencesChanged)
    Q_PROPERTY(QVariantList mcpServers READ mcpServersValue NOTIFY connectorsChanged)
    Q_PROPERTY(QVariantList attachments READ attachmentsValue NOTIFY changed)
    Q_PROPERTY(bool importing READ importingValue NOTIFY changed)
    Q_PROPERTY(QVariantList models READ modelsValue NOTIFY changed)
    Q_PROPERTY(bool modelsLoading READ modelsLoading NOTIFY changed)
    Q_PROPERTY(QString modelCatalogOwner READ modelCatalogOwner NOTIFY changed)
    Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY changed)
    Q_PROPERTY(QVariantList backgroundFrame READ backgroundFrameValue NOTIFY backgroundChanged)
    Q_PROPERTY(QString backgroundError READ backgroundErrorValue NOTIFY backgroundChanged)

public:
    // Holds dataDir for as long as it lives: throws DataFolderInUse while another backend
    // holds it. Opens (or creates) the database "tarq.sqlite" there; throws what the store
    // throws when it cannot. Marks the tasks an earlier run left unfinished as interrupted,
    // loads the main connection and the preferences, and reopens the project used last.
    explicit Backend(const QString &dataDir, QObject *parent = nullptr);
    ~Backend() override;
    Q_DISABLE_COPY_MOVE(Backend)

    // --- Invokables, in the interface's order (BackendMedia.cpp, BackendProviders.cpp,
    // BackendPreferences.cpp, BackendQueue.cpp, BackendRouting.cpp, BackendDiscussion.cpp,
    // BackendChat.cpp, BackendConnection.cpp, BackendProjects.cpp, BackendTasks.cpp,
    // BackendControl.cpp, BackendMemory.cpp, BackendRoster.cpp, BackendSkills.cpp,
    // BackendRuntime.cpp) ---

    // Imports each file (a file URL, or an absolute path) into the open project with a worker
    // of its own; each finished import becomes a media record and, while its project is still
    // open, a pending attachment.
    Q_INVOKABLE void attachFiles(const QVariantList &urls);
    // Takes a pending attachment off the next message; its record and files stay.
    Q_INVOKABLE void removeAttachment(const QString &id);
    // Asks the preset's endpoint which models the key may use; the list arrives later in
    // `models`, owned by the preset and the agent (empty for the main model). An empty key
    // means the stored one: the preset's, or the agent's when its own endpoint is of this
    // preset.
    Q_INVOKABLE void loadModels(
        const QString &provider, const QString &key, const QString &agent = QString());
    // Probes the preset's endpoint with the model and key (an empty key: the one stored for
    // the preset) and connects the main model to it only once it answered in the agents' JSON
    // form and its key was saved; the outcome arrives later in apiStatus.
    Q_INVOKABLE void connectProvider(
        const QString &provider, const QString &model, const QString &key);
    // Deletes the preset's stored key and ends a main-model probe; when the preset is the main
    // connection's endpoint, the system goes back to demo mode.
    Q_INVOKABLE void forgetProvider(const QString &provider);
    // Gives one agent of the roster an endpoint of its own once a probe of it answered, its
    // key kept under the agent's name; an empty provider puts the agent back on the main model.
    // The outcome of a probe arrives later in `message` and apiStatus.
    Q_INVOKABLE void setAgentApi(
        const QString &agent, const QString &provider, const QString &model, const QString &key);

    // Each returns the new agent's id, or the empty text when refused.
    Q_INVOKABLE QString addMediaAgent(const QString &type);
    // Marks the open project's first media record with that path as meant for usage (blank:
    // for nothing); the record moves to the end of the project's media.
    Q_INVOKABLE void pinAsset(const QString &path, const QString &usage);
    Q_INVOKABLE void saveNetwork(const QString &name);
    Q_INVOKABLE void loadNetwork(const QString &name);
    // Removes the first queued request with that id; an unknown id removes nothing.
    Q_INVOKABLE void cancelQueued(const QString &key);
    // Lets the held queue run again; its head starts on the next turn of the event loop.
    Q_INVOKABLE void resumeQueue();
    // The text to show for a project file: a notice for a media file, else its content;
    // any failure comes back as its message.
    Q_INVOKABLE QString fileContent(const QString &path) const;
    // The stored record of one agent run, whole; an empty map for an unknown id.
    Q_INVOKABLE QVariantMap runDetails(const QString &key) const;
    // Routes one message of the composer, with the pending attachments listed in it, to an MCP
    // connection, a discussion, the answer of the engine's question, the held queue, new work
    // or the chat-router agent; throws nothing. The message was taken exactly when `message`
    // is empty on return: every path that takes it empties `message`, and a refusal, its own
    // or that of the operation it went to, is left there. A blank text with nothing pending
    // changes nothing, `message` included.
    Q_INVOKABLE void sendMessage(const QString &text);
    // Probes the hosted preset with the key and, when it answers, connects the main model
    // to it; the outcome arrives later in apiStatus.
    Q_INVOKABLE void connectQwen(const QString &key);
    Q_INVOKABLE void renameTask(const QString &task, const QString &title);
    Q_INVOKABLE void archiveTask(const QString &task);
    // Answers the message in the conversation on screen without starting work: the chat agent
    // gets the recent history, the project's newest memory within a budget, the viewed task's
    // report and the media the message concerns. The answer, or why there is none, arrives later as a row.
    Q_INVOKABLE void discuss(const QString &text);
    // Sends one short request over the saved main connection; the outcome arrives later in
    // apiStatus.
    Q_INVOKABLE void testConnection();
    Q_INVOKABLE void newConversation();
    // The Russian labels of phase, status and role codes; an unknown code comes back as it is.
    Q_INVOKABLE QString phaseLabel(const QString &code) const;
    Q_INVOKABLE QString statusLabel(const QString &code) const;
    Q_INVOKABLE QString roleLabel(const QString &code) const;
    // The final report of the viewed task, whatever its phase.
    Q_INVOKABLE QString resultReport() const;
    // Opens a project file with the desktop's handler.
    Q_INVOKABLE void openFile(const QString &path);
    Q_INVOKABLE void createProject(const QString &name, const QString &folder);
    Q_INVOKABLE void selectProject(const QString &id);
    Q_INVOKABLE void selectTask(const QString &id);
    // Hands a request to the engine, or queues it while the engine is busy or earlier
    // requests wait. arguments is the text of a JSON array, read only with a program.
    Q_INVOKABLE void start(const QString &request, bool preview, int budget, const QString &program,
        const QString &arguments);
    Q_INVOKABLE void clarify(const QString &answer);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    // Ends everything in flight at once: model lists, probes, imports, the chat reply, the
    // engine's task and every MCP server; holds the start queue.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void runPreview();
    Q_INVOKABLE void approve(const QString &action, bool allow);
    Q_INVOKABLE void setPriority(const QString &node, int priority);
    // Changes the main connection. parallel is not read: the engine always runs with 8.
    Q_INVOKABLE void saveSettings(
        bool useMock, const QString &url, const QString &model, const QString &key, int parallel);
    Q_INVOKABLE void addMemory(const QString &category, const QString &text);
    // Every revision of the open project's file, oldest first, as indented JSON.
    Q_INVOKABLE QString fileHistory(const QString &path) const;
    // Up to 200 stored records of any project that contain the text, as indented JSON.
    Q_INVOKABLE QString search(const QString &query) const;
    Q_INVOKABLE void rollback(const QString &checkpoint);
    // Shows the open project's folder with the desktop's handler.
    Q_INVOKABLE void openWorkspace();
    // Where new projects go: "TARQ Projects" in the user's Documents folder.
    Q_INVOKABLE QString defaultFolder() const;
    // Asks the renderer for one frame of the background_js preference at time (seconds) for a
    // drawing area of width by height; the frame arrives later with backgroundChanged().
    Q_INVOKABLE void renderBackground(double time, int width, int height);
    Q_INVOKABLE void setPreference(const QString &key, const QVariant &value);
    Q_INVOKABLE void setAgentEnabled(const QString &id, bool enabled);
    Q_INVOKABLE void setAgentTasks(const QString &agent, const QStringList &tasks);
    // The shorter forms leave out the rules, then the priority too.
    Q_INVOKABLE QString addAgent(const QString &name, const QString &parent,
        const QString &skillUrl, int priority = 50, const QString &rules = QString());
    // Downloads the skill at the link for the agent, or clears its skill for an empty link;
    // the outcome arrives later (the stored skill, or a failure in `message`).
    Q_INVOKABLE void setAgentSkill(const QString &id, const QString &skillUrl);
    Q_INVOKABLE void configureAgent(
        const QString &id, const QString &rules, int priority, const QString &kind);
    Q_INVOKABLE void connectAgents(const QString &from, const QString &to);
    Q_INVOKABLE void unlinkAgents(const QString &from, const QString &to);
    Q_INVOKABLE void addWorkflowTemplate();
    Q_INVOKABLE void linkAgent(const QString &id, const QString &parent);
    Q_INVOKABLE void removeAgent(const QString &id);
    // The MCP servers at the user's command. None of the three asks for a refresh: the
    // client's change signal brings the new list in mcpServers.
    // Finds the servers that the user's tools and the open project's own files declare.
    Q_INVOKABLE void discoverMcp();
    // Starts connecting the server, whichever file declared it; the outcome arrives later in
    // its status and as a chat note.
    Q_INVOKABLE void connectMcp(const QString &id);
    Q_INVOKABLE void disconnectMcp(const QString &id);

    // --- Property getters: none throws, a failing read gives an empty value ---

    QVariantMap stateValue() const;
    // The viewed task reduced to what the interface shows.
    QVariantMap uiState() const;
    QVariantList projectsValue() const;
    // The open project's tasks, archived ones left out, each cut to its id, phase, title and
    // the first 200 characters of its request; oldest update first.
    QVariantList tasks() const;
    // The viewed task's last 200 events, oldest first, each with its data cut to its path.
    QVariantList events() const;
    // The open project's files without their content, then its media without their excerpts.
    QVariantList files() const;
    QVariantList memoryValue() const;
    QVariantList checkpointsValue() const;
    QString projectNameValue() const;
    QString rootValue() const;
    QString messageValue() const;
    QVariantMap settingsValue() const;
    // The conversation on screen: its stored rows, then the report of an ended task that has
    // none stored, then the message waiting for the chat router; every user row with the
    // project media it names.
    QVariantList chat() const;
    bool chatBusyValue() const;
    bool apiTestingValue() const;
    QString apiStatusValue() const;
    QString streamNoteValue() const;
    QVariantList queueValue() const;
    bool queuePausedValue() const;
    QVariantMap preferencesValue() const;
    bool hasApiKey() const;
    QVariantList attachmentsValue() const;
    bool importingValue() const;
    // The roster rows: the built-in roles, then the custom agents.
    QVariantList agentProfiles() const;
    // One McpServerSummary per known MCP server.
    QVariantList mcpServersValue() const;
    QVariantList modelsValue() const;
    // A model list is on its way.
    bool modelsLoading() const;
    // The preset and the agent the model list was asked for, joined by "/".
    QString modelCatalogOwner() const;
    QVariantList backgroundFrameValue() const;
    QString backgroundErrorValue() const;

    // --- Shared helpers (Backend.cpp) ---

    // Runs one entry point: `message` is emptied, a failure of body becomes its text (and
    // goes no further), what the turn has written is committed, and a refresh follows either
    // way. True when body returned and its writes are stored: a caller that needs the outcome
    // asks this, never `message`, which a refusal may leave empty.
    bool guard(const std::function<void()> &body) noexcept;
    // Asks for one coalesced refresh of the interface.
    void notifyUi();
    // Points client at the main connection's endpoint, model and key, with the open project.
    void configureClient(OpenAICompatibleProvider &client) const;

    // --- The viewed task (BackendView.cpp) ---

    // The task the interface shows: the engine's live snapshot while it runs a task of the
    // open project, a stored task row, or the empty view.
    QJsonObject selected() const;
    // The conversation on screen: the viewed task's id, else the open project's free chat.
    QString conversationId() const;

    // --- The chat log (BackendChat.cpp) ---

    // Adds one row to the conversation; an empty content adds nothing.
    void addChat(const QString &conversation, const QString &role, const QString &content,
        const QString &kind);

    // --- The preference object (BackendPreferences.cpp) ---

    // Stores next as the whole preference object and only then adopts it, so that a write
    // the database refuses leaves `preferences` as it was; emits preferencesChanged().
    void savePreferences(const QJsonObject &next);

    // --- The main connection (BackendConnection.cpp) ---

    // The body of saveSettings for callers that need its outcome: throws its refusal, and
    // returning means the connection was saved. Nothing of it holds unless all of it was
    // stored: key and row first, then the client and the engine. A preset, when given, is kept
    // in the row as the name of the preset the connection was made with.
    void applySettings(bool useMock, QString url, QString model, const QString &key,
        const QString &preset = QString());
    // --- The agent roster (BackendRoster.cpp) ---

    // A copy of the custom agents of the preference object.
    QJsonArray customAgents() const;
    // Stores agents as the custom agents: one save of the preference object.
    void saveCustomAgents(const QJsonArray &agents);

    // --- Skills (BackendSkills.cpp) ---

    // Loads the skill at url for agent id, or clears it for an empty url; throws a refusal
    // of the agent or the link. Only the latest load or clear of an agent counts: the reply of
    // an earlier one is dropped when it ends.
    void loadAgentSkill(const QString &id, const QString &url);

    // --- The model catalogue (BackendProviders.cpp) ---

    // Drops the model list in flight: its reply is aborted and, like any reply still to come
    // from an earlier request, ignored. The list itself, its owner and `apiStatus` stay.
    void cancelModelList();

    // --- Provider connections and vision routing (BackendProviders.cpp) ---

    // Ends the agent probe in flight, if any: it is cancelled, loses its key and goes, and its
    // handler never runs. apiTesting and apiStatus are left to the caller.
    void cancelAgentProbe();
    // Points chatClient, already bound to the main connection, at an endpoint that can see the
    // pictures or video among the attachments: the first agent set up to read them that has
    // an OpenAI or Gemini endpoint and a stored key (a custom agent's rules and skill then go
    // into input as visual_agent_guidance), else the main connection when it carries images.
    // False when no attachment is a picture or video; throws when no endpoint can see them.
    bool configureVisionChat(const QJsonArray &attachments, QJsonObject &input);

    // --- Projects (BackendProjects.cpp) ---

    // The bodies of createProject and selectProject for callers that need their outcome:
    // each throws its refusal, and a refused one leaves the previous project open as it was.
    void openNewProject(const QString &name, const QString &folder);
    void openStoredProject(const QString &id);
    // Opens a new project of that name in the default folder when none is open; throws when
    // none could be opened, so that nothing is written without a project.
    void ensureProject(const QString &name);

    // --- Media (BackendMedia.cpp) ---

    // The open project's media records in store order, excerpts cut to 1500 characters;
    // none without an open project. While the project's artifacts stay as they were, the
    // same array is given again, so that whatever compares it with the last one does so at
    // once.
    QJsonArray projectMedia() const;
    // The media_tools object: the worker, the project and its media, the local tools found.
    // Built afresh at every call.
    QJsonObject mediaCapabilities() const;
    // The media records that go with one request: the pending attachments, else those named
    // in the conversation's recent user messages, else the viewed task's, plus any the request
    // names; at most the 12 latest, each with its absolute_path.
    QJsonArray mediaForRequest(const QString &request) const;
    // The media that go with a chat message: the pending attachments and those it names, and
    // those of earlier messages or of the viewed task only when it asks about a picture, a
    // video or an attachment. Any other message is routed and answered without them.
    QJsonArray mediaForChat(const QString &text) const;
    // Kills every running import worker and whatever it started; none of them leaves a record,
    // an attachment or a message. The pending attachments stay.
    void stopImports();

    // --- Run preparation (BackendRuntime.cpp) ---

    // Copies the roster into the engine right before a start, with the engine idle: starts
    // the MCP servers that the request's typed words ask for when computer access is on (never
    // one that a project's own files declare), gives each agent endpoint a new client of its own with its
    // stored key, and writes the roster's switches, skills and agents and the connected MCP
    // tools. Throws only what the engine's setters throw.
    void prepareRuntime(const QString &request);

    // --- Start and the start queue (BackendQueue.cpp) ---

    // The body of start for callers that need its outcome: throws its refusal, and returning
    // means the request was taken: started, queued, or answered by the demo mode.
    void startRequest(const QString &request, bool preview, int budget, const QString &program,
        const QString &arguments);
    // Stores the open project's queue and asks for a refresh.
    void saveQueue();
    // Holds the requests queued now, and none queued later; with none queued nothing is held.
    // Then stores the queue.
    void holdQueue();
    // Lets the queue run again and drains it on the next turn of the event loop. Stored first:
    // a write the store refuses leaves the hold as it was.
    void releaseQueue();
    // Starts the head of the queue when the engine and the chat are idle and the queue runs;
    // a refused head goes back to the head and holds the queue.
    void drainQueue();

    // --- Memory (BackendMemory.cpp) ---

    // Rewrites the work note of the engine's task in the open project's memory: what it was
    // asked, its phase, its plan nodes, why it stopped and what it waits for. Nothing without
    // a project or a task.
    void saveWorkNote();

    // --- State, in this order: the members are built in it and destroyed in reverse ---

    // Taken before anything else is built, so that a backend refused its folder touches
    // nothing; let go after everything else is gone.
    DataFolderLock folderLock;
    bool refreshPending = false; // one refresh timer is armed
    QJsonObject preferences;
    QJsonArray attachments; // waiting for the next chat message
    QSet<QProcess *> importWorkers;
    QString importProgram; // the import workers' executable; empty: this program
    QJsonArray models; // of the last model-list request
    QNetworkAccessManager modelsNetwork;
    QPointer<QNetworkReply> modelsRequest;
    QString catalogProvider;
    QString catalogAgent;
    int modelsGeneration = 0;
    BackgroundRenderer renderer; // the live background
    McpClient mcpClient;
    QNetworkAccessManager skillNetwork;
    QHash<QString, int> skillGeneration; // by agent id
    // Until the next setAgentTasks: the add form sets the new agent's task right after adding
    // it, and that call leaves the refusal of the agent's skill link in sight.
    LinkRefusal unreadLinkRefusal;
    int skillLimitMs = 20000; // for one download, and for a download in which nothing moves
    QJsonArray queue; // the open project's StartQueueItems, head first
    bool queuePaused = false;
    qsizetype heldItems = 0; // of the queue's first items, how many the hold keeps
    Store store;
    EventBus bus;
    Workspace workspace;
    PermissionManager permissions;
    ToolRouter tools;
    MockProvider mock; // the engine's provider in demo mode
    OpenAICompatibleProvider mainClient;
    QHash<QString, OpenAICompatibleProvider *> agentClients; // children of the Backend
    Engine engine;
    MockProvider chatMock;
    OpenAICompatibleProvider chatClient;
    OpenAICompatibleProvider testerClient;
    QPointer<OpenAICompatibleProvider> agentProbe;
    // By agent id: raised each time the agent goes back on the main model, so that a check
    // of its own endpoint begun before answers to nothing.
    QHash<QString, int> agentApiGeneration;
    bool chatBusy = false;
    bool apiTesting = false;
    QString apiStatus;
    QString pendingChatText;
    QString pendingChatConversation;
    QString streamNote;
    QString projectName;
    QString message;
    // "" follows the engine's task, "new" is a fresh conversation, anything else a task id.
    QString selectedTaskId;
    QJsonObject settings; // the ProviderSettings record
    // The store met rows it could not read since the user was last told.
    bool unreadableUntold = false;

Q_SIGNALS:
    void preferencesChanged();
    void backgroundChanged();
    void connectorsChanged();
    void streamChanged();
    void changed();
    void chatChanged();

private:
    // Construction (Backend.cpp; the project it reopens, BackendProjects.cpp)
    void sweepUnfinishedTasks();
    void loadSettings();
    void loadPreferences();
    void reopenLastProject();
    // Tells the user, in `message`, of the stored rows that could not be read, when reads met
    // any since the last notice.
    void tellUnreadable();

    // The viewed task (BackendView.cpp): the conversation of the task viewed, or the open
    // project's free chat when viewed has no id.
    QString conversationOf(const QJsonObject &viewed) const;

    // The start queue (BackendQueue.cpp): a drain on the next turn of the event loop.
    void scheduleDrain();

    // Discussion answers (BackendDiscussion.cpp)
    void askChat(const QString &text);
    void onChatAnswered(const LLMResult &result, const QString &conversation);

    // Message routing (BackendRouting.cpp)
    void routeMessage(const QString &text);
    void connectNamedServer(const QString &fullText);
    void askRouter(const QString &fullText);
    void onRouterAnswered(
        const LLMResult &result, const QString &fullText, const QString &conversation);

    // Handlers (Backend.cpp, BackendEvents.cpp, BackendConnection.cpp, BackendProviders.cpp,
    // BackendSkills.cpp)
    void onProgress(const QString &role, int characters);
    void onConnectionTested(const LLMResult &result);
    void onQwenProbed(
        const LLMResult &result, const QString &key, int index, const QStringList &urls);
    void onFinished(const QString &status);
    void onMcpChanged();
    void onMcpStatus(const QString &text);
    void onEvent(const QJsonObject &event);
    void onModelsListed(QNetworkReply *reply, int generation, const QString &provider);
    void onProviderProbed(const LLMResult &result, const QString &provider, const QString &base,
        const QString &model, const QString &key);
    void onAgentProbed(const LLMResult &result, OpenAICompatibleProvider *probe, int generation,
        const QString &agent, const QString &provider, const QString &model, const QString &key,
        const QString &base);
    void onSkillDownloaded(const SkillDownload &download);

    // Skills (BackendSkills.cpp): puts record in the agent's place in the preferences and
    // saves them.
    void storeSkill(const QString &id, const QJsonObject &record);

    // The main connection (BackendConnection.cpp): probes the hosted preset's URL at index,
    // or reports the failure once no URL is left.
    void tryQwenEndpoint(const QString &key, int index, const QStringList &urls);

    // Projects (BackendProjects.cpp): points the workspace at folder and project id and runs
    // settle; when either refuses, the previous project's folder and id are put back.
    void switchWorkspace(
        const QString &folder, const QString &projectId, const std::function<void()> &settle);
    // Import workers (BackendMedia.cpp)
    void startImport(const QString &source, const QString &projectId, const QString &root);
    void onImportFinished(
        QProcess *worker, int exitCode, const QString &projectId, const QString &root);
    void keepImport(const QJsonObject &result, const QString &projectId, const QString &root);
    // Stops the import workers and waits until they are gone, for the destructor.
    void endImports() noexcept;

    // The interface's long lists as they were last read (BackendView.cpp); each read still
    // takes its records from the store and the engine.
    mutable ShownLists shownLists;
    // The project's media as projectMedia last gave them, and the list they came from: the
    // project, the store's mark of its artifacts and their number (BackendMedia.cpp).
    mutable QJsonArray mediaGiven;
    mutable QString mediaProject;
    mutable qint64 mediaMark = 0;
    mutable qsizetype mediaRows = 0;
    // The store's count of lost batches that commitTurn has answered.
    qint64 lostTurns = 0;

    // Runs one step of a handler: a failure becomes `message` and a refresh, and goes no
    // further, because the handler runs inside a signal's emission.
    void guardStep(const std::function<void()> &work) noexcept;
    // Shows a caught failure to the user.
    void noteFailure(const QString &failure) noexcept;
    // Commits what the turn has written so far. When the turn's writes are lost, the failure
    // is shown and the engine's task fails; false then.
    bool commitTurn() noexcept;
    // The text of what work threw, if it threw.
    static std::optional<QString> failureOf(const std::function<void()> &work) noexcept;
};

} // namespace tarq
