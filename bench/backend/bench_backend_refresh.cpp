// What one refresh of the window costs on a long history: a project with 10,000 chat rows in
// the viewed task's conversation (every tenth a user message naming a medium), 1,000 tasks,
// 200 events of the viewed task, 500 written files and 10 imported media. One full refresh
// reads every property bound to changed() and then chat, once each through the
// meta-object as the QML engine does; its median of 50 runs is printed with the median of
// each property. The target is 8 ms, half a 60 Hz frame.
//
// Then the road of a chat message: from sendMessage of a question, answered by the demo
// chat provider at once, to the answer row in `chat` as the window reads it after
// chatChanged(); and from a row stored in the conversation to that row in `chat`. Both
// include the 33 ms that the refresh waits to coalesce changes.
//
//   bench_backend_refresh [folder]      (a temporary folder when none is given)

#include "backend/Backend.h"

#include "base/Core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int chatRows = 10000;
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

QString mediaPath(int index)
{
    return u"assets/picture-"_s + QString::number(index) + u".png"_s;
}

// The viewed task's id.
QString fill(tarq::Backend &backend)
{
    tarq::Store &store = backend.store;
    const QString projectId = backend.workspace.projectId;
    QString viewed;
    store.atomic([&] {
        for (int index = 0; index < taskCount; ++index) {
            const QString taskId = tarq::id();
            viewed = taskId;
            store.put(u"tasks"_s, taskId, projectId,
                QJsonObject {
                    {u"id"_s, taskId},
                    {u"project_id"_s, projectId},
                    {u"phase"_s, u"COMPLETED"_s},
                    {u"spec"_s,
                        QJsonObject {{u"title"_s, u"Задача "_s + QString::number(index)},
                            {u"original_request"_s, QString(400, u'з')}}},
                    {u"runs"_s, QJsonArray()},
                    {u"graph"_s, QJsonArray()},
                });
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
                                + mediaPath(index % mediaCount)
                             : u"Создаю файлы проекта и проверяю сборку, шаг "_s
                                + QString::number(index)},
                    {u"kind"_s,
                        user         ? u"message"_s
                            : report ? u"report"_s
                                     : u"progress"_s},
                    {u"time"_s, tarq::now()},
                });
        }
        for (int index = 0; index < eventCount; ++index) {
            const QString eventId = tarq::id();
            store.put(u"events"_s, eventId, viewed,
                QJsonObject {
                    {u"id"_s, eventId},
                    {u"task_id"_s, viewed},
                    {u"type"_s, u"FileModified"_s},
                    {u"message"_s, u"src/file.js"_s},
                    {u"time"_s, tarq::now()},
                    {u"data"_s,
                        QJsonObject {{u"path"_s, u"src/file.js"_s}, {u"revision"_s, index}}},
                });
        }
        for (int index = 0; index < mediaCount; ++index) {
            const QString mediaId = tarq::id();
            store.put(u"artifacts"_s, mediaId, projectId,
                QJsonObject {
                    {u"id"_s, mediaId},
                    {u"type"_s, u"media"_s},
                    {u"kind"_s, u"image"_s},
                    {u"path"_s, mediaPath(index)},
                    {u"preview"_s,
                        u".tarq/previews/picture-"_s + QString::number(index) + u".png"_s},
                    {u"excerpt"_s, QString(1500, u'т')},
                });
        }
    });
    for (int index = 0; index < fileCount; ++index) {
        backend.workspace.write(u"src/module-"_s + QString::number(index) + u".js"_s,
            QByteArray(2000, 'x'), u"coding"_s, -1);
    }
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

void measureRefresh(tarq::Backend &backend)
{
    std::vector<Bound> bound = boundProperties();
    std::vector<double> totals;
    for (int run = 0; run < refreshRuns + 1; ++run) {
        QElapsedTimer all;
        all.start();
        for (Bound &entry : bound) {
            QElapsedTimer one;
            one.start();
            const QVariant value = entry.property.read(&backend);
            if (run > 0)
                entry.times.push_back(elapsedMs(one));
            Q_UNUSED(value);
        }
        // The first run fills the store's caches, as the first refresh after a change does
        // only for what changed.
        if (run > 0)
            totals.push_back(elapsedMs(all));
    }
    std::printf("full refresh (%zu properties), median of %d: %.3f ms  (target 8 ms: %s)\n",
        bound.size(), refreshRuns, median(totals), median(totals) < 8.0 ? "met" : "missed");
    std::multimap<double, QByteArray, std::greater<>> byCost;
    for (const Bound &entry : bound)
        byCost.emplace(median(entry.times), entry.property.name());
    std::printf("  per property, median ms:\n");
    for (const auto &[cost, name] : byCost)
        std::printf("    %-18s %8.3f\n", name.constData(), cost);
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
    std::printf("stored row -> in chat after chatChanged, median of %zu: %.3f ms\n", times.size(),
        times.empty() ? 0.0 : median(times));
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
    std::vector<double> times;
    for (int run = 0; run < messageRuns; ++run) {
        settle(backend);
        const qsizetype before = backend.chat().size();
        QElapsedTimer timer;
        timer.start();
        meta.method(send).invoke(&backend, Qt::DirectConnection,
            Q_ARG(QString, u"Что такое JSON? Вопрос "_s + QString::number(run)));
        const bool answered = waitFor(
            backend,
            [&] {
                const QVariantList chat = backend.chat();
                return !backend.chatBusy && chat.size() >= before + 2
                    && chat.last().toMap().value(u"role"_s) == QVariant(u"assistant"_s);
            },
            answerLimitMs);
        if (answered)
            times.push_back(elapsedMs(timer));
    }
    if (times.empty()) {
        std::printf("sendMessage -> answer in chat: no answer within %d ms (%s)\n", answerLimitMs,
            qPrintable(backend.message));
        return;
    }
    std::printf("sendMessage -> answer in chat after chatChanged, median of %zu: %.3f ms\n",
        times.size(), median(times));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();

    tarq::Backend backend(folder);
    backend.openNewProject(u"Длинная история"_s, folder);
    QElapsedTimer filling;
    filling.start();
    const QString viewed = fill(backend);
    std::printf("project: %d chat rows, %d tasks, %d events, %d files, %d media (filled in %.0f "
                "ms)\n",
        chatRows, taskCount, eventCount, fileCount, mediaCount, elapsedMs(filling));
    if (backend.conversationId() != viewed || !backend.message.isEmpty()) {
        std::printf("the filled task is not viewed: %s\n", qPrintable(backend.message));
        return 1;
    }
    settle(backend);

    measureRefresh(backend);
    measureStoredRow(backend, viewed);
    measureDiscussion(backend);
    return 0;
}
