#pragma once

#include <QStringList>

class QObject;
class QQmlApplicationEngine;

namespace tarq {

// The options that adjust the window run, applied right after the window is loaded, each on
// its own and in this order: --settings, --settings-agent, --compact-ui, --attach-file,
// --smoke-test, --screenshot. They act only through the window's root hooks and the backend's
// interface, as the user's own actions do. --smoke-test ends the run with 0 after 2 s;
// --screenshot saves a picture of the window after 1.5 s (its format following the file's
// suffix) and ends the run with 0, or with 1 when there is no window or the file cannot be
// written.
void applyWindowOptions(
    const QQmlApplicationEngine &engine, QObject &backend, const QStringList &arguments);

// Saves what the window shows, at its current size; false without a window or a file.
bool saveWindowPicture(const QQmlApplicationEngine &engine, const QString &path);

} // namespace tarq
