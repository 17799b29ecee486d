#pragma once

#include <QString>

namespace tarq {

// Where an outside media program (ffmpeg, blender) is taken from when the user named none:
// a copy shipped in the "tools" folder beside the executable wins, else the system's own
// program found on PATH. The empty text when there is neither. Nothing checks that the file
// found is really that program.
QString locateMediaTool(const QString &name);

} // namespace tarq
