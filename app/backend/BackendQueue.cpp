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

// Behind a held queue nothing starts when the current task ends, and the note says so.
QString heldNote(qsizetype position)
{
    return u"Запрос добавлен в очередь, позиция "_s + QString::number(position)
        + u". Очередь приостановлена: запрос начнётся, когда вы её продолжите. Файлы по этому "
          u"запросу пока не изменялись."_s;
}

// The queue and its hold, as memory and the store should both have them.
struct QueueState
{
    QJsonArray items;
    bool paused = false;
    qsizetype held = 0;
};

QueueState stateOf(const Backend &backend)
{
    return {.items = backend.queue, .paused = backend.queuePaused, .held = backend.heldItems};
}

void adopt(Backend &backend, const QueueState &state)
{
    backend.queue = state.items;
    backend.queuePaused = state.paused;
    backend.heldItems = state.held;
}

// Memory takes next only with the store: a write the store refuses leaves both as they were,
// so that a request the user is told was refused is not queued after all.
void commit(Backend &backend, const QueueState &next)
{
    const QueueState before = stateOf(backend);
    adopt(backend, next);
    try {
        backend.saveQueue();
        // Refused or stored now, not at the end of the turn, when memory has moved on.
        backend.store.commitBatch();
    } catch (...) {
        adopt(backend, before);
        throw;
    }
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
        QueueState next = stateOf(*this);
        next.items.append(QJsonObject {
            {u"id"_s, id()},
            {u"request"_s, request},
            {u"preview"_s, preview},
            {u"budget"_s, budget},
            {u"program"_s, program},
            {u"arguments"_s, arguments},
            {u"created_at"_s, now()},
        });
        commit(*this, next);
        attachments = QJsonArray();
        const QString conversation = conversationId();
        addChat(conversation, u"user"_s, request, u"message"_s);
        addChat(conversation, u"assistant"_s,
            queuePaused ? heldNote(queue.size()) : queuedNote(queue.size()), u"queued"_s);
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
    if (taken) {
        saveQueue();
    } else {
        queue.prepend(head);
        holdQueue();
    }
    // A head that the demo mode answered started nothing: the next one may.
    if (!engine.busy() && !queuePaused)
        scheduleDrain();
}

void Backend::scheduleDrain()
{
    QTimer::singleShot(0, this, [this] { guardStep([this] { drainQueue(); }); });
}

// Held in memory even when the store refuses the hold: holding is the safe side, and a
// restored queue is held whatever its row says.
void Backend::holdQueue()
{
    heldItems = queue.size();
    queuePaused = heldItems > 0;
    saveQueue();
}

void Backend::releaseQueue()
{
    commit(*this, {.items = queue, .paused = false, .held = 0});
    scheduleDrain();
}

void Backend::resumeQueue()
{
    guard([this] { releaseQueue(); });
}

// Once the last item that the hold kept is taken out, what was queued after it goes on.
void Backend::cancelQueued(const QString &key)
{
    guard([&] {
        QueueState next = stateOf(*this);
        for (qsizetype index = 0; index < next.items.size(); ++index) {
            if (next.items.at(index).toObject().value(u"id") == QJsonValue(key)) {
                next.items.removeAt(index);
                if (index < next.held && --next.held == 0)
                    next.paused = false;
                break;
            }
        }
        if (next.items.isEmpty())
            next = QueueState();
        const bool released = queuePaused && !next.paused;
        commit(*this, next);
        if (released)
            scheduleDrain();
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
