#pragma once

#include <QImageReader>
#include <QSize>

namespace tarq {

// The largest picture the worker takes in or writes out, in pixels.
constexpr qint64 maxPicturePixels = 50'000'000;

// Sets the reader up as the worker reads every picture: the format is told by the content,
// not by the suffix, and the orientation stored in the file is applied when decoding.
void readAsStored(QImageReader &reader);

// Whether a size the reader told before decoding is known (a reader without a decoder for
// the format, or a damaged header, tells a negative one) and within the pixel limit.
bool withinPictureLimit(const QSize &size);

} // namespace tarq
