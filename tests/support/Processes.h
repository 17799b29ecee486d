#pragma once

#include <QList>
#include <QString>
#include <QTest>

namespace tarq::test {

// The processes that this test program started, directly or through others, and that are
// still alive, this process excluded. Every process started by the program carries a mark
// in its environment that its own children inherit, so a process is found even after it
// left its process group or lost its parent. Zombies are dead and do not count.
QList<qint64> leftoverProcesses();

// Whether the process exists and has not died (a zombie has).
bool processAlive(qint64 pid);

// Waits through the event loop, up to five seconds, until every process the test started is
// gone. Kills what is still there, so that one failing test leaves nothing to the next, and
// names it as "pid (name)"; empty when nothing was left.
QString killLeftoverProcesses();

} // namespace tarq::test

// Fails the test when it left a process running. Meant for cleanup(), so that each test
// proves it left nothing behind.
#define TARQ_VERIFY_NO_LEFTOVER_PROCESSES()                                                        \
    do {                                                                                           \
        const QString tarqLeft_ = ::tarq::test::killLeftoverProcesses();                           \
        QVERIFY2(tarqLeft_.isEmpty(), qPrintable(QStringLiteral("left running: ") + tarqLeft_));   \
    } while (false)
