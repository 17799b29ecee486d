#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSize>
#include <QString>

// Files and programs the media tests make: pictures, a real clip made by ffmpeg, and
// stand-ins for ffmpeg that misbehave.
namespace tarq::test {

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// The size of the picture at path as decoded, or an invalid size.
QSize pictureSize(const QString &path);

// Debian's ffmpeg, found on PATH; empty when it is not installed.
QString systemFfmpeg();

// Runs the system's ffmpeg with the arguments and waits for it; true when it exited with 0.
bool runSystemFfmpeg(const QStringList &arguments);

// A test clip of that many seconds, 320 x 240 at 10 frames a second with a tone, as MP4.
bool makeClip(const QString &path, int seconds);

// An executable shell script at path with that body after its "#!/bin/sh" line.
bool writeShellScript(const QString &path, const QByteArray &body);

// The relative paths of everything below folder, sorted.
QStringList treeOf(const QString &folder);

} // namespace tarq::test
