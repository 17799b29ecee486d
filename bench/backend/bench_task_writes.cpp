// What one demo task costs the database file: its commits and its writes to the file (the
// database and its write-ahead log), counted by SQLite itself. The calculator request of the
// demo runs to its end on the scripted provider through the engine alone, and through the
// backend as the window drives it (sendMessage, the answers to both questions as chat
// messages), where the events, chat notes, work notes and the queue are written beside the
// engine's rows: first without any delay, then once at the demo's own pace, where the answers
// come one turn of the event loop at a time.
//
//   bench_task_writes [tasks]      (5 when not given; one more of each at the demo's pace)

#include "backend/Backend.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "providers/MockProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int defaultTasks = 5;
// A task that has not ended by then never will; it is reported as it stands.
constexpr int taskLimitMs = 60000;
// After the end, for the turns that the end still writes in.
constexpr int settleMs = 200;

// --- Counting at the file: a VFS that hands everything to the default one and counts
// the writes to the database and its log. ---

struct Counts
{
    qint64 commits = 0;
    qint64 writes = 0;
};

Counts counted;
sqlite3_vfs *realVfs = nullptr;
sqlite3_vfs countingVfs;
sqlite3_io_methods countingMethods;

struct CountingFile
{
    sqlite3_file base;
    sqlite3_file *real;
    bool counts;
};

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<CountingFile *>(file)->real;
}

int fileClose(sqlite3_file *file)
{
    return real(file)->pMethods->xClose(real(file));
}
int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}
int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    if (reinterpret_cast<CountingFile *>(file)->counts)
        ++counted.writes;
    return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}
int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return real(file)->pMethods->xTruncate(real(file), size);
}
int fileSync(sqlite3_file *file, int flags)
{
    return real(file)->pMethods->xSync(real(file), flags);
}
int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}
int fileLock(sqlite3_file *file, int level)
{
    return real(file)->pMethods->xLock(real(file), level);
}
int fileUnlock(sqlite3_file *file, int level)
{
    return real(file)->pMethods->xUnlock(real(file), level);
}
int fileReserved(sqlite3_file *file, int *reserved)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), reserved);
}
int fileControl(sqlite3_file *file, int operation, void *argument)
{
    return real(file)->pMethods->xFileControl(real(file), operation, argument);
}
int fileSectorSize(sqlite3_file *file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}
int fileCharacteristics(sqlite3_file *file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int fileShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **memory)
{
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, memory);
}
int fileShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void fileShmBarrier(sqlite3_file *file)
{
    real(file)->pMethods->xShmBarrier(real(file));
}
int fileShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
int fileFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **page)
{
    return real(file)->pMethods->xFetch(real(file), offset, amount, page);
}
int fileUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *wrapper = reinterpret_cast<CountingFile *>(file);
    wrapper->real = reinterpret_cast<sqlite3_file *>(wrapper + 1);
    wrapper->counts = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
    wrapper->base.pMethods = nullptr;
    const int result = realVfs->xOpen(realVfs, name, wrapper->real, flags, outFlags);
    if (wrapper->real->pMethods) {
        countingMethods.iVersion = wrapper->real->pMethods->iVersion;
        wrapper->base.pMethods = &countingMethods;
    }
    return result;
}
int vfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return realVfs->xDelete(realVfs, name, syncDir);
}
int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *result)
{
    return realVfs->xAccess(realVfs, name, flags, result);
}
int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return realVfs->xFullPathname(realVfs, name, size, out);
}
void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return realVfs->xDlOpen(realVfs, name);
}
void vfsDlError(sqlite3_vfs *, int size, char *message)
{
    realVfs->xDlError(realVfs, size, message);
}
void (*vfsDlSym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    return realVfs->xDlSym(realVfs, library, symbol);
}
void vfsDlClose(sqlite3_vfs *, void *library)
{
    realVfs->xDlClose(realVfs, library);
}
int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return realVfs->xRandomness(realVfs, size, out);
}
int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return realVfs->xSleep(realVfs, microseconds);
}
int vfsCurrentTime(sqlite3_vfs *, double *time)
{
    return realVfs->xCurrentTime(realVfs, time);
}
int vfsLastError(sqlite3_vfs *, int size, char *out)
{
    return realVfs->xGetLastError(realVfs, size, out);
}
int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *time)
{
    return realVfs->xCurrentTimeInt64(realVfs, time);
}

