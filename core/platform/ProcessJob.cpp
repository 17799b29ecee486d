#include "platform/ProcessJob.h"

#include "base/Core.h"

#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Runs in the child between fork and exec, so it may only make async-signal-safe calls.
// The parent-death signal is tied to the thread that forks: children are started on the
// GUI thread, which lives as long as the application.
void enterJob(pid_t parent)
{
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit(127);
    // The parent may have died before the signal was armed; nobody would send it then.
    if (::getppid() != parent)
        ::_exit(127);
}

} // namespace

ProcessJob *ProcessJob::confine(QProcess &process)
{
    require(process.state() == QProcess::NotRunning, u"Cannot confine a running process"_s);
    auto *job = new ProcessJob(process);
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { enterJob(parent); });
    connect(&process, &QProcess::stateChanged, job, &ProcessJob::onStateChanged);
    return job;
}

ProcessJob::ProcessJob(QProcess &process)
    : QObject(&process)
    , process(&process)
{ }

ProcessJob::~ProcessJob()
{
    // Runs while the QProcess object is destroyed, after it has killed and reaped the child;
    // it matters when the process's connections were dropped before. The group id stays
    // reserved while any member lives, so it still names only this job.
    kill();
}

void ProcessJob::start(
    const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    process->start(program, arguments, mode);
    // Known from the fork on, so that a kill right after the start reaches what the child
    // may already have started.
    group = process->processId();
}

void ProcessJob::kill()
{
    if (group <= 0)
        return;
    // The child first, by its own id, which is safe for as long as Qt has not reaped it: it
    // reaches a child that has not yet formed its group, and a killed child forks no more, so
    // the group signalled next holds everything it ever started.
    if (process && process->state() != QProcess::NotRunning)
        ::kill(pid_t(group), SIGKILL);
    ::killpg(pid_t(group), SIGKILL);
    // Nothing of the group survives SIGKILL, not even a process forked meanwhile, so the id
    // is let go before it could be reused.
    group = 0;
}

void ProcessJob::retire(QProcess *process)
{
    process->disconnect();
    qDeleteAll(process->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    if (auto *job = process->findChild<ProcessJob *>(QString(), Qt::FindDirectChildrenOnly))
        job->kill();
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    connect(process, &QProcess::stateChanged, process, [process](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning)
            process->deleteLater();
    });
    process->kill();
}

void ProcessJob::reap(QProcess *process, int waitMs)
{
    process->disconnect();
    if (auto *job = process->findChild<ProcessJob *>(QString(), Qt::FindDirectChildrenOnly))
        job->kill();
    if (process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(waitMs);
}

void ProcessJob::onStateChanged(QProcess::ProcessState state)
{
    if (state == QProcess::Running && group == 0 && process)
        group = process->processId(); // started by QProcess::start all the same
    else if (state == QProcess::NotRunning)
        kill();
}

} // namespace tarq
