/*
 * Runs tarq::skillDownloadUrl over two tables of links. QtTest calls each _data function first and
 * then the test of the same name once per row, so a new case is one more row. The first table
 * pairs a link with the URL that must come back; the second pairs it with the exact text of the
 * std::runtime_error that must be thrown. Together they fix which GitHub links count as Markdown
 * files and which of three refusal texts answers the others.
 */
#include "backend/SkillLinks.h"

#include <QTest>
#include <QUrl>

#include <stdexcept>

using namespace Qt::StringLiterals;

class SkillLinksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptsMarkdownFilesOnGitHub_data();
    void acceptsMarkdownFilesOnGitHub();
    void refusesEveryOtherLink_data();
    void refusesEveryOtherLink();
};

void SkillLinksTest::acceptsMarkdownFilesOnGitHub_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("download");

    // Owner, repo, branch and the folders below it keep their order; the part "blob" alone goes.
    QTest::newRow("page of a file: blob taken out, on the raw host")
        << u"https://github.com/owner/repo/blob/main/docs/SKILL.md"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/docs/SKILL.md"_s;
    // The result is put on the raw host with its default port, so neither 8443 nor "#usage" may
    // reach it.
    QTest::newRow("page of a file: port and fragment left behind")
        << u"https://github.com:8443/owner/repo/blob/main/SKILL.md#usage"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md"_s;
    // The doubled slashes must not shift the parts: counted without the empty ones they are owner,
    // repo, blob, main, SKILL.md.
    QTest::newRow("page of a file: host in capitals, empty path parts")
        << u"https://GitHub.com//owner/repo/blob/main//SKILL.md"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md"_s;
    // The escape has to survive the rebuilding of the path: %20 stays %20 and must not be encoded
    // again into %2520.
    QTest::newRow("page of a file: escaped name")
        << u"https://github.com/owner/repo/blob/main/my%20skill.md"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/my%20skill.md"_s;
    QTest::newRow("raw link as it is")
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md"_s;
    // The extension is matched in either case, but the path keeps its capitals, because paths on
    // the raw host are case-sensitive.
    QTest::newRow("raw link: extension in capitals")
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.MD"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.MD"_s;
    QTest::newRow("raw link: any Markdown file")
        << u"https://raw.githubusercontent.com/owner/repo/main/docs/guide.md"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/docs/guide.md"_s;
    // A link ending in "?" has a query that is present but empty. It passes and keeps its "?",
    // while "?t=1" in the other table is refused.
    QTest::newRow("raw link: a bare question mark is no query")
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md?"_s
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md?"_s;
}

void SkillLinksTest::acceptsMarkdownFilesOnGitHub()
{
    QFETCH(QString, link);
    QFETCH(QString, download);
    // Both sides are compared as parsed QUrl values, not as text.
    QCOMPARE(tarq::skillDownloadUrl(link), QUrl(download));
}

void SkillLinksTest::refusesEveryOtherLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("refusal");

    // Expected when the link is not HTTPS, or carries a query or user information, whatever its
    // host is.
    const QString https = u"Нужна HTTPS-ссылка на файл SKILL.md в GitHub"_s;
    // Expected for github.com links whose path is not owner, repo, blob, branch and file.
    const QString page = u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s;
    // Expected for a path that does not end in .md and for any host other than the two known ones.
    const QString markdown = u"Поддерживается Markdown-файл GitHub"_s;

    QTest::newRow("plain http to the raw host")
        << u"http://raw.githubusercontent.com/owner/repo/main/SKILL.md"_s << https;
    QTest::newRow("plain http to a page")
        << u"http://github.com/owner/repo/blob/main/SKILL.md"_s << https;
    // Without a scheme QUrl reads the whole text as a relative path, so there is no host to look
    // at either.
    QTest::newRow("no scheme") << u"github.com/owner/repo/blob/main/SKILL.md"_s << https;
    QTest::newRow("query") << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.md?t=1"_s
                           << https;
    QTest::newRow("user information")
        << u"https://user@raw.githubusercontent.com/owner/repo/main/SKILL.md"_s << https;
    QTest::newRow("page of a folder (tree)")
        << u"https://github.com/owner/repo/tree/main/SKILL.md"_s << page;
    // Owner, repo, blob and main are four parts, which leaves no file after the branch.
    QTest::newRow("page with four parts") << u"https://github.com/owner/repo/blob/main"_s << page;
    // The part "blob" is matched by case, unlike the host name.
    QTest::newRow("page with Blob in capitals")
        << u"https://github.com/owner/repo/Blob/main/SKILL.md"_s << page;
    QTest::newRow("page of a repository") << u"https://github.com/owner/repo"_s << page;
    QTest::newRow("raw link to a text file")
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL.txt"_s << markdown;
    QTest::newRow("page of a text file")
        << u"https://github.com/owner/repo/blob/main/notes.txt"_s << markdown;
    // The path ends at "SKILL"; what follows "#" is no part of the file name.
    QTest::newRow(".md only in the fragment")
        << u"https://raw.githubusercontent.com/owner/repo/main/SKILL#.md"_s << markdown;
    QTest::newRow("another host") << u"https://gitlab.com/owner/repo/-/raw/main/SKILL.md"_s
                                  << markdown;
    // The host has to match as a whole: here the raw host's name is only the beginning of a longer
    // one.
    QTest::newRow("a host that ends like the raw host")
        << u"https://raw.githubusercontent.com.example.net/owner/repo/main/SKILL.md"_s << markdown;
    QTest::newRow("a subdomain of the web host")
        << u"https://www.github.com/owner/repo/blob/main/SKILL.md"_s << markdown;
}

void SkillLinksTest::refusesEveryOtherLink()
{
    QFETCH(QString, link);
    QFETCH(QString, refusal);
    try {
        tarq::skillDownloadUrl(link);
        // Reached only if the call returned normally. Without this line an accepted link would
        // pass the test unnoticed.
        QFAIL("the link was accepted");
    } catch (const std::runtime_error &refused) {
        // The refusals are Russian, so the bytes of what() have to be read as UTF-8 before
        // comparing.
        QCOMPARE(QString::fromUtf8(refused.what()), refusal);
    }
}

QTEST_GUILESS_MAIN(SkillLinksTest)
#include "test_skilllinks.moc"
