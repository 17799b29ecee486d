#pragma once

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <memory>

namespace tarq {

// While it lives, SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C) end the window run
// the way closing its last window does: the application quits, so what is connected to its
// about-to-quit signal (the backend's stop) runs, and main() returns and removes what it
// made. The handler itself only writes a byte into a pipe, which is all a signal handler may
// safely do; the event loop reads it and asks to quit. A signal the program was started
// ignoring stays ignored. The earlier handlers come back when it goes. One per process.
class QuitOnSignals
{
public:
    QuitOnSignals();
    ~QuitOnSignals();
    Q_DISABLE_COPY_MOVE(QuitOnSignals)

private:
    void onSignalled();

    std::array<int, 2> pipe {-1, -1}; // read end, write end
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, 3> previous {};
};

} // namespace tarq
