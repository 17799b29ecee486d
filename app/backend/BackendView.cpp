/*
 * Gives the interface its read-only values. selected() decides which task is on view, and the
 * state, the chat and the events all follow from that choice, while the task, file, memory and
 * checkpoint lists depend on the open project alone. Reads that go to the store or the workspace
 * pass through readSafely with an empty value as fallback; plain fields are returned directly.
 */
#include "Backend.h"

#include "AgentProfiles.h"
#include "InterfaceLists.h"
#include "InterfaceState.h"
#include "ReadSafely.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Archiving the viewed task stores this same word in selectedTaskId, so the two spellings must
// stay equal.
const QString freshConversation = u"new"_s;

} // namespace

// An empty selectedTaskId means the engine's task. With "a" selected while the engine runs "b",
// the stored row of "a" is returned; with "b" or nothing selected, the checks on the engine's task
// decide.
QJsonObject Backend::selected() const
{
    if (selectedTaskId == freshConversation)
        return emptyView();
    // The live snapshot is never shown for a task other than the engine's.
    if (!selectedTaskId.isEmpty() && selectedTaskId != engine.state().taskId)
        return store.get(u"tasks"_s, selectedTaskId);
    if (!engine.state().taskId.isEmpty()) {
        // Read even during a run, because the project is checked on the stored row. A task without
        // a row fails that comparison too and gives the empty view.
        const QJsonObject stored = store.get(u"tasks"_s, engine.state().taskId);
        // A task the engine runs for another project is not shown.
        if (stored.value(u"project_id") != QJsonValue(workspace.projectId))
            return emptyView();
        // An ended task is shown as it was stored.
        if (!engine.busy() && !stored.isEmpty())
            return stored;
    }
    // Reached while the engine is busy with a task of this project, or when it has no task at all.
    return engine.snapshot();
}

QString Backend::conversationId() const
{
    return conversationOf(selected());
}

// A fresh conversation is the empty view, which has no id.
QString Backend::conversationOf(const QJsonObject &viewed) const
{
    const QString taskId = viewed.value(u"id").toString();
    // For project "p1" the key is "chat:p1", so messages written outside a task share one
    // conversation per project. The key is never empty.
    return taskId.isEmpty() ? u"chat:"_s + workspace.projectId : taskId;
}

QVariantMap Backend::stateValue() const
{
    return readSafely(
        [this] { return selected().toVariantMap(); }, [] { return emptyView().toVariantMap(); });
}

QVariantMap Backend::uiState() const
{
    // The fallback goes through interfaceState as well, so the interface gets a map built the same
    // way in both cases.
    return readSafely([this] { return interfaceState(selected()).toVariantMap(); },
        [] { return interfaceState(emptyView()).toVariantMap(); });
}

QString Backend::messageValue() const
{
    return message;
}

QVariantMap Backend::settingsValue() const
{
    return settings.toVariantMap();
}

QString Backend::streamNoteValue() const
{
    return streamNote;
}

QVariantMap Backend::preferencesValue() const
{
    return preferences.toVariantMap();
}

QVariantList Backend::agentProfiles() const
{
    return readSafely(
        [this] { return agentProfilesOf(preferences); }, [] { return QVariantList(); });
}

QVariantList Backend::chat() const
{
    return readSafely(
        [this] {
            if (workspace.projectId.isEmpty())
                return QVariantList();
            // Taken once, so that the key, the rows and the viewed task passed on below belong
            // together.
            const QJsonObject viewed = selected();
            const QString key = conversationOf(viewed);
            // A message still waiting for its answer shows only in the conversation it was written
            // in. Once answered, the pending conversation is empty and matches no key.
            const QString pending = pendingChatConversation == key ? pendingChatText : QString();
            const QJsonArray rows = store.list(u"messages"_s, key);
            return shownLists.chat(rows, viewed, pending, projectMedia(), workspace.root,
                store.listMark(u"messages"_s, key));
        },
        [] { return QVariantList(); });
}

QVariantList Backend::events() const
{
    return readSafely(
        [this] {
            const QString taskId = selected().value(u"id").toString();
            // Unlike the chat, events have no project-wide key: a view without a task has none.
            if (taskId.isEmpty())
                return QVariantList();
            const QJsonArray events = store.list(u"events"_s, taskId);
            return shownLists.events(events, store.listMark(u"events"_s, taskId));
        },
        [] { return QVariantList(); });
}

// Without a project the store lists the tasks of every project.
QVariantList Backend::tasks() const
{
    return readSafely(
        [this] { return shownLists.tasks(store.list(u"tasks"_s, workspace.projectId)); },
        [] { return QVariantList(); });
}

QVariantList Backend::files() const
{
    return readSafely(
        [this] {
            // Without a root the workspace is not asked for its files.
            return workspace.root.isEmpty() ? QVariantList()
                                            : shownLists.files(workspace.files(), projectMedia());
        },
        [] { return QVariantList(); });
}

// Without a project the store lists every project's entries.
QVariantList Backend::memoryValue() const
{
    return readSafely(
        [this] { return store.list(u"memory_entries"_s, workspace.projectId).toVariantList(); },
        [] { return QVariantList(); });
}

QVariantList Backend::checkpointsValue() const
{
    // An empty project id widens this list just as it does the memory entries.
    return readSafely(
        [this] { return store.list(u"checkpoints"_s, workspace.projectId).toVariantList(); },
        [] { return QVariantList(); });
}

} // namespace tarq
