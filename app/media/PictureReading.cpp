#include "media/PictureReading.h"

#include "base/Core.h"
#include "media/PngEightBits.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// A decoder that reads straight at a preview's size allocates little more than the preview;
// one that would need the whole picture first is stopped by this limit before it allocates.
constexpr qint64 straightReadBytes = 64 * 1024 * 1024;

// A format the reader cannot tell before decoding is counted as the most common one.
int bitsPerPixel(QImage::Format format)
{
    return format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
}

qint64 bytesOf(const QSize &size, int bits)
{
    const qint64 line = (qint64(size.width()) * bits + 31) / 32 * 4;
    return line * size.height();
}

// Turning the decoded picture to its stored orientation makes a turned copy; mirroring is
// done in place.
bool turnedWhenRead(QImageReader &reader)
{
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// The formats smooth scaling works in without converting first. A picture of 32 or 64 bits
// a pixel is converted into them in place; any other needs a converted copy.
QImage::Format scalingFormat(int bits, bool alpha)
{
    if (bits <= 32)
        return alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return alpha ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBX64;
}

// What decoding the whole picture and scaling it takes at its peak: the decoded picture and,
// beside it, either its turned copy or its copy in the format scaling works in.
qint64 wholeThenScaledBytes(const QSize &size, int bits, bool turned)
{
    const int scalingBits = bits <= 32 ? 32 : 64;
    const qint64 decoded = bytesOf(size, bits);
    const qint64 converted = scalingBits == bits ? 0 : bytesOf(size, scalingBits);
    return decoded + qMax(turned ? decoded : 0, converted);
}

// A PNG of 16 bits a channel, which Qt decodes into 64 bits a pixel (16 for grey).
bool deepPng(QImageReader &reader)
{
    const QImage::Format format = reader.imageFormat();
    return reader.format() == "png"
        && (format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
            || format == QImage::Format_RGBA64_Premultiplied
            || format == QImage::Format_Grayscale16);
}

void limitAllocation(qint64 bytes)
{
    QImageReader::setAllocationLimit(int((bytes + (1 << 20) - 1) >> 20));
}

void requireDecodable(qint64 bytes)
{
    require(bytes <= maxDecodingBytes,
        u"Изображение слишком велико для обработки: больше 256 МиБ в распакованном виде. "
        "Уменьшите его или сохраните с 8 битами на канал."_s);
}

QImage readStraightAt(const QString &path, const QSize &size)
{
    QImageReader reader(path);
    readAsStored(reader);
    reader.setScaledSize(size);
    limitAllocation(straightReadBytes);
    return reader.read();
}

} // namespace

void readAsStored(QImageReader &reader)
{
    // libjpeg keeps every coefficient of a progressive JPEG while it decodes, at any output
    // size, and beyond Qt's allocation limit: 400 MB for four channels of 50 megapixels,
    // stated by a header of a few bytes. Its own limit, in thousands of bytes, is read from
    // the environment whenever a decoder is made; a picture that needs more fails to decode.
    qputenv("JPEGMEM", QByteArray::number((maxDecodingBytes + 999) / 1000));
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
}

bool withinPictureLimit(const QSize &size)
{
    return size.width() >= 0 && size.height() >= 0
        && qint64(size.width()) * size.height() <= maxPicturePixels;
}

QImage decodeWhole(QImageReader &reader)
{
    const qint64 decoded = bytesOf(reader.size(), bitsPerPixel(reader.imageFormat()));
    const qint64 peak = turnedWhenRead(reader) ? 2 * decoded : decoded;
    limitAllocation(maxDecodingBytes);
    if (peak > maxDecodingBytes && deepPng(reader))
        return readPngAtEightBits(reader.fileName());
    requireDecodable(peak);
    return reader.read();
}

QImage decodeScaled(const QString &path, const QSize &size)
{
    QImage picture = readStraightAt(path, size);
    if (!picture.isNull())
        return picture;

    QImageReader reader(path);
    readAsStored(reader);
    const bool turned = turnedWhenRead(reader);
    const qint64 peak
        = wholeThenScaledBytes(reader.size(), bitsPerPixel(reader.imageFormat()), turned);
    limitAllocation(maxDecodingBytes);
    if (peak > maxDecodingBytes && deepPng(reader)) {
        picture = readPngAtEightBits(path);
    } else {
        requireDecodable(peak);
        picture = reader.read();
    }
    if (picture.isNull())
        return picture;
    // The header of some formats (an icon's directory) tells a size other than the picture
    // it holds: the converted copy is counted again for the picture as decoded.
    requireDecodable(wholeThenScaledBytes(picture.size(), picture.depth(), false));
    picture.convertTo(scalingFormat(picture.depth(), picture.hasAlphaChannel()));
    return picture.scaled(
        turned ? size.transposed() : size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace tarq
