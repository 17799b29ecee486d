/*
 * Turns one write into its stored record and a record back into bytes, with bytes() preferring the
 * base64 copy that toJson() adds when the text is not exact.
 */
#include "workspace/FileRevision.h"

#include "base/Core.h"
#include "model/StatusCodes.h"

using namespace Qt::StringLiterals;

namespace tarq {

QJsonObject FileRevision::toJson() const
{
    const QString text = QString::fromUtf8(content);
    // The hash covers the raw bytes, not the decoded text, because Workspace::write() compares it
    // with a digest of the bytes on disk.
    QJsonObject record {
        {u"id"_s, tarq::id()},
        {u"file_id"_s, fileId(projectId, path)},
        {u"project_id"_s, projectId},
        {u"path"_s, path},
        {u"revision"_s, revision},
        {u"hash"_s, digest(content)},
        {u"timestamp"_s, now()},
        {u"author_agent"_s, author},
        {u"status"_s, Status::Reviewing},
        {u"content"_s, text},
    };
    // Decoding replaced something (an invalid sequence) when the text no longer encodes to
    // the same bytes.
    if (text.toUtf8() != content)
        record.insert(u"content_base64"_s, QString::fromLatin1(content.toBase64()));
    return record;
}

QString FileRevision::fileId(const QString &projectId, const QString &path)
{
    return projectId + u':' + path;
}

QByteArray FileRevision::bytes(const QJsonObject &record)
{
    const QJsonValue exact = record.value(u"content_base64");
    if (exact.isString())
        return QByteArray::fromBase64(exact.toString().toLatin1());
    return record.value(u"content").toString().toUtf8();
}

int FileRevision::revisionOf(const QJsonObject &record)
{
    // A missing member reads as 0, so the first write of a path becomes revision 1.
    return record.value(u"revision").toInt();
}

} // namespace tarq
