#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace tarq {

// Progress reports of the engine, the tool router and the application. publish() builds an
// event record {id, task_id, type, message, time, data} and emits event() synchronously, so
// every listener has run when publish() returns. The bus keeps no history of its own.
class EventBus : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void publish(
        const QString &taskId, const QString &type, const QString &message, QJsonObject data = {});

Q_SIGNALS:
    void event(const QJsonObject &event);
};

} // namespace tarq
