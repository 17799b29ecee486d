#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// What an event of the bus becomes besides its row in "events": the short note the task's
// chat shows for it, and whether it brings the task's work note up to date. The rules are one
// table, by event type.
namespace tarq {

// A row the chat gets for an event, written as the assistant's.
struct ChatNote
{
    QString content;
    QString kind; // "progress" or "file"
};

struct EventEffects
{
    std::optional<ChatNote> note; // never with an empty content
    bool refreshesWorkNote = false;
};

// The effects of one event record {id, task_id, type, message, time, data}; the type is
// compared exactly and a type outside the table has none. progress gives the progress text
// of the engine's task in the phase it is in now; only a phase change asks for it, because
// its note tells where the task is rather than what the event says. Missing or mistyped data
// reads as empty text or zero; nothing throws.
EventEffects eventEffects(const QJsonObject &event, const std::function<QString()> &progress);

} // namespace tarq
