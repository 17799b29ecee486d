// What one refresh of the window costs on a long history: a project with many chat rows in
// the viewed task's conversation (every tenth a user message naming a medium), 1,000 tasks,
// 200 events of the viewed task, 500 written files and 10 imported media. One full refresh
// reads every property bound to changed() and then chat, once each through the
// meta-object as the QML engine does; its median of 50 runs is printed with the median of
// each property; then the same refresh after the writes that a working task makes between two
// refreshes. The target is 8 ms, half a 60 Hz frame. This is done for each conversation size
// in turn (10,000, 40,000 and 100,000 rows unless given), each in a data folder of its own,
// and the figures of every size are summed up at the end.
//
// Then, on the first size, the road of a chat message: from sendMessage of a question,
// answered by the demo chat provider at once, to the answer row in `chat` as the window reads
// it after chatChanged(); and from a row stored in the conversation to that row in `chat`.
// Both include the 33 ms that the refresh waits to coalesce changes; the second is also given
// without it, from the write to the next read.
//
//   bench_backend_refresh [rows ...]      (10000 40000 100000 when none is given)

#include "LongHistory.h"

#include "backend/Backend.h"

#include "base/Core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int taskCount = 1000;
constexpr int eventCount = 200;
constexpr int fileCount = 500;
constexpr int mediaCount = 10;
constexpr int refreshRuns = 50;
constexpr int messageRuns = 20;
constexpr int answerLimitMs = 5000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

using tarq::bench::historyMediaPath;

void putEvent(tarq::Store &store, const QString &taskId, int revision)
{
    const QString eventId = tarq::id();
    store.put(
        u"events"_s, eventId, taskId, tarq::bench::historyFileEvent(eventId, taskId, revision));
}

// The viewed task's id.
QString fill(tarq::Backend &backend, int chatRows)
{
    tarq::Store &store = backend.store;
    const QString projectId = backend.workspace.projectId;
    QString viewed;
    store.atomic([&] {
        for (int index = 0; index < taskCount; ++index) {
            const QString taskId = tarq::id();
            viewed = taskId;
            store.put(
                u"tasks"_s, taskId, projectId, tarq::bench::historyTask(taskId, projectId, index));
        }
        for (int index = 0; index < chatRows; ++index) {
            const bool user = index % 10 == 0;
            // The task ended and its report was stored, as the engine's finish stores it.
            const bool report = index == chatRows - 1;
            const QString rowId = tarq::id();
            store.put(u"messages"_s, rowId, viewed,
                QJsonObject {
                    {u"id"_s, rowId},
                    {u"role"_s, user ? u"user"_s : u"assistant"_s},
                    {u"content"_s,
                        user ? u"Добавь картинку на страницу\n\nВложения:\n"_s
                                + historyMediaPath(index % mediaCount)
                             : u"Создаю файлы проекта и проверяю сборку, шаг "_s
                                + QString::number(index)},
                    {u"kind"_s,
                        user         ? u"message"_s
                            : report ? u"report"_s
                                     : u"progress"_s},
                    {u"time"_s, tarq::now()},
                });
        }
        for (int index = 0; index < eventCount; ++index)
            putEvent(store, viewed, index);
        for (int index = 0; index < mediaCount; ++index) {
            const QString mediaId = tarq::id();
            store.put(u"artifacts"_s, mediaId, projectId,
                QJsonObject {
                    {u"id"_s, mediaId},
                    {u"type"_s, u"media"_s},
                    {u"kind"_s, u"image"_s},
                    {u"path"_s, historyMediaPath(index)},
                    {u"preview"_s,
                        u".tarq/previews/picture-"_s + QString::number(index) + u".png"_s},
                    {u"excerpt"_s, QString(1500, u'т')},
                });
        }
    });
    tarq::bench::writeHistoryFiles(backend.workspace, fileCount);
    backend.selectTask(viewed);
    return viewed;
}

struct Bound
{
    QMetaProperty property;
    std::vector<double> times;
};

