#include "Backend.h"

#include "StartRules.h"

#include "base/Core.h"
#include "model/WholeNumber.h"

#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype queueLimit = 50;
constexpr int defaultBudget = 1000000;

const QString demoAnswer = u"Сейчас включён деморежим. В нём можно создать калькулятор или "
                           u"запустить сборку проекта. Для своей задачи откройте настройки API "
                           u"и вставьте ключ. Ничего не запускал и файлы не изменял."_s;

QString queuedNote(qsizetype position)
{
    return u"Запрос добавлен в очередь, позиция "_s + QString::number(position)
        + u". Главный агент начнёт новый цикл после текущей задачи. Файлы по этому запросу "
          u"пока не изменялись."_s;
}

} // namespace

void Backend::start(const QString &request, bool preview, int budget, const QString &program,
    const QString &arguments)
{
    guard([&] { startRequest(request, preview, budget, program, arguments); });
}

// Each refusal comes before anything of the later steps is done. Every path that takes the
// request empties the pending attachments: they went with it.
void Backend::startRequest(const QString &request, bool preview, int budget, const QString &program,
    const QString &arguments)
{
    const QJsonObject build = buildCommand(program, arguments);
    require(!chatBusy, u"Дождитесь ответа в чате."_s);
    require(importWorkers.isEmpty(), u"Дождитесь добавления вложений"_s);
    ensureProject(u"Мой проект"_s);

    if (settings.value(u"mock").toBool(false) && !demoServes(request)) {
        const QString conversation = conversationId();
        addChat(conversation, u"user"_s, request, u"message"_s);
        addChat(conversation, u"assistant"_s, demoAnswer, u"message"_s);
        attachments = QJsonArray();
        return;
    }

    // Requests start in the order they came: one that waits is never overtaken, not even
    // while the queue is held.
    if (engine.busy() || !queue.isEmpty()) {
        require(queue.size() < queueLimit, u"В очереди уже 50 задач."_s);
        queue.append(QJsonObject {
            {u"id"_s, id()},
            {u"request"_s, request},
            {u"preview"_s, preview},
            {u"budget"_s, budget},
            {u"program"_s, program},
            {u"arguments"_s, arguments},
            {u"created_at"_s, now()},
        });
        attachments = QJsonArray();
        saveQueue();
        const QString conversation = conversationId();
        addChat(conversation, u"user"_s, request, u"message"_s);
        addChat(conversation, u"assistant"_s, queuedNote(queue.size()), u"queued"_s);
        scheduleDrain();
        return;
    }

    engine.conversation = conversationExcerpt(store.list(u"messages"_s, conversationId()));
    engine.previousSpec = selected().value(u"spec").toObject();
    // The request's media are read from the pending attachments, so these come first.
    engine.media = mediaForRequest(request);
    engine.mediaTools = mediaCapabilities();
    mainClient.projectRoot = workspace.root;
    attachments = QJsonArray();
    // The view follows the task about to start.
    selectedTaskId.clear();
    prepareRuntime(request);
    // The engine writes the request into the new task's conversation itself.
    engine.start(request, preview, budget, build);
}

void Backend::saveQueue()
{
    notifyUi();
    if (workspace.projectId.isEmpty())
        return;
    const QString key = u"queue:"_s + workspace.projectId;
    // A stored queue that could not be read is not written over by an empty one.
    if (queue.isEmpty() && store.isUnreadable(u"settings"_s, key))
        return;
    store.put(u"settings"_s, key, QString(),
        QJsonObject {
            {u"items"_s, queue},
            {u"paused"_s, queuePaused},
        });
}

// The queue is empty while its head starts, so that the start takes its own path to the
// engine rather than queuing the head again. Whether the head was taken is what the start's
// guard says, not what it left in `message`.
void Backend::drainQueue()
{
    if (engine.busy() || chatBusy || queuePaused || queue.isEmpty())
        return;
    const QJsonObject head = queue.first().toObject();
    QJsonArray rest = queue;
    rest.removeFirst();
    queue = QJsonArray();
    const bool taken = guard([&] {
        startRequest(head.value(u"request").toString(), head.value(u"preview").toBool(false),
            wholeInt(head.value(u"budget")).value_or(defaultBudget),
            head.value(u"program").toString(), head.value(u"arguments").toString());
    });
    queue = rest;
    if (!taken) {
        queue.prepend(head);
        queuePaused = true;
    }
    saveQueue();
    // A head that the demo mode answered started nothing: the next one may.
    if (!engine.busy() && !queuePaused)
        scheduleDrain();
}

void Backend::scheduleDrain()
{
    QTimer::singleShot(0, this, [this] { guardStep([this] { drainQueue(); }); });
}

void Backend::resumeQueue()
{
    guard([this] {
        queuePaused = false;
        saveQueue();
        scheduleDrain();
    });
}

void Backend::cancelQueued(const QString &key)
{
    guard([&] {
        for (qsizetype index = 0; index < queue.size(); ++index) {
            if (queue.at(index).toObject().value(u"id") == QJsonValue(key)) {
                queue.removeAt(index);
                break;
            }
        }
        saveQueue();
    });
}

QVariantList Backend::queueValue() const
{
    return queue.toVariantList();
}

bool Backend::queuePausedValue() const
{
    return queuePaused;
}

} // namespace tarq
