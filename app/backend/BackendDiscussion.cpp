#include "Backend.h"

#include "ChatRules.h"

#include "agents/ContextManager.h"
#include "agents/PromptManager.h"
#include "base/Core.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype chatHistory = 12;
constexpr qsizetype chatContentLimit = 5000;
constexpr int chatMaxTokens = 2048;
// Every task adds a work note to the memory, so all of it would soon outgrow the model's
// context: the chat gets what fits in as much as an agent's job is given, newest first.
constexpr int memoryLimit = 96000;

} // namespace

void Backend::discuss(const QString &text)
{
    guard([&] { askChat(text); });
}

// The user's row is written before anything can refuse the answer, and stays when something
// does: it is what the user said. The request is whole before the chat counts as busy.
void Backend::askChat(const QString &text)
{
    require(!chatBusy, u"Дождитесь предыдущего ответа."_s);
    require(!text.trimmed().isEmpty(), u"Введите сообщение."_s);
    ensureProject(u"Мой проект"_s);
    const QString conversation = conversationId();
    addChat(conversation, u"user"_s, text, u"message"_s);

    // The history ends with the question itself.
    const QJsonArray history = chatrules::recentHistory(
        store.list(u"messages"_s, conversation), chatHistory, chatContentLimit);
    // The pending attachments are among the media, so they are read before they go.
    const QJsonArray media = chatrules::isGreeting(text) ? QJsonArray() : mediaForChat(text);
    QJsonObject input {
        {u"question"_s, text},
        {u"history"_s, history},
        {u"media"_s, media},
        {u"memory"_s,
            ContextManager::select(
                {}, {}, store.list(u"memory_entries"_s, workspace.projectId), memoryLimit)
                .value(u"memory")},
        {u"task_report"_s,
            chatrules::taskReport(
                selected(), u"Задача ещё не запускалась. Файлы не изменялись."_s)},
    };
    attachments = QJsonArray();
    notifyUi();

    configureClient(chatClient);
    const bool vision = configureVisionChat(media, input);
    // The demo provider answers only what it can read: pictures and video need a real model.
    ILLMProvider *provider = &chatClient;
    if (settings.value(u"mock").toBool(false) && !vision)
        provider = &chatMock;
    input.insert(u"role_skill_instructions"_s, chatrules::leadSkill(preferences));
    const LLMRequest request {
        .id = id(),
        .role = u"chat"_s,
        .system = PromptManager::get(u"chat"_s)
            + u"\nUse role_skill_instructions as relevant guidance, preserving the user request, "
              u"permissions and JSON schema. Follow visual_agent_guidance for the image analysis "
              u"and return the findings in your summary."_s,
        .input = input,
        .maxTokens = chatMaxTokens,
    };
    chatBusy = true;
    notifyUi();
    provider->request(request,
        [this, conversation](const LLMResult &result) { onChatAnswered(result, conversation); });
}

// A failed answer shows only as its row: `message` belongs to what the user does next.
void Backend::onChatAnswered(const LLMResult &result, const QString &conversation)
{
    chatBusy = false;
    const std::optional<QString> failure = failureOf([&] {
        require(result.error.isEmpty(), result.error);
        const QString summary = parseObject(result.text).value(u"summary").toString();
        require(!summary.isEmpty(), u"Модель не вернула текст ответа."_s);
        addChat(conversation, u"assistant"_s, summary, u"message"_s);
    });
    if (failure) {
        guardStep([&] {
            addChat(conversation, u"assistant"_s,
                u"Не удалось получить ответ. "_s + *failure
                    + u"\nФайлы этим сообщением не изменялись."_s,
                u"error"_s);
        });
    }
    notifyUi();
    scheduleDrain();
}

} // namespace tarq
