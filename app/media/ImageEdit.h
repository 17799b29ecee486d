#pragma once

#include "media/MediaJob.h"

#include <QJsonObject>
#include <QString>

namespace tarq {

// The "image" edit: decodes the picture (at most 50 million pixels, its size read before
// decoding, within the decoding bound of PictureReading), crops it to "crop" [x, y, width,
// height], fits it into "width" x "height" with bilinear scaling, rotates it clockwise by
// "rotate" degrees, paints "background" behind its transparent pixels, and writes it as a
// NewFile in the format its suffix names. The size written, the turned box included, is
// held to 50 million pixels before anything of that size is made.
void editImage(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings);

} // namespace tarq
