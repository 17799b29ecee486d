// The one entry point: the desktop application, its child workers and its command-line
// modes. The process's mode is fixed here at start-up, by the first of its options present,
// in the order below; each mode runs in an area of its own and reports its outcome through
// the exit code.

#include "backend/Backend.h"
#include "background/BackgroundSelfTest.h"
#include "background/BackgroundWorker.h"
#include "platform/InterfaceFonts.h"
#include "shell/CommandLine.h"
#include "shell/DataFolder.h"
#include "shell/LiveSmoke.h"
#include "shell/McpProbe.h"
#include "shell/MediaJobMode.h"
#include "shell/QwenEnvironmentProbe.h"
#include "shell/SkillProbe.h"
#include "shell/StartFailure.h"
#include "shell/WindowRun.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <exception>

using namespace Qt::StringLiterals;

// A start on a data folder that another backend holds: the conventional "temporary failure,
// try again".
constexpr int folderInUseExit = 75;

int main(int argc, char *argv[])
{
    // The engine's prompts (":/prompts/") are a resource object linked into the program,
    // registered by static initialisation before main() runs.

    // The modes without a window never reach a display, whatever platform the environment
    // names: another process, or a session without any display, may start them.
    if (tarq::runsWithoutDisplay(tarq::rawArguments(argc, argv)))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    // The platform derives the per-user data folder from these names.
    QGuiApplication::setOrganizationName(u"TARQ"_s);
    QGuiApplication::setApplicationName(u"TARQ"_s);
    QGuiApplication::setWindowIcon(QIcon(u":/assets/tarq-logo.png"_s));
    QQuickStyle::setStyle(u"Basic"_s);

    const QStringList arguments = QGuiApplication::arguments();

    // Modes that need no data folder: they run before one is chosen or created.
    if (tarq::hasOption(arguments, u"--media-job"))
        return tarq::runMediaJobMode(tarq::optionValue(arguments, u"--media-job"));
    if (tarq::hasOption(arguments, u"--background-worker"))
        return tarq::runBackgroundWorker();
    if (tarq::hasOption(arguments, u"--self-test-background"))
        return tarq::runBackgroundSelfTest();
    if (tarq::hasOption(arguments, u"--probe-mcp"))
        return tarq::runMcpProbe();

    // Only what draws text needs the window's font families; the workers above do not.
    tarq::installInterfaceFonts();

    const QTemporaryDir temporary;
    QString problem;
    const std::optional<QString> dataFolder
        = tarq::settleDataFolder(arguments, temporary.path(), &problem);
    if (!dataFolder) {
        qCritical("%s", qUtf8Printable(problem));
        return 1;
    }

    try {
        // The live run builds engine parts of its own, without a backend.
        if (tarq::hasOption(arguments, u"--live-smoke")) {
            return tarq::runLiveSmoke(
                tarq::optionValue(arguments, u"--live-smoke"), temporary.path());
        }
        tarq::Backend backend(*dataFolder);
        // The backend probes run without a window.
        if (tarq::hasOption(arguments, u"--probe-skill"))
            return tarq::runSkillProbe(backend, tarq::optionValue(arguments, u"--probe-skill"));
        if (tarq::hasOption(arguments, u"--connect-qwen-environment"))
            return tarq::runQwenEnvironmentProbe(backend);
        return tarq::runWindow(app, backend, arguments, temporary.path());
    } catch (const tarq::DataFolderInUse &held) {
        // The other backend goes on undisturbed; this one touched nothing.
        qCritical("%s", qUtf8Printable(tarq::startFailureText(held, *dataFolder)));
        return folderInUseExit;
    } catch (const std::exception &failure) {
        qCritical("%s", qUtf8Printable(tarq::startFailureText(failure, *dataFolder)));
        return 1;
    }
}
