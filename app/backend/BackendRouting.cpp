#include "Backend.h"

#include "ChatRules.h"

#include "agents/PromptManager.h"
#include "base/Core.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

using chatrules::Route;

namespace {

constexpr int workBudget = 1000000;
constexpr qsizetype routerHistory = 8;
constexpr qsizetype routerContentLimit = 3000;
constexpr int chatMaxTokens = 2048;

const QString mcpHint = u"Откройте настройки → Подключения: выберите доступный MCP-сервер. Для "
                        u"Roblox включите Enable Studio as MCP server в Assistant → Manage MCP "
                        u"Servers."_s;

} // namespace

// The interface calls this outside any guard, so nothing may leave it: whatever the routed
// operation throws becomes `message`, as a guard would have it.
void Backend::sendMessage(const QString &text)
{
    if (const std::optional<QString> failure = failureOf([&] { routeMessage(text); }))
        noteFailure(*failure);
}

void Backend::routeMessage(const QString &text)
{
    QString full = text.trimmed();
    if (!importWorkers.isEmpty()) {
        message = u"Дождитесь добавления вложений"_s;
        notifyUi();
        return;
    }
    const QString typed = full;
    if (!attachments.isEmpty())
        full = chatrules::withAttachmentLines(typed, attachments);
    // Said before anything is done with it: a longer message fits no model's request.
    if (full.size() > chatrules::messageLimit) {
        message = chatrules::tooLongText;
        notifyUi();
        return;
    }
    if (!attachments.isEmpty()) {
        // Only the words the user typed mark the attachments, never their paths.
        const QString usage = chatrules::usageOf(typed.toLower());
        if (!usage.isEmpty()) {
            const QJsonArray pending = attachments;
            for (const QJsonValue &attachment : pending)
                pinAsset(attachment[u"path"].toString(), usage);
        }
    }

    chatrules::RoutingState state {
        .hasAttachments = !attachments.isEmpty(),
        .apiTesting = apiTesting,
        .phase = engine.state().phase,
        .engineBusy = engine.busy(),
        .queuePaused = queuePaused,
        .queueEmpty = queue.isEmpty(),
        .chatBusy = chatBusy,
        .demo = settings.value(u"mock").toBool(false),
    };
    const auto bringsMedia = [&] { return !mediaForChat(full).isEmpty(); };
    Route route = chatrules::routeOf(full, state, bringsMedia);
    if (route == Route::ResumeAndRoute) {
        // The queue goes on first, so that the rest of the message waits behind what the
        // user let go on.
        if (!guard([this] { releaseQueue(); }))
            return;
        state.queuePaused = false;
        route = chatrules::routeOf(full, state, bringsMedia);
    }
    switch (route) {
    case Route::Nothing:
        return;
    case Route::TestRunning:
        message = u"Проверяю ключ…"_s;
        notifyUi();
        return;
    case Route::McpCommand:
        // The MCP calls are not guarded themselves; an older refusal must not stay behind as
        // if this message had been refused.
        guard([&] { connectNamedServer(full); });
        return;
    case Route::Discussion:
        discuss(full);
        return;
    case Route::Clarification:
        clarify(full);
        return;
    case Route::ResumeQueue:
    case Route::ResumeAndRoute:
        resumeQueue();
        return;
    case Route::Start:
        start(full, false, workBudget, QString(), u"[]"_s);
        return;
    case Route::Router:
        guard([&] { askRouter(full); });
        return;
    }
}

// Only the words the user typed name a server, never the attachments' paths listed after them.
void Backend::connectNamedServer(const QString &fullText)
{
    discoverMcp();
    const QString target = chatrules::mcpTarget(mcpClient.list(), chatrules::headOf(fullText),
        [this](const QString &id) { return mcpClient.isProjectServer(id); });
    const QString conversation = conversationId();
    addChat(conversation, u"user"_s, fullText, u"message"_s);
    if (target.isEmpty())
        addChat(conversation, u"assistant"_s, mcpHint, u"message"_s);
    else
        connectMcp(target);
}

// The request is whole before the chat counts as busy, so that nothing thrown while it is
// built can leave the chat waiting for an answer that was never asked for.
void Backend::askRouter(const QString &fullText)
{
    require(!chatBusy, u"Дождитесь ответа."_s);
    ensureProject(u"Новый проект"_s);
    const QString conversation = conversationId();
    // The message is not a row yet, so it is not in its own history.
    const QJsonArray history = chatrules::recentHistory(
        store.list(u"messages"_s, conversation), routerHistory, routerContentLimit);
    const LLMRequest request {
        .id = id(),
        .role = u"chat_router"_s,
        .system = PromptManager::get(u"chat_router"_s)
            + u"\nUse role_skill_instructions as relevant guidance, preserving routing and the "
              u"JSON schema."_s,
        .input = QJsonObject {
            {u"message"_s, fullText},
            {u"history"_s, history},
            {u"media"_s, mediaForChat(fullText)},
            {u"role_skill_instructions"_s, chatrules::leadSkill(preferences)},
            {u"task_report"_s, chatrules::taskReport(selected(), u"Задача ещё не запускалась."_s)},
        },
        .maxTokens = chatMaxTokens,
    };
    configureClient(chatClient);
    chatBusy = true;
    pendingChatText = fullText;
    pendingChatConversation = conversation;
    notifyUi();
    chatClient.request(request, [this, fullText, conversation](const LLMResult &result) {
        onRouterAnswered(result, fullText, conversation);
    });
}

// The rows go to the conversation the message was written in, whatever is on screen now.
void Backend::onRouterAnswered(
    const LLMResult &result, const QString &fullText, const QString &conversation)
{
    chatBusy = false;
    pendingChatText.clear();
    pendingChatConversation.clear();
    notifyUi();
    const bool answered = guard([&] {
        require(result.error.isEmpty(), result.error);
        const QJsonObject answer = parseObject(result.text);
        const QJsonValue action = answer.value(u"action");
        require(action == QJsonValue(u"TASK"_s) || action == QJsonValue(u"CHAT"_s),
            u"Модель не определила действие."_s);
        if (action == QJsonValue(u"TASK"_s)) {
            // A refused start is this answer's failure, with the start's reason.
            startRequest(fullText, false, workBudget, QString(), u"[]"_s);
            return;
        }
        const QString summary = answer.value(u"summary").toString();
        require(!summary.isEmpty(), u"Пустой ответ."_s);
        attachments = QJsonArray();
        addChat(conversation, u"user"_s, fullText, u"message"_s);
        addChat(conversation, u"assistant"_s, summary, u"message"_s);
    });
    if (!answered) {
        const QString reason = message;
        guardStep([&] {
            addChat(conversation, u"user"_s, fullText, u"message"_s);
            addChat(conversation, u"assistant"_s, u"Не удалось получить ответ. "_s + reason,
                u"error"_s);
        });
    }
    scheduleDrain();
}

} // namespace tarq
