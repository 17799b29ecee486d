#include "InterfaceSelfTest.h"

#include "ModeLoop.h"
#include "WindowHooks.h"
#include "WindowOptions.h"

#include "backend/Backend.h"
#include "model/StatusCodes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr int networkPictureMs = 120;
constexpr int answerMs = 280;
constexpr int tourStepMs = 250;

// The mark of the plan-review picture among the ids of the questions already answered.
const QString networkMark = u"network"_s;
const QString renamedTitle = u"Проверка переименования"_s;

// Each page is pictured one tour step after it was opened, under the name beside it.
struct TourStop
{
    QString page;
    QString picture;
};

const QList<TourStop> tourStops {
    {u"Чат"_s, u"chat"_s},
    {u"Ход работы"_s, u"cycle"_s},
    {u"Файлы"_s, u"files"_s},
    {u"История"_s, u"history"_s},
    {u"Модель и API"_s, u"settings"_s},
    {u"Настройки агентов"_s, u"agent-settings"_s},
    {u"Отчёт агента"_s, u"agent-report"_s},
    {u"Выбор проекта"_s, u"project-menu"_s},
    {u"Переименование"_s, u"rename-inline"_s},
};

// The scripted run. Every wait of it has this object as its context, so nothing of it
// outlives the mode's event loop; the backend and the window outlive it.
class SelfTestRun : public QObject
{
public:
    SelfTestRun(const QQmlApplicationEngine &engine, Backend &backend, const QString &output)
        : engine(engine)
        , backend(backend)
        , output(output)
    {
        tour.setInterval(tourStepMs);
        tour.callOnTimeout(this, [this] { onTourStep(); });
    }

    void begin(bool workflowDemo, const QString &temporaryFolder)
    {
        // Refusals land in the backend's message and the run goes on without them.
        backend.createProject(u"Калькулятор"_s, temporaryFolder + u"/project"_s);
        if (workflowDemo)
            backend.addWorkflowTemplate();
        backend.addMemory(
            u"Constraints"_s, u"Калькулятор работает локально, без внешних зависимостей."_s);
        connect(&backend.engine, &Engine::changed, this, [this] { onEngineChanged(); });
        connect(&backend.engine, &Engine::finished, this,
            [this](const QString &phase) { onFinished(phase); });
        // A refused start leaves the engine idle, and the run to its time limit.
        QTimer::singleShot(0, this, [this] {
            backend.start(u"Создай простое приложение-калькулятор."_s, false, 1000000, {}, u"[]"_s);
        });
    }

private:
    QString picturePath(const QString &name) const { return output + u'/' + name + u".png"_s; }

    // One picture per plan review and one answer per question, however often the engine
    // persists while either lasts.
    void onEngineChanged()
    {
        const EngineState &state = backend.engine.state();
        const QString decisionId = state.decision.value(u"id").toString();
        if (state.phase == Phase::PlanReview && !handled.contains(networkMark)) {
            handled.insert(networkMark);
            QTimer::singleShot(networkPictureMs, this,
                [this] { saveWindowPicture(engine, picturePath(u"network-active"_s)); });
        }
        if (state.phase == Phase::Clarification && !decisionId.isEmpty()
            && !handled.contains(decisionId)) {
            handled.insert(decisionId);
            QTimer::singleShot(answerMs, this, [this, decisionId] { answer(decisionId); });
        }
    }

    // A question replaced meanwhile is left to the answer its own change schedules.
    void answer(const QString &decisionId)
    {
        const QJsonObject decision = backend.engine.state().decision;
        if (decision.value(u"id").toString() != decisionId)
            return;
        saveWindowPicture(engine, picturePath(u"question"_s));
        backend.clarify(decision.value(u"options").toArray().at(0).toString());
    }

    void onFinished(const QString &phase)
    {
        if (phase != Phase::Completed) {
            QCoreApplication::exit(2);
            return;
        }
        QObject *root = windowRoot(engine);
        if (!qobject_cast<QQuickWindow *>(root)) {
            QCoreApplication::exit(3);
            return;
        }
        const QJsonObject task = backend.selected();
        const QJsonArray runs = task.value(u"runs").toArray();
        if (!runs.isEmpty())
            root->setProperty("selectedRun", runs.last().toObject().toVariantMap());
        // The state is for whoever reads the run afterwards; only the tour decides its code.
        QFile state(output + u"/task-state.json"_s);
        if (state.open(QIODevice::WriteOnly | QIODevice::Truncate))
            state.write(QJsonDocument(task).toJson(QJsonDocument::Indented));
        const QVariantList files = backend.files();
        if (!files.isEmpty())
            root->setProperty("selectedFile", files.first());
        root->setProperty("page", tourStops.first().page);
        tour.start();
    }

    void onTourStep()
    {
        const TourStop shown = tourStops.at(shownStop);
        if (!saveWindowPicture(engine, picturePath(shown.picture))) {
            tour.stop();
            QCoreApplication::exit(4);
            return;
        }
        shownStop += 1;
        if (shownStop < tourStops.size()) {
            setWindowHook(engine, "page", tourStops.at(shownStop).page);
            return;
        }
        tour.stop();
        checkRename();
    }

    // The editor's own handler renames the task, as the user's Enter would.
    void checkRename()
    {
        auto *window = qobject_cast<QQuickWindow *>(windowRoot(engine));
        QObject *editor = window ? window->findChild<QObject *>(u"renameEditor"_s) : nullptr;
        if (!editor) {
            QCoreApplication::exit(7);
            return;
        }
        editor->setProperty("text", renamedTitle);
        QMetaObject::invokeMethod(editor, "accepted");
        const QVariantList tasks = backend.tasks();
        const bool renamed = std::any_of(tasks.begin(), tasks.end(), [](const QVariant &row) {
            return row.toMap().value(u"spec"_s).toMap().value(u"title"_s).toString()
                == renamedTitle;
        });
        if (!renamed) {
            QCoreApplication::exit(6);
            return;
        }
        // The last window closing ends the loop with 0; the code does not wait on the
        // platform to deliver that.
        window->close();
        QCoreApplication::exit(0);
    }

    const QQmlApplicationEngine &engine;
    Backend &backend;
    const QString output;
    QSet<QString> handled;
    qsizetype shownStop = 0; // the tour stop whose page is shown
    QTimer tour;
};

} // namespace

int runInterfaceSelfTest(const QQmlApplicationEngine &engine, Backend &backend,
    const QString &outputFolder, bool workflowDemo, const QString &temporaryFolder, int limitMs)
{
    if (outputFolder.isEmpty() || !QDir().mkpath(outputFolder))
        return 1;
    SelfTestRun run(engine, backend, outputFolder);
    run.begin(workflowDemo, temporaryFolder);
    return runModeLoop(limitMs, 5);
}

} // namespace tarq
