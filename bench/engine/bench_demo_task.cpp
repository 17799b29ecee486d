// The engine's own cost for one whole task: the calculator request of the demo, run to its
// end on the scripted provider without any delay, so that every millisecond spent is the
// engine's (queue, contexts, answer checks, store, project files, events), never a model's.
// A user answers both clarifying questions with the first option offered.
//
//   bench_demo_task [tasks]      (20 when not given)

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "providers/MockProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int defaultTasks = 20;
// A task that has not ended by then never will; it is reported as it stands.
constexpr int taskLimitMs = 60000;

double cpuMilliseconds()
{
    timespec spent {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1000.0 + double(spent.tv_nsec) / 1.0e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
    QString phase;
};

// One application's worth of parts: one database, one engine; each task gets a new project
// folder, as a user starting a new project would.
class Demo
{
public:
    explicit Demo(const QString &folder)
        : store(folder + u"/tarq.sqlite"_s)
        , workspace(&store)
        , tools(workspace, bus, permissions)
        , engine(store, workspace, bus, permissions, tools, &mock)
    {
        mock.delayMs = 0;
        // The user answers on the next turn of the event loop, never inside the event.
        QObject::connect(&bus, &tarq::EventBus::event, &engine, [this](const QJsonObject &event) {
            if (event.value(u"type").toString() == u"PhaseChanged"
                && event.value(u"message").toString() == u"CLARIFICATION")
                QTimer::singleShot(0, &engine, [this] { answer(); });
        });
    }

    Figures run()
    {
        QTemporaryDir project;
        workspace.open(project.path(), tarq::id());
        QEventLoop loop;
        const auto ended
            = QObject::connect(&engine, &tarq::Engine::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(taskLimitMs, &loop, &QEventLoop::quit);
        QElapsedTimer wall;
        const double cpuBefore = cpuMilliseconds();
        wall.start();
        engine.start(u"Создай калькулятор"_s, false, 1000000, {});
        loop.exec();
        Figures figures {.wallMs = double(wall.nsecsElapsed()) / 1.0e6,
            .cpuMs = cpuMilliseconds() - cpuBefore,
            .phase = engine.state().phase};
        QObject::disconnect(ended);
        return figures;
    }

private:
    void answer()
    {
        const QJsonArray options = engine.state().decision.value(u"options").toArray();
        engine.clarify(options.isEmpty() ? u"Да"_s : options.first().toString());
    }

    tarq::Store store;
    tarq::Workspace workspace;
    tarq::EventBus bus;
    tarq::PermissionManager permissions;
    tarq::ToolRouter tools;
    tarq::MockProvider mock;
    tarq::Engine engine;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int tasks
        = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultTasks;
    QTemporaryDir data;
    if (!data.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    try {
        Demo demo(data.path());
        for (int task = 0; task < tasks; ++task) {
            const Figures figures = demo.run();
            if (figures.phase != u"COMPLETED") {
                std::fprintf(stderr, "task %d ended %s\n", task + 1, qPrintable(figures.phase));
                return 1;
            }
            wall.push_back(figures.wallMs);
            cpu.push_back(figures.cpuMs);
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(tarq::errorText(failure)));
        return 1;
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("demo task, %d runs, no model delay\n", tasks);
    std::printf("  wall time per task:  median %8.2f ms  (min %.2f, max %.2f)\n", median(wall),
        *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()));
    std::printf("  CPU time per task:   median %8.2f ms  (min %.2f, max %.2f)\n", median(cpu),
        *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
    std::printf("  peak resident memory:       %8.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
