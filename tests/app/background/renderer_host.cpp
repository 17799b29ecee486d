// Stands in for the application in the renderer tests: renders the code of its second
// argument with the worker program of its first, says so on one line and waits to be killed.
#include "background/BackgroundRenderer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;

    tarq::BackgroundRenderer renderer;
    // No watchdog may end the worker before the test kills this process.
    renderer.setWorkerOptions({.program = arguments.at(1), .startMs = 600000, .frameMs = 600000});
    renderer.render(arguments.at(2), 0, 400, 300);
    std::printf("rendering\n");
    std::fflush(stdout);
    return app.exec();
}
