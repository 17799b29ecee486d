#include "tools/ToolRouter.h"

#include "base/Core.h"
#include "model/WholeNumber.h"
#include "platform/ProcessJob.h"
#include "tools/ToolCall.h"
#include "workspace/Workspace.h"

#include <QJsonArray>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// Running a command: the child process, its output, its time-out and its end.

namespace tarq {

namespace {

constexpr qsizetype outputLimit = 1048576;
constexpr int defaultTimeoutMs = 30000;
constexpr int shortestTimeoutMs = 100;
constexpr int longestTimeoutMs = 120000;

// Keeps what still fits; the rest was read all the same, so the child never blocks on a full
// pipe.
void keep(QByteArray &buffer, const QByteArray &chunk)
{
    buffer.append(chunk.first(std::min(chunk.size(), outputLimit - buffer.size())));
}

QStringList textsOf(const QJsonArray &array)
{
    QStringList texts;
    for (const QJsonValue &value : array)
        texts.append(value.toString());
    return texts;
}

} // namespace

void ToolRouter::runCommand(const std::shared_ptr<Call> &call, const QJsonObject &arguments)
{
    auto *process = new QProcess(this);
    ProcessJob *job = ProcessJob::confine(*process);
    const auto run = std::make_shared<CommandRun>();
    run->call = call;
    run->id = call->started.value(u"id").toString();
    run->process = process;
    run->job = job;
    processes.insert(run->id, process);
    process->setWorkingDirectory(workspace.root);
    run->elapsed.start();

    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5% early; a command is never cut off before its time.
    timer->setTimerType(Qt::PreciseTimer);
    connect(process, &QProcess::readyReadStandardOutput, process, [this, run] { drain(*run); });
    connect(process, &QProcess::readyReadStandardError, process, [this, run] { drain(*run); });
    connect(process, &QProcess::finished, process,
        [this, run](int exitCode, QProcess::ExitStatus exitStatus) {
            onCommandEnded(run, exitCode, exitStatus);
        });
    connect(process, &QProcess::errorOccurred, process, [this, run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onCommandEnded(run, -1, QProcess::CrashExit);
    });
    connect(timer, &QTimer::timeout, process, [this, run] { onTimeout(*run); });

    // Standard input stays open and unwritten: a command that waits for input runs into its
    // time-out.
    job->start(arguments.value(u"program").toString(),
        textsOf(arguments.value(u"arguments").toArray()), QIODevice::ReadWrite);
    timer->start(std::clamp(wholeInt(arguments.value(u"timeout_ms")).value_or(defaultTimeoutMs),
        shortestTimeoutMs, longestTimeoutMs));
}

void ToolRouter::drain(CommandRun &run) const
{
    if (!run.process)
        return;
    keep(run.output, run.process->readAllStandardOutput());
    keep(run.errors, run.process->readAllStandardError());
}

void ToolRouter::onTimeout(CommandRun &run)
{
    run.timedOut = true;
    // The whole group at once: what the command started must not keep running either.
    if (run.job)
        run.job->kill();
}

void ToolRouter::onCommandEnded(
    const std::shared_ptr<CommandRun> &run, int exitCode, QProcess::ExitStatus exitStatus)
{
    // The end may be signalled twice (failed to start, then finished).
    if (run->reported)
        return;
    run->reported = true;
    drain(*run);
    processes.remove(run->id);
    const QJsonObject outcome {
        {u"success"_s, exitStatus == QProcess::NormalExit && exitCode == 0 && !run->timedOut},
        {u"exit_code"_s, exitCode},
        {u"stdout"_s, QString::fromUtf8(run->output)},
        {u"stderr"_s, QString::fromUtf8(run->errors)},
        {u"duration_ms"_s, run->elapsed.elapsed()},
        {u"timed_out"_s, run->timedOut},
    };
    // Deleting the process closes its job, which ends whatever the command left running.
    if (run->process)
        run->process->deleteLater();
    // This runs inside Qt's signal dispatch, which an exception must never unwind.
    try {
        deliver(*run->call, outcome);
    } catch (const std::exception &error) {
        qCritical("A tool result was not taken: %s", error.what());
    } catch (...) {
        qCritical("A tool result was not taken");
    }
}

void ToolRouter::cancelAll()
{
    const QHash<QString, QProcess *> running = std::exchange(processes, {});
    for (QProcess *process : running)
        ProcessJob::retire(process);
}

ToolRouter::~ToolRouter()
{
    cancelAll();
    // The processes are this object's children and go with it; each is reaped first, which
    // takes no time after SIGKILL, so that none is destroyed while still running.
    const QList<QProcess *> children = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : children)
        ProcessJob::reap(process, 1000);
}

} // namespace tarq
