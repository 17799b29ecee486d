#pragma once

#include <QString>

namespace tarq {

// The local file behind one attachment as the interface hands it over: the text of a file
// URL, or an absolute path, which stands for its own file URL. Throws the user's text for
// anything else (a relative name, a web address, a folder, a missing file), so that no
// worker is started for it.
QString attachmentSource(const QString &text);

} // namespace tarq
