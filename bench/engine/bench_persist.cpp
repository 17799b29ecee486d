// What writing a task's state costs as the task grows: a task of 16 written files and 100,
// 1,000 or 5,000 agent runs, and the step every model call repeats three times, a run that
// changes its status and is saved (its "agent_runs" row, then the task's rows). The second
// column is one write of all of the task's rows at once, as at the end of a task.
//
//   bench_persist [steps]      (2000 when not given)

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "providers/LLMProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int defaultSteps = 2000;
constexpr int fullWrites = 20;
constexpr int files = 16;
constexpr qsizetype fileBytes = 8192;

// Takes every call and never answers: the task stays where the benchmark puts it.
class SilentProvider : public tarq::ILLMProvider
{
public:
    void request(const tarq::LLMRequest &, tarq::LLMCallback) override { }
    void cancelAll() override { }
    QString name() const override { return u"silent"_s; }
};

// The engine with its graph in reach, so that the task can have written files without a
// whole plan being played through.
class BenchEngine : public tarq::Engine
{
public:
    using Engine::Engine;
    using EngineState::graph;
};

QJsonObject runRecord(const QString &taskId, int number)
{
    const QString time = tarq::now();
    return QJsonObject {
        {u"id"_s, tarq::id()},
        {u"agent_id"_s, tarq::id()},
        {u"name"_s, u"specialist"_s},
        {u"role"_s, u"specialist"_s},
        {u"logical_role"_s, u"specialist"_s},
        {u"task_id"_s, taskId},
        {u"status"_s, u"COMPLETED"_s},
        {u"model"_s, u"silent"_s},
        {u"context"_s,
            QJsonObject {{u"artifact"_s,
                QJsonObject {{u"step"_s, number}, {u"notes"_s, QString(2000, u'к')}}}}},
        {u"system_prompt"_s, QString(2000, u'p')},
        {u"created_at"_s, time},
        {u"started_at"_s, time},
        {u"attempt"_s, 1},
        {u"input_tokens"_s, 1200},
        {u"output_tokens"_s, 300},
        {u"finished_at"_s, time},
        {u"output"_s, QJsonObject {{u"summary"_s, u"Шаг %1 готов"_s.arg(number)}}},
    };
}

tarq::Node writtenFile(int number)
{
    tarq::Node node;
    node.id = u"file-%1"_s.arg(number);
    node.title = u"Файл %1"_s.arg(number);
    node.kind = u"code"_s;
    node.status = u"COMPLETED"_s;
    node.input = {{u"path"_s, u"src/file%1.js"_s.arg(number)}};
    node.output = {
        {u"path"_s, u"src/file%1.js"_s.arg(number)},
        {u"content"_s, QString(fileBytes, u'x')},
        {u"revision"_s, 1},
    };
    node.revision = 1;
    return node;
}

struct Figures
{
    double stepMs = 0;
    double fullWriteMs = 0;
};

Figures measure(int runs, int steps)
{
    QTemporaryDir data;
    QTemporaryDir project;
    tarq::Store store(data.filePath(u"tarq.sqlite"_s));
    tarq::Workspace workspace(&store);
    workspace.open(project.path(), tarq::id());
    tarq::EventBus bus;
    tarq::PermissionManager permissions;
    tarq::ToolRouter tools(workspace, bus, permissions);
    SilentProvider silent;
    BenchEngine engine(store, workspace, bus, permissions, tools, &silent);

    engine.start(u"Долгая задача"_s, false, 1'000'000'000, {});
    const QString taskId = engine.state().taskId;
    for (int number = 0; number < files; ++number)
        engine.graph.nodes.append(writtenFile(number));
    QList<QJsonObject> records;
    for (int number = 0; number < runs; ++number) {
        records.append(runRecord(taskId, number));
        engine.saveRun(records.constLast());
    }

    const QStringList statuses {u"WAITING"_s, u"THINKING"_s, u"COMPLETED"_s};
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < steps; ++step) {
        QJsonObject changed = records.at(step % runs);
        changed.insert(u"status"_s, statuses.at(step % statuses.size()));
        changed.insert(u"attempt"_s, step);
        engine.saveRun(changed);
    }
    Figures figures;
    figures.stepMs = double(clock.nsecsElapsed()) / 1.0e6 / steps;

    engine.rowWriteIntervalMs = 0;
    clock.restart();
    for (int write = 0; write < fullWrites; ++write)
        engine.persist();
    figures.fullWriteMs = double(clock.nsecsElapsed()) / 1.0e6 / fullWrites;
    engine.cancel();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int steps
        = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultSteps;
    std::printf("a task with %d written files of %lld bytes; %d saved runs per size\n", files,
        static_cast<long long>(fileBytes), steps);
    std::printf(
        "  %6s  %22s  %26s\n", "runs", "per persist (run saved)", "writing all rows at once");
    double first = 0;
    double last = 0;
    try {
        for (const int runs : {100, 1000, 5000}) {
            const Figures figures = measure(runs, steps);
            std::printf("  %6d  %19.3f ms  %23.3f ms\n", runs, figures.stepMs, figures.fullWriteMs);
            if (first == 0)
                first = figures.stepMs;
            last = figures.stepMs;
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(tarq::errorText(failure)));
        return 1;
    }
    std::printf("  5,000 runs against 100: %.2f times the time per persist\n", last / first);
    return 0;
}
