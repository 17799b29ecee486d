#pragma once

#include "media/MediaJob.h"

#include <QJsonObject>
#include <QString>

namespace tarq {

// The "image" edit: decodes the picture (at most 50 million pixels, its size read before
// decoding), crops it to "crop" [x, y, width, height], fits it into "width" x "height" with
// bilinear scaling, rotates it clockwise by "rotate" degrees, paints "background" behind its
// transparent pixels, and writes it through a save file in the format its suffix names.
void editImage(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings);

} // namespace tarq