// Before any connection is opened: every later one goes through it.
bool installCountingVfs()
{
    realVfs = sqlite3_vfs_find(nullptr);
    if (!realVfs)
        return false;
    countingVfs = sqlite3_vfs {};
    countingVfs.iVersion = 2;
    countingVfs.szOsFile = int(sizeof(CountingFile)) + realVfs->szOsFile;
    countingVfs.mxPathname = realVfs->mxPathname;
    countingVfs.zName = "counting";
    countingVfs.xOpen = vfsOpen;
    countingVfs.xDelete = vfsDelete;
    countingVfs.xAccess = vfsAccess;
    countingVfs.xFullPathname = vfsFullPathname;
    countingVfs.xDlOpen = vfsDlOpen;
    countingVfs.xDlError = vfsDlError;
    countingVfs.xDlSym = vfsDlSym;
    countingVfs.xDlClose = vfsDlClose;
    countingVfs.xRandomness = vfsRandomness;
    countingVfs.xSleep = vfsSleep;
    countingVfs.xCurrentTime = vfsCurrentTime;
    countingVfs.xGetLastError = vfsLastError;
    countingVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    countingMethods = sqlite3_io_methods {};
    countingMethods.xClose = fileClose;
    countingMethods.xRead = fileRead;
    countingMethods.xWrite = fileWrite;
    countingMethods.xTruncate = fileTruncate;
    countingMethods.xSync = fileSync;
    countingMethods.xFileSize = fileSize;
    countingMethods.xLock = fileLock;
    countingMethods.xUnlock = fileUnlock;
    countingMethods.xCheckReservedLock = fileReserved;
    countingMethods.xFileControl = fileControl;
    countingMethods.xSectorSize = fileSectorSize;
    countingMethods.xDeviceCharacteristics = fileCharacteristics;
    countingMethods.xShmMap = fileShmMap;
    countingMethods.xShmLock = fileShmLock;
    countingMethods.xShmBarrier = fileShmBarrier;
    countingMethods.xShmUnmap = fileShmUnmap;
    countingMethods.xFetch = fileFetch;
    countingMethods.xUnfetch = fileUnfetch;
    return sqlite3_vfs_register(&countingVfs, 1) == SQLITE_OK;
}

int countCommit(void *)
{
    ++counted.commits;
    return 0; // the commit goes ahead
}

// Every connection open now counts its commits: the store's connection is the one of this
// process that writes.
void countCommitsOfOpenConnections()
{
    for (const QString &name : QSqlDatabase::connectionNames()) {
        const QVariant handle = QSqlDatabase::database(name, false).driver()->handle();
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            continue;
        if (sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData()))
            sqlite3_commit_hook(db, countCommit, nullptr);
    }
}

