#include "LiveSmoke.h"

#include "ModeLoop.h"

#include "backend/MainConnection.h"
#include "backend/ProviderPresets.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/Engine.h"
#include "model/StatusCodes.h"
#include "platform/CredentialStore.h"
#include "providers/OpenAICompatibleProvider.h"
#include "store/Store.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString hostedPreset = u"Tesk Plus"_s;
const QString hostedModel = u"qwen3-8"_s;
const QString projectId = u"live-smoke"_s;
constexpr qint64 tokenLimit = 1000000;

const QString request
    = u"Создай качественную игру змейка в одном локальном index.html: чёрно-белое оформление, "
      u"плавная анимация, счёт, пауза, перезапуск, клавиши стрелок и экранные кнопки. Без "
      u"библиотек, сборки и сети. Технические решения выбери сам, уточнения не нужны."_s;
const QString clarificationAnswer
    = u"Исправьте все технические ошибки самостоятельно. Один локальный index.html, без внешних "
      u"библиотек и установки. Управление стрелками и экранными кнопками, счёт, пауза, "
      u"перезапуск, анимация. Выберите разумные значения самостоятельно."_s;

const QStringList loggedEvents {
    u"PhaseChanged"_s, u"AgentStarted"_s, u"AgentFinished"_s, u"RetryScheduled"_s};

// Runs one step of the run from the event loop. A failure may not unwind into Qt's dispatch:
// it ends the run as a failure reaching the main function would, logged with its text.
void runStep(const std::function<void()> &step) noexcept
{
    try {
        step();
    } catch (const std::exception &failure) {
        qCritical().noquote() << errorText(failure);
        QCoreApplication::exit(1);
    }
}

void logLine(const QStringList &values)
{
    qInfo().noquote() << values.join(u' ');
}

void onEvent(const QElapsedTimer &clock, const QJsonObject &event)
{
    const QString type = event.value(u"type").toString();
    if (loggedEvents.contains(type))
        logLine({QString::number(clock.elapsed()), type, event.value(u"message").toString()});
}

// A question is answered on a later turn, and only if it is still open then: several
// changes during one question queue several checks, and only the first finds it open.
void onEngineChanged(Engine &engine, QObject &run)
{
    if (engine.state().phase != Phase::Clarification)
        return;
    QTimer::singleShot(0, &run, [&engine] {
        if (engine.state().phase == Phase::Clarification)
            runStep([&engine] { engine.clarify(clarificationAnswer); });
    });
}

// An unwritable result file is skipped: the outcome is the phase's all the same.
void onFinished(const Engine &engine, const QElapsedTimer &clock, const QString &resultPath,
    const QString &phase)
{
    QSaveFile result(resultPath);
    if (result.open(QIODevice::WriteOnly)) {
        result.write(QJsonDocument(engine.snapshot()).toJson(QJsonDocument::Indented));
        result.commit();
    }
    logLine({u"RESULT"_s, phase, u"elapsed_ms"_s, QString::number(clock.elapsed())});
    QCoreApplication::exit(phase == Phase::Completed ? 0 : 1);
}

} // namespace

int runLiveSmoke(const QString &projectFolder, const QString &temporaryFolder, int limitMs)
{
    if (projectFolder.isEmpty())
        return 2;
    // A database of its own for every run: the data folder is never touched.
    Store store(temporaryFolder + u"/live.sqlite"_s);
    EventBus bus;
    Workspace workspace(&store);
    workspace.open(projectFolder, projectId);
    PermissionManager permissions;
    ToolRouter tools(workspace, bus, permissions);
    OpenAICompatibleProvider provider;
    provider.baseUrl = endpoint(hostedPreset);
    provider.model = hostedModel;
    // The key the interactive program stored when the user connected the hosted preset.
    provider.apiKey = CredentialStore::read(credentialTarget(provider.baseUrl));
    if (provider.apiKey.isEmpty())
        return 2;
    Engine engine(store, workspace, bus, permissions, tools, &provider);

    // One clock for the event lines and the result line, started before the task.
    QElapsedTimer clock;
    clock.start();
    // The context of everything the run waits for; it goes before the parts do.
    QObject run;
    const QString resultPath = projectFolder + u"/live-result.json"_s;
    QObject::connect(&bus, &EventBus::event, &run,
        [&clock](const QJsonObject &event) { onEvent(clock, event); });
    QObject::connect(&engine, &Engine::changed, &run, [&] { onEngineChanged(engine, run); });
    QObject::connect(&engine, &Engine::finished, &run,
        [&](const QString &phase) { onFinished(engine, clock, resultPath, phase); });
    QTimer::singleShot(0, &run, [&engine] {
        runStep([&engine] { engine.start(request, false, tokenLimit, QJsonObject()); });
    });
    // Cancelling ends the task, whose result is written and asks for 1; the limit's 3 is the
    // later request and decides.
    return runModeLoop(limitMs, 3, [&engine] { engine.cancel(); });
}

} // namespace tarq
