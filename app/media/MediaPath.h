#pragma once

#include <QString>

namespace tarq {

// The absolute path of a project-relative media path under the canonical form of root: the
// confinement of every project file the media worker reads or writes. The relative path uses
// "/" separators and must not climb out, name a ".git" folder, pass through a link or a mount
// point, hold a NUL, or use a name Windows could not keep (ending in a dot or a blank), so that
// projects stay portable. The path need not exist; nothing is created. Throws "Invalid media path",
// "Media symlinks are not allowed" or "Media path escapes project".
QString safeMediaPath(QString root, QString relative);

// Whether the canonical path lies below the canonical folder (the folder itself does not).
// Names are compared exactly, as Linux tells them apart by letter case.
bool insideFolder(const QString &folder, const QString &path);

} // namespace tarq
