#include "WindowRun.h"

#include "WindowOptions.h"
#include "backend/Backend.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tarq {

int runWindow(QGuiApplication &app, Backend &backend, const QStringList &arguments)
{
    QQmlApplicationEngine engine;
    // The module Tarq lives under qrc:/Tarq/, and its files import it by name.
    engine.addImportPath(u"qrc:/"_s);
    engine.rootContext()->setContextProperty(u"backend"_s, &backend);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &backend,
        [&backend] { QMetaObject::invokeMethod(&backend, "stop"); });
    engine.load(QUrl(u"qrc:/Tarq/Main.qml"_s));
    applyWindowOptions(engine, backend, arguments);
    // The interface self-test (--self-test-ui) prepares its scripted run here, once the
    // window and its options are in place and before the event loop starts.
    return app.exec();
}

} // namespace tarq