// The properties the window re-reads after one refresh: those of changed(), then chat.
std::vector<Bound> boundProperties()
{
    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    std::vector<Bound> bound;
    QMetaProperty chat;
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        const QByteArray notify = property.notifySignal().name();
        if (notify == "changed")
            bound.push_back({property, {}});
        else if (notify == "chatChanged")
            chat = property;
    }
    bound.push_back({chat, {}});
    return bound;
}

// Waits in the event loop until done says so, at most limitMs; false when it never did.
template<typename Done>
bool waitFor(tarq::Backend &backend, const Done &done, int limitMs)
{
    QEventLoop loop;
    bool reached = false;
    const QMetaObject::Connection seen
        = QObject::connect(&backend, &tarq::Backend::chatChanged, &loop, [&] {
              if (done()) {
                  reached = true;
                  loop.quit();
              }
          });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(seen);
    return reached;
}

// Lets a pending refresh fire, so that every measurement starts with none armed.
void settle(tarq::Backend &backend)
{
    QEventLoop loop;
    QTimer::singleShot(60, &loop, &QEventLoop::quit);
    loop.exec();
    backend.message.clear();
}

// One full refresh: every bound property read once, in declaration order, the way the window
// reads them after changed() and chatChanged(). Each value is let go before the next read, as
// the window drops the value it replaces. Adds each property's time to its entry.
double refreshOnce(tarq::Backend &backend, std::vector<Bound> &bound)
{
    QElapsedTimer all;
    all.start();
    for (Bound &entry : bound) {
        QElapsedTimer one;
        one.start();
        const QVariant value = entry.property.read(&backend);
        entry.times.push_back(elapsedMs(one));
        Q_UNUSED(value);
    }
    return elapsedMs(all);
}

// What the engine writes between two refreshes while it works: a chat row, an event and the
// task's own row, which moves to the end of the project's tasks.
void writeAsARunDoes(tarq::Backend &backend, const QString &viewed, int run)
{
    tarq::Store &store = backend.store;
    backend.addChat(viewed, u"assistant"_s, u"Проверяю сборку, ещё шаг "_s + QString::number(run),
        u"progress"_s);
    putEvent(store, viewed, run);
    QJsonObject task = store.get(u"tasks"_s, viewed);
    task.insert(u"updated_at"_s, tarq::now());
    store.put(u"tasks"_s, viewed, backend.workspace.projectId, task);
}

// The medians of one conversation size, for the summary.
struct SizeFigures
{
    int rows = 0;
    double first = 0;
    double unchanged = 0;
    double written = 0;
    double store = 0; // the store's own part of a write and the next read of the conversation
};

void printRefresh(const char *what, const std::vector<double> &totals, std::vector<Bound> &bound)
{
    std::printf("%s (%zu properties), median of %zu: %.3f ms, range %.3f to %.3f ms  (target 8 "
                "ms: %s)\n",
        what, bound.size(), totals.size(), median(totals),
        *std::min_element(totals.begin(), totals.end()),
        *std::max_element(totals.begin(), totals.end()), median(totals) < 8.0 ? "met" : "missed");
    std::multimap<double, QByteArray, std::greater<>> byCost;
    for (Bound &entry : bound) {
        byCost.emplace(median(entry.times), entry.property.name());
        entry.times.clear();
    }
    std::printf("  per property, median ms:\n");
    for (const auto &[cost, name] : byCost) {
        if (cost >= 0.01)
            std::printf("    %-18s %8.3f\n", name.constData(), cost);
    }
}

