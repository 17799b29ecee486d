#pragma once

#include "backend/Backend.h"

#include <QList>
#include <QQuickItem>
#include <QString>

// What the C++ window tests read of a window over a real backend: the viewed task's phase and
// the visible items of an object name.
namespace tarq::test {

inline QString phase(const Backend &backend)
{
    return backend.uiState().value(QStringLiteral("phase")).toString();
}

// Every visible item below root with that object name, in tree order.
inline QList<QQuickItem *> named(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (child->objectName() == name && child->isVisible())
            found.append(child);
        found.append(named(child, name));
    }
    return found;
}

} // namespace tarq::test
