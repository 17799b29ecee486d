#include "InterfaceLists.h"

#include "base/Core.h"
#include "engine/Narrator.h"

#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype shownEvents = 200;
constexpr qsizetype requestLimit = 200;

// What the composer puts in front of the paths of a message's attachments.
const QString attachmentMarker = u"\n\nВложения:"_s;

QVariant valueOrNull(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() ? QVariant::fromValue(nullptr) : value.toVariant();
}

// A media record as a user row lists it, made once for every row of a read.
struct Attachable
{
    QString path;
    QVariant record;
};

std::vector<Attachable> attachables(const QJsonArray &media, const QString &root)
{
    std::vector<Attachable> prepared;
    prepared.reserve(size_t(media.size()));
    for (const QJsonValue &value : media) {
        const QJsonObject record = value.toObject();
        const QString path = record.value(u"path").toString();
        // An empty path would be found in every message.
        if (path.isEmpty())
            continue;
        QVariantMap shown = record.toVariantMap();
        const QString preview = record.value(u"preview").toString();
        if (!preview.isEmpty())
            shown.insert(u"url"_s, QUrl::fromLocalFile(root + u'/' + preview).toString());
        prepared.push_back({path, shown});
    }
    return prepared;
}

// What toVariantMap gives, sooner: a chat row holds only these keys, and sharing their names
// spares making each one anew for every row of every read.
QVariantMap shownRow(const QJsonObject &stored)
{
    static const QString keys[] = {u"content"_s, u"id"_s, u"kind"_s, u"role"_s, u"time"_s};
    QVariantMap row;
    for (const QString &key : keys) {
        const QJsonValue value = stored.value(key);
        if (!value.isUndefined())
            row.insert(key, value.toVariant());
    }
    return row.size() == stored.size() ? row : stored.toVariantMap();
}

void attach(QVariantMap &row, const std::vector<Attachable> &media)
{
    const QString content = row.value(u"content"_s).toString();
    QVariantList attached;
    for (const Attachable &candidate : media) {
        if (content.contains(candidate.path))
            attached.append(candidate.record);
    }
    if (!attached.isEmpty()) {
        const qsizetype marker = content.indexOf(attachmentMarker);
        row.insert(u"display_content"_s, marker < 0 ? content : content.left(marker));
    }
    row.insert(u"attachments"_s, attached);
}

} // namespace

bool endedPhase(const QString &phase)
{
    return phase == u"COMPLETED" || phase == u"FAILED" || phase == u"CANCELLED"
        || phase == u"INTERRUPTED";
}

QVariantList chatView(const QJsonArray &rows, const QJsonObject &viewed, const QString &pending,
    const QJsonArray &media, const QString &root)
{
    const std::vector<Attachable> attachable = attachables(media, root);
    QVariantList view;
    view.reserve(rows.size() + 2);
    bool reported = false;
    for (const QJsonValue &value : rows) {
        const QJsonObject stored = value.toObject();
        reported = reported || stored.value(u"kind") == QJsonValue(u"report"_s);
        QVariantMap row = shownRow(stored);
        if (stored.value(u"role") == QJsonValue(u"user"_s))
            attach(row, attachable);
        view.append(row);
    }
    if (!reported && endedPhase(viewed.value(u"phase").toString())) {
        view.append(QVariantMap {
            {u"role"_s, u"assistant"_s},
            {u"kind"_s, u"report"_s},
            {u"content"_s, Narrator::report(viewed)},
        });
    }
    if (!pending.isEmpty()) {
        QVariantMap row {
            {u"role"_s, u"user"_s}, {u"content"_s, pending}, {u"kind"_s, u"pending"_s}};
        attach(row, attachable);
        view.append(row);
    }
    return view;
}

QVariantList eventRows(const QJsonArray &events)
{
    QVariantList rows;
    const qsizetype first = std::max<qsizetype>(events.size() - shownEvents, 0);
    rows.reserve(events.size() - first);
    for (qsizetype index = first; index < events.size(); ++index) {
        const QJsonObject event = events.at(index).toObject();
        QVariantMap row = event.toVariantMap();
        row.insert(u"data"_s,
            QVariantMap {{u"path"_s, valueOrNull(event.value(u"data").toObject(), u"path"_s)}});
        rows.append(row);
    }
    return rows;
}

QVariantList taskRows(const QJsonArray &tasks)
{
    QVariantList rows;
    rows.reserve(tasks.size());
    for (const QJsonValue &value : tasks) {
        const QJsonObject task = value.toObject();
        if (task.value(u"archived") == QJsonValue(true))
            continue;
        const QJsonObject spec = task.value(u"spec").toObject();
        // A cut keeps whole characters, so the interface never receives half of a pair.
        rows.append(QVariantMap {
            {u"id"_s, valueOrNull(task, u"id"_s)},
            {u"phase"_s, valueOrNull(task, u"phase"_s)},
            {u"spec"_s,
                QVariantMap {
                    {u"title"_s, valueOrNull(spec, u"title"_s)},
                    {u"original_request"_s,
                        leftWhole(spec.value(u"original_request").toString(), requestLimit)},
                }},
        });
    }
    return rows;
}

QVariantList fileRows(const QJsonArray &files, const QJsonArray &media)
{
    QVariantList rows;
    rows.reserve(files.size() + media.size());
    for (const QJsonValue &value : files) {
        QJsonObject record = value.toObject();
        record.remove(u"content"_s);
        rows.append(record.toVariantMap());
    }
    for (const QJsonValue &value : media) {
        QJsonObject record = value.toObject();
        record.remove(u"excerpt"_s);
        rows.append(record.toVariantMap());
    }
    return rows;
}

} // namespace tarq
