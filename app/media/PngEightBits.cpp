/*
 * Decodes a PNG through libpng straight into a 32-bit QImage. The file and libpng's structures are
 * opened first, then the header settles the size, the alpha and the conversions, and only a
 * picture within the pixel limit gets its memory and has its rows read. A Reading carries this
 * state between the steps and is released on one path, whether they succeed or fail.
 */
#include "media/PngEightBits.h"

#include "media/PictureReading.h"

#include <QFile>
#include <QImageIOHandler>

#include <png.h>

#include <cstdio>
#include <vector>

namespace tarq {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the rows are laid out as BGRA, QImage's ARGB32");

struct Reading
{
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool alpha = false;
};

void ignoreWarning(png_structp /*png*/, png_const_charp /*message*/) { }

// libpng reports an error by a long jump back to the setjmp of the function that called it,
// so the functions that call it hold nothing that such a jump would have to destroy.
bool readHeader(Reading &reading)
{
    if (setjmp(png_jmpbuf(reading.png)))
        return false;
    png_init_io(reading.png, reading.file);
    png_read_info(reading.png, reading.info);
    int depth = 0;
    int colour = 0;
    png_get_IHDR(reading.png, reading.info, &reading.width, &reading.height, &depth, &colour,
        nullptr, nullptr, nullptr);
    reading.alpha = (colour & PNG_COLOR_MASK_ALPHA)
        || png_get_valid(reading.png, reading.info, PNG_INFO_tRNS);
    // Asked for before png_read_update_info, which works out the row size from these requests:
    // 16-bit samples are scaled to 8, palettes and low-depth greys expand, a tRNS chunk becomes
    // alpha, and grey becomes three channels.
    png_set_scale_16(reading.png);
    png_set_expand(reading.png);
    png_set_gray_to_rgb(reading.png);
    // Without alpha a pixel has three bytes; the filler adds the fourth, as the 0xff that
    // Format_RGB32 expects.
    if (!reading.alpha)
        png_set_filler(reading.png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(reading.png);
    png_set_interlace_handling(reading.png);
    png_read_update_info(reading.png, reading.info);
    // A row 1000 pixels wide must come to 4000 bytes; a longer one would overrun the picture's
    // scan line.
    return png_get_rowbytes(reading.png, reading.info) == png_size_t(reading.width) * 4;
}

bool readRows(Reading &reading, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(reading.png)))
        return false;
    png_read_image(reading.png, rows);
    png_read_end(reading.png, nullptr);
    return true;
}

bool readPicture(Reading &reading, QImage &picture)
{
    // Checked before anything is allocated, and in 64 bits so that the product cannot overflow.
    if (!readHeader(reading) || qint64(reading.width) * reading.height > maxPicturePixels)
        return false;
    const QImage::Format format = reading.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (!QImageIOHandler::allocateImage(
            QSize(int(reading.width), int(reading.height)), format, &picture))
        return false;
    std::vector<png_bytep> rows(reading.height);
    for (png_uint_32 y = 0; y < reading.height; ++y)
        rows[y] = picture.scanLine(int(y));
    return readRows(reading, rows.data());
}

} // namespace

QImage readPngAtEightBits(const QString &path)
{
    Reading reading;
    reading.file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (reading.file == nullptr)
        return {};
    reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &ignoreWarning);
    reading.info = reading.png ? png_create_info_struct(reading.png) : nullptr;
    QImage picture;
    const bool read = reading.info && readPicture(reading, picture);
    // Accepts null pointers, so a failed creation above is cleaned up here too.
    png_destroy_read_struct(&reading.png, &reading.info, nullptr);
    std::fclose(reading.file);
    // A failure midway leaves the picture partly filled, so it is dropped.
    return read ? picture : QImage();
}

} // namespace tarq
