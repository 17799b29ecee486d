#pragma once

// The demo task run by the engine alone, as bench_demo_task and bench_window measure it: the
// calculator request on the scripted provider without any delay, a user answering both
// clarifying questions with the first option offered, each task in a new project folder.

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "providers/MockProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

namespace tarq::bench {

// A task that has not ended by then never will; it is reported as it stands.
constexpr int taskLimitMs = 60000;

// The CPU time of the whole process, every thread of it, in milliseconds.
inline double cpuMilliseconds()
{
    timespec spent {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1000.0 + double(spent.tv_nsec) / 1.0e6;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

struct DemoFigures
{
    double wallMs = 0;
    double cpuMs = 0;
    QString phase;
};

// One application's worth of parts: one database, one engine.
class EngineDemo
{
public:
    explicit EngineDemo(const QString &folder)
        : store(folder + QStringLiteral("/tarq.sqlite"))
        , workspace(&store)
        , tools(workspace, bus, permissions)
        , engine(store, workspace, bus, permissions, tools, &mock)
    {
        mock.delayMs = 0;
        // The user answers on the next turn of the event loop, never inside the event.
        QObject::connect(&bus, &EventBus::event, &engine, [this](const QJsonObject &event) {
            if (event.value(u"type").toString() == u"PhaseChanged"
                && event.value(u"message").toString() == u"CLARIFICATION")
                QTimer::singleShot(0, &engine, [this] { answer(); });
        });
    }

    DemoFigures run()
    {
        QTemporaryDir project;
        workspace.open(project.path(), id());
        QEventLoop loop;
        const auto ended = QObject::connect(&engine, &Engine::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(taskLimitMs, &loop, &QEventLoop::quit);
        QElapsedTimer wall;
        const double cpuBefore = cpuMilliseconds();
        wall.start();
        engine.start(QStringLiteral("Создай калькулятор"), false, 1000000, {});
        loop.exec();
        DemoFigures figures {.wallMs = double(wall.nsecsElapsed()) / 1.0e6,
            .cpuMs = cpuMilliseconds() - cpuBefore,
            .phase = engine.state().phase};
        QObject::disconnect(ended);
        return figures;
    }

private:
    void answer()
    {
        const QJsonArray options = engine.state().decision.value(u"options").toArray();
        engine.clarify(options.isEmpty() ? QStringLiteral("Да") : options.first().toString());
    }

    Store store;
    Workspace workspace;
    EventBus bus;
    PermissionManager permissions;
    ToolRouter tools;
    MockProvider mock;
    Engine engine;
};

} // namespace tarq::bench
