/*
 * Looks up a preset's base URL in one shared table, which test builds may alter.
 */
#include "ProviderPresets.h"

#include "MainConnection.h"

#include "base/Core.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Built on first call rather than at program start, because openAiHost is defined in another
// source file and might not be constructed yet.
QHash<QString, QString> &presets()
{
    static QHash<QString, QString> table {
        {u"OpenAI"_s, u"https://"_s + openAiHost + u"/v1"_s},
        {u"Gemini"_s, u"https://generativelanguage.googleapis.com/v1beta/openai"_s},
        {u"Tesk Plus"_s, u"https://api.tesk.plus/v1"_s},
    };
    return table;
}

} // namespace

QString endpoint(const QString &provider)
{
    const auto preset = presets().constFind(provider);
    require(preset != presets().cend(), u"Неизвестный провайдер"_s);
    return *preset;
}

#ifdef TARQ_TEST_HOST_OVERRIDES
void overrideEndpointForTests(const QString &provider, const QString &baseUrl)
{
    // Checked before the insert, so an override can replace a preset but not add one.
    require(presets().contains(provider), u"Неизвестный провайдер"_s);
    presets().insert(provider, baseUrl);
}
#endif

} // namespace tarq
