// The engine's own cost for one whole task: the calculator request of the demo, run to its
// end on the scripted provider without any delay, so that every millisecond spent is the
// engine's (queue, contexts, answer checks, store, project files, events), never a model's.
// A user answers both clarifying questions with the first option offered.
//
//   bench_demo_task [tasks]      (20 when not given)

#include "EngineDemo.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using tarq::bench::median;

namespace {

constexpr int defaultTasks = 20;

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
        tarq::bench::EngineDemo demo(data.path());
        for (int task = 0; task < tasks; ++task) {
            const tarq::bench::DemoFigures figures = demo.run();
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
