/*
 * Indexes the stored run records by id, then sends the row's own runs through one settle step,
 * followed by the stored runs the row lacks. Each pass adds a trimmed run to the row's new list
 * and, where the stored status no longer holds, a full record to rewrite. Nothing is stored here;
 * both parts go back to the caller.
 */
#include "InterruptedTask.h"

#include "engine/TaskRow.h"
#include "model/StatusCodes.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString interruptedText = u"Предыдущий сеанс был прерван. История сохранена; незавершённую "
                                u"задачу нужно запустить заново."_s;

// Interrupted does not count as finished, so a run settled at an earlier start is settled again,
// with the same result and no rewrite.
bool finished(const QJsonObject &run)
{
    const QString status = run.value(u"status").toString();
    return status == Status::Completed || status == Status::Error || status == Status::Cancelled;
}

QString runId(const QJsonObject &run)
{
    return run.value(u"id").toString();
}

} // namespace

InterruptedTask interruptedTask(QJsonObject row, const QJsonArray &stored)
{
    QHash<QString, QJsonObject> full;
    QList<QJsonObject> unlisted;
    QSet<QString> listed;
    for (const QJsonValue &value : row.value(u"runs").toArray())
        listed.insert(runId(value.toObject()));
    for (const QJsonValue &value : stored) {
        const QJsonObject run = value.toObject();
        full.insert(runId(run), run);
        if (!listed.contains(runId(run)))
            unlisted.append(run);
    }
    // The row's list is in the order the runs were created; those it lacks came after.
    std::stable_sort(unlisted.begin(), unlisted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        // Stamps are compared as text, so they must share one sortable format; equal or missing
        // ones keep their order in stored.
        return a.value(u"created_at").toString() < b.value(u"created_at").toString();
    });

    InterruptedTask settled;
    QJsonArray runs;
    const auto settle = [&](const QJsonObject &copy) {
        const QJsonObject record = full.value(runId(copy));
        const bool recorded = !record.isEmpty();
        // An unfinished record beside a Completed copy yields the copy; when both are unfinished,
        // the record wins.
        QJsonObject newest = recorded && (finished(record) || !finished(copy)) ? record : copy;
        if (!finished(newest))
            newest.insert(u"status"_s, Status::Interrupted);
        runs.append(trimmedRun(newest));
        QJsonObject kept = recorded ? record : copy;
        // Only the status is carried over, since the row's copy may be trimmed and must not
        // replace the full record.
        if (kept.value(u"status") != newest.value(u"status")) {
            kept.insert(u"status"_s, newest.value(u"status"));
            settled.runs.append(kept);
        }
    };
    for (const QJsonValue &value : row.value(u"runs").toArray())
        settle(value.toObject());
    for (const QJsonObject &run : std::as_const(unlisted))
        settle(run);

    row.insert(u"phase"_s, Phase::Interrupted);
    row.insert(u"pending"_s, QJsonArray());
    row.insert(u"error"_s, interruptedText);
    row.insert(u"runs"_s, runs);
    settled.row = row;
    return settled;
}

} // namespace tarq
