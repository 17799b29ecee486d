/*
 * Looks up the function for an operation name in a table built on first use; an unknown name gives
 * a null pointer, which must be tested before calling.
 */
#include "media/MediaEdits.h"

#include "media/ImageEdit.h"
#include "media/ObjTransform.h"
#include "media/VideoEdit.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace tarq {

MediaEdit mediaEdit(const QString &operation)
{
    static const QHash<QString, MediaEdit> edits {
        {u"image"_s, &editImage},
        {u"video"_s, &cutVideo},
        {u"frame"_s, &takeFrame},
        {u"obj_transform"_s, &transformObj},
    };
    return edits.value(operation, nullptr);
}

} // namespace tarq
