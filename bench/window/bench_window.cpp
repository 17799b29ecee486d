// The real window at scale: a QQmlApplicationEngine loads qrc:/Tarq/Main.qml over a real
// Backend on a prepared data folder, as the program does, drawn by the software scene graph on
// the display it is given. Each figure comes from a child process of its own, so that one
// measurement's memory never counts in another's:
//
//  - refresh N: a project whose viewed task's conversation holds N chat rows (every tenth a
//    user message naming a medium, every fifth a progress note), with 1,000 tasks, 200 events,
//    500 files and 10 media. First the first frame: from building the backend to the window's
//    first frame. Then the refresh after one new row: a row is added as the backend adds one,
//    and the coalesced refresh (changed(), then chatChanged()) runs; the figures are the time
//    spent inside the refresh's signals (every binding and handler of the window), and the
//    CPU time of the whole process from the refresh until the frame that shows the row was
//    drawn. Animations are off, so every frame drawn is one the refresh asked for. A line
//    before it tells where the time of the signals goes: the backend's reads after a new row,
//    and the chat model taking its rows in.
//  - demo: the demo task ("Создай калькулятор" on the scripted provider without delay, both
//    questions answered with the first option) by the engine alone, then through the window's
//    entry, sendMessage, by a backend without a window and by one with the window alive, each
//    task in a new project; with the window, how many refreshes and frames a task took.
//  - long-message: a 5 MB message typed into the composer and sent, then handed to
//    sendMessage as the composer hands it; the peak resident memory it adds to the idle window.
//  - named-media N: a message that names N media of the project (10,000, longer than a model
//    takes; 3,000, within it), typed into the composer and sent.
//  - reopen: a conversation holding a 5 MB message opened from a fresh one: the time to the
//    first frame after it, whether the window then goes quiet, and the peak resident memory
//    it adds.
//
// Build it optimised (CMAKE_BUILD_TYPE=Release) and run it on a display:
//   ./scripts/own-display.sh build/rel/bench/window/bench_window [scenario [argument]]

#include "EngineDemo.h"
#include "LongHistory.h"

#include "backend/Backend.h"
#include "base/Core.h"
#include "platform/InterfaceFonts.h"
#include "shell/WindowRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using tarq::bench::cpuMilliseconds;
using tarq::bench::median;

namespace {

constexpr int taskCount = 1000;
constexpr int eventCount = 200;
constexpr int fileCount = 500;
constexpr int mediaCount = 10;
constexpr int refreshRuns = 30;
constexpr int windowDemoTasks = 5;
constexpr int engineDemoTasks = 10;
constexpr qsizetype longMessageBytes = 5 * 1024 * 1024;
// The window counts as done once it has drawn nothing for this long.
constexpr int quietMs = 150;
constexpr int limitMs = 120000;
constexpr int reopenLimitMs = 20000;

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// One clock for the whole process, so that times taken by the window and by the backend's
// signals compare.
double nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return elapsedMs(clock);
}

// Resident memory of this process now, and its peak since the last resetPeak(), in MiB.
double statusMb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(status.readAll());
    const QRegularExpressionMatch match
        = QRegularExpression(QString::fromLatin1(field) + u":\\s+(\\d+) kB"_s).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : 0;
}

double residentMb()
{
    return statusMb("VmRSS");
}

double peakMb()
{
    return statusMb("VmHWM");
}

void resetPeak()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

using tarq::bench::historyMediaPath;

// An imported picture; pictures have no text excerpt.
QJsonObject mediaRecord(int index)
{
    return QJsonObject {
        {u"id"_s, tarq::id()},
        {u"type"_s, u"media"_s},
        {u"kind"_s, u"image"_s},
        {u"name"_s, u"picture-"_s + QString::number(index) + u".png"_s},
        {u"path"_s, historyMediaPath(index)},
        {u"status"_s, u"IMPORTED"_s},
        {u"bytes"_s, 4096},
    };
}

QJsonObject chatRow(const QString &role, const QString &content, const QString &kind)
{
    return QJsonObject {
        {u"id"_s, tarq::id()},
        {u"role"_s, role},
        {u"content"_s, content},
        {u"kind"_s, kind},
        {u"time"_s, tarq::now()},
    };
}

