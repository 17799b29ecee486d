#include "Backend.h"

#include "ProjectFolderName.h"

#include "base/Core.h"
#include "platform/DesktopHandler.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString busyText = u"Сначала остановите текущую работу и дождитесь ответа в чате."_s;
const QString markerFailed = u"Не удалось сохранить описание проекта."_s;
// The settings row that names the project used last, which the next start opens.
const QString lastProjectRow = u"last-project"_s;

QString indented(const QJsonArray &rows)
{
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented));
}

// Written before anything else of a switch: a row that names a project whose own row was
// then refused only sends the next start to the most recently updated project.
void rememberProject(Store &store, const QString &projectId)
{
    const std::optional<QJsonObject> last = store.getReadable(u"settings"_s, lastProjectRow);
    // A row that cannot be read stays as it is; the start then takes the project updated last.
    if (last && last->value(u"project_id") != QJsonValue(projectId))
        store.put(u"settings"_s, lastProjectRow, QString(), {{u"project_id"_s, projectId}});
}

// The task a project opens on: its most recently updated one that is not archived; a fresh
// conversation when every task is archived, so that not even the engine's last task shows.
QString openingTask(const QJsonArray &tasks)
{
    for (qsizetype index = tasks.size() - 1; index >= 0; --index) {
        const QJsonObject task = tasks.at(index).toObject();
        if (!task.value(u"archived").toBool(false))
            return task.value(u"id").toString();
    }
    return tasks.isEmpty() ? QString() : u"new"_s;
}

// The project's description beside its files, for whoever finds the folder. It is written
// whole or not at all.
void writeMarker(const QString &root, const QJsonObject &content)
{
    QSaveFile file(root + u"/TARQ-project.json"_s);
    require(file.open(QIODevice::WriteOnly), markerFailed);
    file.write(QJsonDocument(content).toJson(QJsonDocument::Indented));
    require(file.commit(), markerFailed);
}

} // namespace

void Backend::createProject(const QString &name, const QString &folder)
{
    guard([&] { openNewProject(name, folder); });
}

// The new project becomes the open one only once its folder, its marker file and its row
// exist; a refusal on the way leaves the previous project open as it was, so later work is
// never written into a folder that no project records.
void Backend::openNewProject(const QString &name, const QString &folder)
{
    require(!engine.busy() && !chatBusy, busyText);
    require(!name.trimmed().isEmpty(), u"Укажите название проекта."_s);
    const QString parent
        = folder.startsWith(u"file:") ? QUrl(folder, QUrl::TolerantMode).toLocalFile() : folder;
    const QString projectId = id();
    const QString location = QDir(parent).filePath(projectFolderName(name, projectId));
    switchWorkspace(location, projectId, [&] {
        rememberProject(store, projectId);
        const QString created = now();
        writeMarker(workspace.root,
            QJsonObject {
                {u"name"_s, name},
                {u"project_id"_s, projectId},
                {u"created_at"_s, created},
            });
        store.put(u"projects"_s, projectId, QString(),
            QJsonObject {
                {u"id"_s, projectId},
                {u"name"_s, name},
                {u"root"_s, workspace.root},
                {u"created_at"_s, created},
            });
        // The workspace goes back to the previous project unless the row is stored.
        store.commitBatch();
    });
    queue = QJsonArray();
    queuePaused = false;
    heldItems = 0;
    projectName = name;
    // Attachments of the previous project name paths that this one cannot pin.
    attachments = QJsonArray();
    selectedTaskId.clear();
}

// What stopped the project is not the user's concern here; that the work or the chat has no
// folder to go to is.
void Backend::ensureProject(const QString &name)
{
    if (!workspace.root.isEmpty())
        return;
    (void)failureOf([&] { openNewProject(name, defaultFolder()); });
    require(!workspace.root.isEmpty(), u"Не удалось создать папку проекта."_s);
}

void Backend::selectProject(const QString &projectId)
{
    guard([&] { openStoredProject(projectId); });
}

