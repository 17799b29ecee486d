#include "MediaTestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tarq::test {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSize pictureSize(const QString &path)
{
    return QImageReader(path).read().size();
}

QString systemFfmpeg()
{
    return QStandardPaths::findExecutable(u"ffmpeg"_s);
}

bool runSystemFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.start(
        systemFfmpeg(), QStringList {u"-nostdin"_s, u"-loglevel"_s, u"error"_s} + arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

bool makeClip(const QString &path, int seconds)
{
    const QString length = QString::number(seconds);
    return QDir().mkpath(QFileInfo(path).path())
        && runSystemFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"testsrc=duration=%1:size=320x240:rate=10"_s.arg(length), u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"sine=duration=%1"_s.arg(length), u"-c:v"_s, u"libx264"_s, u"-preset"_s,
            u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s,
            path});
}

bool writeShellScript(const QString &path, const QByteArray &body)
{
    return writeFile(path, "#!/bin/sh\n" + body + '\n')
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList treeOf(const QString &folder)
{
    QStringList found;
    QDirIterator entries(folder,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    const QDir base(folder);
    while (entries.hasNext())
        found.append(base.relativeFilePath(entries.next()));
    found.sort();
    return found;
}

} // namespace tarq::test
