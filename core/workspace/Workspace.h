#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

class Store;

// The guarded project folder. Every project file the system reads or writes goes through it.
//
// Paths are project-relative and treated as hostile: resolve() refuses anything that could
// leave the folder or reach something other than a plain file or folder of the project
// (absolute paths, drive letters, "..", reserved Windows names, ".git", links, mount points,
// FIFOs, sockets and devices). Reads and writes then reach the file through descriptors held
// from the root down, so a folder swapped for a link after the check cannot redirect them.
//
// A write is atomic and recorded: it is refused when the caller's revision is out of date,
// when the file on disk no longer holds the recorded bytes, or when it would overwrite a file
// the workspace never wrote. Either the file is replaced and its FileRevision stored, or the
// old bytes stay and nothing is recorded. Checkpoints freeze the tracked files; rollback
// returns them to a checkpoint.
//
// Every failure throws through tarq::require with a short English message that carries the
// path as the caller gave it. GUI thread only; no locks.
class Workspace
{
public:
    Workspace() = default;
    explicit Workspace(Store *store);

    // Selects the project folder (created with its parents when missing) and the project
    // whose records the workspace keeps.
    void open(const QString &folder, const QString &projectId);

    // The absolute location of a project-relative path, after every safety rule.
    QString resolve(const QString &path) const;

    // All bytes of a project file of at most 2 MiB.
    QByteArray read(const QString &path) const;

    // The latest record of every path of the project, removed ones included, oldest write
    // first.
    QJsonArray files() const;

    // The latest record of the path key, or an empty object when it was never written.
    QJsonObject latest(const QString &path) const;

    // Whether the path's revision (0 when never written) differs from revision.
    bool stale(const QString &path, int revision) const;

    // Writes the file and returns its new FileRevision. A negative expectedRevision accepts
    // whatever revision the path has.
    QJsonObject write(const QString &path, const QByteArray &content, const QString &author,
        int expectedRevision);

    // Checks every tracked file against its record and stores a CheckpointRecord of them.
    QJsonObject checkpoint(const QString &taskId, const QJsonArray &graph);

    // Returns the project's tracked files to the checkpoint: its files are written back and
    // every other tracked file is removed. Stops at the first failure, keeping what was done,
    // and names in the error the files it did not get to.
    void rollback(const QString &checkpointId);

    Store *store = nullptr; // not owned; set by the owner before first use
    QString root; // canonical absolute project folder; empty while none is selected
    QString projectId;

private:
    // Where a resolved path lies: the folders below the root that lead to it, and its name.
    struct Location
    {
        QString absolute;
        QStringList folders;
        QString name;
    };
    Location locate(const QString &path) const;
    Store &records() const;
    // Removes a tracked file whose bytes were checked against its record, and marks the
    // "files" row deleted; when the row cannot be stored, the file is put back.
    void removeTracked(QJsonObject record);
};

} // namespace tarq
