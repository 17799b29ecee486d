#include "Backend.h"

#include "AttachmentSource.h"
#include "ChatRules.h"
#include "MediaRecords.h"

#include "base/Core.h"
#include "platform/BrowserLocator.h"
#include "platform/MediaToolLocator.h"
#include "platform/ProcessJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype mostAttachments = 8;
constexpr qsizetype excerptLimit = 1500;
constexpr qsizetype usageLimit = 120;
constexpr qsizetype recentMessages = 10;
constexpr qsizetype mostRequestMedia = 12;
constexpr int reapMs = 1000;

// The executable as the engine knows it when it lets the agents' media jobs run unasked.
QString thisProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QString canonical = QFileInfo(program).canonicalFilePath();
    return canonical.isEmpty() ? program : canonical;
}

// The user's own choice of the program wins when it names a file; nothing checks that the
// file is that program. Otherwise the platform's places are searched.
QString findMediaTool(const QJsonObject &preferences, const QString &name)
{
    const QString setting = preferences.value(name + u"_path"_s).toString();
    if (!setting.isEmpty() && QFileInfo(setting).isFile())
        return setting;
    return locateMediaTool(name);
}

// A missing key is given as null: inserting an undefined value would drop the key.
QJsonValue valueOrNull(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

QString recordPath(const QJsonValue &record)
{
    return record.toObject().value(u"path").toString();
}

QSet<QString> pendingPaths(const QJsonArray &attachments)
{
    QSet<QString> paths;
    for (const QJsonValue &attachment : attachments)
        paths.insert(recordPath(attachment));
    return paths;
}

// The records of media in store order whose path is wanted or occurs in the request, each
// with its absolute_path; at most the latest mostRequestMedia.
QJsonArray requestMedia(const QJsonArray &media, const QSet<QString> &wanted,
    const QString &request, const QString &root)
{
    QJsonArray chosen;
    for (const QJsonValue &value : media) {
        const QString path = recordPath(value);
        if (path.isEmpty() || !(wanted.contains(path) || request.contains(path)))
            continue;
        QJsonObject record = value.toObject();
        record.insert(u"absolute_path"_s, root + u'/' + path);
        chosen.append(record);
    }
    while (chosen.size() > mostRequestMedia)
        chosen.removeFirst();
    return chosen;
}

// The paths of the media that the newest of the recent user messages naming any of them
// names. Messages of other roles count toward the recent ones but name nothing.
QSet<QString> namedInMessages(const QJsonArray &rows, const QJsonArray &media)
{
    QSet<QString> named;
    const qsizetype oldest = std::max<qsizetype>(0, rows.size() - recentMessages);
    for (qsizetype index = rows.size() - 1; index >= oldest && named.isEmpty(); --index) {
        const QJsonObject row = rows.at(index).toObject();
        if (row.value(u"role") != QJsonValue(u"user"_s))
            continue;
        const QString content = row.value(u"content").toString();
        for (const QJsonValue &record : media) {
            const QString path = recordPath(record);
            // An empty path would be found in every text.
            if (!path.isEmpty() && content.contains(path))
                named.insert(path);
        }
    }
    return named;
}

} // namespace

// --- Attachments ---

void Backend::attachFiles(const QVariantList &urls)
{
    guard([&] {
        require(!chatBusy && !apiTesting, u"Дождитесь текущего ответа"_s);
        require(urls.size() + attachments.size() + importWorkers.size() <= mostAttachments,
            u"До 8 вложений в одном сообщении"_s);
        // Attaching is how many users begin: with no project open, the default one is made.
        // Its refusal is shown and the imports go on, failing on their own without a root.
        if (workspace.root.isEmpty())
            createProject(u"Мой проект"_s, defaultFolder());
        // The imports belong to the project open now, even when another is open by the time
        // they end.
        const QString projectId = workspace.projectId;
        const QString root = workspace.root;
        for (const QVariant &url : urls) {
            const QString source = attachmentSource(url.toString());
            message.clear();
            startImport(source, projectId, root);
        }
    });
}

