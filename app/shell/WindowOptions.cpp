/*
 * Carries the command-line options over to a loaded window. Root properties are set at once, while
 * the attached file, the timed exit and the picture wait on timers and so happen only in the event
 * loop. The timers refer to the engine and the backend without owning them, so both must outlive
 * that loop.
 */
#include "WindowOptions.h"

#include "CommandLine.h"
#include "WindowHooks.h"

#include <QCoreApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The picture's delay is the shorter one: with both options given, the picture is due at 1,500 ms
// and its exit code normally ends the run before the smoke test's 2,000 ms.
constexpr int smokeTestMs = 2000;
constexpr int screenshotMs = 1500;

} // namespace

bool saveWindowPicture(const QQmlApplicationEngine &engine, const QString &path)
{
    auto *window = qobject_cast<QQuickWindow *>(windowRoot(engine));
    return window && window->grabWindow().save(path);
}

void applyWindowOptions(
    const QQmlApplicationEngine &engine, QObject &backend, const QStringList &arguments)
{
    if (hasOption(arguments, u"--settings"_s))
        setWindowHook(engine, "page", u"Настройки агентов"_s);
    if (hasOption(arguments, u"--settings-agent"_s))
        setWindowHook(engine, "settingsAgent", optionValue(arguments, u"--settings-agent"_s));
    if (hasOption(arguments, u"--compact-ui"_s)) {
        setWindowHook(engine, "width", 1000);
        setWindowHook(engine, "height", 720);
    }
    if (hasOption(arguments, u"--attach-file"_s)) {
        // Through the interface's own entry, as a file dropped on the window arrives.
        const QVariantList files {QUrl::fromLocalFile(optionValue(arguments, u"--attach-file"_s))};
        QTimer::singleShot(0, &backend, [&backend, files] {
            // Called by name because the backend is a plain QObject here: attachFiles must stay
            // invokable with one QVariantList, or the call fails at run time rather than in the
            // build.
            QMetaObject::invokeMethod(&backend, "attachFiles", Q_ARG(QVariantList, files));
        });
    }
    if (hasOption(arguments, u"--smoke-test"_s))
        QTimer::singleShot(smokeTestMs, qApp, [] { QCoreApplication::exit(0); });
    if (hasOption(arguments, u"--screenshot"_s)) {
        // The arguments are copied into the handler, which runs long after this function has
        // returned.
        QTimer::singleShot(screenshotMs, qApp, [&engine, arguments] {
            const QString path = optionValue(arguments, u"--screenshot"_s);
            QCoreApplication::exit(saveWindowPicture(engine, path) ? 0 : 1);
        });
    }
}

} // namespace tarq
