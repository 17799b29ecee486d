#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QString>

// Files and programs the media tests make: pictures, a real clip made by ffmpeg, and
// stand-ins for ffmpeg that misbehave; and runs of the real worker executable.
namespace tarq::test {

// What one run of the real executable with --media-job gave.
struct WorkerRun
{
    int exitCode = -1; // -1 when it did not end by itself, 1 when it crashed
    QJsonObject result; // the line it printed
    qint64 peakMiB = -1; // its peak resident memory
};

// Runs the job through the real executable, as the application and the agents start it
// (the program, "--media-job" and the job as compact JSON), and waits for it.
WorkerRun runWorker(const QJsonObject &job);

// Starts the job through the real executable without waiting for it.
void startWorker(QProcess &worker, const QJsonObject &job);

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// A PNG whose header tells that size but whose pixel data is damaged: decoding it fails, so
// only a refusal made before decoding can report it by its size.
QByteArray undecodablePng(quint32 width, quint32 height);

// An icon file whose one entry, told as 256 x 256 pixels, is the PNG: Qt's reader tells the
// entry's size before decoding, whatever the PNG holds.
QByteArray iconHolding(const QByteArray &png);

// The start of a progressive JPEG of that size and number of channels (three: YCbCr, four:
// CMYK), the colour at half resolution or not: its header and a first scan that ends at
// once. libjpeg decodes it as a picture whose data stopped early, so a file of 150 bytes
// takes all the memory that the picture's coefficients need.
QByteArray progressiveJpegStart(const QSize &size, int channels, bool subsampled);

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
