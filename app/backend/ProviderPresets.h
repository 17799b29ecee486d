#pragma once

#include <QString>

namespace tarq {

// The base URL of a provider preset: "OpenAI", "Gemini" or "Tesk Plus", named exactly.
// Any other name throws "Неизвестный провайдер".
QString endpoint(const QString &provider);

#ifdef TARQ_TEST_HOST_OVERRIDES
// Test builds only: lets a loopback server stand in for a preset's endpoint, so that the
// calls a preset makes with a key can be checked on the wire. There is no such switch in
// other builds, so the program itself never sends a preset's key anywhere but its host.
void overrideEndpointForTests(const QString &provider, const QString &baseUrl);
#endif

} // namespace tarq
