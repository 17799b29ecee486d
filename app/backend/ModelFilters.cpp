/*
 * Reduces a provider's model-list reply to chat model ids: each id is normalised, tested against
 * the preset's family and the chatless kinds, and the survivors are deduplicated and sorted.
 */
#include "ModelFilters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

bool suitsPreset(const QString &preset, const QString &id)
{
    if (preset == u"OpenAI") {
        // Anchored at the start only: "gpt-4o-mini" passes, "gpt-3.5-turbo" and "chatgpt-4o" do
        // not.
        static const QRegularExpression chat(u"^(gpt-[4-9]|o[1-9])"_s);
        return chat.match(id).hasMatch();
    }
    if (preset == u"Gemini")
        return id.contains(u"gemini");
    if (preset == u"Tesk Plus")
        return id.contains(u"qwen", Qt::CaseInsensitive);
    return false;
}

// Models of these kinds answer no chat, whatever their family.
bool isChatless(const QString &id)
{
    static const QStringList kinds {
        u"image"_s, u"audio"_s, u"realtime"_s, u"embedding"_s, u"tts"_s};
    for (const QString &kind : kinds) {
        if (id.contains(kind))
            return true;
    }
    return false;
}

} // namespace

QStringList chatModels(const QString &preset, const QByteArray &body)
{
    // Qt's JSON getters turn a parse failure or a wrong type into an empty value, so a bad body
    // simply leaves nothing to loop over.
    const QJsonArray listed = QJsonDocument::fromJson(body).object().value(u"data").toArray();
    QStringList ids;
    for (const QJsonValue &element : listed) {
        QString id = element.toObject().value(u"id").toString();
        // Seven is the length of "models/"; cutting it before removeDuplicates lets prefixed and
        // bare forms of one id merge.
        if (preset == u"Gemini" && id.startsWith(u"models/"))
            id.remove(0, 7);
        if (suitsPreset(preset, id) && !isChatless(id))
            ids.append(id);
    }
    ids.removeDuplicates();
    ids.sort(Qt::CaseSensitive);
    return ids;
}

} // namespace tarq
