#include "Backend.h"

#include "AgentProfiles.h"
#include "InterfaceState.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString freshConversation = u"new"_s;

// A property read must never throw into the interface: a store that fails while it is read
// gives the value of an empty view instead.
template<typename Read, typename Fallback>
auto readSafely(const Read &read, const Fallback &fallback) noexcept -> decltype(read())
{
    try {
        return read();
    } catch (...) {
        return fallback();
    }
}

} // namespace

QJsonObject Backend::selected() const
{
    if (selectedTaskId == freshConversation)
        return emptyView();
    // The live snapshot is never shown for a task other than the engine's.
    if (!selectedTaskId.isEmpty() && selectedTaskId != engine.state().taskId)
        return store.get(u"tasks"_s, selectedTaskId);
    if (!engine.state().taskId.isEmpty()) {
        const QJsonObject stored = store.get(u"tasks"_s, engine.state().taskId);
        // A task the engine runs for another project is not shown.
        if (stored.value(u"project_id") != QJsonValue(workspace.projectId))
            return emptyView();
        // An ended task is shown as it was stored.
        if (!engine.busy() && !stored.isEmpty())
            return stored;
    }
    return engine.snapshot();
}

QString Backend::conversationId() const
{
    const QString freeChat = u"chat:"_s + workspace.projectId;
    if (selectedTaskId == freshConversation)
        return freeChat;
    const QString taskId = selected().value(u"id").toString();
    return taskId.isEmpty() ? freeChat : taskId;
}

QVariantMap Backend::stateValue() const
{
    return readSafely(
        [this] { return selected().toVariantMap(); }, [] { return emptyView().toVariantMap(); });
}

QVariantMap Backend::uiState() const
{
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

} // namespace tarq
