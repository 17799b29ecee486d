#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>

namespace tarq {

// Kill-on-close confinement of one child process: the Linux form of a job object attached to
// the process. confine() attaches the job to a QProcess that is not yet started, and the job's
// start() starts it: the child runs as the leader of a process group of its own, together
// with everything it starts, and the kernel sends it SIGKILL the moment the application dies,
// even by a crash. The whole group is killed (SIGKILL) when the child ends in any way, when
// the owner calls kill(), and at the latest when the QProcess object is destroyed, which ends
// the job with it (also after the process's connections were dropped).
//
// Every child process of the system is started this way. A process that leaves the group on
// its own (setsid) leaves the job, and when the application itself is killed, only the child
// is signalled: what the child started is left to the child's own end.
class ProcessJob : public QObject
{
    Q_OBJECT

public:
    // Attaches a new job to the process, which owns it (it is a child object of the process).
    // The job takes the process's child modifier: set no other. Throws when the process is
    // already running.
    static ProcessJob *confine(QProcess &process);

    ~ProcessJob() override;

    // Starts the process inside the job; use it in place of QProcess::start.
    void start(const QString &program, const QStringList &arguments,
        QIODevice::OpenMode mode = QIODevice::ReadWrite);

    // Sends SIGKILL to the child and to every process of its group, now. Harmless before the
    // start, after the end and when called again.
    void kill();

    // The two ways an owner lets go of a confined process, for every owner alike.
    //
    // retire: the owner has given the process up and lives on. Nothing the process (or a
    // timer attached to it) signals reaches anyone any more, its whole group is killed now,
    // and the object is deleted once Qt has seen the child end (at once when it already
    // has), so that the GUI thread never waits for it.
    static void retire(QProcess *process);
    // reap: the owner is going away. The whole group is killed and the call waits, at most
    // waitMs, until Qt has seen the child end, so that the owner may destroy the object.
    static void reap(QProcess *process, int waitMs);

private:
    explicit ProcessJob(QProcess &process);
    void onStateChanged(QProcess::ProcessState state);

    QPointer<QProcess> process;
    // The child's process id, which is the id of its group; 0 when there is none to kill.
    qint64 group = 0;
};

} // namespace tarq