// A data folder whose one project holds the long history; the id of its last task, whose
// conversation holds the chat rows.
QString prepareHistory(const QString &folder, int chatRows)
{
    tarq::Backend backend(folder);
    backend.openNewProject(u"Длинная история"_s, folder);
    tarq::Store &store = backend.store;
    const QString projectId = backend.workspace.projectId;
    QString viewed;
    store.atomic([&] {
        for (int index = 0; index < taskCount; ++index) {
            viewed = tarq::id();
            store.put(
                u"tasks"_s, viewed, projectId, tarq::bench::historyTask(viewed, projectId, index));
        }
        for (int index = 0; index < chatRows; ++index) {
            const bool user = index % 10 == 0;
            // The task ended and its report was stored, as the engine's finish stores it.
            const bool report = index == chatRows - 1;
            const QJsonObject row = user
                ? chatRow(u"user"_s,
                    u"Добавь картинку на страницу\n\nВложения:\n"_s
                        + historyMediaPath(index % mediaCount),
                    u"message"_s)
                : chatRow(u"assistant"_s,
                    u"Создаю файлы проекта и проверяю сборку, шаг "_s + QString::number(index),
                    report               ? u"report"_s
                        : index % 5 == 4 ? u"progress"_s
                                         : u"message"_s);
            store.put(u"messages"_s, row.value(u"id").toString(), viewed, row);
        }
        for (int index = 0; index < eventCount; ++index) {
            const QString eventId = tarq::id();
            store.put(u"events"_s, eventId, viewed,
                tarq::bench::historyFileEvent(eventId, viewed, index));
        }
        for (int index = 0; index < mediaCount; ++index) {
            const QJsonObject record = mediaRecord(index);
            store.put(u"artifacts"_s, record.value(u"id").toString(), projectId, record);
        }
    });
    tarq::bench::writeHistoryFiles(backend.workspace, fileCount);
    return viewed;
}

// The window as the program shows it, over the backend, with the first frame's time.
class Window
{
public:
    explicit Window(tarq::Backend &backend)
    {
        const double start = nowMs();
        tarq::publishBackend(engine, backend);
        publishMs = nowMs() - start;
        engine.load(QUrl(u"qrc:/Tarq/Main.qml"_s));
        loadMs = nowMs() - start - publishMs;
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (window) {
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
                ++frames;
                lastFrameMs = nowMs();
                lastFrameCpuMs = cpuMilliseconds();
            });
        }
    }

    bool loaded() const { return window != nullptr; }

    // Runs the event loop until the first frame, at most limit; false when none came.
    bool firstFrame()
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (frames > 0)
                loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
        return frames > 0;
    }

    // Runs the event loop until done() holds and nothing was drawn for quietMs, at most limit
    // ms; false when the window never went quiet.
    bool settle(
        const std::function<bool()> &done = [] { return true; }, int limit = limitMs)
    {
        bool quiet = false;
        QEventLoop loop;
        QTimer poll;
        QElapsedTimer since;
        since.start();
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            const double now = nowMs();
            if (done() && now - std::max(lastFrameMs, markMs) >= quietMs) {
                quiet = true;
                loop.quit();
            }
            if (since.elapsed() > limit)
                loop.quit();
        });
        markMs = nowMs();
        poll.start(5);
        loop.exec();
        return quiet;
    }

    QQuickItem *item(const QString &name) const
    {
        return window ? named(window->contentItem(), name) : nullptr;
    }

    // The first item below root, in the order the window draws them, with that object name.
    static QQuickItem *named(QQuickItem *root, const QString &name)
    {
        const QList<QQuickItem *> children = root->childItems();
        for (QQuickItem *child : children) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = named(child, name))
                return found;
        }
        return nullptr;
    }

    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    double publishMs = 0; // the backend and its lists published to the engine
    double loadMs = 0; // Main.qml loaded, its window created
    int frames = 0;
    double lastFrameMs = -1;
    double lastFrameCpuMs = 0;
    double markMs = 0;
};

void setAnimations(tarq::Backend &backend, bool on)
{
    backend.setPreference(u"animations"_s, on);
}

