// The one entry point: the desktop application, its child workers and its command-line
// modes. The process's mode is fixed here at start-up, by the first of its options present.
#include "shell/CommandLine.h"
#include "shell/MediaJobMode.h"

#include <QGuiApplication>
#include <QQuickStyle>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // The engine's prompts (":/prompts/") are a resource object linked into the program,
    // registered by static initialisation before main() runs.

    // A worker is started by another process, possibly from a session without a display;
    // it draws nothing, so it takes the platform that connects to none.
    if (tarq::isWorkerProcess(tarq::rawArguments(argc, argv)))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    // The platform derives the per-user data folder from these names.
    QGuiApplication::setOrganizationName(u"TARQ"_s);
    QGuiApplication::setApplicationName(u"TARQ"_s);
    QQuickStyle::setStyle(u"Basic"_s);

    const QStringList arguments = QGuiApplication::arguments();

    // Modes that need no data folder: they run before one is chosen or created.
    if (tarq::hasOption(arguments, u"--media-job"_s))
        return tarq::runMediaJobMode(tarq::optionValue(arguments, u"--media-job"_s));

    return 0;
}
