/*
 * Chooses who may answer a chat by holding the kind of its attachments against each agent's
 * media_analysis. visionCandidates puts the roster through readsEveryAttachment, which asks reads
 * about one attachment at a time and stops at the first refusal. Nothing is kept between calls.
 */
#include "VisionRouting.h"

#include "base/Core.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype guidanceRulesLimit = 8000;
constexpr qsizetype guidanceSkillLimit = 16000;

QString kindOf(const QJsonValue &attachment)
{
    return attachment.toObject().value(u"kind").toString();
}

bool reads(const QString &mediaAnalysis, const QString &kind)
{
    const bool known
        = mediaAnalysis == u"photo" || mediaAnalysis == u"video" || mediaAnalysis == u"both";
    if (kind == u"image")
        return mediaAnalysis == u"photo" || mediaAnalysis == u"both";
    if (kind == u"video")
        return mediaAnalysis == u"video" || mediaAnalysis == u"both";
    // Any other kind, a missing one included, needs only a known media_analysis: "photo" reads a
    // "file", an unknown value does not.
    return known;
}

} // namespace

bool hasVisualMedia(const QJsonArray &attachments)
{
    for (const QJsonValue &attachment : attachments) {
        const QString kind = kindOf(attachment);
        if (kind == u"image" || kind == u"video")
            return true;
    }
    return false;
}

bool readsEveryAttachment(const QString &mediaAnalysis, const QJsonArray &attachments)
{
    for (const QJsonValue &attachment : attachments) {
        if (!reads(mediaAnalysis, kindOf(attachment)))
            return false;
    }
    return true;
}

QStringList visionCandidates(const QJsonArray &customAgents, const QJsonArray &attachments)
{
    QStringList candidates;
    for (const QJsonValue &element : customAgents) {
        const QJsonObject agent = element.toObject();
        const QString analysis = agent.value(u"media_analysis").toString();
        // With no attachments readsEveryAttachment is true for any value, so the isEmpty test is
        // what keeps out an agent without media_analysis then.
        if (agent.value(u"enabled").toBool(false) && !analysis.isEmpty()
            && readsEveryAttachment(analysis, attachments))
            candidates.append(agent.value(u"id").toString());
    }
    // Added without a check, so the list is never empty and ends with this fallback.
    candidates.append(u"orchestrator"_s);
    return candidates;
}

bool presetSeesImages(const QString &provider)
{
    return provider == u"OpenAI" || provider == u"Gemini";
}

QString visualGuidance(const QJsonObject &agent)
{
    // The line break is added even when both texts are empty, so an empty agent gives "\n" rather
    // than an empty string.
    return leftWhole(agent.value(u"rules").toString(), guidanceRulesLimit) + u'\n'
        + leftWhole(agent.value(u"instructions").toString(), guidanceSkillLimit);
}

} // namespace tarq