int refreshScenario(int chatRows)
{
    QTemporaryDir data;
    const QString viewed = prepareHistory(data.path(), chatRows);

    QElapsedTimer start;
    start.start();
    tarq::Backend backend(data.path());
    setAnimations(backend, false);
    backend.selectTask(viewed);
    // Connected before the window, so it runs first in the refresh.
    double refreshStartMs = 0;
    double refreshStartCpu = 0;
    QObject::connect(&backend, &tarq::Backend::changed, &backend, [&] {
        refreshStartMs = nowMs();
        refreshStartCpu = cpuMilliseconds();
    });
    const double backendMs = elapsedMs(start);
    Window window(backend);
    if (!window.loaded() || !window.firstFrame()) {
        std::printf("rows %6d: the window showed no frame\n", chatRows);
        return 1;
    }
    const double firstFrameMs = elapsedMs(start);
    window.settle();
    // Connected after the window, so it runs last in the refresh.
    double refreshEndMs = 0;
    QObject::connect(
        &backend, &tarq::Backend::chatChanged, &backend, [&] { refreshEndMs = nowMs(); });

    std::vector<double> handlers;
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int run = 0; run < refreshRuns; ++run) {
        const int framesBefore = window.frames;
        refreshEndMs = 0;
        backend.addChat(viewed, u"assistant"_s,
            u"Проверяю сборку, шаг "_s + QString::number(chatRows + run), u"message"_s);
        window.settle([&] { return refreshEndMs > 0 && window.frames > framesBefore; });
        handlers.push_back(refreshEndMs - refreshStartMs);
        cpu.push_back(window.lastFrameCpuMs - refreshStartCpu);
        wall.push_back(window.lastFrameMs - refreshStartMs);
    }
    // Where the time inside the signals goes: the backend's reads, then each model taking them in.
    // Each after a new row, as in a refresh.
    int written = 0;
    const auto afterARow = [&](const std::function<void()> &work) {
        std::vector<double> times;
        for (int run = 0; run < refreshRuns; ++run) {
            backend.addChat(
                viewed, u"assistant"_s, u"Ещё шаг "_s + QString::number(++written), u"message"_s);
            QElapsedTimer one;
            one.start();
            work();
            times.push_back(elapsedMs(one));
        }
        return median(times);
    };
    const double chatRead = afterARow([&] { backend.chat(); });
    const double otherReads = afterARow([&] {
        backend.tasks();
        backend.events();
        backend.files();
    });
    QObject *models
        = window.engine.rootContext()->contextProperty(u"interfaceModels"_s).value<QObject *>();
    double modelsTaking = 0;
    if (models) {
        QObject *chatModel = models->property("chat").value<QObject *>();
        modelsTaking = afterARow([&] { QMetaObject::invokeMethod(chatModel, "reload"); });
    }
    std::printf("rows %6d: after a new row, the backend's read of chat %.3f ms, of tasks, "
                "events and files %.3f ms; the chat model re-reading and taking it in %.3f ms\n",
        chatRows, chatRead, otherReads, modelsTaking);
    std::printf(
        "rows %6d: first frame %7.1f ms (backend %.1f ms, published %.1f ms, loaded %.1f ms); "
        "refresh after one row: "
        "in its signals %6.2f ms, CPU to its frame %6.2f ms, wall to its frame %6.2f ms (medians "
        "of %d; target 8 ms: %s)\n",
        chatRows, firstFrameMs, backendMs, window.publishMs, window.loadMs, median(handlers),
        median(cpu), median(wall), refreshRuns, median(cpu) < 8.0 ? "met" : "missed");
    std::fflush(stdout);
    return 0;
}

// Answers each of the engine's questions through the window's entry, with its first option.
void answerQuestions(tarq::Backend &backend)
{
    QObject::connect(
        &backend.bus, &tarq::EventBus::event, &backend, [&backend](const QJsonObject &event) {
            if (event.value(u"type").toString() != u"PhaseChanged"
                || event.value(u"message").toString() != u"CLARIFICATION")
                return;
            QTimer::singleShot(0, &backend, [&backend] {
                const QJsonArray options
                    = backend.engine.state().decision.value(u"options").toArray();
                QMetaObject::invokeMethod(&backend, "sendMessage",
                    Q_ARG(QString, options.isEmpty() ? u"Да"_s : options.first().toString()));
            });
        });
}

struct DemoRuns
{
    std::vector<double> cpu;
    std::vector<double> wall;
    QString failure;
};

