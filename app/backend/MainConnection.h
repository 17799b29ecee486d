#pragma once

#include <QString>

// Rules of the main model connection that need no backend: where its key is kept, which API
// its endpoint speaks, and when a missing key forces demo mode.
namespace tarq {

// The host of the "OpenAI" preset, the one endpoint that speaks the Responses API.
extern const QString openAiHost;

// The key store's target of an endpoint's key: "TARQ:" and the SHA-256 of the base URL.
QString credentialTarget(const QString &baseUrl);

// Whether a client bound to the base URL uses the Responses API: its host, fully decoded,
// is the OpenAI preset's host (compared case-sensitively).
bool speaksResponsesApi(const QString &baseUrl);

// Whether the connection must run in demo mode whatever its stored flag says: an https
// endpoint without a key. A plain-http endpoint (only the loopback host may use one) runs
// without a key, and an empty base URL leaves the flag as stored.
bool demoForced(const QString &baseUrl, const QString &key);

} // namespace tarq