void measureRefresh(tarq::Backend &backend, const QString &viewed, SizeFigures &figures)
{
    std::vector<Bound> bound = boundProperties();
    // The first refresh after the project opened reads every list from the file and converts
    // every row.
    figures.first = refreshOnce(backend, bound);
    for (Bound &entry : bound)
        entry.times.clear();
    std::printf(
        "first refresh (store read from the file, every row converted): %.3f ms\n", figures.first);

    std::vector<double> totals;
    for (int run = 0; run < refreshRuns; ++run)
        totals.push_back(refreshOnce(backend, bound));
    figures.unchanged = median(totals);
    printRefresh("full refresh, nothing written since the last", totals, bound);

    totals.clear();
    for (int run = 0; run < refreshRuns; ++run) {
        writeAsARunDoes(backend, viewed, run);
        totals.push_back(refreshOnce(backend, bound));
    }
    figures.written = median(totals);
    printRefresh(
        "full refresh after a chat row, an event and the task row were written", totals, bound);

    // The store alone: a chat row written and the conversation listed again, while the view
    // still holds the list it read before, as it does between two refreshes.
    tarq::Store &store = backend.store;
    QJsonArray held = store.list(u"messages"_s, viewed);
    totals.clear();
    for (int run = 0; run < refreshRuns; ++run) {
        const QString rowId = tarq::id();
        QElapsedTimer timer;
        timer.start();
        store.put(u"messages"_s, rowId, viewed,
            QJsonObject {{u"id"_s, rowId}, {u"role"_s, u"assistant"_s},
                {u"content"_s, u"Проверяю сборку"_s}, {u"kind"_s, u"progress"_s},
                {u"time"_s, tarq::now()}});
        held = store.list(u"messages"_s, viewed);
        totals.push_back(elapsedMs(timer));
    }
    figures.store = median(totals);
    std::printf("store: a chat row written and the conversation listed again, median of %zu: "
                "%.3f ms\n",
        totals.size(), figures.store);
    settle(backend);
}

void measureStoredRow(tarq::Backend &backend, const QString &conversation)
{
    std::vector<double> times;
    for (int run = 0; run < messageRuns; ++run) {
        settle(backend);
        const QString text = u"Заметка "_s + QString::number(run);
        QElapsedTimer timer;
        timer.start();
        backend.addChat(conversation, u"assistant"_s, text, u"progress"_s);
        const bool seen = waitFor(
            backend,
            [&] {
                const QVariantList chat = backend.chat();
                return !chat.isEmpty()
                    && chat.last().toMap().value(u"content"_s).toString() == text;
            },
            answerLimitMs);
        if (seen)
            times.push_back(elapsedMs(timer));
    }
    std::printf("stored row -> in chat after chatChanged, median of %zu: %.3f ms (the refresh "
                "waits 33 ms to coalesce)\n",
        times.size(), times.empty() ? 0.0 : median(times));

    // The same without the wait: the write and the next read of chat.
    std::vector<double> reads;
    for (int run = 0; run < refreshRuns; ++run) {
        const QString text = u"Ещё заметка "_s + QString::number(run);
        QElapsedTimer timer;
        timer.start();
        backend.addChat(conversation, u"assistant"_s, text, u"progress"_s);
        const QVariantList chat = backend.chat();
        const double elapsed = elapsedMs(timer);
        if (!chat.isEmpty() && chat.last().toMap().value(u"content"_s).toString() == text)
            reads.push_back(elapsed);
    }
    std::printf("stored row -> in the next read of chat, median of %zu: %.3f ms, range %.3f to "
                "%.3f ms\n",
        reads.size(), reads.empty() ? 0.0 : median(reads),
        reads.empty() ? 0.0 : *std::min_element(reads.begin(), reads.end()),
        reads.empty() ? 0.0 : *std::max_element(reads.begin(), reads.end()));
    settle(backend);
}

// Whether a row of chat is the user's own message, stored or still waiting for the router.
bool isAsked(const QVariant &row, const QString &text)
{
    const QVariantMap shown = row.toMap();
    return shown.value(u"role"_s) == QVariant(u"user"_s)
        && shown.value(u"content"_s).toString() == text;
}

