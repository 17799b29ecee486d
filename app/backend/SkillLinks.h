#pragma once

#include <QString>
#include <QUrl>

namespace tarq {

// Where a skill may come from: a Markdown file on GitHub's raw file host, given either as a
// link on that host or as the GitHub page that shows the file.

// The link to download for the link the user gave (already trimmed, not empty): a page link
// (owner/repository/blob/branch/path on GitHub's web host) becomes the same file on the raw
// host; a raw link stays as it is. Throws the refusal the user reads when the link is not
// https, carries user information or a query, is a page link of anything but a file, or
// does not name a Markdown file on the raw host.
QUrl skillDownloadUrl(const QString &link);

// The address a download of url is sent to: url itself, except in test builds whose raw
// host stands in for a loopback server.
QUrl skillRequestUrl(const QUrl &url);

#ifdef TARQ_TEST_HOST_OVERRIDES
// Test builds only: downloads meant for GitHub's raw host go to server (its scheme, host and
// port; the path stays), so a loopback server can answer them. There is no such switch in
// other builds, so the program itself fetches skills from GitHub alone.
void overrideSkillHostForTests(const QUrl &server);
#endif

} // namespace tarq