// Runs the event loop until the engine ends its task, then a little longer.
bool runToEnd(tarq::Engine &engine, const std::function<void()> &start)
{
    QEventLoop loop;
    bool ended = false;
    const auto finished = QObject::connect(&engine, &tarq::Engine::finished, &loop, [&] {
        ended = true;
        QTimer::singleShot(settleMs, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(taskLimitMs, &loop, &QEventLoop::quit);
    start();
    loop.exec();
    QObject::disconnect(finished);
    return ended && engine.state().phase == u"COMPLETED";
}

// The user answers on the next turn of the event loop, never inside the event.
void answerQuestions(tarq::EventBus &bus, QObject *context, std::function<void(QString)> answer)
{
    QObject::connect(&bus, &tarq::EventBus::event, context,
        [context, answer = std::move(answer)](const QJsonObject &event) {
            if (event.value(u"type").toString() == u"PhaseChanged"
                && event.value(u"message").toString() == u"CLARIFICATION")
                QTimer::singleShot(0, context, [answer] { answer(QString()); });
        });
}

QString firstOption(const tarq::Engine &engine)
{
    const QJsonArray options = engine.state().decision.value(u"options").toArray();
    return options.isEmpty() ? u"Да"_s : options.first().toString();
}

// One application's worth of engine parts, without the backend.
class EngineAlone
{
public:
    EngineAlone(const QString &folder, int delayMs)
        : store(folder + u"/tarq.sqlite"_s)
        , workspace(&store)
        , tools(workspace, bus, permissions)
        , engine(store, workspace, bus, permissions, tools, &mock)
    {
        mock.delayMs = delayMs;
        answerQuestions(bus, &engine, [this](const QString &) { engine.clarify(firstOption(engine)); });
    }

    bool run(const QString &projectFolder)
    {
        workspace.open(projectFolder, tarq::id());
        return runToEnd(engine, [this] {
            engine.start(u"Создай калькулятор"_s, false, 1000000, {});
        });
    }

private:
    tarq::Store store;
    tarq::Workspace workspace;
    tarq::EventBus bus;
    tarq::PermissionManager permissions;
    tarq::ToolRouter tools;
    tarq::MockProvider mock;
    tarq::Engine engine;
};

struct Series
{
    std::vector<double> commits;
    std::vector<double> writes;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Counts what run writes; false when the task did not complete.
bool measure(Series &series, const std::function<bool()> &run)
{
    const Counts before = counted;
    if (!run())
        return false;
    series.commits.push_back(double(counted.commits - before.commits));
    series.writes.push_back(double(counted.writes - before.writes));
    return true;
}

void print(const char *label, const Series &series)
{
    std::printf("  %-28s commits %6.0f (min %.0f, max %.0f)   file writes %6.0f (min %.0f, "
                "max %.0f)\n",
        label, median(series.commits),
        *std::min_element(series.commits.begin(), series.commits.end()),
        *std::max_element(series.commits.begin(), series.commits.end()), median(series.writes),
        *std::min_element(series.writes.begin(), series.writes.end()),
        *std::max_element(series.writes.begin(), series.writes.end()));
}

// The engine alone on a database of its own; false when a task did not complete.
bool measureEngine(Series &series, const QString &folder, int tasks, int delayMs)
{
    QDir().mkpath(folder);
    EngineAlone engine(folder, delayMs);
    countCommitsOfOpenConnections();
    for (int task = 0; task < tasks; ++task) {
        QTemporaryDir project;
        if (!measure(series, [&] { return engine.run(project.path()); })) {
            std::fprintf(stderr, "the engine's task %d did not complete\n", task + 1);
            return false;
        }
    }
    return true;
}

// The backend on a data folder of its own, each task in a new project.
bool measureBackend(Series &series, const QString &folder, int tasks, int delayMs)
{
    QDir().mkpath(folder);
    tarq::Backend backend(folder);
    countCommitsOfOpenConnections();
    backend.mock.delayMs = delayMs;
    answerQuestions(backend.bus, &backend,
        [&backend](const QString &) { backend.sendMessage(firstOption(backend.engine)); });
    for (int task = 0; task < tasks; ++task) {
        QTemporaryDir project;
        backend.openNewProject(u"Калькулятор "_s + QString::number(task + 1), project.path());
        const bool completed = measure(series, [&] {
            return runToEnd(
                backend.engine, [&backend] { backend.sendMessage(u"Создай калькулятор"_s); });
        });
        if (!completed) {
            std::fprintf(stderr, "the backend's task %d did not complete: %s\n", task + 1,
                qPrintable(backend.message));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!installCountingVfs()) {
        std::fprintf(stderr, "the counting file layer could not be installed\n");
        return 1;
    }
    QCoreApplication application(argc, argv);
    const int tasks
        = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultTasks;
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const int demoDelayMs = tarq::MockProvider().delayMs;
    Series alone;
    Series withBackend;
    Series aloneAtPace;
    Series withBackendAtPace;
    try {
        if (!measureEngine(alone, scratch.filePath(u"engine"_s), tasks, 0)
            || !measureBackend(withBackend, scratch.filePath(u"backend"_s), tasks, 0)
            || !measureEngine(aloneAtPace, scratch.filePath(u"engine-paced"_s), 1, demoDelayMs)
            || !measureBackend(
                withBackendAtPace, scratch.filePath(u"backend-paced"_s), 1, demoDelayMs))
            return 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(tarq::errorText(failure)));
        return 1;
    }
    std::printf("demo task, %d runs, no model delay: per task, median\n", tasks);
    print("engine alone", alone);
    print("through the backend", withBackend);
    std::printf("demo task, 1 run at the demo's pace (%d ms per answer)\n", demoDelayMs);
    print("engine alone", aloneAtPace);
    print("through the backend", withBackendAtPace);
    return 0;
}
