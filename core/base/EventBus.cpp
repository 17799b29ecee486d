/*
 * Stamps each report with its own id and time before emitting, so all listeners of one publish()
 * see the same record; type also labels the warning contain() logs.
 */
#include "base/EventBus.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

void EventBus::publish(
    const QString &taskId, const QString &type, const QString &message, QJsonObject data)
{
    const QJsonObject record {
        {u"id"_s, id()},
        {u"task_id"_s, taskId},
        {u"type"_s, type},
        {u"message"_s, message},
        {u"time"_s, now()},
        {u"data"_s, std::move(data)},
    };
    contain(qPrintable(type), [&] { Q_EMIT event(record); });
}

} // namespace tarq
