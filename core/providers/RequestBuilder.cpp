/*
 * Builds what one attempt sends: the URL, the headers and the JSON body. requestBody() gathers the
 * preview images, tells the model in the input how many it really gets, and then writes the body
 * in the dialect of the chosen API. useResponsesApi selects both the path and the body, so the two
 * must be built from the same settings.
 */
#include "providers/RequestBuilder.h"

#include "base/Core.h"
#include "providers/PreviewImages.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Qt's transfer time-out measures silence on the connection, while the provider's watchdog
// measures the time without answer text. With timeoutMs at 180000 the connection may stay silent
// for 45 seconds.
constexpr int maxTransferTimeoutMs = 45000;

// This model thinks aloud unless told not to, which breaks the JSON answer.
bool isQwen(const QString &model)
{
    return model == u"qwen3-8";
}

QString userText(const QJsonObject &input, const QString &model)
{
    // The switch is appended after the JSON, not put inside it, so the input object stays as it
    // was.
    QString text = json(input);
    if (isQwen(model))
        text += u"\n/no_think"_s;
    return text;
}

// Tells the model what it can actually see, so that it does not invent the contents of media known
// only by name. The input is taken by value, which leaves the request unchanged for a retry.
QJsonObject withMediaNote(QJsonObject input, int imageCount)
{
    input.insert(u"media_delivery"_s,
        QJsonObject {
            {u"image_count"_s, imageCount},
            {u"full_video"_s, false},
            {u"audio"_s, false},
            {u"note"_s,
                imageCount == 0 ? u"No image pixels were supplied. Do not infer visual contents "
                                  u"from filenames or metadata."_s
                                : u"Only the attached still images / sampled video frames were "
                                  u"supplied, not the full video or audio."_s},
        });
    return input;
}

// The text always comes first, then the images in order. The two APIs name the part types
// differently, and Chat Completions wraps the URL in an object of its own.
QJsonArray contentParts(const QString &text, const QStringList &images, bool responsesApi)
{
    QJsonArray parts {responsesApi ? QJsonObject {{u"type"_s, u"input_text"_s}, {u"text"_s, text}}
                                   : QJsonObject {{u"type"_s, u"text"_s}, {u"text"_s, text}}};
    for (const QString &image : images) {
        parts.append(responsesApi
                ? QJsonObject {{u"type"_s, u"input_image"_s}, {u"image_url"_s, image}}
                : QJsonObject {{u"type"_s, u"image_url"_s},
                    {u"image_url"_s, QJsonObject {{u"url"_s, image}}}});
    }
    return parts;
}

QJsonObject chatBody(const LLMRequest &request, const AttemptSettings &settings,
    const QString &text, const QStringList &images)
{
    // Without images the content is a plain string rather than an array with one part.
    const QJsonValue content
        = images.isEmpty() ? QJsonValue(text) : QJsonValue(contentParts(text, images, false));
    QJsonObject body {
        {u"model"_s, settings.model},
        {u"messages"_s,
            QJsonArray {
                QJsonObject {{u"role"_s, u"system"_s}, {u"content"_s, request.system}},
                QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, content}},
            }},
        {u"temperature"_s, settings.temperature},
        {u"max_tokens"_s, request.maxTokens},
        {u"response_format"_s, QJsonObject {{u"type"_s, u"json_object"_s}}},
    };
    // Only this model is streamed over Chat Completions; others answer with one JSON document,
    // which answerOf() parses from the raw body. Without include_usage the stream would carry no
    // token counts.
    if (isQwen(settings.model)) {
        body.insert(u"chat_template_kwargs"_s, QJsonObject {{u"enable_thinking"_s, false}});
        body.insert(u"stream"_s, true);
        body.insert(u"stream_options"_s, QJsonObject {{u"include_usage"_s, true}});
    }
    return body;
}

QJsonObject responsesBody(const LLMRequest &request, const AttemptSettings &settings,
    const QString &text, const QStringList &images)
{
    // The json_object format of the Responses API requires the word JSON in the input, and this
    // line guarantees it.
    const QString prefixed = u"Return one JSON object matching the instructions.\n"_s + text;
    return {
        {u"model"_s, settings.model},
        {u"instructions"_s, request.system},
        {u"input"_s,
            QJsonArray {QJsonObject {
                {u"role"_s, u"user"_s},
                {u"content"_s, contentParts(prefixed, images, true)},
            }}},
        {u"max_output_tokens"_s, request.maxTokens},
        {u"store"_s, false},
        {u"stream"_s, true},
        {u"text"_s, QJsonObject {{u"format"_s, QJsonObject {{u"type"_s, u"json_object"_s}}}}},
    };
}

} // namespace

// A base ending in "/v1" and one ending in "/v1/" give the same URL. An empty base leaves a URL
// without a scheme, which endpointAccepted() refuses.
QUrl endpointUrl(const QString &baseUrl, bool useResponsesApi)
{
    QString text = baseUrl;
    if (!text.endsWith(u'/'))
        text += u'/';
    text += useResponsesApi ? u"responses"_s : u"chat/completions"_s;
    return QUrl(text, QUrl::TolerantMode);
}

// Plain HTTP passes only for an exact loopback name, as the key and the prompt would otherwise
// travel unencrypted. host() returns IPv6 addresses without brackets, hence "::1".
bool endpointAccepted(const QUrl &url, const QString &model)
{
    static const QStringList loopbackHosts {u"127.0.0.1"_s, u"::1"_s, u"localhost"_s};
    if (!url.isValid() || model.isEmpty() || !url.userInfo().isEmpty())
        return false;
    return url.scheme() == u"https"
        || (url.scheme() == u"http" && loopbackHosts.contains(url.host(QUrl::FullyDecoded)));
}

QNetworkRequest httpRequest(const QUrl &url, const AttemptSettings &settings)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    // Redirects are not followed, because their target has not passed endpointAccepted(); a 3xx
    // status ends as a failed reply.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(std::min(settings.timeoutMs, maxTransferTimeoutMs));
    // Without a key the header is left out entirely, as for a local server that needs none.
    if (!settings.apiKey.isEmpty())
        request.setRawHeader("Authorization"_ba, "Bearer "_ba + settings.apiKey.toUtf8());
    return request;
}

QByteArray requestBody(const LLMRequest &request, const AttemptSettings &settings)
{
    const QJsonArray media = mediaEntries(request.input);
    // Files are read anew for each attempt, and only after the role and endpoint are approved.
    const QStringList images = imagesAllowed(request.role, settings.baseUrl,
                                   settings.useResponsesApi, settings.projectRoot)
        ? previewImages(media, settings.projectRoot)
        : QStringList();
    // The note is added whenever media is listed, even if no image could be loaded. It counts
    // images attached, not entries: three entries with one unreadable preview give 2.
    const QString text = userText(
        media.isEmpty() ? request.input : withMediaNote(request.input, int(images.size())),
        settings.model);
    const QJsonObject body = settings.useResponsesApi
        ? responsesBody(request, settings, text, images)
        : chatBody(request, settings, text, images);
    return json(body).toUtf8();
}

} // namespace tarq
