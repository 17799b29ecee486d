// Stands in for the application in the job tests: starts the program named by its
// arguments as a confined child, prints the child's process id on one line and waits to be
// killed.
#include "platform/ProcessJob.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;

    QProcess child;
    tarq::ProcessJob::confine(child);
    QObject::connect(&child, &QProcess::started, &child, [&child] {
        std::printf("%lld\n", static_cast<long long>(child.processId()));
        std::fflush(stdout);
    });
    QObject::connect(&child, &QProcess::errorOccurred, &app, [](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            QCoreApplication::exit(1);
    });
    child.start(arguments.takeFirst(), arguments);
    return app.exec();
}
