#include "Backend.h"

#include "InterfaceLists.h"
#include "InterruptedTask.h"
#include "MainConnection.h"
#include "UnreadableNotice.h"

#include "base/Core.h"
#include "engine/Narrator.h"
#include "model/StatusCodes.h"
#include "platform/CredentialStore.h"

#include <QTimer>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr int refreshDelayMs = 33;

} // namespace

Backend::Backend(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , folderLock(dataDir)
    , store(dataDir + u"/tarq.sqlite"_s)
    , workspace(&store)
    , tools(workspace, bus, permissions)
    , engine(store, workspace, bus, permissions, tools, &mock)
{
    // A damaged row never stops a start: the reads leave it out, and the user hears of it.
    store.setUnreadableListener([this] {
        unreadableUntold = true;
        notifyUi();
    });
    connect(&mainClient, &OpenAICompatibleProvider::responseProgress, this,
        [this](const QString &role, int characters) { onProgress(role, characters); });
    connect(&chatClient, &OpenAICompatibleProvider::responseProgress, this,
        [this](const QString &role, int characters) { onProgress(role, characters); });
    connect(&engine, &Engine::changed, this, [this] { notifyUi(); });
    connect(&bus, &EventBus::event, this, [this](const QJsonObject &event) { onEvent(event); });
    connect(
        &engine, &Engine::finished, this, [this](const QString &status) { onFinished(status); });

    sweepUnfinishedTasks();
    loadSettings();
    connect(&renderer, &BackgroundRenderer::changed, this, &Backend::backgroundChanged);
    loadPreferences();

    connect(&mcpClient, &McpClient::changed, this, [this] { onMcpChanged(); });
    connect(&mcpClient, &McpClient::statusMessage, this,
        [this](const QString &text) { onMcpStatus(text); });
    engine.mcpCall = [this](const QString &serverId, const QString &tool,
                         const QJsonObject &arguments, std::function<void(QJsonObject)> done) {
        mcpClient.call(serverId, tool, arguments, std::move(done));
    };

    reopenLastProject();
    tellUnreadable();

    // From here on, what one turn of the event loop writes is one commit, made at the end of
    // the turn and in any case before the interface is told to look.
    store.batchWrites([this] { QTimer::singleShot(0, this, [this] { commitTurn(); }); });
}

// Import workers are child objects, which QObject would destroy while they still run.
Backend::~Backend()
{
    endImports();
    // The parts destroyed next (the engine's last rows among them) write one by one.
    try {
        store.batchWrites({});
    } catch (const std::exception &failure) {
        qCritical("The last writes were not stored: %s", failure.what());
    }
}

// A turn whose batch could not be stored (its commit, or one of its writes, failed) left
// nothing in the file. Whoever wrote the failing row has told the user; the engine's rows of
// the turn went too, so its task does not go on as if they were stored.
bool Backend::commitTurn() noexcept
{
    const std::optional<QString> failure = failureOf([this] { store.commitBatch(); });
    if (failure)
        noteFailure(*failure);
    if (store.lostBatches() == lostTurns)
        return !failure;
    lostTurns = store.lostBatches();
    if (engine.busy()) {
        const QString reason = failure.value_or(message);
        guardStep([&] { engine.fail(reason); });
    }
    return false;
}

// A task that was under way when the program last ended cannot go on: nothing of its calls,
// commands or timers survived. Its row was written less often than its runs, so each of its
// runs is settled from what "agent_runs" holds of it, which the row may not show yet.
void Backend::sweepUnfinishedTasks()
{
    const QJsonArray rows = store.list(u"tasks"_s, QString());
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QString taskId = row.value(u"id").toString();
        if (taskId.isEmpty() || endedPhase(row.value(u"phase").toString()))
            continue;
        const InterruptedTask settled = interruptedTask(row, store.list(u"agent_runs"_s, taskId));
        store.atomic([&] {
            for (const QJsonObject &run : settled.runs) {
                const QString runId = run.value(u"id").toString();
                // A record that cannot be read stays as it is, rather than be replaced by the
                // copy the task row holds.
                if (!store.isUnreadable(u"agent_runs"_s, runId))
                    store.put(u"agent_runs"_s, runId, taskId, run);
            }
            store.put(u"tasks"_s, taskId, row.value(u"project_id").toString(), settled.row);
        });
    }
}

