#include "Backend.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype excerptLimit = 1500;

} // namespace

// The store lists a whole table for an empty key: with no project open there are no
// records, rather than every project's.
QJsonArray Backend::projectMedia() const
{
    QJsonArray media;
    if (workspace.projectId.isEmpty())
        return media;
    const QJsonArray rows = store.list(u"artifacts"_s, workspace.projectId);
    for (const QJsonValue &row : rows) {
        QJsonObject record = row.toObject();
        if (record.value(u"type").toString() != u"media")
            continue;
        if (record.contains(u"excerpt"))
            record.insert(
                u"excerpt"_s, leftWhole(record.value(u"excerpt").toString(), excerptLimit));
        media.append(record);
    }
    return media;
}

} // namespace tarq
