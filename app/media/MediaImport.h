#pragma once

#include "media/MediaJob.h"

#include <QJsonObject>
#include <QList>

namespace tarq {

// The "import" job: copies the file "source" into the project under "root" as
// assets/<new id>/<its name> and describes it by the kind its suffix names: a JPEG preview
// beside a picture (its longer side 1536 pixels), the first 12,000 bytes of a text, up to
// eight preview frames of a video taken by ffmpeg. Video work that fails only leaves the
// result with fewer frames. Throws the first failed check's message; what was written
// before stays.
QJsonObject importMedia(const QJsonObject &job, const MediaTimings &timings);

// The times in seconds of a video's preview frames for the duration ffmpeg reported: up to
// eight, evenly spread from 0 to a second before the end (half the clip for a short one);
// only 0 for a clip shorter than two seconds.
QList<double> frameTimes(double duration);

} // namespace tarq
