/*
 * Answers each question from the base URL and key passed in, keeping no state of its own.
 */
#include "MainConnection.h"

#include "base/Core.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace tarq {

const QString openAiHost = u"api.openai.com"_s;

QString credentialTarget(const QString &baseUrl)
{
    // The URL is hashed as given, so even an added trailing slash leads to another target.
    return u"TARQ:"_s + digest(baseUrl.toUtf8());
}

bool speaksResponsesApi(const QString &baseUrl)
{
    return QUrl(baseUrl).host(QUrl::FullyDecoded) == openAiHost;
}

bool demoForced(const QString &baseUrl, const QString &key)
{
    return key.isEmpty() && QUrl(baseUrl).scheme() == u"https";
}

} // namespace tarq
