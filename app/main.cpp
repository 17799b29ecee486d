// The one entry point: the desktop application, the child workers other parts of the system
// start, and the command-line modes. Each mode reports its outcome through the exit code.

#include "backend/Backend.h"
#include "platform/InterfaceFonts.h"
#include "shell/DataFolder.h"
#include "shell/WindowRun.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <exception>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    // The engine's prompts register themselves: their resource is linked in as an object.
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"TARQ"_s);
    QCoreApplication::setApplicationName(u"TARQ"_s);
    QGuiApplication::setWindowIcon(QIcon(u":/assets/tarq-logo.png"_s));
    QQuickStyle::setStyle(u"Basic"_s);
    tarq::installInterfaceFonts();
    const QStringList arguments = QCoreApplication::arguments();

    // The worker and probe modes that need no data folder come here, in this order:
    // --media-job, --background-worker, --self-test-background, --probe-mcp.

    const QTemporaryDir temporary;
    const std::optional<QString> dataFolder = tarq::settleDataFolder(arguments, temporary.path());
    if (!dataFolder)
        return 1;

    try {
        // --live-smoke runs here on engine objects of its own, without a backend.
        tarq::Backend backend(*dataFolder);
        // --probe-skill and --connect-qwen-environment run here, without a window.
        return tarq::runWindow(app, backend, arguments);
    } catch (const std::exception &failure) {
        qCritical("%s", failure.what());
        return 1;
    }
}
