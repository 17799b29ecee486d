#pragma once

#include <QJsonObject>
#include <QString>

namespace tarq {

// A media record as it may be kept: its "preview" and the "preview" of each of its "frames"
// are paths that whoever printed the record chose, and they are shown and sent to models
// as pictures of the project. Each one stays only when it is a project path that
// safeMediaPath accepts under root; a frame whose preview does not is dropped with it, and
// so is a preview that is not text. Everything else is kept as it is.
QJsonObject withProjectPreviews(QJsonObject record, const QString &root);

} // namespace tarq
