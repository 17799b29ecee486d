#include "ModeLoop.h"

#include <QCoreApplication>
#include <QTimer>

namespace tarq {

int runModeLoop(int limitMs, int expiredCode, const std::function<void()> &expired)
{
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may fire up to a twentieth early: 45 s before a 900 s limit.
    limit.setTimerType(Qt::PreciseTimer);
    limit.callOnTimeout([&] {
        if (expired)
            expired();
        QCoreApplication::exit(expiredCode);
    });
    limit.start(limitMs);
    return QCoreApplication::exec();
}

} // namespace tarq