// Whatever fails before the start leaves no worker behind in importWorkers: one that was
// counted there but never started would hold every message back until the next stop.
void Backend::startImport(const QString &source, const QString &projectId, const QString &root)
{
    const QJsonObject job {
        {u"operation"_s, u"import"_s},
        {u"root"_s, root},
        {u"source"_s, source},
        {u"ffmpeg"_s, mediaCapabilities().value(u"ffmpeg")},
    };
    auto made = std::make_unique<QProcess>(this);
    ProcessJob *confinement = ProcessJob::confine(*made);
    QProcess *worker = made.release();
    importWorkers.insert(worker);
    connect(worker, &QProcess::finished, this, [this, worker, projectId, root](int exitCode) {
        onImportFinished(worker, exitCode, projectId, root);
    });
    connect(worker, &QProcess::errorOccurred, this,
        [this, worker, projectId, root](QProcess::ProcessError error) {
            // A crash is followed by finished(), which reports it.
            if (error == QProcess::FailedToStart)
                onImportFinished(worker, -1, projectId, root);
        });
    confinement->start(
        importProgram.isEmpty() ? thisProgram() : importProgram, {u"--media-job"_s, json(job)});
}

// Runs at most once per worker: a worker that is no longer counted has been dealt with.
void Backend::onImportFinished(
    QProcess *worker, int exitCode, const QString &projectId, const QString &root)
{
    if (!importWorkers.remove(worker))
        return;
    const QByteArray output = worker->isReadable() ? worker->readAllStandardOutput() : QByteArray();
    const QJsonObject result = QJsonDocument::fromJson(output).object();
    if (exitCode == 0 && result.value(u"success") == QJsonValue(true)) {
        guardStep([&] { keepImport(result, projectId, root); });
    } else {
        const QJsonValue error = result.value(u"error");
        message = error.isString() ? error.toString() : u"Не удалось добавить вложение"_s;
    }
    worker->deleteLater();
    notifyUi();
}

void Backend::keepImport(const QJsonObject &result, const QString &projectId, const QString &root)
{
    QJsonObject record = withProjectPreviews(result, root);
    record.insert(u"type"_s, u"media"_s);
    record.insert(u"time"_s, now());
    record.insert(u"status"_s, u"IMPORTED"_s);
    store.put(u"artifacts"_s, record.value(u"id").toString(), projectId, record);
    // Stored at once: the composer shows the attachment from here on, and a commit at the end
    // of the turn could no longer take it back.
    store.commitBatch();
    if (workspace.projectId != projectId)
        return;
    QJsonObject pending = record;
    if (record.contains(u"preview")) {
        pending.insert(u"url"_s,
            QUrl::fromLocalFile(root + u'/' + record.value(u"preview").toString()).toString());
    }
    attachments.append(pending);
}

void Backend::removeAttachment(const QString &id)
{
    QJsonArray kept;
    for (const QJsonValue &attachment : std::as_const(attachments)) {
        if (attachment.toObject().value(u"id") != QJsonValue(id))
            kept.append(attachment);
    }
    attachments = kept;
    notifyUi();
}

void Backend::stopImports()
{
    const QSet<QProcess *> running = std::exchange(importWorkers, {});
    for (QProcess *worker : running) {
        worker->disconnect(this);
        if (worker->state() == QProcess::NotRunning) {
            worker->deleteLater();
            continue;
        }
        // The whole job at once, ffmpeg included; the object goes once the end was seen, so
        // that it is never destroyed while the child still runs.
        if (auto *confinement = worker->findChild<ProcessJob *>())
            confinement->kill();
        connect(worker, &QProcess::finished, worker, &QObject::deleteLater);
        worker->kill();
    }
}

void Backend::endImports() noexcept
{
    stopImports();
    const QList<QProcess *> left = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *worker : left) {
        if (worker->state() != QProcess::NotRunning)
            worker->waitForFinished(reapMs);
    }
}

QVariantList Backend::attachmentsValue() const
{
    return attachments.toVariantList();
}

bool Backend::importingValue() const
{
    return !importWorkers.isEmpty();
}

// --- Media records ---

