#include "InterfaceLists.h"

#include "base/Core.h"
#include "engine/Narrator.h"
#include "model/StatusCodes.h"

#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <optional>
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

// A record as the interface lists it, without the one key it leaves out.
QVariant without(QJsonObject record, const QString &key)
{
    record.remove(key);
    return record.toVariantMap();
}

QVariant eventRow(const QJsonObject &event)
{
    QVariantMap row = event.toVariantMap();
    row.insert(u"data"_s,
        QVariantMap {{u"path"_s, valueOrNull(event.value(u"data").toObject(), u"path"_s)}});
    return row;
}

// Invalid for an archived task, which the list leaves out.
QVariant taskRow(const QJsonObject &task)
{
    if (task.value(u"archived") == QJsonValue(true))
        return {};
    const QJsonObject spec = task.value(u"spec").toObject();
    // A cut keeps whole characters, so the interface never receives half of a pair.
    return QVariantMap {
        {u"id"_s, valueOrNull(task, u"id"_s)},
        {u"phase"_s, valueOrNull(task, u"phase"_s)},
        {u"spec"_s,
            QVariantMap {
                {u"title"_s, valueOrNull(spec, u"title"_s)},
                {u"original_request"_s,
                    leftWhole(spec.value(u"original_request").toString(), requestLimit)},
            }},
    };
}

// Looked for from the end, where the report is stored, down to the row at from.
bool hasReport(const QJsonArray &rows, qsizetype from = 0)
{
    for (qsizetype index = rows.size() - 1; index >= from; --index) {
        if (rows.at(index).toObject().value(u"kind") == QJsonValue(u"report"_s))
            return true;
    }
    return false;
}

void appendShown(QVariantList &list, const QList<QVariant> &rows)
{
    for (const QVariant &row : rows) {
        if (row.isValid())
            list.append(row);
    }
}

} // namespace

bool endedPhase(const QString &phase)
{
    return phase == Phase::Completed || phase == Phase::Failed || phase == Phase::Cancelled
        || phase == Phase::Interrupted;
}

QVariantList chatView(const QJsonArray &rows, const QJsonObject &viewed, const QString &pending,
    const QJsonArray &media, const QString &root)
{
    return ShownLists().chat(rows, viewed, pending, media, root);
}

QVariantList eventRows(const QJsonArray &events)
{
    return ShownLists().events(events);
}

QVariantList taskRows(const QJsonArray &tasks)
{
    return ShownLists().tasks(tasks);
}

QVariantList fileRows(const QJsonArray &files, const QJsonArray &media)
{
    return ShownLists().files(files, media);
}

QVariantList ShownLists::chat(const QJsonArray &rows, const QJsonObject &viewed,
    const QString &pending, const QJsonArray &media, const QString &root, qint64 mark)
{
    std::optional<std::vector<Attachable>> prepared;
    const auto attachable = [&]() -> const std::vector<Attachable> & {
        if (!prepared)
            prepared = attachables(media, root);
        return *prepared;
    };
    // The attachments of a user row depend on the media and the folder as well.
    const bool changed = chatMemo.update(
        rows, 0, QJsonArray {media, root},
        [&](const QJsonObject &stored) {
            QVariantMap row = shownRow(stored);
            if (stored.value(u"role") == QJsonValue(u"user"_s))
                attach(row, attachable());
            return QVariant(row);
        },
        mark);
    // Rows only added keep a report that was there, and only they may bring one.
    if (changed) {
        if (chatReported && chatMemo.added() > 0) {
            if (!*chatReported)
                chatReported = hasReport(rows, rows.size() - chatMemo.added());
        } else {
            chatReported.reset();
        }
    }

    QVariantList view = chatMemo.rows();
    if (endedPhase(viewed.value(u"phase").toString())) {
        // Looked for only once the task has ended.
        if (!chatReported)
            chatReported = hasReport(rows);
        if (!*chatReported) {
            view.append(QVariantMap {
                {u"role"_s, u"assistant"_s},
                {u"kind"_s, u"report"_s},
                {u"content"_s, Narrator::report(viewed)},
            });
        }
    }
    if (!pending.isEmpty()) {
        QVariantMap row {
            {u"role"_s, u"user"_s}, {u"content"_s, pending}, {u"kind"_s, u"pending"_s}};
        attach(row, attachable());
        view.append(row);
    }
    return view;
}

QVariantList ShownLists::events(const QJsonArray &events, qint64 mark)
{
    eventMemo.update(events, events.size() - shownEvents, {}, eventRow, mark);
    return eventMemo.rows();
}

QVariantList ShownLists::tasks(const QJsonArray &tasks)
{
    if (taskMemo.update(tasks, 0, {}, taskRow)) {
        QVariantList shown;
        shown.reserve(taskMemo.rows().size());
        appendShown(shown, taskMemo.rows());
        tasksShown = std::move(shown);
    }
    return tasksShown;
}

QVariantList ShownLists::files(const QJsonArray &files, const QJsonArray &media)
{
    const auto withoutContent
        = [](const QJsonObject &record) { return without(record, u"content"_s); };
    const auto withoutExcerpt
        = [](const QJsonObject &record) { return without(record, u"excerpt"_s); };
    // Both are brought up to date, whichever changed.
    const bool filesChanged = fileMemo.update(files, 0, {}, withoutContent);
    const bool mediaChanged = mediaMemo.update(media, 0, {}, withoutExcerpt);
    if (filesChanged || mediaChanged) {
        QVariantList shown = fileMemo.rows();
        shown.append(mediaMemo.rows());
        filesShown = std::move(shown);
    }
    return filesShown;
}

} // namespace tarq
