#include "media/MediaEdits.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace tarq {

MediaEdit mediaEdit(const QString &operation)
{
    static const QHash<QString, MediaEdit> edits {};
    return edits.value(operation, nullptr);
}

} // namespace tarq
