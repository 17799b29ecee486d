#pragma once

#include <QJsonObject>

namespace tarq {

// The "find_files" job: files under the folder "root" (any folder of the machine) whose
// names contain "query", ignoring case. Walks depth first in the order the file system lists
// entries, never entering links, mount points, hidden entries or the folders where tools keep
// private data, and stops at 100 hits, 20,000 listed entries or 5 seconds, saying so in
// "limited". Reads listings only. Throws "Папка поиска не найдена" or
// "Укажите часть имени файла".
QJsonObject findFiles(const QJsonObject &job);

} // namespace tarq