// The demo task through sendMessage, each in a new project, until it ends and the refresh
// that follows has run: with a window, until it has drawn nothing for quietMs; without one,
// as long again.
DemoRuns runDemoTasks(tarq::Backend &backend, const QString &folder, Window *window)
{
    DemoRuns runs;
    for (int task = 0; task < windowDemoTasks; ++task) {
        backend.openNewProject(u"Калькулятор "_s + QString::number(task), folder);
        if (window)
            window->settle();
        spin(quietMs);
        bool finished = false;
        const auto ended = QObject::connect(
            &backend.engine, &tarq::Engine::finished, &backend, [&finished] { finished = true; });
        QElapsedTimer wall;
        const double cpuBefore = cpuMilliseconds();
        wall.start();
        QMetaObject::invokeMethod(&backend, "sendMessage", Q_ARG(QString, u"Создай калькулятор"_s));
        const auto done = [&] { return finished && !backend.refreshPending; };
        if (window) {
            window->settle(done);
        } else {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (done())
                    loop.quit();
            });
            poll.start(1);
            QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
            loop.exec();
            spin(quietMs);
        }
        runs.cpu.push_back(cpuMilliseconds() - cpuBefore);
        runs.wall.push_back(elapsedMs(wall));
        QObject::disconnect(ended);
        if (backend.engine.state().phase != u"COMPLETED") {
            runs.failure = u"task %1 ended %2 (%3)"_s.arg(task + 1).arg(
                backend.engine.state().phase, backend.message);
            return runs;
        }
    }
    return runs;
}

int demoScenario()
{
    std::vector<double> engineCpu;
    std::vector<double> engineWall;
    {
        QTemporaryDir data;
        tarq::bench::EngineDemo demo(data.path());
        for (int task = 0; task < engineDemoTasks; ++task) {
            const tarq::bench::DemoFigures figures = demo.run();
            if (figures.phase != u"COMPLETED") {
                std::printf(
                    "demo: the engine's task %d ended %s\n", task + 1, qPrintable(figures.phase));
                return 1;
            }
            engineCpu.push_back(figures.cpuMs);
            engineWall.push_back(figures.wallMs);
        }
    }

    // The backend without a window: what of the rest is the backend's own.
    DemoRuns alone;
    {
        QTemporaryDir data;
        tarq::Backend backend(data.path());
        backend.mock.delayMs = 0;
        answerQuestions(backend);
        alone = runDemoTasks(backend, data.path(), nullptr);
    }

    QTemporaryDir data;
    tarq::Backend backend(data.path());
    backend.mock.delayMs = 0;
    setAnimations(backend, false);
    answerQuestions(backend);
    // The time inside the refreshes' signals, from the first handler to the last.
    double inRefreshes = 0;
    int refreshes = 0;
    double refreshStart = 0;
    QObject::connect(
        &backend, &tarq::Backend::changed, &backend, [&] { refreshStart = cpuMilliseconds(); });
    Window window(backend);
    if (!window.loaded() || !window.firstFrame()) {
        std::printf("demo: the window showed no frame\n");
        return 1;
    }
    QObject::connect(&backend, &tarq::Backend::chatChanged, &backend, [&] {
        inRefreshes += cpuMilliseconds() - refreshStart;
        ++refreshes;
    });
    const int framesBefore = window.frames;
    const DemoRuns shown = runDemoTasks(backend, data.path(), &window);
    if (!alone.failure.isEmpty() || !shown.failure.isEmpty()) {
        std::printf("demo: %s\n", qPrintable(alone.failure + u' ' + shown.failure));
        return 1;
    }
    std::printf("demo task: engine alone CPU %7.1f ms (wall %7.1f ms, median of %d); the backend "
                "without a window CPU %7.1f ms (wall %7.1f ms); with the window CPU %7.1f ms "
                "(wall %7.1f ms, medians of %d, the quiet %d ms after it included): %.2f× the "
                "engine's CPU (target 2×: %s); per task %.1f refreshes, %.1f ms inside their "
                "signals, %.1f frames\n",
        median(engineCpu), median(engineWall), engineDemoTasks, median(alone.cpu),
        median(alone.wall), median(shown.cpu), median(shown.wall), windowDemoTasks, quietMs,
        median(shown.cpu) / median(engineCpu),
        median(shown.cpu) <= 2 * median(engineCpu) ? "met" : "missed",
        double(refreshes) / windowDemoTasks, inRefreshes / windowDemoTasks,
        double(window.frames - framesBefore) / windowDemoTasks);
    std::fflush(stdout);
    return 0;
}

