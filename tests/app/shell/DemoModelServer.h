#pragma once

#include "HttpTestServer.h"

#include <QString>

namespace tarq::test {

// A loopback endpoint that speaks Chat Completions as the hosted model does (every answer
// streamed) and answers each agent as the demo script answers it for its calculator, whatever
// was asked: the agent's role is read back from the system prompt it was sent, its job from
// the user message. A whole task of the real engine can so run over the wire to its end.
class DemoModelServer
{
public:
    DemoModelServer();

    // The base URL a client is given: the server's "/v1".
    QString baseUrl() const;

    HttpTestServer server;
};

// The role whose system prompt the text begins with (the longest that fits); empty when none.
QString roleOfSystemPrompt(const QString &system);

} // namespace tarq::test
