#include "Backend.h"

#include "WorkNote.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The categories whose entries are copied into the decision log, compared exactly.
bool decisionCategory(const QString &category)
{
    return category == u"Architecture Decisions" || category == u"User Decisions";
}

} // namespace

void Backend::addMemory(const QString &category, const QString &text)
{
    guard([&] {
        require(!workspace.root.isEmpty(), u"Выберите проект."_s);
        require(!text.trimmed().isEmpty(), u"Введите текст для сохранения."_s);
        const QString entryId = id();
        const QJsonObject entry {
            {u"id"_s, entryId},
            {u"category"_s, category},
            {u"text"_s, text},
            {u"time"_s, now()},
        };
        // The log holds an exact copy, so both rows are written or neither.
        store.atomic([&] {
            store.put(u"memory_entries"_s, entryId, workspace.projectId, entry);
            if (decisionCategory(category))
                store.put(u"decision_logs"_s, entryId, workspace.projectId, entry);
        });
    });
}

// One row per task, rewritten in place: the newest state of the task is what the agents of
// later tasks read, and it is the last of the memory to be left out of their context.
void Backend::saveWorkNote()
{
    const QString taskId = engine.state().taskId;
    if (workspace.projectId.isEmpty() || taskId.isEmpty())
        return;
    const QString noteId = u"work-note:"_s + taskId;
    store.put(u"memory_entries"_s, noteId, workspace.projectId,
        QJsonObject {
            {u"id"_s, noteId},
            {u"category"_s, u"Work summary"_s},
            {u"text"_s, workNote(engine.snapshot())},
            {u"time"_s, now()},
        });
}

} // namespace tarq
