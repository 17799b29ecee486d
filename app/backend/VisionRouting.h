#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

// Which endpoint may answer a chat that carries pictures or video: only some endpoints
// receive images, so such a chat goes to an agent the user set up to read them.

// Whether any attachment (a TaskMedia element) is a picture or a video, by its "kind".
bool hasVisualMedia(const QJsonArray &attachments);

// Whether an agent whose media_analysis is this reads every attachment: "photo" reads no
// video, "video" no picture, "both" reads all; any other value, the empty one included,
// reads no picture and no video. Attachments of other kinds are read by each of the three.
bool readsEveryAttachment(const QString &mediaAnalysis, const QJsonArray &attachments);

// The agents to try for a chat with these attachments, in order: the enabled custom agents
// with a media_analysis that reads every attachment, in the roster's order, then the
// orchestrator.
QStringList visionCandidates(const QJsonArray &customAgents, const QJsonArray &attachments);

// Whether an agent endpoint of this preset receives images: "OpenAI" and "Gemini" do,
// "Tesk Plus" does not.
bool presetSeesImages(const QString &provider);

// What a custom agent that answers such a chat tells the model: the first 8000 characters of
// its rules, a line break, the first 16000 of its skill instructions.
QString visualGuidance(const QJsonObject &agent);

} // namespace tarq
