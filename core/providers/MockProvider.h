#pragma once

#include "providers/LLMProvider.h"

#include <QJsonObject>

namespace tarq {

// The provider of demo mode. It calls no service: every role is answered from one fixed
// script (a calculator page for the browser, or a build of the chosen project), and each
// answer depends only on the request's role and a few keys of its input. The answer arrives
// through the event loop delayMs after request(), never inside it; cancelAll() voids every
// answer still pending, and so does destroying the provider. It never reports an error.
class MockProvider : public ILLMProvider
{
    Q_OBJECT

public:
    explicit MockProvider(QObject *parent = nullptr);

    void request(const LLMRequest &request, LLMCallback callback) override;
    void cancelAll() override;
    QString name() const override;

    // The scripted answer object of one request.
    static QJsonObject respond(const LLMRequest &request);

    int delayMs = 300; // the delay of every answer, in milliseconds

private:
    void deliver(const LLMRequest &request, const LLMCallback &callback, int askedIn) const;

    int generation = 0; // moved on by cancelAll(); answers of an older one are dropped
};

} // namespace tarq
