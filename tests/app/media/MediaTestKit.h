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

// A PNG whose header tells that size but whose pixel data is damaged: decoding it fails, so
// only a refusal made before decoding can report it by its size.
QByteArray undecodablePng(quint32 width, quint32 height);

// The size of the picture at path as decoded, or an invalid size.
QSize pictureSize(const QString &path);

// Debian's ffmpeg, found on PATH; empty when it is not installed.
QString systemFfmpeg();

// Runs the system's ffmpeg with the arguments and waits for it; true when it exited with 0.
bool runSystemFfmpeg(const QStringList &arguments);

// A test clip of that many seconds and that size ("320x240"), 10 frames a second with a
// tone, as MP4.
bool makeClip(const QString &path, int seconds, const QString &size = QStringLiteral("320x240"));

// An executable shell script at path with that body after its "#!/bin/sh" line.
bool writeShellScript(const QString &path, const QByteArray &body);

// The relative paths of everything below folder, hidden entries included, sorted.
QStringList treeOf(const QString &folder);

// What is wrong with the outcome of an edit that must be refused: a result other than the
// failure with that message, an input whose bytes changed, or anything at all in the
// result's folder (a folder of its own, empty before). Empty when nothing is wrong.
QString refusalFault(const QJsonObject &result, const QString &message, const QString &input,
    const QByteArray &inputBytes, const QString &output);

} // namespace tarq::test
