#include "QuitOnSignals.h"

#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarq {

namespace {

constexpr std::array<int, 3> quitSignals {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler, which can reach nothing else.
int signalPipe = -1;

void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request to quit.
    if (::write(signalPipe, &byte, 1) < 0) { }
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals()
{
    // Neither end goes to the commands the run starts; the handler must never block.
    if (::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalPipe = pipe[1];
    notifier = std::make_unique<QSocketNotifier>(pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
        [this] { onSignalled(); });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t at = 0; at < quitSignals.size(); ++at) {
        ::sigaction(quitSignals.at(at), nullptr, &previous.at(at));
        // Ignored when the program started (nohup, a shell script's background job): whoever
        // started it asked for that.
        if (previous.at(at).sa_handler != SIG_IGN)
            ::sigaction(quitSignals.at(at), &action, nullptr);
    }
}

QuitOnSignals::~QuitOnSignals()
{
    if (!notifier)
        return;
    for (std::size_t at = 0; at < quitSignals.size(); ++at)
        ::sigaction(quitSignals.at(at), &previous.at(at), nullptr);
    notifier.reset();
    signalPipe = -1;
    ::close(pipe[0]);
    ::close(pipe[1]);
}

void QuitOnSignals::onSignalled()
{
    char bytes[16];
    while (::read(pipe[0], bytes, sizeof bytes) > 0) { }
    QCoreApplication::quit();
}

} // namespace tarq
