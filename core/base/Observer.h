#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace tarq {

// Repeat detector: counts sightings of a key with an equal JSON value for its lifetime.
struct Observer
{
    QHash<QString, int> counts;

    // Counts one sighting of (key, value); true from the third sighting on. Values are
    // compared by their compact JSON text, so key insertion order does not matter.
    bool repeated(const QString &key, const QJsonObject &value);
};

} // namespace tarq
