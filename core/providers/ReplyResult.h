#pragma once

#include "providers/LLMProvider.h"
#include "providers/StreamReader.h"

#include <QStringList>

namespace tarq {

// How a posted attempt ended, as its reply reports it.
struct ReplyEnd
{
    int status = 0; // HTTP status, 0 when no HTTP answer arrived
    int networkError = 0; // QNetworkReply::NetworkError
    bool responsesApi = false; // the attempt was posted to the Responses API
    QStringList keys; // keys to mask in error details: the one sent and the current one
};

// The result of one finished attempt: a network or HTTP failure, a body that outgrew the
// limit, or the answer read from the stream events or from the plain JSON document.
LLMResult replyResult(const StreamState &state, const ReplyEnd &end);

} // namespace tarq
