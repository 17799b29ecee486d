#pragma once

#include "providers/LLMProvider.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarq {

// Replaces every given key (empty ones are ignored) and everything shaped like a vendor
// secret key ("sk-" and its tail) with "[ключ скрыт]".
QString maskSecrets(QString text, const QStringList &keys);

// The result of a reply that failed at the network or HTTP level: the Russian text of the
// first matching cause, the status and network code, and the server's own message from the
// body with every key masked. status is 0 when no HTTP answer arrived; networkError is the
// value of QNetworkReply::NetworkError.
LLMResult failedReply(
    int status, int networkError, const QByteArray &body, const QStringList &keys);

// The refusal of an endpoint that is unsafe or incomplete; nothing was sent.
LLMResult refusedEndpoint();

// The result of a reply whose body outgrew the size limit and was cut off. Not retryable:
// the same endpoint would send the same flood again.
LLMResult oversizedReply();

} // namespace tarq
