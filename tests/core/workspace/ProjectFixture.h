#pragma once

#include "store/Store.h"
#include "workspace/Workspace.h"

#include <QMap>
#include <QTemporaryDir>

#include <memory>

namespace tarq::test {

// A workspace on a fresh project folder of a project of its own, with a folder beside the
// project that stands for everything outside it (it holds secret.txt). The store is shared
// by the fixtures of one test program, since a new database costs more than most tests:
// each project's rows are its own.
struct ProjectFixture
{
    explicit ProjectFixture(Store &store);

    QString project(const QString &relative = {}) const;
    QString outside(const QString &relative = {}) const;

    std::unique_ptr<QTemporaryDir> dir;
    QString projectId;
    Workspace workspace;
};

// Writes or reads a file directly, as another program would.
bool writeDisk(const QString &path, const QByteArray &bytes);
QByteArray readDisk(const QString &path);

// Everything under a folder, without following links or opening anything but regular
// files: relative path -> "dir", "link -> target", "special", or the file's bytes.
QMap<QString, QByteArray> snapshot(const QString &folder);

} // namespace tarq::test
