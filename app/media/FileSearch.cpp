/*
 * Searches a folder tree by file name, using an explicit stack of folders instead of recursion.
 * Listing a folder pushes the subfolders that may be entered, and the outer loop continues with
 * the one pushed last. The hit, entry and time limits span the whole walk, so both loops test
 * them.
 */
#include "media/FileSearch.h"

#include "base/Core.h"
#include "media/JobValues.h"
#include "platform/ConfinedFolder.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype maxHits = 100;
constexpr int maxVisited = 20000;
constexpr qint64 maxMs = 5000;

// Where tools keep their own or the user's private data: never searched.
bool passedOver(const QString &folder)
{
    static const QStringList names {
        u"AppData"_s, u"node_modules"_s, u".git"_s, u".ssh"_s, u".codex"_s};
    return names.contains(folder, Qt::CaseInsensitive);
}

} // namespace

QJsonObject findFiles(const QJsonObject &job)
{
    const QFileInfo root(jobText(job, u"root"_s));
    require(root.isDir(), u"Папка поиска не найдена"_s);
    const QString query = jobText(job, u"query"_s).trimmed();
    require(!query.isEmpty(), u"Укажите часть имени файла"_s);

    // Links in the root's own path are resolved once here, so every reported path is built on its
    // real location.
    QStringList folders {root.canonicalFilePath()};
    QJsonArray files;
    int visited = 0;
    QElapsedTimer clock;
    clock.start();
    const auto outOfTime = [&clock] { return clock.elapsed() >= maxMs; };

    while (!folders.isEmpty() && files.size() < maxHits && visited < maxVisited && !outOfTime()) {
        // Without QDir::Hidden in the filter, hidden entries are not listed and so do not count as
        // visited.
        QDirIterator entries(
            folders.takeLast(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        while (entries.hasNext()) {
            entries.next();
            // The entry that brings the count to 20,000 is counted but not examined. This break
            // leaves one listing only; the outer condition then ends the walk.
            if (++visited == maxVisited || outOfTime())
                break;
            const QFileInfo entry = entries.fileInfo();
            if (entry.isDir()) {
                // A mount point is this system's junction: it may lead anywhere.
                if (!passedOver(entry.fileName())
                    && entryKind(entry.absoluteFilePath()) == EntryKind::Plain)
                    folders.append(entry.absoluteFilePath());
            } else if (entry.fileName().contains(query, Qt::CaseInsensitive)) {
                files.append(QJsonObject {
                    {u"path"_s, entry.absoluteFilePath()}, {u"bytes"_s, entry.size()}});
                if (files.size() == maxHits)
                    break;
            }
        }
    }

    // An empty stack alone does not prove a full walk, because a limit can cut short the listing
    // of the last folder. Exactly 100 hits report limited even when nothing was left to list.
    const bool limited
        = !folders.isEmpty() || visited == maxVisited || files.size() >= maxHits || outOfTime();
    return QJsonObject {
        {u"success"_s, true},
        {u"files"_s, files},
        {u"visited"_s, visited},
        {u"limited"_s, limited},
    };
}

} // namespace tarq
