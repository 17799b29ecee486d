#pragma once

#include "media/MediaJob.h"

#include <QJsonObject>
#include <QString>

namespace tarq {

// One edit of the media worker: reads the project file at the absolute path input and writes
// the new file output, whose folder exists and where nothing exists yet. Throws the check's
// message on failure.
using MediaEdit = void (*)(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings);

// The edit of that operation name (exact), or nullptr when there is none.
MediaEdit mediaEdit(const QString &operation);

} // namespace tarq
