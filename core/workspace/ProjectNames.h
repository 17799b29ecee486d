#pragma once

#include <QString>

// The rules every single name of a project path follows, so that a project stays usable on
// every system it is copied to: Windows forbids some characters in names, reserves the names
// of its devices, and silently drops a trailing dot or blank. The workspace refuses a path
// with a name that breaks them; the media import names its copies by them, so that every file
// it brings in can be opened, read and edited like any other file of the project.
namespace tarq {

// Throws the message of the first rule the name breaks: "Unsafe path component" (empty, ".",
// "..", ending in a dot or a blank), "Invalid filename" (a forbidden character, or text that
// is not valid Unicode), "Reserved device filename" or "Git metadata is protected".
void checkProjectName(const QString &name);

// The name under which a file called name can be kept in a project, changed as little as it
// must be: each character a name may not hold (the separators ":", "\" and "/" included)
// becomes "_", and a name Windows keeps for a device gets "_" after its stem (aux.png becomes
// aux_.png). A name that no change of characters mends (empty, ".", "..", ending in a dot or
// a blank, ".git") comes back as it is, for the caller's check to refuse.
QString projectFileName(const QString &name);

} // namespace tarq
