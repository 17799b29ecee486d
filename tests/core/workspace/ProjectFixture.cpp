/*
 * Builds a temporary folder that holds a project and a neighbour folder, opens a workspace on the
 * project, and offers disk access that goes round the workspace. Tests use that access to act as
 * another program and to compare a folder before and after a call.
 */
#include "ProjectFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tarq::test {

ProjectFixture::ProjectFixture(Store &store)
    : dir(std::make_unique<QTemporaryDir>())
    , workspace(&store)
{
    // The counter is shared by all fixtures of the process, so two fixtures on one store get
    // different ids and keep their rows apart.
    static int projects = 0;
    projectId = u"project-%1"_s.arg(++projects);
    QDir().mkpath(outside());
    writeDisk(outside(u"secret.txt"_s), "secret");
    workspace.open(project(), projectId);
}

QString ProjectFixture::project(const QString &relative) const
{
    return dir->filePath(relative.isEmpty() ? u"project"_s : u"project/"_s + relative);
}

QString ProjectFixture::outside(const QString &relative) const
{
    return dir->filePath(relative.isEmpty() ? u"outside"_s : u"outside/"_s + relative);
}

bool writeDisk(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QByteArray readDisk(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    const QDir base(folder);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        const QString name = base.relativeFilePath(info.filePath());
        // Links are asked for first because isDir and isFile follow them: a link to a folder would
        // otherwise be recorded as "dir".
        if (info.isSymLink())
            entries.insert(name, "link -> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            entries.insert(name, "dir");
        else if (info.isFile())
            entries.insert(name, readDisk(info.filePath()));
        else
            entries.insert(name, "special");
    }
    return entries;
}

} // namespace tarq::test
