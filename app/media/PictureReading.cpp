#include "media/PictureReading.h"

namespace tarq {

void readAsStored(QImageReader &reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
}

bool withinPictureLimit(const QSize &size)
{
    return size.width() >= 0 && size.height() >= 0
        && qint64(size.width()) * size.height() <= maxPicturePixels;
}

} // namespace tarq