void Backend::loadSettings()
{
    // A row that cannot be read counts as none; it stays in the file until the user saves
    // the connection again.
    settings = store.getReadable(u"settings"_s, u"provider"_s).value_or(QJsonObject());
    if (settings.isEmpty()) {
        settings = QJsonObject {
            {u"mock"_s, true},
            {u"base_url"_s, QString()},
            {u"model"_s, u"qwen3-8"_s},
            {u"parallel"_s, 8},
        };
    }
    mainClient.baseUrl = settings.value(u"base_url").toString();
    mainClient.model = settings.value(u"model").toString();
    mainClient.apiKey = CredentialStore::read(credentialTarget(mainClient.baseUrl));
    mainClient.useResponsesApi = speaksResponsesApi(mainClient.baseUrl);
    // Only in memory: the stored row keeps what the user chose, for when a key is stored.
    if (demoForced(mainClient.baseUrl, mainClient.apiKey))
        settings.insert(u"mock"_s, true);
    engine.parallel = 8;
    settings.insert(u"parallel"_s, 8);
    if (!settings.value(u"mock").toBool(true))
        engine.setProvider(&mainClient);
}

void Backend::loadPreferences()
{
    preferences = store.getReadable(u"settings"_s, u"workspace-ui"_s).value_or(QJsonObject());
    // Filled in memory only; the row takes them with the next save.
    for (const QString &key : {u"computer_access"_s, u"glass"_s, u"animations"_s}) {
        if (!preferences.contains(key))
            preferences.insert(key, true);
    }
}

void Backend::tellUnreadable()
{
    if (!unreadableUntold)
        return;
    unreadableUntold = false;
    const QString notice = unreadableNotice(store.unreadableRows(), store.path());
    if (notice.isEmpty())
        return;
    message = message.isEmpty() ? notice : message + u'\n' + notice;
}

std::optional<QString> Backend::failureOf(const std::function<void()> &work) noexcept
{
    try {
        work();
        return std::nullopt;
    } catch (const std::exception &thrown) {
        return errorText(thrown);
    } catch (...) {
        return u"Непредвиденная ошибка."_s;
    }
}

bool Backend::guard(const std::function<void()> &body) noexcept
{
    message.clear();
    const std::optional<QString> failure = failureOf(body);
    if (failure)
        message = *failure;
    // The interface reads what the call did as soon as it returns.
    const bool committed = commitTurn();
    notifyUi();
    return !failure && committed;
}

void Backend::guardStep(const std::function<void()> &work) noexcept
{
    if (const std::optional<QString> failure = failureOf(work))
        noteFailure(*failure);
}

void Backend::noteFailure(const QString &failure) noexcept
{
    message = failure;
    notifyUi();
}

void Backend::notifyUi()
{
    if (refreshPending)
        return;
    refreshPending = true;
    QTimer::singleShot(refreshDelayMs, this, [this] {
        refreshPending = false;
        commitTurn();
        tellUnreadable();
        Q_EMIT changed();
        Q_EMIT chatChanged();
    });
}

void Backend::configureClient(OpenAICompatibleProvider &client) const
{
    client.baseUrl = mainClient.baseUrl;
    client.model = mainClient.model;
    client.apiKey = mainClient.apiKey;
    client.useResponsesApi = mainClient.useResponsesApi;
    client.projectRoot = workspace.root;
}

void Backend::onProgress(const QString &role, int characters)
{
    streamNote = Narrator::role(role)
        + (characters < 1 ? u" · ожидаю сервер"_s
                          : u" · получено "_s + QString::number(characters) + u" знаков"_s);
    Q_EMIT streamChanged();
}

// Runs inside the engine's emission of finished(). Each step is guarded on its own, so a
// store that refuses the report still leaves the queue held after a failure and drained.
void Backend::onFinished(const QString &status)
{
    guardStep([this] { saveWorkNote(); });
    // The report belongs to the task that ended, whatever the interface shows.
    guardStep([this] {
        addChat(engine.state().taskId, u"assistant"_s, Narrator::report(engine.snapshot()),
            u"report"_s);
    });
    guardStep([&] {
        if (status == Phase::Completed)
            saveQueue();
        else
            holdQueue();
    });
    scheduleDrain();
}

void Backend::onMcpChanged()
{
    guardStep([this] { engine.mcpTools = mcpClient.availableTools(); });
    Q_EMIT connectorsChanged();
}

void Backend::onMcpStatus(const QString &text)
{
    if (text.isEmpty())
        return;
    guardStep([&] { addChat(conversationId(), u"assistant"_s, text, u"connection"_s); });
    notifyUi();
}

} // namespace tarq
