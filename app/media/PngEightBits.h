#pragma once

#include <QImage>
#include <QString>

namespace tarq {

// The PNG file at path read at 8 bits a channel, whatever its depth: a picture of 16 bits a
// channel then takes half the memory Qt's own reader gives it (which keeps every bit), so
// that a large one still fits the worker's bound. Channel values are scaled, not converted
// for gamma or colour space, as Qt's reader leaves them too; palette, grey and interlaced
// pictures come out as 32-bit RGB, with alpha when the file has any. A null picture when the
// file is not a PNG, cannot be read, or holds more than 50 million pixels.
QImage readPngAtEightBits(const QString &path);

} // namespace tarq
