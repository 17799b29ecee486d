/*
 * Decides by keyword rules where a chat message goes, and builds the texts that go with it.
 * withAttachmentLines joins typed words and file paths with a marker, and headOf later cuts at
 * that marker, so that a path is not read as words of the user. routeOf then tries its rules in a
 * fixed order and the first that fits wins. The functions keep no record between calls: what the
 * rules need to know of the engine, queue and chat comes in through RoutingState. The entries of
 * the word lists must stay in lower case, because the message is lowered before the comparison.
 */
#include "ChatRules.h"

#include "McpAutoConnect.h"

#include "base/Core.h"
#include "engine/Narrator.h"
#include "model/StatusCodes.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace tarq::chatrules {

const QString attachmentMarker = u"\n\nВложения:"_s;
const QString describeAttachments = u"Опиши прикреплённые файлы"_s;
const QString tooLongText = u"Сообщение слишком длинное: модель примет до 96000 символов. "
                            u"Сократите текст или приложите его файлом."_s;

const QList<UsageWord> usageWords {
    {.fragment = u"баннер"_s, .usage = u"Баннер"_s},
    {.fragment = u"иконк"_s, .usage = u"Иконка"_s},
    {.fragment = u"фон"_s, .usage = u"Фон"_s},
};

const QString mcpCommand = u"подключи"_s;

// Joined unescaped into the pattern of hasTaskVerb, so an entry must hold no character that is
// special in a regular expression.
const QStringList taskVerbs {u"создай"_s, u"создать"_s, u"сделай"_s, u"сделать"_s, u"исправь"_s,
    u"исправить"_s, u"добавь"_s, u"добавить"_s, u"разработай"_s, u"разработать"_s, u"обнови"_s,
    u"обновить"_s, u"переделай"_s, u"переделать"_s, u"измени"_s, u"изменить"_s, u"улучши"_s,
    u"улучшить"_s, u"замени"_s, u"заменить"_s, u"обрежь"_s, u"убери"_s, u"удали"_s, u"используй"_s,
    u"вставь"_s, u"поставь"_s, u"примени"_s, u"продолжи"_s, u"продолжай"_s, u"продолжить"_s,
    u"напиши"_s, u"написать"_s, u"собери"_s, u"собрать"_s};

// The blank in "что " keeps "чтобы" from counting as a question; "опиши" has none, so "опишите"
// counts too.
const QStringList questionPrefixes {u"что "_s, u"как "_s, u"почему "_s, u"прочитай"_s, u"опиши"_s,
    u"расскажи"_s, u"посмотри"_s, u"проанализируй"_s, u"привет"_s};

const QString resumeWord = u"продолж"_s;

// The stems without a blank reach forms that taskVerbs does not list: "обновите сайт" has no task
// verb, yet starts with "обнов".
const QStringList startPrefixes {u"используй "_s, u"вставь "_s, u"поставь "_s, u"примени "_s,
    u"создай "_s, u"сделай "_s, u"исправь "_s, u"добавь "_s, u"разработай "_s, u"напиши сайт"_s,
    u"продолж"_s, u"обнов"_s, u"передел"_s, u"измени "_s, u"улучши "_s, u"замени "_s};

const QStringList demoQuestionWords {u"что "_s, u"как "_s, u"почему "_s, u"привет"_s, u"объясни"_s};

// Both "снимок" and "снимк" are needed, since the vowel drops out in forms such as "снимка".
const QStringList mediaWords {u"фото"_s, u"фотк"_s, u"картин"_s, u"изображ"_s, u"снимок"_s,
    u"снимк"_s, u"скрин"_s, u"рисун"_s, u"видео"_s, u"ролик"_s, u"кадр"_s, u"логотип"_s,
    u"вложени"_s, u"прикрепл"_s, u"image"_s, u"photo"_s, u"picture"_s, u"video"_s, u"screenshot"_s};

