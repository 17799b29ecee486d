/*
 * Runs a media program as a confined child, drains its error stream while it works and condenses
 * the outcome into an FfmpegRun. The calling thread blocks throughout, with separate limits for
 * the start, the run and the wait after a kill. The two smaller functions supply what a caller
 * passes in: the program's path and the options that go before an input.
 */
#include "media/FfmpegRun.h"

#include "media/JobValues.h"
#include "platform/MediaToolLocator.h"
#include "platform/ProcessJob.h"

#include <QDeadlineTimer>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// ffmpeg's error output is short; a program that floods it keeps only its end in memory.
constexpr qsizetype keptErrorBytes = 1 << 20;

void keepEnd(QByteArray &kept, const QByteArray &more)
{
    kept += more;
    if (kept.size() > keptErrorBytes)
        kept.remove(0, kept.size() - keptErrorBytes);
}

// QProcess takes a negative timeout as no limit at all, so the value handed to its waits is held
// at zero or above.
int remaining(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(deadline.remainingTime(), 0));
}

} // namespace

QString ffmpegPath(const QJsonObject &job)
{
    const QString named = jobText(job, u"ffmpeg"_s);
    return named.isEmpty() ? locateMediaTool(u"ffmpeg"_s) : named;
}

QStringList ffmpegInputLimits()
{
    return {u"-protocol_whitelist"_s, u"file,pipe"_s, u"-format_whitelist"_s,
        u"mov,mp4,matroska,webm,avi"_s};
}

FfmpegRun runFfmpeg(const QString &program, const QStringList &arguments, FfmpegLimits limits)
{
    FfmpegRun run;
    QProcess process;
    ProcessJob *job = ProcessJob::confine(process);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    // waitForReadyRead() watches the current read channel. Left on standard output, which goes to
    // the null device, it would not wake for error text.
    process.setReadChannel(QProcess::StandardError);
    job->start(program, arguments, QIODevice::ReadOnly);

    run.started = process.waitForStarted(limits.startMs);
    if (run.started) {
        const QDeadlineTimer deadline(limits.finishMs);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            // A program that closed its error output no longer wakes the wait for output.
            if (!process.waitForReadyRead(remaining(deadline))
                && process.state() != QProcess::NotRunning)
                process.waitForFinished(remaining(deadline));
            keepEnd(run.errors, process.readAllStandardError());
        }
        // A program that ended before the loop was entered still has its output unread here.
        keepEnd(run.errors, process.readAllStandardError());
    }
    // Reached by a start that timed out as well as by a run past its deadline. Both return with
    // finished false, keeping the errors read so far.
    if (process.state() != QProcess::NotRunning) {
        job->kill();
        process.waitForFinished(limits.graceMs);
        return run;
    }
    // A program that failed to start is not running either, so started decides. A crash counts as
    // finished but not as succeeded.
    run.finished = run.started;
    run.succeeded
        = run.finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

} // namespace tarq
