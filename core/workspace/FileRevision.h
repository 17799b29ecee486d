#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tarq {

// The record of one write of a project file. The same object is kept twice in the store: as
// its own row of "file_revisions" (the history) and as the row of "files" named by fileId
// (the latest state of the path), both with the project id as task key.
//
// "content" holds the written bytes as UTF-8 text. Bytes that are not valid UTF-8 would not
// survive that text, so the record then also keeps them exactly, base64-encoded under
// "content_base64"; bytes() gives back what was written in either case.
struct FileRevision
{
    QString projectId;
    QString path; // the path key: the relative path exactly as the caller gave it
    int revision = 0;
    QByteArray content;
    QString author;

    // The record of this write: a new id, the hash of content, the time now and the status
    // "REVIEWING".
    QJsonObject toJson() const;

    // The id of a path's "files" row, which is also the record's "file_id".
    static QString fileId(const QString &projectId, const QString &path);

    // The exact bytes the record was written with.
    static QByteArray bytes(const QJsonObject &record);

    // The revision a "files" row stands for: 0 when there is no row.
    static int revisionOf(const QJsonObject &record);
};

} // namespace tarq
