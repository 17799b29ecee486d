#pragma once

#include <QString>

namespace tarq {

// The name of a new project's folder: the project's name made safe as a file name on any
// system the project may be copied to, then "-" and the first 8 characters of its id, so
// two projects of one name never share a folder. Characters that Windows refuses in file
// names and control characters become "_", the name is cut to 60 characters, and trailing
// dots and spaces (which Windows drops) go; a name with nothing left becomes "project".
QString projectFolderName(const QString &name, const QString &projectId);

} // namespace tarq
