#include "Backend.h"

#include "EventNotes.h"
#include "MediaRecords.h"

#include "base/Core.h"
#include "engine/Narrator.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// A tool's output that reports a file it made becomes a media record of the open project.
// Most commands print no such object, and what one prints is only a claim: the path must pass
// the project folder's own check and name a regular file there, or nothing is recorded, and
// nothing is said either.
void recordToolMedia(Store &store, const Workspace &workspace, const QJsonObject &result) noexcept
{
    if (!result.value(u"success").toBool(false))
        return;
    const QJsonObject output
        = QJsonDocument::fromJson(result.value(u"stdout").toString().toUtf8()).object();
    const QString path = output.value(u"path").toString();
    if (!output.value(u"success").toBool(false) || path.isEmpty())
        return;
    try {
        const QFileInfo file(workspace.resolve(path));
        if (!file.isFile())
            return;
        QJsonObject record = output;
        const QString recordId = id();
        record.insert(u"id"_s, recordId);
        record.insert(u"type"_s, u"media"_s);
        record.insert(u"path"_s, path);
        record.insert(u"name"_s, file.fileName());
        if (!record.contains(u"kind"))
            record.insert(u"kind"_s, u"result"_s);
        record.insert(u"status"_s, u"COMPLETED"_s);
        record.insert(u"bytes"_s, file.size());
        // The previews it names are shown and sent to models as pictures of the project.
        record = withProjectPreviews(record, workspace.root);
        store.put(u"artifacts"_s, recordId, workspace.projectId, record);
    } catch (const std::exception &) {
        // A path the workspace refuses, no project open, or a refused write: no record.
    }
}

} // namespace

// Runs inside the publisher's call, so every step is guarded: an event that cannot be
// recorded or noted must not fail the engine's step or the tool call that announced it.
void Backend::onEvent(const QJsonObject &event)
{
    const QString taskId = event.value(u"task_id").toString();
    guardStep([&] { store.put(u"events"_s, event.value(u"id").toString(), taskId, event); });

    EventEffects effects;
    guardStep([&] {
        effects = eventEffects(event, [this] { return Narrator::progress(engine.snapshot()); });
        if (effects.note)
            addChat(taskId, u"assistant"_s, effects.note->content, effects.note->kind);
    });
    if (effects.refreshesWorkNote)
        guardStep([this] { saveWorkNote(); });
    if (event.value(u"type").toString() == u"ToolFinished")
        recordToolMedia(store, workspace, event.value(u"data").toObject());
    notifyUi();
}

} // namespace tarq