// Everything the switch needs is read before anything changes, so a refusal leaves the
// previous project whole. A restored queue always waits for the user to resume it.
void Backend::openStoredProject(const QString &projectId)
{
    require(!engine.busy() && !chatBusy, busyText);
    const QJsonObject record = store.get(u"projects"_s, projectId);
    require(!record.isEmpty(), u"Проект не найден."_s);
    // A saved queue that cannot be read is no queue; the row stays (see saveQueue).
    const QJsonArray savedQueue = store.getReadable(u"settings"_s, u"queue:"_s + projectId)
                                      .value_or(QJsonObject())
                                      .value(u"items")
                                      .toArray();
    const QJsonArray projectTasks = store.list(u"tasks"_s, projectId);
    switchWorkspace(
        record.value(u"root").toString(), projectId, [&] { rememberProject(store, projectId); });
    projectName = record.value(u"name").toString();
    attachments = QJsonArray();
    queue = savedQueue;
    heldItems = queue.size();
    queuePaused = heldItems > 0;
    selectedTaskId = openingTask(projectTasks);
}

// The project used last, as the switch remembered it; before anything was remembered, or when
// that project is gone, the most recently updated one.
void Backend::reopenLastProject()
{
    const QString remembered = store.getReadable(u"settings"_s, lastProjectRow)
                                   .value_or(QJsonObject())
                                   .value(u"project_id")
                                   .toString();
    if (!remembered.isEmpty()
        && !store.getReadable(u"projects"_s, remembered).value_or(QJsonObject()).isEmpty()) {
        selectProject(remembered);
        return;
    }
    const QJsonArray projects = store.list(u"projects"_s, QString());
    if (!projects.isEmpty())
        selectProject(projects.last().toObject().value(u"id").toString());
}

void Backend::switchWorkspace(
    const QString &folder, const QString &projectId, const std::function<void()> &settle)
{
    const QString previousRoot = workspace.root;
    const QString previousId = workspace.projectId;
    try {
        workspace.open(folder, projectId);
        settle();
    } catch (...) {
        workspace.root = previousRoot;
        workspace.projectId = previousId;
        throw;
    }
}

QString Backend::defaultFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + u"/TARQ Projects"_s;
}

void Backend::openWorkspace()
{
    if (!workspace.root.isEmpty())
        DesktopHandler::open(workspace.root);
}

void Backend::openFile(const QString &path)
{
    guard([&] {
        const QString absolute = workspace.resolve(path);
        require(DesktopHandler::open(absolute),
            u"Система не смогла открыть файл. Откройте папку проекта и выберите приложение для "
            u"этого типа файла."_s);
    });
}

QString Backend::fileContent(const QString &path) const
{
    QString text;
    const std::optional<QString> failure = failureOf([&] {
        const QJsonArray media = projectMedia();
        for (const QJsonValue &value : media) {
            const QJsonObject record = value.toObject();
            if (record.value(u"path").toString() == path
                && record.value(u"kind").toString() != u"text") {
                text = u"Медиафайл: "_s + path
                    + u"\nОткройте файл для просмотра в системном приложении. Оригинал "
                      u"хранится в папке проекта."_s;
                return;
            }
        }
        text = QString::fromUtf8(workspace.read(path));
    });
    return failure ? *failure : text;
}

// Without an open project there is no file to trace: the store would list every project's
// revisions.
QString Backend::fileHistory(const QString &path) const
{
    QJsonArray revisions;
    const std::optional<QString> failure = failureOf([&] {
        if (workspace.projectId.isEmpty())
            return;
        const QJsonArray rows = store.list(u"file_revisions"_s, workspace.projectId);
        for (const QJsonValue &row : rows) {
            if (row[u"path"].toString() == path)
                revisions.append(row);
        }
    });
    return indented(failure ? QJsonArray() : revisions);
}

QString Backend::search(const QString &query) const
{
    QJsonArray hits;
    const std::optional<QString> failure = failureOf([&] { hits = store.search(query); });
    return indented(failure ? QJsonArray() : hits);
}

QVariantList Backend::projectsValue() const
{
    QVariantList projects;
    const std::optional<QString> failure
        = failureOf([&] { projects = store.list(u"projects"_s, QString()).toVariantList(); });
    return failure ? QVariantList() : projects;
}

QString Backend::projectNameValue() const
{
    return projectName;
}

QString Backend::rootValue() const
{
    return workspace.root;
}

} // namespace tarq
