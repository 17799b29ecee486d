#include "QwenEnvironmentProbe.h"

#include "ModeLoop.h"

#include "backend/Backend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr char keyVariable[] = "TARQ_QWEN_API_KEY";

void giveVerdict(const Backend &backend)
{
    qInfo().noquote() << backend.apiStatus;
    QCoreApplication::exit(backend.apiStatus.startsWith(u"Qwen 3.8 подключён"_s) ? 0 : 1);
}

// A refresh seen before the test began (one the backend asked for earlier) finds the test
// under way by the time its verdict would run: the verdict waits for the refresh that ends it.
void onChanged(const Backend &backend, QObject &probe)
{
    if (backend.apiTesting)
        return;
    QTimer::singleShot(0, &probe, [&backend] {
        if (!backend.apiTesting)
            giveVerdict(backend);
    });
}

} // namespace

int runQwenEnvironmentProbe(Backend &backend, int limitMs)
{
    const QString key = qEnvironmentVariable(keyVariable);
    qunsetenv(keyVariable);
    if (key.trimmed().isEmpty())
        return 2;

    // The context of everything the probe waits for; it goes before the backend does.
    QObject probe;
    QObject::connect(
        &backend, &Backend::changed, &probe, [&backend, &probe] { onChanged(backend, probe); });
    // The key as it was given: the backend trims it itself.
    QTimer::singleShot(0, &probe, [&backend, key] { backend.connectQwen(key); });
    return runModeLoop(limitMs, 3);
}

} // namespace tarq
