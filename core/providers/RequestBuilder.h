#pragma once

#include "providers/LLMProvider.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace tarq {

// The provider's settings as one attempt reads them when it starts.
struct AttemptSettings
{
    QString baseUrl;
    QString model;
    QString apiKey;
    QString projectRoot;
    bool useResponsesApi = false;
    int timeoutMs = 180000;
    double temperature = 0.2;
};

// The base URL with the operation path ("chat/completions" or "responses") after one "/".
QUrl endpointUrl(const QString &baseUrl, bool useResponsesApi);

// Whether the endpoint may be contacted: a valid URL without user name or password, a
// model, and https, or http to the loopback host by name or address. A refused endpoint
// is never contacted.
bool endpointAccepted(const QUrl &url, const QString &model);

// The one place an HTTP request to a model endpoint is set up: JSON content, no redirects
// followed (a redirect must never carry the key to another host), the transfer time-out,
// and the bearer key when there is one.
QNetworkRequest httpRequest(const QUrl &url, const AttemptSettings &settings);

// The compact JSON body of the call for the chosen API: the job context as the user text,
// a note on the media that came with the job, and the preview images the endpoint takes.
QByteArray requestBody(const LLMRequest &request, const AttemptSettings &settings);

} // namespace tarq
