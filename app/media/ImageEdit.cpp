/*
 * Makes a new picture from a stored one in a fixed order: decode, crop, fit, rotate, lay on a
 * background, write. Each step works on the result of the one before, so crop coordinates count in
 * pixels of the decoded picture, and the background also fills the corners that a rotation opens.
 * A failed check throws, and the output gets its name only in the last step.
 */
#include "media/ImageEdit.h"

#include "base/Core.h"
#include "media/JobValues.h"
#include "media/NewFile.h"
#include "media/PictureReading.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QTransform>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

QImage decode(const QString &input)
{
    QImageReader reader(input);
    readAsStored(reader);
    require(withinPictureLimit(reader.size()), u"Неподдерживаемый размер изображения"_s);
    const QImage picture = decodeWhole(reader);
    require(!picture.isNull(), u"Изображение не читается"_s);
    return picture;
}

QImage cropped(const QImage &picture, const QJsonArray &box)
{
    require(box.size() == 4, u"crop: [x,y,width,height]"_s);
    // An entry that is not a whole number reads as 0. For x or y that means the picture's edge;
    // for width or height the check below refuses it.
    const qint64 x = wholeNumber(box.at(0)).value_or(0);
    const qint64 y = wholeNumber(box.at(1)).value_or(0);
    const qint64 width = wholeNumber(box.at(2)).value_or(0);
    const qint64 height = wholeNumber(box.at(3)).value_or(0);
    // The sums are 64-bit: x = 2147483647 with width 1 gives 2147483648 and is refused, where a
    // 32-bit sum would overflow.
    require(width >= 1 && height >= 1 && x >= 0 && y >= 0 && x + width <= picture.width()
            && y + height <= picture.height(),
        u"Область обрезки за границами"_s);
    return picture.copy(int(x), int(y), int(width), int(height));
}

QImage onBackground(const QImage &picture, const QJsonValue &background)
{
    // A value that is not a text becomes an invalid colour, so it fails with the same message as
    // an unknown colour name.
    const QColor colour
        = background.isString() ? QColor::fromString(background.toString()) : QColor();
    require(colour.isValid(), u"Неверный цвет фона"_s);
    QImage canvas(picture.size(), QImage::Format_ARGB32);
    canvas.fill(colour);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, picture);
    painter.end();
    return canvas;
}

// The size of the picture turned: the box around it, as QImage::transformed makes it.
QSize turnedSize(const QSize &size, const QTransform &turn)
{
    return turn.mapRect(QRectF(QPointF(0, 0), QSizeF(size))).toAlignedRect().size();
}

} // namespace

void editImage(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings & /*timings*/)
{
    QImage picture = decode(input);
    if (job.value(u"crop"_s).isArray())
        picture = cropped(picture, job.value(u"crop"_s).toArray());

    // A missing side defaults to that of the cropped picture, so one side alone is enough: 4000 x
    // 3000 with width 1000 is fitted into 1000 x 3000 and becomes 1000 x 750.
    const qint64 width = wholeNumber(job.value(u"width"_s)).value_or(picture.width());
    const qint64 height = wholeNumber(job.value(u"height"_s)).value_or(picture.height());
    require(width > 0 && height > 0 && width * height <= maxPicturePixels,
        u"Размер результата превышен"_s);
    const bool turning = job.contains(u"rotate"_s);
    QTransform turn;
    turn.rotate(jobNumber(job, u"rotate"_s, 0));
    // The box around a turned picture is larger than the picture: the limit is for the size
    // that will be written, checked before anything of that size is made.
    if (turning) {
        // For example, 6000 x 6000 is 36 million pixels, but turned by 45 degrees its box is about
        // 8486 x 8486, some 72 million, and is refused.
        const QSize fitted = picture.size().scaled(int(width), int(height), Qt::KeepAspectRatio);
        require(withinPictureLimit(turnedSize(fitted, turn)), u"Размер результата превышен"_s);
    }

    // Fitting comes before turning, so width and height bound the unturned picture: one fitted to
    // 200 x 100 and turned by 90 degrees is written as 100 x 200.
    picture
        = picture.scaled(int(width), int(height), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (turning)
        picture = picture.transformed(turn, Qt::SmoothTransformation);
    if (job.contains(u"background"_s))
        picture = onBackground(picture, job.value(u"background"_s));

    NewFile result(output);
    require(result.open(), u"Не удалось создать результат"_s);
    const QByteArray format = QFileInfo(output).suffix().toLatin1().toUpper();
    // The writer is given a device rather than a file name, so the format must be named
    // explicitly.
    QImageWriter writer(&result.device(), format);
    require(!format.isEmpty() && writer.canWrite() && writer.write(picture),
        u"Формат изображения не поддерживается"_s);
    const NewFile::Placement placement = result.place();
    require(placement != NewFile::Placement::Taken,
        u"Результат должен быть новым файлом; оригинал сохраняется."_s);
    require(placement == NewFile::Placement::Placed, u"Ошибка сохранения изображения"_s);
}

} // namespace tarq
