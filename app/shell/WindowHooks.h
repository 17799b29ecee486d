#pragma once

#include <QVariant>

class QObject;
class QQmlApplicationEngine;

namespace tarq {

// The root properties of the main window through which the program and its test modes steer
// it (`page`, `settingsAgent`, `selectedRun`, `selectedFile`, `width`, `height`). The root is
// the engine's first root object; without one, a hook is skipped without a word.
QObject *windowRoot(const QQmlApplicationEngine &engine);
void setWindowHook(const QQmlApplicationEngine &engine, const char *name, const QVariant &value);

} // namespace tarq
