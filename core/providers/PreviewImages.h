#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tarq {

// The media of a call in the order their previews are tried: the array "media" of the
// job's "task" (or, when that is missing or empty, of the input itself), each item followed
// by its "frames" from the second on (the first frame of a video is the item's own preview).
// Items that are not objects count as empty objects.
QJsonArray mediaEntries(const QJsonObject &input);

// Whether an attempt may carry preview images at all: the role looks at images, a project is
// open, and the endpoint takes images (any Responses endpoint; for Chat Completions only
// Google's Gemini API).
bool imagesAllowed(
    const QString &role, const QString &baseUrl, bool useResponsesApi, const QString &projectRoot);

// Data URLs of at most 8 preview images of the entries, in order. A preview is attached only
// when it resolves (links and dot segments followed) to a regular file of at most 1 MiB
// inside the project's assets folder whose name ends in ".preview.jpg"; anything else is
// left out silently.
QStringList previewImages(const QJsonArray &entries, const QString &projectRoot);

#ifdef TARQ_TEST_HOST_OVERRIDES
// Test builds only: lets a loopback server stand in for the Gemini host, so Chat Completions
// requests with images can be checked on the wire. There is no such switch in other builds.
void overrideGeminiHostForTests(const QString &host);
#endif

} // namespace tarq
