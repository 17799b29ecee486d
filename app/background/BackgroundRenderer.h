#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QVariantList>

namespace tarq {

class ProcessJob;

// How the renderer starts and times its worker. Tests change them; the defaults are the
// production values.
struct BackgroundWorkerOptions
{
    QString program; // the worker's executable; empty: this application's own
    int startMs = 3000; // time limit of the first frame of a worker that is still starting
    int frameMs = 120; // time limit of every other frame
};

// Draws the window's live background from the user's JavaScript without ever running that
// code in this process. It owns one worker child (this executable with --background-worker,
// in a process group of its own that dies with the application) and keeps at most one frame
// outstanding: one ShapeRequest line goes out, one ShapeReply line comes back. Every new code
// text is a new generation with a fresh worker, and a reply of any other generation is
// dropped. A frame that fails, overruns its time limit or floods the pipe kills the worker
// and stops rendering, with an error text for the user, until the code text changes.
//
// changed() is the one signal: frame() or error() may differ from what was last read. It is
// emitted when a new code text clears both, when a reply of the current generation is taken,
// and when rendering stops; never for a dropped frame or a dropped line.
class BackgroundRenderer : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundRenderer(QObject *parent = nullptr);
    // Kills the worker and waits up to a second for it to end; reports nothing more.
    ~BackgroundRenderer() override;

    // Asks for one frame of code at time t (seconds) for a drawing area of w by h pixels.
    // Blank code stops the worker and sends nothing. A frame asked for while another is
    // outstanding, or while rendering is stopped, is dropped.
    void render(const QString &code, double t, int w, int h);

    // The BackgroundShapes of the last accepted reply, in the order the code returned them.
    QVariantList frame() const;
    // The current error text for the user; empty when there is none.
    QString error() const;

    void setWorkerOptions(const BackgroundWorkerOptions &options);

Q_SIGNALS:
    void changed();

private:
    void onTimeout();
    void onOutput();
    void onProcessError();
    void stopWith(const QString &text);

    QProcess process;
    QTimer watchdog;
    QByteArray buffer; // worker output not yet taken as a line
    QString code; // of the current generation, untrimmed
    bool busy = false; // a request is outstanding; exactly while the watchdog runs
    bool stopped = false; // rendering halts until the code text changes
    bool restarting = false; // the previous worker is being killed for a new code text
    qint32 generation = 0;
    QVariantList currentFrame;
    QString currentError;
    ProcessJob *job = nullptr; // the worker's confinement, owned by process
    BackgroundWorkerOptions options;
};

} // namespace tarq
