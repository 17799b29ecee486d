/*
 * Tests each preview path by asking safeMediaPath to resolve it, and removes from the record's
 * copy what it refuses.
 */
#include "MediaRecords.h"

#include "media/MediaPath.h"

#include <QJsonArray>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

bool insideProject(const QJsonValue &preview, const QString &root)
{
    if (!preview.isString())
        return false;
    // A refusal arrives as an exception, which becomes a plain no here, so one bad path does not
    // stop the rest of the record.
    try {
        safeMediaPath(root, preview.toString());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

QJsonObject withProjectPreviews(QJsonObject record, const QString &root)
{
    if (record.contains(u"preview") && !insideProject(record.value(u"preview"), root))
        record.remove(u"preview"_s);
    // A frame with no preview at all is dropped too, since a missing value is not text.
    if (record.value(u"frames").isArray()) {
        QJsonArray kept;
        for (const QJsonValue &frame : record.value(u"frames").toArray()) {
            if (insideProject(frame.toObject().value(u"preview"), root))
                kept.append(frame);
        }
        record.insert(u"frames"_s, kept);
    }
    return record;
}

} // namespace tarq
