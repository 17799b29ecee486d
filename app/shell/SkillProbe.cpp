#include "SkillProbe.h"

#include "ModeLoop.h"

#include "backend/Backend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The orchestrator is the first row of the roster.
void onPreferencesChanged(const Backend &backend)
{
    const QVariantList profiles = backend.agentProfiles();
    if (profiles.isEmpty() || profiles.first().toMap().value(u"skill_url"_s).toString().isEmpty())
        return;
    qInfo("GitHub skill fetched and stored");
    QCoreApplication::exit(0);
}

} // namespace

int runSkillProbe(Backend &backend, const QString &link, int limitMs)
{
    // The context of everything the probe waits for; it goes before the backend does.
    QObject probe;
    QObject::connect(&backend, &Backend::preferencesChanged, &probe,
        [&backend] { onPreferencesChanged(backend); });
    QTimer::singleShot(
        0, &probe, [&backend, link] { backend.setAgentSkill(u"orchestrator"_s, link); });
    return runModeLoop(limitMs, 6, [] { qWarning("Skill fetch failed"); });
}

} // namespace tarq
