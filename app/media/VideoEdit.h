#pragma once

#include "media/MediaJob.h"

#include <QJsonObject>
#include <QString>

namespace tarq {

// The "video" edit: ffmpeg cuts the input from "start" for "duration" seconds (to the end
// when 0), scaled to "width" when given, re-encoded as MP4 (H.264 and AAC).
void cutVideo(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings);

// The "frame" edit: ffmpeg writes the one frame at "start" seconds, scaled to "width" when
// given, as PNG or JPEG.
void takeFrame(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings);

} // namespace tarq
