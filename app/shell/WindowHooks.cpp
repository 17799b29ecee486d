/*
 * Finds the root object of a QML engine's window and sets its properties by name.
 */
#include "WindowHooks.h"

#include <QQmlApplicationEngine>

namespace tarq {

QObject *windowRoot(const QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

void setWindowHook(const QQmlApplicationEngine &engine, const char *name, const QVariant &value)
{
    // A name the root does not declare raises no error: setProperty() then only adds a dynamic
    // property that no binding reads.
    if (QObject *root = windowRoot(engine))
        root->setProperty(name, value);
}

} // namespace tarq
