#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The small records the store's tests write, and the names of a list of them in its order.
namespace tarq::test {

inline QJsonObject record(const QString &name, int value = 0)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
}

inline QStringList names(const QJsonArray &records)
{
    QStringList result;
    for (const QJsonValue &entry : records)
        result.append(entry.toObject().value(QStringLiteral("name")).toString());
    return result;
}

} // namespace tarq::test
