#include "Backend.h"

#include "platform/ProcessJob.h"

#include <QProcess>

#include <utility>

using namespace Qt::StringLiterals;

// What a start and a stop need of the media area until that area defines it: the project
// folder as the one media tool, the pending attachments as the request's media, and the end
// of the import workers. The media area replaces this file.

namespace tarq {

namespace {

constexpr qsizetype mostRequestMedia = 12;

} // namespace

QJsonObject Backend::mediaCapabilities() const
{
    return QJsonObject {
        {u"workspace"_s, workspace.root},
        {u"computer_access"_s, preferences.value(u"computer_access")},
    };
}

// Only the pending attachments: media that the request or the conversation names come with
// the media area.
QJsonArray Backend::mediaForRequest(const QString & /*request*/) const
{
    QJsonArray media;
    for (const QJsonValue &attachment : attachments) {
        QJsonObject record = attachment.toObject();
        const QString path = record.value(u"path").toString();
        if (path.isEmpty())
            continue;
        record.insert(u"absolute_path"_s, workspace.root + u'/' + path);
        media.append(record);
    }
    while (media.size() > mostRequestMedia)
        media.removeFirst();
    return media;
}

// A worker is cut off from the backend before it is killed, so that its end is never taken
// for an import; its object goes once that end was seen, never while the child still runs.
void Backend::stopImports()
{
    const QSet<QProcess *> running = std::exchange(importWorkers, {});
    for (QProcess *worker : running) {
        worker->disconnect(this);
        if (worker->state() == QProcess::NotRunning) {
            worker->deleteLater();
            continue;
        }
        if (auto *job = worker->findChild<ProcessJob *>())
            job->kill();
        connect(worker, &QProcess::finished, worker, &QObject::deleteLater);
        worker->kill();
    }
}

} // namespace tarq
