#pragma once

#include <QStringList>

class QGuiApplication;
class QQmlApplicationEngine;

namespace tarq {

class Backend;

// Makes the backend what the window's files reach: the module's import path, the context
// property "backend" and, beside it, "interfaceModels" (the backend's long lists as list
// models) and "agentRoles", both owned by the engine. Every engine that loads
// qrc:/Tarq/Main.qml goes through this.
void publishBackend(QQmlApplicationEngine &engine, Backend &backend);

// The window run, from the QML engine to the end of the event loop: publishes the backend
// (publishBackend), stops it when the application is about to quit, loads
// qrc:/Tarq/Main.qml (a window that cannot be created ends the run with 1 on the next turn
// of the event loop), applies the window options and runs the loop, or the interface
// self-test's loop with --self-test-ui (its project goes into temporaryFolder). SIGTERM,
// SIGINT and SIGHUP end the loop as closing the window does, the backend's stop included.
// The engine is destroyed before this returns, so before the backend.
int runWindow(QGuiApplication &app, Backend &backend, const QStringList &arguments,
    const QString &temporaryFolder);

} // namespace tarq
