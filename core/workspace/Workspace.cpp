#include "workspace/Workspace.h"

#include "base/Core.h"
#include "platform/ConfinedFolder.h"
#include "store/Store.h"
#include "workspace/FileRevision.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qint64 maxFileBytes = 2097152;

const QString filesTable = u"files"_s;
const QString revisionsTable = u"file_revisions"_s;

using Access = ConfinedFolder::Access;

// The message of a refused access; failure is the one for an access that simply failed.
void requireAccess(Access access, const QString &failure)
{
    switch (access) {
    case Access::Done:
        return;
    case Access::Link:
        require(false, u"Symlink paths are not allowed"_s);
        break;
    case Access::Redirect:
        require(false, u"Reparse paths are not allowed"_s);
        break;
    case Access::TooLarge:
        require(false, u"File exceeds 2 MiB limit"_s);
        break;
    case Access::ShortWrite:
        require(false, u"Short write"_s);
        break;
    case Access::NotReplaced:
        require(false, u"Atomic file replacement failed"_s);
        break;
    case Access::Failed:
        break;
    }
    require(false, failure);
}

// The bytes of the file name in folder, or nothing when there is no such entry (also when
// the folders leading to it do not exist yet).
std::optional<QByteArray> existingBytes(
    const ConfinedFolder &folder, const QString &name, const QString &path)
{
    if (folder.opened() == Access::Failed)
        return std::nullopt;
    // A folder on the way that became a link or a mount point after the path was checked.
    requireAccess(folder.opened(), QString());
    if (folder.kindOf(name) == EntryKind::Missing)
        return std::nullopt;
    QByteArray bytes;
    requireAccess(folder.read(name, maxFileBytes, bytes), u"Cannot read "_s + path);
    return bytes;
}

} // namespace

Workspace::Workspace(Store *store)
    : store(store)
{ }

void Workspace::open(const QString &folder, const QString &projectId)
{
    require(!QDir::isRelativePath(folder), u"Workspace must be an absolute folder"_s);
    require(QDir().mkpath(folder), u"Cannot create workspace"_s);
    root = QFileInfo(folder).canonicalFilePath();
    require(!root.isEmpty(), u"Invalid workspace"_s);
    this->projectId = projectId;
}

Store &Workspace::records() const
{
    require(store != nullptr, u"Workspace has no store"_s);
    return *store;
}

QJsonArray Workspace::files() const
{
    // The store lists a whole table for an empty key: no project, no files.
    if (projectId.isEmpty())
        return {};
    return records().list(filesTable, projectId);
}

QJsonObject Workspace::latest(const QString &path) const
{
    return records().get(filesTable, FileRevision::fileId(projectId, path));
}

bool Workspace::stale(const QString &path, int revision) const
{
    return FileRevision::revisionOf(latest(path)) != revision;
}

QByteArray Workspace::read(const QString &path) const
{
    const Location location = locate(path);
    const ConfinedFolder folder(root, location.folders, false);
    QByteArray bytes;
    requireAccess(folder.read(location.name, maxFileBytes, bytes), u"Cannot read "_s + path);
    return bytes;
}

QJsonObject Workspace::write(
    const QString &path, const QByteArray &content, const QString &author, int expectedRevision)
{
    require(content.size() <= maxFileBytes, u"File exceeds 2 MiB limit"_s);
    const Location location = locate(path);
    const QJsonObject current = latest(path);
    const int currentRevision = FileRevision::revisionOf(current);
    require(
        expectedRevision < 0 || expectedRevision == currentRevision, u"Stale revision: "_s + path);

    // The file is looked at, and later replaced, through the folder held here, so that the
    // bytes checked are the bytes overwritten even if a folder on the way is swapped.
    std::optional<ConfinedFolder> folder;
    folder.emplace(root, location.folders, false);
    const std::optional<QByteArray> previous = existingBytes(*folder, location.name, path);
    // Only bytes that the records describe may be overwritten.
    if (previous) {
        require(!current.isEmpty() && digest(*previous) == current.value(u"hash").toString(),
            u"Existing/untracked or externally modified file: "_s + path);
    } else {
        require(current.isEmpty() || current.value(u"deleted").toBool(),
            u"Tracked file removed externally: "_s + path);
    }

    if (folder->opened() != Access::Done) {
        folder.emplace(root, location.folders, true);
        requireAccess(folder->opened(), u"Cannot create parent directory"_s);
    }
    // The folders just created are checked like any other.
    resolve(path);
    requireAccess(folder->replace(location.name, content), u"Cannot write "_s + path);

    const QJsonObject record = FileRevision {
        .projectId = projectId,
        .path = path,
        .revision = currentRevision + 1,
        .content = content,
        .author = author,
    }.toJson();
    try {
        records().atomic([&] {
            records().put(revisionsTable, record.value(u"id").toString(), projectId, record);
            records().put(filesTable, FileRevision::fileId(projectId, path), projectId, record);
        });
        // Only a commit that has happened can be relied on here: once this returns, the old
        // bytes are gone for good.
        records().commitBatch();
    } catch (...) {
        // The records still describe the old bytes; with the new ones left on disk the path
        // would be refused as modified outside from now on.
        if (previous)
            folder->replace(location.name, *previous);
        else
            folder->remove(location.name);
        throw;
    }
    return record;
}

void Workspace::removeTracked(QJsonObject record)
{
    const QString path = record.value(u"path").toString();
    const Location location = locate(path);
    const ConfinedFolder folder(root, location.folders, false);
    requireAccess(folder.opened(), u"Cannot remove controlled file"_s);
    require(folder.remove(location.name), u"Cannot remove controlled file"_s);

    record.insert(u"deleted"_s, true);
    record.insert(u"status"_s, u"ROLLED_BACK"_s);
    try {
        records().put(filesTable, FileRevision::fileId(projectId, path), projectId, record);
        records().commitBatch();
    } catch (...) {
        // A file gone from disk that its record still describes would refuse every later
        // write, checkpoint and rollback of the project.
        folder.replace(location.name, FileRevision::bytes(record));
        throw;
    }
}

} // namespace tarq
