#include "WindowRun.h"

#include "CommandLine.h"
#include "InterfaceSelfTest.h"
#include "QuitOnSignals.h"
#include "WindowOptions.h"
#include "backend/AgentRoles.h"
#include "backend/Backend.h"
#include "backend/InterfaceModels.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tarq {

void publishBackend(QQmlApplicationEngine &engine, Backend &backend)
{
    // The module Tarq lives under qrc:/Tarq/, and its files import it by name.
    engine.addImportPath(u"qrc:/"_s);
    engine.rootContext()->setContextProperty(u"backend"_s, &backend);
    // The engine owns what lives beside the backend: its children go after the window's
    // objects, which read them, and before the backend, which they read.
    engine.rootContext()->setContextProperty(
        u"interfaceModels"_s, new InterfaceModels(backend, &engine));
    engine.rootContext()->setContextProperty(
        u"agentRoles"_s, new AgentRoles(backend.store, &engine));
}

int runWindow(QGuiApplication &app, Backend &backend, const QStringList &arguments,
    const QString &temporaryFolder)
{
    // Before the window exists: a signal that comes during the load waits in its pipe for the
    // event loop.
    const QuitOnSignals quitOnSignals;
    QQmlApplicationEngine engine;
    publishBackend(engine, backend);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &backend,
        [&backend] { QMetaObject::invokeMethod(&backend, "stop"); });
    engine.load(QUrl(u"qrc:/Tarq/Main.qml"_s));
    applyWindowOptions(engine, backend, arguments);
    // The interface self-test drives the window once it and its options are in place.
    if (hasOption(arguments, u"--self-test-ui"_s)) {
        return runInterfaceSelfTest(engine, backend, optionValue(arguments, u"--self-test-ui"_s),
            hasOption(arguments, u"--workflow-demo"_s), temporaryFolder);
    }
    return app.exec();
}

} // namespace tarq
