#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

// How one run of ffmpeg went, as far as the worker reads it.
struct FfmpegRun
{
    bool started = false; // the program was started at all
    bool finished = false; // it ended by itself within its time
    bool succeeded = false; // and it ended normally with exit code 0
    QByteArray errors; // its standard error (the last MiB of it)
};

// The time limits of one run, in milliseconds.
struct FfmpegLimits
{
    int startMs; // until the program runs
    int finishMs; // from then until it has ended
    int graceMs; // after a kill, until the killed program is gone
};

// The ffmpeg a job runs: the job's own "ffmpeg" when it names one, else the copy shipped
// beside the executable or the system's.
QString ffmpegPath(const QJsonObject &job);

// The options that come before every input the worker gives ffmpeg: it opens local files and
// pipes only, and reads them only as the containers a user's video comes in (MP4 and
// QuickTime, Matroska and WebM, AVI). A playlist or a list of files (HLS, concat and the
// like) could name any other file of the machine, whatever its own name says; ffmpeg refuses
// such a demuxer, also for the inputs a whitelisted one would open in turn.
QStringList ffmpegInputLimits();

// Runs the program with the arguments (no shell) in a job of its own and waits for it,
// blocking. Standard input and output are empty; only standard error is kept. A program
// still running when its time is up is killed with everything it started.
FfmpegRun runFfmpeg(const QString &program, const QStringList &arguments, FfmpegLimits limits);

} // namespace tarq
