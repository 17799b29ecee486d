#include "background/BackgroundRenderer.h"

#include "base/Core.h"
#include "platform/ProcessJob.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Output the worker may leave pending before a line feed: far above a frame of 200 shapes.
constexpr qsizetype maxPendingOutput = 256000;

} // namespace

BackgroundRenderer::BackgroundRenderer(QObject *parent)
    : QObject(parent)
    , job(ProcessJob::confine(process))
{
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, &BackgroundRenderer::onTimeout);
    connect(&process, &QProcess::readyReadStandardOutput, this, &BackgroundRenderer::onOutput);
    connect(&process, &QProcess::readyReadStandardError, this,
        [this] { process.readAllStandardError(); });
    connect(&process, &QProcess::errorOccurred, this, &BackgroundRenderer::onProcessError);
}

BackgroundRenderer::~BackgroundRenderer()
{
    // The worker's death must not reach an owner that is going away; the job keeps its own
    // connection and kills the group.
    process.disconnect(this);
    watchdog.stop();
    job->kill();
    process.waitForFinished(1000);
}

void BackgroundRenderer::render(const QString &newCode, double t, int w, int h)
{
    if (newCode != code) {
        ++generation;
        restarting = true;
        watchdog.stop();
        if (process.state() != QProcess::NotRunning) {
            job->kill();
            process.waitForFinished(100);
        }
        if (process.isOpen())
            process.readAllStandardOutput();
        buffer.clear();
        busy = false;
        code = newCode;
        restarting = false;
        stopped = false;
        currentError.clear();
        currentFrame.clear();
        Q_EMIT changed();
    }

    if (code.trimmed().isEmpty()) {
        job->kill();
        busy = false;
        watchdog.stop();
        return;
    }
    if (busy || stopped)
        return;

    if (process.state() == QProcess::NotRunning) {
        job->start(
            options.program.isEmpty() ? QCoreApplication::applicationFilePath() : options.program,
            {u"--background-worker"_s});
        // A start that failed at once has already been reported and stopped rendering; a
        // request and a watchdog now would only put the time-out's text in place of the
        // start's once the watchdog expired.
        if (stopped || process.state() == QProcess::NotRunning)
            return;
    }

    const QJsonObject request {
        {u"code"_s, code},
        {u"generation"_s, generation},
        {u"h"_s, h},
        {u"t"_s, t},
        {u"w"_s, w},
    };
    busy = true;
    watchdog.start(process.state() == QProcess::Starting ? options.startMs : options.frameMs);
    process.write(json(request).toUtf8() + '\n');
}

QVariantList BackgroundRenderer::frame() const
{
    return currentFrame;
}

QString BackgroundRenderer::error() const
{
    return currentError;
}

void BackgroundRenderer::setWorkerOptions(const BackgroundWorkerOptions &newOptions)
{
    options = newOptions;
}

void BackgroundRenderer::onTimeout()
{
    currentFrame.clear();
    stopWith(u"Фон остановлен: слишком долго выполняется JavaScript"_s);
}

void BackgroundRenderer::onOutput()
{
    // Only the reply to the outstanding request counts. What arrives while none is
    // outstanding, from a worker killed for a time-out or an error or being replaced, is let
    // go, so that it can neither undo a stop nor grow without bound.
    if (!busy || restarting) {
        process.readAllStandardOutput();
        return;
    }
    buffer += process.readAllStandardOutput();
    if (buffer.size() > maxPendingOutput) {
        stopWith(u"Слишком большой кадр фона"_s);
        return;
    }

    // One line per notification; a further line stays for the next one.
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return;
    const QJsonObject reply = QJsonDocument::fromJson(buffer.left(end)).object();
    buffer.remove(0, end + 1);
    if (reply.value(u"generation").toInt() != generation)
        return;

    watchdog.stop();
    busy = false;
    currentFrame = reply.value(u"shapes").toArray().toVariantList();
    const QString replyError = reply.value(u"error").toString();
    if (!replyError.isEmpty()) {
        stopWith(replyError);
        return;
    }
    currentError.clear();
    Q_EMIT changed();
}

void BackgroundRenderer::onProcessError()
{
    // A worker the renderer killed itself reports its death here too.
    if (restarting || stopped)
        return;
    stopWith(u"Не удалось запустить фон"_s);
}

// Rendering halts until the code text changes, and no worker is left behind: a pipe that
// failed may leave a live one.
void BackgroundRenderer::stopWith(const QString &text)
{
    watchdog.stop();
    busy = false;
    stopped = true;
    job->kill();
    currentError = text;
    Q_EMIT changed();
}

} // namespace tarq
