// A child for the kill test: runs the demo task through a real backend on a data folder, as
// the window drives it (the request and the answers as chat messages, the first option
// offered each time), and stops at one moment of the task: once the backend has written what
// that moment's turn produced, it reports "frozen <task id>" and holds its event loop still,
// so that the kill lands right after that turn, before anything the backend left for later.
//
//   task_host <data folder> <project folder> <event type> <phase or *> <occurrence>
//
// The moment is the occurrence-th event of that type published while the engine is in that
// phase (any phase for "*").

#include "backend/Backend.h"

#include "ChildProgram.h"

#include "base/Core.h"
#include "platform/CredentialStore.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// The moment is a few dozen model calls into the task at most.
constexpr int taskLimitMs = 120000;

void report(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// After the writes of the turn, which the backend commits when the turn ends.
void freezeSoon(const QString &taskId)
{
    QTimer::singleShot(0, qApp, [taskId] {
        report(u"frozen "_s + taskId);
        std::getchar();
        std::_Exit(3);
    });
}

QString firstOption(const tarq::Engine &engine)
{
    const QJsonArray options = engine.state().decision.value(u"options").toArray();
    return options.isEmpty() ? u"Да"_s : options.first().toString();
}

} // namespace

int main(int argc, char **argv)
{
    // Never outlive the test that started us.
    if (!tarq::test::endWithParent())
        return 2;

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 6)
        return 2;
    const QString type = arguments.at(3);
    const QString phase = arguments.at(4);
    const int occurrence = arguments.at(5).toInt();

    tarq::CredentialStore::MemoryBackend keys;
    try {
        tarq::Backend backend(arguments.at(1));
        // The task's row is rewritten at most once a second, its runs at every change: at
        // every moment of the task the row lags behind some run, as it can with any interval.
        backend.engine.rowWriteIntervalMs = 1000;
        backend.openNewProject(u"Калькулятор"_s, arguments.at(2));
        if (!backend.message.isEmpty()) {
            std::fprintf(stderr, "task_host: %s\n", qPrintable(backend.message));
            return 1;
        }
        int seen = 0;
        QObject::connect(&backend.bus, &tarq::EventBus::event, &backend,
            [&](const QJsonObject &event) {
                const QString current = backend.engine.state().phase;
                if (event.value(u"type").toString() == type && (phase == u"*" || phase == current)
                    && ++seen == occurrence) {
                    freezeSoon(backend.engine.state().taskId);
                    return;
                }
                // The user answers on the next turn of the event loop, never inside the event.
                if (event.value(u"type").toString() == u"PhaseChanged"
                    && event.value(u"message").toString() == u"CLARIFICATION") {
                    QTimer::singleShot(0, &backend,
                        [&backend] { backend.sendMessage(firstOption(backend.engine)); });
                }
            });
        QObject::connect(&backend.engine, &tarq::Engine::finished, &application, [] {
            report(u"ended"_s);
            QCoreApplication::exit(1);
        });
        QTimer::singleShot(taskLimitMs, &application, [] { QCoreApplication::exit(1); });
        QTimer::singleShot(
            0, &backend, [&backend] { backend.sendMessage(u"Создай калькулятор"_s); });
        return application.exec();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "task_host: %s\n", qPrintable(tarq::errorText(failure)));
        return 1;
    }
}