// A long paste: lines of code-like text.
QString longText(qsizetype bytes)
{
    QString text;
    text.reserve(bytes);
    for (int line = 0; text.size() < bytes; ++line)
        text += u"const value"_s + QString::number(line) + u" = compute(value"_s
            + QString::number(line) + u", 'данные');\n"_s;
    text.truncate(bytes);
    return text;
}

// Types text into the composer, as a paste would; false without a composer.
bool typeIntoComposer(Window &window, const QString &text)
{
    QQuickItem *input = window.item(u"chatInput"_s);
    return input && input->setProperty("text", text);
}

// Sends what the composer holds, as Enter would: the window's own path.
bool sendFromComposer(Window &window)
{
    QQuickItem *composer = window.item(u"composer"_s);
    return composer && QMetaObject::invokeMethod(composer, "send");
}

// Sends the text through the composer of an idle window on a small project and prints the peak
// resident memory added.
int sendScenario(const char *what, const QString &text, bool typed,
    const std::function<void(tarq::Backend &)> &prepare)
{
    QTemporaryDir data;
    tarq::Backend backend(data.path());
    backend.mock.delayMs = 0;
    backend.chatMock.delayMs = 0;
    setAnimations(backend, false);
    backend.openNewProject(u"Длинное сообщение"_s, data.path());
    prepare(backend);
    Window window(backend);
    if (!window.loaded() || !window.firstFrame()) {
        std::printf("%s: the window showed no frame\n", what);
        return 1;
    }
    window.settle();
    spin(500);
    const double idle = residentMb();
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    // What the composer alone costs to hold the text, before anything is sent.
    double holding = 0;
    if (typed) {
        if (!typeIntoComposer(window, text)) {
            std::printf("%s: no composer\n", what);
            return 1;
        }
        window.settle();
        holding = peakMb() - idle;
    }
    const double typedMs = elapsedMs(clock);
    if (typed && !sendFromComposer(window)) {
        std::printf("%s: no composer\n", what);
        return 1;
    }
    // As the window calls it, through the meta-object.
    if (!typed)
        QMetaObject::invokeMethod(&backend, "sendMessage", Q_ARG(QString, text));
    const double sent = elapsedMs(clock) - typedMs;
    window.settle([&] { return !backend.engine.busy() && !backend.chatBusy; });
    const double done = elapsedMs(clock);
    const double peak = peakMb();
    std::printf("%s, %s: idle window %6.1f MB; peak %7.1f MB, %7.1f MB added (target 100 MB: "
                "%s)%s; sent in %7.1f ms, quiet after %7.1f ms; message: \"%s\"\n",
        what, typed ? "typed into the composer" : "through sendMessage", idle, peak, peak - idle,
        peak - idle < 100 ? "met" : "missed",
        typed ? qPrintable(u", of which the composer holding the text before it is sent %1 MB "
                           u"(typed in %2 ms)"_s.arg(holding, 0, 'f', 1)
                               .arg(typedMs, 0, 'f', 1))
              : "",
        sent, done, qPrintable(backend.message.left(160)));
    std::fflush(stdout);
    return 0;
}

