#pragma once

// The rows of a long history, as bench_backend_refresh and bench_window lay it out: a project's
// finished tasks, the files its runs wrote (and the events that record them), and the pictures
// its messages name.

#include "base/Core.h"
#include "workspace/Workspace.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tarq::bench {

inline QString historyMediaPath(int index)
{
    using namespace Qt::StringLiterals;
    return u"assets/picture-"_s + QString::number(index) + u".png"_s;
}

// A finished task with a request of 400 characters and nothing left of its runs.
inline QJsonObject historyTask(const QString &taskId, const QString &projectId, int index)
{
    using namespace Qt::StringLiterals;
    return QJsonObject {
        {u"id"_s, taskId},
        {u"project_id"_s, projectId},
        {u"phase"_s, u"COMPLETED"_s},
        {u"spec"_s,
            QJsonObject {{u"title"_s, u"Задача "_s + QString::number(index)},
                {u"original_request"_s, QString(400, u'з')}}},
        {u"runs"_s, QJsonArray()},
        {u"graph"_s, QJsonArray()},
    };
}

// A file written by a task's run, as its event records it.
inline QJsonObject historyFileEvent(const QString &eventId, const QString &taskId, int revision)
{
    using namespace Qt::StringLiterals;
    return QJsonObject {
        {u"id"_s, eventId},
        {u"task_id"_s, taskId},
        {u"type"_s, u"FileModified"_s},
        {u"message"_s, u"src/file.js"_s},
        {u"time"_s, tarq::now()},
        {u"data"_s, QJsonObject {{u"path"_s, u"src/file.js"_s}, {u"revision"_s, revision}}},
    };
}

// The project's files of 2,000 bytes each, written as a run writes them.
inline void writeHistoryFiles(tarq::Workspace &workspace, int count)
{
    using namespace Qt::StringLiterals;
    for (int index = 0; index < count; ++index) {
        workspace.write(u"src/module-"_s + QString::number(index) + u".js"_s, QByteArray(2000, 'x'),
            u"coding"_s, -1);
    }
}

} // namespace tarq::bench
