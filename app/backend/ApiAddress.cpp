/*
 * Refuses unsuitable addresses step by step and lets the scheme decide last; braces are sought in
 * the raw text, before parsing can encode them.
 */
#include "ApiAddress.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

bool loopbackHost(const QString &host)
{
    // QUrl::host() gives an IPv6 address without brackets, hence the bare "::1".
    return host == u"localhost" || host == u"127.0.0.1" || host == u"::1";
}

} // namespace

bool acceptableApiAddress(const QString &address)
{
    if (address.contains(u'{') || address.contains(u'}'))
        return false;
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && loopbackHost(url.host());
}

} // namespace tarq
