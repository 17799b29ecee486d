#include "Backend.h"

#include "base/Core.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The engine keeps its last task when the user switches projects, and writes a task under the
// open project; a task of another project is not this project's to change. A busy task is
// always the open project's: no switch happens while one runs.
void requireOwnTask(const Store &store, const Engine &engine, const Workspace &workspace)
{
    const QString taskId = engine.state().taskId;
    if (taskId.isEmpty() || engine.busy())
        return;
    require(store.get(u"tasks"_s, taskId).value(u"project_id") == QJsonValue(workspace.projectId),
        u"Эта задача относится к другому проекту."_s);
}

} // namespace

// Every step runs, whatever an earlier one threw: at quit this is the last chance to end the
// task, the imports and the MCP servers' processes, and a database that refuses the queue
// must not keep them running. The first failure is what the user is shown.
void Backend::stop()
{
    guard([this] {
        std::optional<QString> firstFailure;
        const auto step = [&](const std::function<void()> &work) {
            const std::optional<QString> failure = failureOf(work);
            if (failure && !firstFailure)
                firstFailure = failure;
        };

        step([this] { cancelModelList(); });
        step([this] { testerClient.cancelAll(); });
        step([this] { cancelAgentProbe(); });
        apiTesting = false;
        apiStatus = u"Остановлено"_s;
        step([this] { stopImports(); });
        step([this] { holdQueue(); });

        if (chatBusy) {
            step([this] {
                chatClient.cancelAll();
                chatMock.cancelAll();
            });
            // The user's words stay in the log, though no answer will come.
            step([this] {
                if (!pendingChatText.isEmpty())
                    addChat(pendingChatConversation, u"user"_s, pendingChatText, u"message"_s);
            });
            pendingChatText.clear();
            pendingChatConversation.clear();
            chatBusy = false;
            streamNote.clear();
            Q_EMIT streamChanged();
            step([this] { holdQueue(); });
            step([this] {
                addChat(conversationId(), u"assistant"_s, u"Ответ остановлен."_s, u"progress"_s);
            });
        }

        // The engine's finished() handler writes the report and holds the queue before this
        // returns.
        step([this] {
            if (engine.busy())
                engine.cancel();
        });
        step([this] { mcpClient.cancelAll(); });
        streamNote.clear();
        Q_EMIT streamChanged();

        require(!firstFailure, firstFailure.value_or(QString()));
    });
}

void Backend::clarify(const QString &answer)
{
    guard([&] { engine.clarify(answer); });
}

void Backend::pause()
{
    guard([this] { engine.pause(); });
}

void Backend::resume()
{
    guard([this] { engine.resume(); });
}

void Backend::runPreview()
{
    guard([this] { engine.runPreview(); });
}

void Backend::approve(const QString &action, bool allow)
{
    guard([&] { engine.approve(action, allow); });
}

void Backend::setPriority(const QString &node, int priority)
{
    guard([&] {
        requireOwnTask(store, engine, workspace);
        engine.priority(node, priority);
    });
}

} // namespace tarq
