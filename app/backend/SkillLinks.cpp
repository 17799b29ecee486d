/*
 * Turns a link to a Markdown file on GitHub into the address of its raw text. skillDownloadUrl
 * first refuses a wrong scheme, user information or a query, then rewrites a page link, and tests
 * host and extension last, so both link forms pass the same final check. skillRequestUrl changes
 * an address only in builds with the test override, whose server sits in one function-local
 * static.
 */
#include "SkillLinks.h"

#include "base/Core.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

const QString webHost = u"github.com"_s;
const QString rawHost = u"raw.githubusercontent.com"_s;

#ifdef TARQ_TEST_HOST_OVERRIDES
QUrl &rawHostStandIn()
{
    static QUrl server;
    return server;
}
#endif

// A page link names its file as owner/repository/blob/branch/path; the raw host serves the
// same file as owner/repository/branch/path.
QUrl rawLinkOfPage(const QUrl &page)
{
    QStringList parts = page.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    // Five parts are the least: o/r/blob/main/SKILL.md loses the part at index 2 and becomes
    // o/r/main/SKILL.md. The size test comes first because at(2) needs that part to exist.
    require(parts.size() > 4 && parts.at(2) == u"blob",
        u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s);
    parts.removeAt(2);
    return QUrl(u"https://"_s + rawHost + u'/' + parts.join(u'/'), QUrl::TolerantMode);
}

} // namespace

QUrl skillDownloadUrl(const QString &link)
{
    QUrl url(link, QUrl::TolerantMode);
    // A bare "?" carries no query text.
    require(url.scheme() == u"https" && url.userInfo().isEmpty() && url.query().isEmpty(),
        u"Нужна HTTPS-ссылка на файл SKILL.md в GitHub"_s);
    if (url.host(QUrl::FullyDecoded) == webHost)
        url = rawLinkOfPage(url);
    require(url.host(QUrl::FullyDecoded) == rawHost
            && url.path(QUrl::FullyDecoded).endsWith(u".md", Qt::CaseInsensitive),
        u"Поддерживается Markdown-файл GitHub"_s);
    return url;
}

QUrl skillRequestUrl(const QUrl &url)
{
#ifdef TARQ_TEST_HOST_OVERRIDES
    const QUrl &server = rawHostStandIn();
    // A default QUrl is invalid, so until a test sets a server the address passes through
    // unchanged.
    if (server.isValid() && url.host(QUrl::FullyDecoded) == rawHost) {
        QUrl standIn = url;
        standIn.setScheme(server.scheme());
        standIn.setHost(server.host());
        standIn.setPort(server.port());
        return standIn;
    }
#endif
    return url;
}

#ifdef TARQ_TEST_HOST_OVERRIDES
void overrideSkillHostForTests(const QUrl &server)
{
    rawHostStandIn() = server;
}
#endif

} // namespace tarq
