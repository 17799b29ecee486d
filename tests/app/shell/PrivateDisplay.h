#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

// A virtual X display of the test's own, for a window that must stay the active one while
// the other tests' windows come and go on the session's display. The server picks a free
// display number itself and names it once it accepts connections; it dies with the test.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        // Unmarked, so that the check for processes left behind by each test passes it by:
        // the display outlives the test functions and goes with this object.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TARQ_TEST_PROCESS_MARK"));
        server.setProcessEnvironment(environment);
        server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.setStandardInputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
        while (!server.canReadLine() && server.waitForReadyRead(10000)) { }
        const QByteArray number = server.readLine().trimmed();
        if (!number.isEmpty())
            display = QLatin1Char(':') + QString::fromLatin1(number);
    }

    ~PrivateDisplay()
    {
        server.kill();
        server.waitForFinished();
    }

    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    // ":N", or empty when the server did not come up.
    QString name() const { return display; }

private:
    QProcess server;
    QString display;
};
