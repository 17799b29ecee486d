/*
 * Switches the viewed task, renames or archives stored ones and restores workspace files, all for
 * the open project. Each operation runs inside a guard and makes its checks before it changes
 * anything, so a refusal leaves the selection and the stored row as they were. Edits read the
 * whole row, change a copy and put it back.
 */
#include "Backend.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype titleLimit = 100;

// The stored row of a task of the open project; an unknown id belongs to no project.
QJsonObject projectTask(const Store &store, const Workspace &workspace, const QString &taskId)
{
    const QJsonObject task = store.get(u"tasks"_s, taskId);
    // The edits write the row back under the open project's id, so without this check another
    // project's task would be moved here.
    require(task.value(u"project_id") == QJsonValue(workspace.projectId), u"Диалог не найден."_s);
    return task;
}

} // namespace

void Backend::selectTask(const QString &taskId)
{
    guard([&] {
        // During a run the engine's own task can still be selected, to return to it.
        require(!engine.busy() || taskId == engine.state().taskId,
            u"Остановите текущую задачу перед открытием другой."_s);
        // An unknown id has no project either.
        const QJsonObject task = store.get(u"tasks"_s, taskId);
        require(task.value(u"project_id") == QJsonValue(workspace.projectId),
            u"Эта задача относится к другому проекту."_s);
        selectedTaskId = taskId;
    });
}

void Backend::renameTask(const QString &taskId, const QString &title)
{
    guard([&] {
        require(!(engine.busy() && taskId == engine.state().taskId),
            u"Переименовать можно после завершения."_s);
        QJsonObject task = projectTask(store, workspace, taskId);
        const QString trimmed = title.trimmed();
        require(!trimmed.isEmpty(), u"Введите название."_s);
        QJsonObject spec = task.value(u"spec").toObject();
        // The title sits inside the nested spec, a copy, which must be inserted back into the
        // task.
        spec.insert(u"title"_s, leftWhole(trimmed, titleLimit));
        task.insert(u"spec"_s, spec);
        store.put(u"tasks"_s, taskId, workspace.projectId, task);
    });
}

void Backend::archiveTask(const QString &taskId)
{
    guard([&] {
        require(
            !(engine.busy() && taskId == engine.state().taskId), u"Сначала остановите задачу."_s);
        QJsonObject task = projectTask(store, workspace, taskId);
        // Archiving only flags the row.
        task.insert(u"archived"_s, true);
        store.put(u"tasks"_s, taskId, workspace.projectId, task);
        // The list no longer shows it, so neither does the view.
        if (selected().value(u"id").toString() == taskId)
            selectedTaskId = u"new"_s;
    });
}

void Backend::rollback(const QString &checkpoint)
{
    guard([&] {
        // A run of whichever task blocks this, unlike renaming. If the rollback throws, no event
        // is published.
        require(!engine.busy(), u"Остановите задачу перед восстановлением файлов."_s);
        workspace.rollback(checkpoint);
        bus.publish(
            engine.state().taskId, u"RollbackCompleted"_s, u"Controlled workspace restored"_s, {});
    });
}

} // namespace tarq