namespace {

constexpr qsizetype skillLimit = 16000;

// Tests one UTF-16 unit at a time; Cyrillic letters count, while half of a surrogate pair does not
// and so ends a word.
bool wordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// A hit inside a word does not end the search: in "автофото и фото" the stem "фото" is first found
// at 4, after a letter, then at 11, after a blank, which counts.
bool startsAWord(const QString &text, const QString &stem)
{
    for (qsizetype at = text.indexOf(stem); at >= 0; at = text.indexOf(stem, at + 1)) {
        if (at == 0 || !wordCharacter(text.at(at - 1)))
            return true;
    }
    return false;
}

// Among the user's own servers that the message names, the one it most likely means: a
// longer name says more. The list's own order is a hash order, so it decides nothing.
bool preferred(const QJsonObject &candidate, const QJsonObject &best)
{
    const QString name = candidate.value(u"name").toString().toLower();
    const QString bestName = best.value(u"name").toString().toLower();
    if (name.size() != bestName.size())
        return name.size() > bestName.size();
    if (name != bestName)
        return name < bestName;
    // Reached when the names differ at most in letter case; the id then keeps the choice
    // independent of the list's order.
    return candidate.value(u"id").toString() < best.value(u"id").toString();
}

} // namespace

QString usageOf(const QString &typedText)
{
    // The list's order decides between several hits: "иконка на фоне" gives "Иконка", because
    // "иконк" stands before "фон".
    for (const UsageWord &word : usageWords) {
        if (typedText.contains(word.fragment))
            return word.usage;
    }
    return {};
}

QString withAttachmentLines(const QString &text, const QJsonArray &attachments)
{
    QString full = text.isEmpty() ? describeAttachments : text;
    full += attachmentMarker;
    for (const QJsonValue &attachment : attachments)
        full += u'\n' + attachment[u"path"].toString();
    return full;
}

QString headOf(const QString &fullText)
{
    // The marker holds a capital letter, so it must be looked for before the text is lowered;
    // afterwards it would not be found and the paths would stay in the head.
    const qsizetype marker = fullText.indexOf(attachmentMarker);
    return (marker < 0 ? fullText : fullText.left(marker)).toLower();
}

// A verb inside a longer word does not count: "создай!" matches, "пересоздай" does not. The
// closing separator is only looked at, and when a short form such as "обнови" fails there, the
// longer "обновить" is still tried.
bool hasTaskVerb(const QString &head)
{
    // Without the Unicode option \s is ASCII white space, as the separators are meant.
    static const QRegularExpression verb(
        u"(?:^|[\\s,;.!?])(?:"_s + taskVerbs.join(u'|') + u")(?=$|[\\s,;.!?])"_s);
    return verb.match(head).hasMatch();
}

bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
        [&](const QString &prefix) { return text.startsWith(prefix); });
}

// Strips both ends, then demands word characters throughout: "продолжай!!" becomes "продолжай" and
// passes, "продолжай работу" fails at the blank. Text of punctuation alone shrinks to an empty
// word, which fails the prefix test.
bool isResumeWordAlone(const QString &lowered)
{
    qsizetype first = 0;
    qsizetype last = lowered.size();
    while (first < last && !wordCharacter(lowered.at(first)))
        ++first;
    while (last > first && !wordCharacter(lowered.at(last - 1)))
        --last;
    const QString word = lowered.sliced(first, last - first);
    return word.startsWith(resumeWord)
        && std::all_of(word.cbegin(), word.cend(), [](QChar c) { return wordCharacter(c); });
}

bool asksAboutMedia(const QString &head)
{
    return std::any_of(mediaWords.cbegin(), mediaWords.cend(),
        [&](const QString &stem) { return startsAWord(head, stem); });
}

QString mcpTarget(const QJsonArray &servers, const QString &lowered,
    const std::function<bool(const QString &id)> &fromProject)
{
    const bool saysRoblox = lowered.contains(u"roblox") || lowered.contains(u"роблокс");
    QStringList own;
    std::optional<QJsonObject> best;
    for (const QJsonValue &value : servers) {
        const QJsonObject server = value.toObject();
        // Skipped before anything is counted, so a project's server neither matches by name nor
        // spoils the rule for a single own server below.
        if (fromProject(server.value(u"id").toString()))
            continue;
        own.append(server.value(u"id").toString());
        const QString name = server.value(u"name").toString();
        // A name of fewer than two characters is never a word of the message.
        const bool named
            = containsWord(lowered, name) || (saysRoblox && name.toLower().contains(u"roblox"));
        if (named && (!best || preferred(server, *best)))
            best = server;
    }
    if (best)
        return best->value(u"id").toString();
    // Only reached when no own server was named; with two or more of them "mcp" alone is ambiguous
    // and the result is empty.
    if (own.size() == 1 && containsWord(lowered, u"mcp"_s))
        return own.first();
    return {};
}

