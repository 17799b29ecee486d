#pragma once

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

// How the media worker reads pictures: never more than a bounded amount of memory for one
// picture, whatever its size, depth or format, since a small file can hold a picture that
// takes hundreds of megabytes once decoded.
namespace tarq {

// The largest picture the worker takes in or writes out, in pixels.
constexpr qint64 maxPicturePixels = 50'000'000;

// The most that decoding one picture may take, in bytes: a 50-megapixel picture of 8 bits a
// channel fits, one of 16 bits a channel up to about 33 megapixels; so does a progressive JPEG
// of 50 megapixels with its colour at half resolution, one with every channel at full
// resolution up to about 44 (three channels) or 33 (four).
constexpr qint64 maxDecodingBytes = 256 * 1024 * 1024;

// Sets the reader up as the worker reads every picture: the format is told by the content,
// not by the suffix, the orientation stored in the file is applied when decoding, and what
// libjpeg holds while decoding is held to maxDecodingBytes. Before the reader reads anything.
void readAsStored(QImageReader &reader);

// Whether a size the reader told before decoding is known (a reader without a decoder for
// the format, or a damaged header, tells a negative one) and within the pixel limit.
bool withinPictureLimit(const QSize &size);

// Decodes the whole picture of the reader, whose size the caller has checked. A PNG of 16 bits
// a channel too large for the bound at that depth is decoded at 8 bits a channel; any other
// picture that would take more than maxDecodingBytes is refused before decoding. A null
// picture when decoding fails.
QImage decodeWhole(QImageReader &reader);

// Decodes the picture in the file at that size (before its stored orientation is applied;
// the aspect ratio is the caller's), whose size the caller has checked. Decoders that can
// read straight at a smaller size (JPEG, PNG of 8 bits a channel) do; any other picture is
// decoded whole, as decodeWhole does, and scaled down without a second full-size copy.
// Refused like decodeWhole; a null picture when decoding fails.
QImage decodeScaled(const QString &path, const QSize &size);

} // namespace tarq
