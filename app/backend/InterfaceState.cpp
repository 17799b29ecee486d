#include "InterfaceState.h"

#include "base/Core.h"
#include "model/StatusCodes.h"

#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype summaryLimit = 2000;

// The value under key, or null when there is none: every key of the state is always there.
QJsonValue present(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

QJsonObject runSummary(const QJsonObject &run)
{
    static const QStringList keys {u"id"_s, u"name"_s, u"role"_s, u"logical_role"_s, u"status"_s,
        u"error"_s, u"attempt"_s, u"started_at"_s, u"finished_at"_s};
    QJsonObject summary;
    for (const QString &key : keys)
        summary.insert(key, present(run, key));
    const QJsonObject output = run.value(u"output").toObject();
    // A cut keeps whole characters, so the interface never receives half of a pair.
    summary.insert(u"output"_s,
        QJsonObject {
            {u"summary"_s, leftWhole(output.value(u"summary").toString(), summaryLimit)},
            {u"issues"_s, present(output, u"issues"_s)},
        });
    return summary;
}

} // namespace

QJsonObject emptyView()
{
    return {{u"phase"_s, Phase::Idle}, {u"runs"_s, QJsonArray()}, {u"graph"_s, QJsonArray()}};
}

QJsonObject interfaceState(const QJsonObject &task)
{
    static const QStringList keys {u"id"_s, u"phase"_s, u"paused"_s, u"simulation"_s, u"error"_s,
        u"decision"_s, u"pending"_s, u"tokens"_s, u"token_limit"_s, u"provider"_s};
    QJsonObject state;
    for (const QString &key : keys)
        state.insert(key, present(task, key));
    QJsonArray summaries;
    const QJsonArray runs = task.value(u"runs").toArray();
    for (const QJsonValue &run : runs)
        summaries.append(runSummary(run.toObject()));
    state.insert(u"runs"_s, summaries);
    return state;
}

} // namespace tarq
