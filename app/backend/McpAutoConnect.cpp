/*
 * Picks servers in one pass over the list: the request is checked once for a general keyword, then
 * each idle server outside the project is taken if that keyword was found or its own name matches.
 * All keyword and name checks rest on containsWord, apart from the one inflected Russian name.
 */
#include "McpAutoConnect.h"

#include <QJsonObject>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

bool wordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

bool busyStatus(const QString &status)
{
    return status == u"Подключён" || status == u"Подключение…";
}

} // namespace

bool containsWord(const QString &text, const QString &word)
{
    const QString needle = word.trimmed().toLower();
    if (needle.size() < 2)
        return false;
    const QString haystack = text.toLower();
    // A rejected hit moves the search on by one character, as a later hit may stand free: in "mcps
    // mcp" the hit at 0 is followed by "s", while the one at 5 ends the text and counts.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        const qsizetype end = at + needle.size();
        const bool freeBefore = at == 0 || !wordCharacter(haystack.at(at - 1));
        const bool freeAfter = end == haystack.size() || !wordCharacter(haystack.at(end));
        if (freeBefore && freeAfter)
            return true;
    }
    return false;
}

bool requestAsksForAllServers(const QString &request)
{
    return containsWord(request, u"mcp"_s) || containsWord(request, u"mps"_s)
        || containsWord(request, u"мпс"_s);
}

bool requestNamesServer(const QString &request, const QString &name)
{
    if (containsWord(request, name))
        return true;
    return request.toLower().contains(u"блендер") && name.toLower().contains(u"blender");
}

QStringList autoConnectServers(const QString &request, const QJsonArray &servers,
    const std::function<bool(const QString &id)> &fromProject)
{
    const bool all = requestAsksForAllServers(request);
    QStringList chosen;
    for (const QJsonValue &row : servers) {
        // Only chosen servers count towards the limit; skipped ones use up no place.
        if (chosen.size() >= autoConnectLimit)
            break;
        const QString id = row[u"id"].toString();
        if (busyStatus(row[u"status"].toString()) || fromProject(id))
            continue;
        if (all || requestNamesServer(request, row[u"name"].toString()))
            chosen.append(id);
    }
    return chosen;
}

} // namespace tarq
