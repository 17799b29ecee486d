// Start-up of the window: the time from starting `tarq --data-dir D --smoke-test` to the
// window's first frame, and the program's resident memory one second after that frame, with
// an empty data folder and with one whose open project holds 10,000 chat rows. Each figure is
// the median of ten runs. Run it on a display (the test session gives one):
//   ./scripts/test-session.sh build/bench/bench/startup/bench_startup
// Build it optimised (CMAKE_BUILD_TYPE=Release or RelWithDebInfo, TARQ_SANITIZE off).
//
// The first frame is the first one the scene graph's render loop reports having drawn
// (logging category qt.scenegraph.time.renderloop), so the program needs no hook of its own.

#include "base/Core.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 10;
constexpr int chatRows = 10000;

struct Sample
{
    double firstFrameMs = 0;
    double residentMb = 0;
};

double residentMb(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(status.readAll());
    const QRegularExpressionMatch match = QRegularExpression(u"VmRSS:\\s+(\\d+) kB"_s).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : 0;
}

// A frame the render loop drew: a report ("frame rendered in 77ms, sync=7, render=4,
// swap=65", worded a little differently by each render loop) with some work in it, not an
// empty pass.
bool isDrawnFrame(const QByteArray &line)
{
    static const QRegularExpression report(
        u"frame rendered .*in (\\d+)ms"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression stage(u"(?:sync|render|swap)=(\\d+)"_s);
    const QString text = QString::fromUtf8(line);
    const QRegularExpressionMatch match = report.match(text);
    if (!match.hasMatch())
        return false;
    int work = match.captured(1).toInt();
    QRegularExpressionMatchIterator stages = stage.globalMatch(text);
    while (stages.hasNext())
        work += stages.next().captured(1).toInt();
    return work > 0;
}

std::optional<Sample> runOnce(
    const QString &program, const QString &dataFolder, const QString &sceneGraph)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_LOGGING_RULES"_s, u"qt.scenegraph.time.renderloop=true"_s);
    if (!sceneGraph.isEmpty())
        environment.insert(u"QT_QUICK_BACKEND"_s, sceneGraph);
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments({u"--data-dir"_s, dataFolder, u"--smoke-test"_s});

    QEventLoop loop;
    QElapsedTimer clock;
    QByteArray pending;
    std::optional<Sample> sample;
    double frameMs = -1;
    QTimer residentLater;
    residentLater.setSingleShot(true);
    QObject::connect(&residentLater, &QTimer::timeout, &loop, [&] {
        sample = Sample {.firstFrameMs = frameMs, .residentMb = residentMb(process.processId())};
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        pending += process.readAllStandardError();
        qsizetype end;
        while (frameMs < 0 && (end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (isDrawnFrame(line)) {
                frameMs = double(clock.nsecsElapsed()) / 1e6;
                residentLater.start(1000);
            }
        }
        if (frameMs >= 0)
            pending.clear();
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);

    clock.start();
    process.start();
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return sample;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// A data folder whose only project's free chat holds `rows` rows, as the backend reopens it.
bool prepareChat(const QString &dataFolder, int rows)
{
    const QString projectId = tarq::id();
    const QString root = dataFolder + u"/project"_s;
    if (!QDir().mkpath(root))
        return false;
    tarq::Store store(dataFolder + u"/tarq.sqlite"_s);
    store.atomic([&] {
        store.put(u"projects"_s, projectId, QString(),
            QJsonObject {{u"id"_s, projectId}, {u"name"_s, u"Калькулятор"_s}, {u"root"_s, root},
                {u"created_at"_s, tarq::now()}});
        const QString conversation = u"chat:"_s + projectId;
        for (int i = 0; i < rows; ++i) {
            const QString rowId = tarq::id();
            store.put(u"messages"_s, rowId, conversation,
                QJsonObject {{u"id"_s, rowId}, {u"role"_s, i % 2 ? u"assistant"_s : u"user"_s},
                    {u"content"_s, u"Сообщение номер %1: сделай калькулятор с историей."_s.arg(i)},
                    {u"kind"_s, u"message"_s}, {u"time"_s, tarq::now()}});
        }
    });
    return true;
}

bool measure(const QString &program, const QString &sceneGraph, const char *title,
    const std::function<QString()> &folder)
{
    QList<double> frames;
    QList<double> resident;
    for (int i = 0; i < runs; ++i) {
        const std::optional<Sample> sample = runOnce(program, folder(), sceneGraph);
        if (!sample) {
            std::fprintf(stderr, "%s: run %d showed no frame\n", title, i + 1);
            return false;
        }
        frames.append(sample->firstFrameMs);
        resident.append(sample->residentMb);
    }
    std::printf("%-10s %-20s first frame %7.1f ms (min %6.1f, max %6.1f)   resident %6.1f MB\n",
        sceneGraph.isEmpty() ? "default" : qPrintable(sceneGraph), title, median(frames),
        *std::min_element(frames.begin(), frames.end()),
        *std::max_element(frames.begin(), frames.end()), median(resident));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString program
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TARQ_EXECUTABLE);
    QTemporaryDir work;

    std::printf("tarq --data-dir D --smoke-test, median of %d runs; scene graph: the platform's\n"
                "default, and the software one, which leaves out the GL driver's own memory\n",
        runs);
    const QString chatFolder = work.filePath(u"chat"_s);
    if (!prepareChat(chatFolder, chatRows)) {
        std::fprintf(stderr, "could not prepare the chat data folder\n");
        return 1;
    }
    bool ok = true;
    int emptyRun = 0;
    for (const QString &sceneGraph : {QString(), u"software"_s}) {
        ok = measure(program, sceneGraph, "empty data folder", [&] {
            return work.filePath(u"empty-%1"_s.arg(++emptyRun));
        }) && ok;
        ok = measure(program, sceneGraph, "10,000 chat rows", [&] { return chatFolder; }) && ok;
    }
    return ok ? 0 : 1;
}
