#pragma once

#include "media/MediaJob.h"

#include <QJsonObject>
#include <QString>

namespace tarq {

// The "obj_transform" edit: scales every vertex position of an OBJ model by "scale" and then
// moves it by "translate" [x, y, z]. Only vertex lines ("v " in the first column) are
// rewritten, with single spaces, 12 significant digits and a line feed; every other line
// (faces, normals, texture coordinates, comments) is copied byte for byte with its own line
// end. Works line by line through one reused buffer, so memory stays small and time follows
// the bytes; a result coordinate that is not finite fails the edit. The result is written
// as a NewFile: a failure leaves none, and a file that appeared at output is never replaced.
void transformObj(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings);

} // namespace tarq
