#include "Backend.h"

#include "ReadSafely.h"

#include "engine/Narrator.h"

using namespace Qt::StringLiterals;

namespace tarq {

// The bodies below are a line each and run outside guard(): they neither touch `message` nor
// ask for a refresh, and a failure gives the empty value instead of reaching the interface.

QVariantMap Backend::runDetails(const QString &key) const
{
    return readSafely([&] { return store.get(u"agent_runs"_s, key).toVariantMap(); },
        [] { return QVariantMap(); });
}

QString Backend::phaseLabel(const QString &code) const
{
    return readSafely([&] { return Narrator::phase(code); }, [&] { return code; });
}

QString Backend::statusLabel(const QString &code) const
{
    return readSafely([&] { return Narrator::status(code); }, [&] { return code; });
}

QString Backend::roleLabel(const QString &code) const
{
    return readSafely([&] { return Narrator::role(code); }, [&] { return code; });
}

QString Backend::resultReport() const
{
    return readSafely([this] { return Narrator::report(selected()); }, [] { return QString(); });
}

// The renderer starts no worker for an empty script, and stops the one it has.
void Backend::renderBackground(double time, int width, int height)
{
    readSafely(
        [&] {
            const QJsonValue code = preferences.value(u"background_js");
            renderer.render(code.isString() ? code.toString() : QString(), time, width, height);
        },
        [] {});
}

bool Backend::chatBusyValue() const
{
    return chatBusy;
}

QVariantList Backend::backgroundFrameValue() const
{
    return renderer.frame();
}

QString Backend::backgroundErrorValue() const
{
    return renderer.error();
}

} // namespace tarq
