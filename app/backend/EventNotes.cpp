/*
 * Turns an event record into a chat note and a flag for refreshing the work note. eventEffects
 * finds the rule for the event's type in one constant table, calls that rule's text function, and
 * drops the note when the text comes back empty. A new type of event needs a row in the table and,
 * if it is to show a note, a text function with the shared signature.
 */
#include "EventNotes.h"

#include <QJsonArray>
#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

using NoteText = QString (*)(const QJsonObject &event, const std::function<QString()> &progress);

struct EventRule
{
    QString type;
    QString kind; // of the chat note; empty when the event gets none
    // Copied into the note, so it is only read when text is set.
    NoteText text = nullptr;
    bool refreshesWorkNote = false;
};

// Missing data gives an empty object, from which the note functions read empty text or zero.
QJsonObject dataOf(const QJsonObject &event)
{
    return event.value(u"data").toObject();
}

QString phaseNote(const QJsonObject &, const std::function<QString()> &progress)
{
    return progress();
}

QString correctionNote(const QJsonObject &event, const std::function<QString()> &)
{
    return event.value(u"message").toString();
}

QString retryNote(const QJsonObject &, const std::function<QString()> &)
{
    return u"Запрос прервался. Повторяю текущий шаг; готовые файлы сохранены."_s;
}

// A path of "a.html" with revision 3 gives "a.html · версия 3. Проверяю."; without a revision the
// number is 0.
QString fileNote(const QJsonObject &event, const std::function<QString()> &)
{
    const QJsonObject data = dataOf(event);
    return data.value(u"path").toString() + u" · версия "_s
        + QString::number(data.value(u"revision").toInteger(0)) + u". Проверяю."_s;
}

QString fixNote(const QJsonObject &event, const std::function<QString()> &)
{
    const QJsonObject data = dataOf(event);
    QStringList descriptions;
    // Only an array is read here; any other value gives no descriptions, and the note still names
    // the file.
    for (const QJsonValue &description : data.value(u"description").toArray())
        descriptions.append(description.toString());
    return u"Нашёл замечание в файле "_s + data.value(u"file").toString() + u":\n"_s
        + descriptions.join(u'\n') + u"\nПередаю главному агенту."_s;
}

const std::array<EventRule, 6> &rules()
{
    static const std::array<EventRule, 6> table {{
        {u"PhaseChanged"_s, u"progress"_s, phaseNote, true},
        {u"AutomaticCorrection"_s, u"progress"_s, correctionNote, false},
        {u"RetryScheduled"_s, u"progress"_s, retryNote, false},
        {u"FileModified"_s, u"file"_s, fileNote, true},
        {u"FixRequested"_s, u"progress"_s, fixNote, false},
        {u"WorkflowStepCompleted"_s, QString(), nullptr, true},
    }};
    return table;
}

} // namespace

EventEffects eventEffects(const QJsonObject &event, const std::function<QString()> &progress)
{
    const QString type = event.value(u"type").toString();
    for (const EventRule &rule : rules()) {
        if (rule.type != type)
            continue;
        // The flag is set before the text is made, so a phase change with an empty progress text
        // still refreshes the work note.
        EventEffects effects {.note = std::nullopt, .refreshesWorkNote = rule.refreshesWorkNote};
        if (rule.text) {
            const QString content = rule.text(event, progress);
            if (!content.isEmpty())
                effects.note = ChatNote {.content = content, .kind = rule.kind};
        }
        return effects;
    }
    return {};
}

} // namespace tarq