int reopenScenario(qsizetype bytes)
{
    QTemporaryDir data;
    QString taskId;
    {
        tarq::Backend backend(data.path());
        backend.openNewProject(u"Длинное сообщение"_s, data.path());
        const QString projectId = backend.workspace.projectId;
        taskId = tarq::id();
        backend.store.put(
            u"tasks"_s, taskId, projectId, tarq::bench::historyTask(taskId, projectId, 0));
        const QJsonObject rows[] = {
            chatRow(u"user"_s, longText(bytes), u"message"_s),
            chatRow(u"assistant"_s, u"Сообщение слишком длинное."_s, u"error"_s),
        };
        for (const QJsonObject &row : rows)
            backend.store.put(u"messages"_s, row.value(u"id").toString(), taskId, row);
        backend.addChat(u"chat:"_s + projectId, u"user"_s, u"Привет"_s, u"message"_s);
    }
    tarq::Backend backend(data.path());
    setAnimations(backend, false);
    // The window opens on a fresh conversation; the user then picks the long one.
    backend.newConversation();
    Window window(backend);
    if (!window.loaded() || !window.firstFrame()) {
        std::printf("reopen: the window showed no frame\n");
        return 1;
    }
    window.settle();
    spin(500);
    const double idle = residentMb();
    resetPeak();
    double refreshedMs = -1;
    double shownMs = -1;
    QObject::connect(&backend, &tarq::Backend::chatChanged, &backend, [&] {
        if (refreshedMs < 0)
            refreshedMs = nowMs();
    });
    QObject::connect(window.window, &QQuickWindow::frameSwapped, &backend, [&] {
        if (refreshedMs >= 0 && shownMs < 0)
            shownMs = nowMs();
    });
    const double asked = nowMs();
    QMetaObject::invokeMethod(&backend, "selectTask", Q_ARG(QString, taskId));
    const bool quiet = window.settle([&] { return shownMs >= 0; }, reopenLimitMs);
    const double peak = peakMb();
    std::printf("reopen a conversation holding a %.1f MB message: its first frame after %8.1f ms "
                "(target 1 s: %s), %s; idle window %6.1f MB, peak %7.1f MB, %7.1f MB added\n",
        double(bytes) / (1024 * 1024), shownMs - asked, shownMs - asked < 1000 ? "met" : "missed",
        quiet ? qPrintable(u"quiet after %1 ms"_s.arg(window.lastFrameMs - asked, 0, 'f', 1))
              : qPrintable(u"still drawing after %1 s"_s.arg(reopenLimitMs / 1000)),
        idle, peak, peak - idle);
    std::fflush(stdout);
    return 0;
}

int runScenario(const QString &name, const QString &argument)
{
    if (name == u"refresh")
        return refreshScenario(argument.toInt());
    if (name == u"demo")
        return demoScenario();
    // Typed into the composer, or handed to sendMessage as the composer does.
    const bool typed = argument != u"sendMessage";
    if (name == u"long-message")
        return sendScenario(
            "5 MB message", longText(longMessageBytes), typed, [](tarq::Backend &) {});
    // As many media named as the argument says, typed into the composer.
    if (name == u"named-media") {
        const int count = argument.toInt();
        QString text = u"Используй эти картинки:"_s;
        for (int index = 0; index < count; ++index)
            text += u'\n' + historyMediaPath(index);
        const QByteArray what = "message naming " + QByteArray::number(count) + " media";
        return sendScenario(what.constData(), text, true, [count](tarq::Backend &backend) {
            backend.store.atomic([&] {
                for (int index = 0; index < count; ++index) {
                    const QJsonObject record = mediaRecord(index);
                    backend.store.put(u"artifacts"_s, record.value(u"id").toString(),
                        backend.workspace.projectId, record);
                }
            });
        });
    }
    if (name == u"reopen")
        return reopenScenario(argument.isEmpty() ? longMessageBytes : argument.toLongLong());
    std::fprintf(stderr, "unknown scenario %s\n", qPrintable(name));
    return 2;
}

// Each scenario in a child process of its own.
int runAll(const QString &program)
{
    const QList<QStringList> scenarios {
        {u"refresh"_s, u"2500"_s},
        {u"refresh"_s, u"10000"_s},
        {u"refresh"_s, u"40000"_s},
        {u"demo"_s},
        {u"long-message"_s},
        {u"long-message"_s, u"sendMessage"_s},
        {u"named-media"_s, u"10000"_s},
        {u"named-media"_s, u"3000"_s},
        {u"reopen"_s},
    };
    int failures = 0;
    for (const QStringList &scenario : scenarios) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(program, scenario);
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::printf(
                "%s: failed (exit %d)\n", qPrintable(scenario.join(u' ')), child.exitCode());
            ++failures;
        }
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the issue measured: the software scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(u"TARQ-bench"_s);
    QGuiApplication::setApplicationName(u"TARQ-bench"_s);
    QQuickStyle::setStyle(u"Basic"_s);
    tarq::installInterfaceFonts();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        try {
            return runScenario(arguments.at(1), arguments.value(2));
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "%s\n", qPrintable(tarq::errorText(failure)));
            return 1;
        }
    }
    std::printf("the window on the software scene graph; each line from a process of its own\n");
    std::fflush(stdout);
    return runAll(QCoreApplication::applicationFilePath());
}
