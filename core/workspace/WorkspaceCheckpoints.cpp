/*
 * Freezes the latest records of the project's files into a stored checkpoint, and later brings the
 * tracked files back to one. Both operations first compare each live file with its recorded hash,
 * so an edit made outside the workspace stops them before a checkpoint is stored or a file is
 * changed. A rollback then writes the frozen contents through write() and removes the tracked
 * files that the checkpoint lacks.
 */
#include "workspace/Workspace.h"

#include "base/Core.h"
#include "store/Store.h"
#include "workspace/CheckpointRecord.h"
#include "workspace/FileRevision.h"

#include <QSet>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString checkpointsTable = u"checkpoints"_s;

bool isDeleted(const QJsonObject &record)
{
    return record.value(u"deleted").toBool();
}

QString pathOf(const QJsonObject &record)
{
    return record.value(u"path").toString();
}

} // namespace

QJsonObject Workspace::checkpoint(const QString &taskId, const QJsonArray &graph)
{
    require(!root.isEmpty(), u"Select a workspace first"_s);
    QJsonArray frozen;
    for (const QJsonValue &value : files()) {
        const QJsonObject record = value.toObject();
        if (isDeleted(record))
            continue;
        require(digest(read(pathOf(record))) == record.value(u"hash").toString(),
            u"Checkpoint conflict: external changes"_s);
        // The whole record is kept, because rollback() takes the file's bytes back out of it
        // through FileRevision::bytes().
        frozen.append(record);
    }
    const QJsonObject checkpoint = CheckpointRecord {
        .projectId = projectId,
        .taskId = taskId,
        .files = frozen,
        .graph = graph,
    }.toJson();
    records().put(checkpointsTable, checkpoint.value(u"id").toString(), projectId, checkpoint);
    return checkpoint;
}

void Workspace::rollback(const QString &checkpointId)
{
    require(!root.isEmpty(), u"Select a workspace first"_s);
    const QJsonObject checkpoint = records().get(checkpointsTable, checkpointId);
    // The row is fetched by its id alone, so without this check another project's files could be
    // written into the folder open now.
    require(checkpoint.value(u"project_id") == QJsonValue(projectId),
        u"Checkpoint belongs to another project"_s);

    // Read once, before anything changes: both the check and the removals work on this list.
    const QJsonArray tracked = files();
    // The whole list is checked before the first write, so a conflict in the last file still
    // leaves every file as it was.
    for (const QJsonValue &value : tracked) {
        const QJsonObject record = value.toObject();
        if (isDeleted(record))
            continue;
        require(digest(read(pathOf(record))) == record.value(u"hash").toString(),
            u"Rollback conflict: external changes"_s);
    }

    const QJsonArray restore = checkpoint.value(u"files").toArray();
    QSet<QString> restored;
    QList<QJsonObject> removals;
    // What is still to do, in order, so that a failure can name every file left as it was.
    QStringList left;
    // The order of left must match the two loops in the try block, restores first and removals
    // after, because each finished step drops the first name.
    for (const QJsonValue &entry : restore) {
        left.append(pathOf(entry.toObject()));
        restored.insert(left.last());
    }
    for (const QJsonValue &value : tracked) {
        const QJsonObject record = value.toObject();
        if (!isDeleted(record) && !restored.contains(pathOf(record))) {
            removals.append(record);
            left.append(pathOf(record));
        }
    }

    try {
        for (const QJsonValue &value : restore) {
            const QJsonObject entry = value.toObject();
            const QString path = pathOf(entry);
            // The expected revision is the path's current one, not the frozen one: a file frozen
            // at revision 2 and now at 5 is written against 5.
            write(path, FileRevision::bytes(entry), u"rollback"_s,
                FileRevision::revisionOf(latest(path)));
            left.removeFirst();
        }
        for (const QJsonObject &record : std::as_const(removals)) {
            removeTracked(record);
            left.removeFirst();
        }
    } catch (const std::exception &error) {
        // A name leaves the list only after its step succeeds, so the failed file is named too.
        // With a and b to restore and c to remove, a failure on b reports "b, c".
        require(false, errorText(error) + u"; not restored: "_s + left.join(u", "_s));
    }
}

} // namespace tarq
