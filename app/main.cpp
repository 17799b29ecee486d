// The one entry point: the desktop application, its child workers and its command-line modes.
// The mode is fixed by the first of its options present, in the order below; each runs in an
// area of its own, and this file only tells them apart.
#include "background/BackgroundSelfTest.h"
#include "background/BackgroundWorker.h"
#include "shell/CommandLine.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickStyle>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // The engine's prompt resources are linked in and register themselves before main.

    // Worker and probe modes never reach a display, whatever platform the environment names.
    if (tarq::runsWithoutDisplay(tarq::rawArguments(argc, argv)))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(u"TARQ"_s);
    QGuiApplication::setApplicationName(u"TARQ"_s);
    QGuiApplication::setWindowIcon(QIcon(u":/assets/tarq-logo.png"_s));
    QQuickStyle::setStyle(u"Basic"_s);
    // The window's fonts are registered here.

    const QStringList arguments = QCoreApplication::arguments();
    // --media-job is decided here, ahead of the background modes.
    if (tarq::hasOption(arguments, u"--background-worker"))
        return tarq::runBackgroundWorker();
    if (tarq::hasOption(arguments, u"--self-test-background"))
        return tarq::runBackgroundSelfTest();

    // The MCP probe, the data folder, the Backend and the window follow here.
    return 0;
}