// The store lists a whole table for an empty key: with no project open there are no
// records, rather than every project's.
QJsonArray Backend::projectMedia() const
{
    QJsonArray media;
    if (workspace.projectId.isEmpty())
        return media;
    const QJsonArray rows = store.list(u"artifacts"_s, workspace.projectId);
    // The same mark and number of rows: the very rows of the last call.
    const qint64 mark = store.listMark(u"artifacts"_s, workspace.projectId);
    if (mark != 0 && mark == mediaMark && rows.size() == mediaRows
        && workspace.projectId == mediaProject)
        return mediaGiven;
    for (const QJsonValue &row : rows) {
        QJsonObject record = row.toObject();
        if (record.value(u"type").toString() != u"media")
            continue;
        if (record.contains(u"excerpt"))
            record.insert(
                u"excerpt"_s, leftWhole(record.value(u"excerpt").toString(), excerptLimit));
        media.append(record);
    }
    mediaGiven = media;
    mediaProject = workspace.projectId;
    mediaMark = mark;
    mediaRows = rows.size();
    return media;
}

void Backend::pinAsset(const QString &path, const QString &usage)
{
    guard([&] {
        QJsonObject record;
        if (!workspace.projectId.isEmpty()) {
            const QJsonArray rows = store.list(u"artifacts"_s, workspace.projectId);
            for (const QJsonValue &row : rows) {
                const QJsonObject candidate = row.toObject();
                if (candidate.value(u"type") == QJsonValue(u"media"_s)
                    && candidate.value(u"path") == QJsonValue(path)) {
                    record = candidate;
                    break;
                }
            }
        }
        require(!record.isEmpty(), u"Ресурс не найден в проекте"_s);
        record.insert(u"pinned"_s, !usage.trimmed().isEmpty());
        record.insert(u"usage"_s, leftWhole(usage, usageLimit));
        store.put(u"artifacts"_s, record.value(u"id").toString(), workspace.projectId, record);
    });
}

// --- Media tools and the media of a request ---

QJsonObject Backend::mediaCapabilities() const
{
    QJsonArray assets;
    const QJsonArray media = projectMedia();
    for (const QJsonValue &value : media) {
        const QJsonObject record = value.toObject();
        assets.append(QJsonObject {
            {u"path"_s, valueOrNull(record, u"path"_s)},
            {u"name"_s, valueOrNull(record, u"name"_s)},
            {u"kind"_s, valueOrNull(record, u"kind"_s)},
            {u"usage"_s, valueOrNull(record, u"usage"_s)},
            {u"pinned"_s, valueOrNull(record, u"pinned"_s)},
            {u"absolute_path"_s, workspace.root + u'/' + recordPath(record)},
        });
    }
    const QString home = QDir::homePath();
    return QJsonObject {
        // Chromium stands in for the browser the agents are told of; it is found as the
        // engine's own browser check finds it.
        {u"browser"_s, BrowserLocator::find()},
        {u"browser_worker"_s,
            QCoreApplication::applicationDirPath() + u"/tools/browser-check.mjs"_s},
        {u"project_assets"_s, assets},
        {u"computer_access"_s, valueOrNull(preferences, u"computer_access"_s)},
        {u"search_roots"_s,
            QJsonArray {home + u"/Pictures"_s, home + u"/Downloads"_s, home + u"/Documents"_s}},
        {u"worker"_s, thisProgram()},
        {u"workspace"_s, workspace.root},
        {u"operations"_s,
            QJsonArray {u"image: resize,crop,rotate,background behind transparency"_s,
                u"obj_transform: scale,translate"_s, u"video: trim,resize"_s,
                u"frame: extract JPG/PNG"_s}},
        {u"ffmpeg"_s, findMediaTool(preferences, u"ffmpeg"_s)},
        {u"blender"_s, findMediaTool(preferences, u"blender"_s)},
    };
}

QJsonArray Backend::mediaForRequest(const QString &request) const
{
    QSet<QString> wanted = pendingPaths(attachments);
    const QJsonArray media = projectMedia();
    if (wanted.isEmpty())
        wanted = namedInMessages(store.list(u"messages"_s, conversationId()), media);
    if (wanted.isEmpty()) {
        const QJsonArray ofTask = selected().value(u"spec").toObject().value(u"media").toArray();
        for (const QJsonValue &record : ofTask)
            wanted.insert(recordPath(record));
    }
    return requestMedia(media, wanted, request, workspace.root);
}

// A picture the conversation had earlier would otherwise follow every later message, and a
// chat that cannot see pictures could no longer answer anything.
QJsonArray Backend::mediaForChat(const QString &text) const
{
    if (chatrules::asksAboutMedia(chatrules::headOf(text)))
        return mediaForRequest(text);
    return requestMedia(projectMedia(), pendingPaths(attachments), text, workspace.root);
}

} // namespace tarq
