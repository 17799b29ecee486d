#include "Backend.h"

#include "base/Core.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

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
        queuePaused = true;
        step([this] { saveQueue(); });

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
            queuePaused = true;
            step([this] { saveQueue(); });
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
    guard([&] { engine.priority(node, priority); });
}

} // namespace tarq