void measureDiscussion(tarq::Backend &backend)
{
    const QMetaObject &meta = tarq::Backend::staticMetaObject;
    const int send = meta.indexOfMethod("sendMessage(QString)");
    if (send < 0) {
        std::printf("sendMessage -> answer in chat: sendMessage is not in this build\n");
        return;
    }
    backend.chatMock.delayMs = 0;
    std::vector<double> asked;
    std::vector<double> answered;
    for (int run = 0; run < messageRuns; ++run) {
        settle(backend);
        const QString text = u"Что такое JSON? Вопрос "_s + QString::number(run);
        const qsizetype before = backend.chat().size();
        double askedAt = -1;
        QElapsedTimer timer;
        timer.start();
        meta.method(send).invoke(&backend, Qt::DirectConnection, Q_ARG(QString, text));
        const bool done = waitFor(
            backend,
            [&] {
                const QVariantList chat = backend.chat();
                if (askedAt < 0
                    && std::any_of(chat.cbegin() + std::min(before, chat.size()), chat.cend(),
                        [&](const QVariant &row) { return isAsked(row, text); }))
                    askedAt = elapsedMs(timer);
                return !backend.chatBusy && chat.size() >= before + 2
                    && isAsked(chat.at(chat.size() - 2), text)
                    && chat.last().toMap().value(u"role"_s) == QVariant(u"assistant"_s);
            },
            answerLimitMs);
        if (!done)
            continue;
        answered.push_back(elapsedMs(timer));
        if (askedAt >= 0)
            asked.push_back(askedAt);
    }
    if (answered.empty()) {
        std::printf("sendMessage -> answer in chat: no answer within %d ms (%s)\n", answerLimitMs,
            qPrintable(backend.message));
        return;
    }
    std::printf("sendMessage of a question -> its row in chat after chatChanged, median of %zu: "
                "%.3f ms\n",
        asked.size(), asked.empty() ? 0.0 : median(asked));
    std::printf("sendMessage of a question -> the answer row in chat after chatChanged, median of "
                "%zu: %.3f ms (the refresh waits 33 ms to coalesce)\n",
        answered.size(), median(answered));
}

// Resident memory of this process in MiB, from the kernel's own count.
double residentMiB()
{
    QFile status(u"/proc/self/statm"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? double(fields.at(1).toLongLong()) * 4096 / (1024 * 1024) : 0;
}

// One conversation size from an empty data folder to its figures; false when the filled task
// could not be viewed.
bool measureSize(int chatRows, bool roadOfAMessage, SizeFigures &figures)
{
    QTemporaryDir folder;
    tarq::Backend backend(folder.path());
    backend.openNewProject(u"Длинная история"_s, folder.path());
    QElapsedTimer filling;
    filling.start();
    const QString viewed = fill(backend, chatRows);
    std::printf("\n== project: %d chat rows, %d tasks, %d events, %d files, %d media (filled in "
                "%.0f ms)\n",
        chatRows, taskCount, eventCount, fileCount, mediaCount, elapsedMs(filling));
    if (backend.conversationId() != viewed || !backend.message.isEmpty()) {
        std::printf("the filled task is not viewed: %s\n", qPrintable(backend.message));
        return false;
    }
    settle(backend);

    figures.rows = chatRows;
    measureRefresh(backend, viewed, figures);
    std::printf("resident memory after the refreshes: %.0f MiB\n", residentMiB());
    if (roadOfAMessage) {
        measureStoredRow(backend, viewed);
        measureDiscussion(backend);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int index = 1; index < argc; ++index)
        sizes.push_back(QByteArray(argv[index]).toInt());
    if (sizes.empty())
        sizes = {10000, 40000, 100000};

    std::vector<SizeFigures> all;
    for (size_t index = 0; index < sizes.size(); ++index) {
        SizeFigures figures;
        if (!measureSize(sizes[index], index == 0, figures))
            return 1;
        all.push_back(figures);
    }

    std::printf("\nrefresh by conversation size, ms (medians of %d; target 8 ms):\n", refreshRuns);
    std::printf("%10s %14s %14s %18s %22s\n", "chat rows", "first", "unchanged", "after a write",
        "store: write and list");
    for (const SizeFigures &figures : all) {
        std::printf("%10d %14.3f %14.3f %18.3f %22.3f\n", figures.rows, figures.first,
            figures.unchanged, figures.written, figures.store);
    }
    return 0;
}