// Anchored at both ends, so "Что ты сделал?" passes but "привет, создай сайт" does not: a comma is
// not among the characters allowed after the phrase.
bool isGreeting(const QString &text)
{
    static const QRegularExpression greeting(
        u"^(привет|здравствуй(?:те)?|спасибо|как дела|что (?:ты |вы )?(?:сделал|сделали)|"
        u"что уже готово)[.!?\\s]*$"_s,
        QRegularExpression::CaseInsensitiveOption);
    return greeting.match(text.trimmed()).hasMatch();
}

QJsonArray recentHistory(const QJsonArray &rows, qsizetype count, qsizetype contentLimit)
{
    QJsonArray history;
    // With 10 rows and a count of 4 this starts at row 6; with 3 rows the difference is -1 and is
    // raised to 0.
    for (qsizetype index = std::max<qsizetype>(0, rows.size() - count); index < rows.size();
         ++index) {
        const QJsonObject row = rows.at(index).toObject();
        history.append(QJsonObject {
            {u"role"_s, row.value(u"role")},
            {u"content"_s, leftWhole(row.value(u"content").toString(), contentLimit)},
        });
    }
    return history;
}

QString leadSkill(const QJsonObject &preferences)
{
    // A missing key at any level reads as undefined, and so ends as empty text.
    const QString skill
        = preferences.value(u"role_skills")[u"orchestrator"][u"instructions"].toString();
    return leftWhole(skill, skillLimit);
}

QString taskReport(const QJsonObject &task, const QString &notStarted)
{
    return task.value(u"id").toString().isEmpty() ? notStarted : Narrator::report(task);
}

Route routeOf(const QString &fullText, const RoutingState &state,
    const std::function<bool()> &requestHasMedia)
{
    if (fullText.isEmpty())
        return Route::Nothing;
    if (state.apiTesting)
        return Route::TestRunning;
    const QString lowered = fullText.toLower();
    // Stands before the verb and clarification rules, so "подключи сервер и создай сайт" is still
    // a connection request, even while the engine waits for an answer.
    if (lowered.startsWith(mcpCommand))
        return Route::McpCommand;
    // Verbs are sought in the head alone; otherwise an attached "создай.png" would turn a question
    // into work.
    const QString head = headOf(fullText);
    const bool verb = hasTaskVerb(head);
    const bool clarifying = state.phase == Phase::Clarification;
    // A question is discussed even while the engine waits for an answer; a verb makes the
    // message work, or the answer.
    if (!verb
        && (state.hasAttachments || (!clarifying && requestHasMedia())
            || startsWithAny(head, questionPrefixes)))
        return Route::Discussion;
    // What arrives here has a verb, or has neither attachments nor a question's opening. Media
    // found by requestHasMedia does not divert an answer, as it is not asked for in this phase.
    if (clarifying)
        return Route::Clarification;
    // Words after the resume word are a message of their own, never lost in the resume.
    if (state.queuePaused && !state.engineBusy && lowered.startsWith(resumeWord)
        && !state.queueEmpty)
        return isResumeWordAlone(lowered) ? Route::ResumeQueue : Route::ResumeAndRoute;
    // The resume word also lands here when no queue is held or the held one is empty, and starts
    // work through "продолж" in startPrefixes. While the chat is busy, even a message with a verb
    // passes on to the rules below.
    if (!state.chatBusy && (verb || startsWithAny(lowered, startPrefixes)))
        return Route::Start;
    if (!state.demo)
        return Route::Router;
    // Without a verb only "объясни" is new here, since questionPrefixes has already taken the
    // other words; those matter for a message with a verb that came while the chat was busy.
    return startsWithAny(lowered, demoQuestionWords) ? Route::Discussion : Route::Start;
}

} // namespace tarq::chatrules
