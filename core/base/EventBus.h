#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace tarq {

// Progress reports of the engine, the tool router and the application. publish() builds an
// event record {id, task_id, type, message, time, data} and emits event() synchronously, so
// every listener has run when publish() returns. The bus keeps no history of its own.
//
// A listener runs inside the step of whoever published and must return normally: it catches
// its own exceptions. One that escapes all the same stops at publish() (tarq::contain), which
// never throws, so that no listener can fail the publisher's work.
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
