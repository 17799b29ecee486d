#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The fixed rules by which a chat message is routed and a chat request is built. The word
// lists are data that the routing and its tests read alike. Every keyword is compared, case-
// sensitively, with a lower-cased form of the message, so the user's letter case never counts;
// a blank at the end of a keyword is part of it, and "starts with" is a plain prefix test.
namespace tarq::chatrules {

// Ends the typed words of a message that carries attachments; one line per attachment
// follows it. The keyword rules and the chat view read only what comes before it.
extern const QString attachmentMarker;
// What a message with attachments and no words asks.
extern const QString describeAttachments;

// A word of the typed text that marks every attachment of the message for one use.
struct UsageWord
{
    QString fragment; // looked for anywhere in the typed text
    QString usage; // given to each attachment
};
// The first that the typed text contains wins.
extern const QList<UsageWord> usageWords;

// A message that starts with this asks to connect an MCP server.
extern const QString mcpCommand;
// The verb forms that make a message a request for work wherever they stand in it as a whole
// word.
extern const QStringList taskVerbs;
// A message whose words start with one of these is a question, in every phase.
extern const QStringList questionPrefixes;
// A message that starts with this lets a held queue go on; when it is the whole message
// nothing else is asked.
extern const QString resumeWord;
// A message that starts with one of these is work, tested in this order.
extern const QStringList startPrefixes;
// In demo mode, a message that starts with one of these is discussed rather than started.
extern const QStringList demoQuestionWords;
// A message with one of these at the start of one of its words asks about media it does not
// name: a picture, a video, an attachment.
extern const QStringList mediaWords;

// The most characters one message may have, attachment lines included: all that one agent's
// request holds of its task, context and memory together, so a longer message fits no model.
constexpr qsizetype messageLimit = 96000;
// Why a message longer than messageLimit is not sent.
extern const QString tooLongText;

// The usage for the attachments of a message by its typed text (trimmed, lower-cased); empty
// when none of the usage words occurs.
QString usageOf(const QString &typedText);
// The message with its attachments listed: an empty text becomes describeAttachments, then
// the marker and, for each attachment in order, a line feed and its "path".
QString withAttachmentLines(const QString &text, const QJsonArray &attachments);
// The lower-cased words of a message: what comes before the attachment marker.
QString headOf(const QString &fullText);
// Whether one of the task verbs stands in the head as a whole word: after its start, a white
// space (ASCII), a comma, a semicolon, a full stop, an exclamation or a question mark, and
// before its end or one of the same. Quotation marks, colons, dashes and brackets separate
// nothing.
bool hasTaskVerb(const QString &head);
bool startsWithAny(const QString &text, const QStringList &prefixes);
// Whether the lower-cased message is one word that starts with the resume word, with nothing
// around it but punctuation and white space.
bool isResumeWordAlone(const QString &lowered);
// Whether the head asks about media it does not name: one of its words starts with one of
// the media words. Only such a message takes along the media of earlier messages or of the
// task on screen.
bool asksAboutMedia(const QString &head);

// The id of the MCP server that a message's head (headOf) names, among the user's own servers
// only: fromProject tells by id the servers that a project's own files declare, which start
// only at the user's click in the MCP list. A server is named by its whole name standing as
// words of the message, or, when the message says "roblox" or "роблокс", by "roblox" in its
// name; of several, the one with the longest name, then the first by name and id, whatever
// order the list has. Else the only server of the user's when there is one and the message
// says "mcp" as a word; else empty.
QString mcpTarget(const QJsonArray &servers, const QString &lowered,
    const std::function<bool(const QString &id)> &fromProject);

// Whether the whole message (trimmed) is a greeting, a thank-you or a question on what was
// done, followed by nothing but full stops, exclamation and question marks and white space.
// Such a message is discussed without media.
bool isGreeting(const QString &text);

// The last count rows of a conversation (all when fewer), oldest first, each as {role, content}
// with the content cut to contentLimit characters.
QJsonArray recentHistory(const QJsonArray &rows, qsizetype count, qsizetype contentLimit);
// The lead agent's skill text from the preference object, cut to 16000 characters; empty when
// there is none.
QString leadSkill(const QJsonObject &preferences);
// The report of the viewed task, or notStarted when the view holds no task.
QString taskReport(const QJsonObject &task, const QString &notStarted);

// Where sendMessage takes a message once its attachments are listed.
enum class Route {
    Nothing, // an empty text: no effect at all
    TestRunning, // refused while a connection test runs
    McpCommand,
    Discussion,
    Clarification,
    ResumeQueue, // the resume word alone
    ResumeAndRoute, // the resume word and more: the queue goes on, then the message is routed
    Start,
    Router,
};

// What the rules read of the system besides the message.
struct RoutingState
{
    bool hasAttachments = false;
    bool apiTesting = false;
    QString phase; // the engine's
    bool engineBusy = false;
    bool queuePaused = false;
    bool queueEmpty = true;
    bool chatBusy = false;
    bool demo = false;
};

// The first rule that decides for the full text (trimmed, attachment lines appended).
// requestHasMedia tells whether the message brings media of the project; it is asked only
// when the rule that depends on it is reached.
Route routeOf(const QString &fullText, const RoutingState &state,
    const std::function<bool()> &requestHasMedia);

} // namespace tarq::chatrules
