/*
 * Checks and shapes the input of a start: a keyword test on the request, a command built from two
 * texts, and a short excerpt of the conversation.
 */
#include "StartRules.h"

#include "base/Core.h"

#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype conversationWindow = 8;
constexpr qsizetype contentLimit = 2500;

} // namespace

bool demoServes(const QString &request)
{
    // Fragments match inside words too, so "rebuild" is accepted through "build".
    for (const QString &fragment : {u"кальк"_s, u"calc"_s, u"build"_s, u"сбор"_s}) {
        if (request.contains(fragment, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QJsonObject buildCommand(const QString &program, const QString &arguments)
{
    if (program.trimmed().isEmpty())
        return {};
    // Malformed or empty text parses to a null document, which is no array, so it meets the same
    // refusal as a JSON object.
    const QJsonDocument parsed = QJsonDocument::fromJson(arguments.toUtf8());
    require(parsed.isArray(), u"Аргументы команды должны быть JSON-массивом строк."_s);
    return QJsonObject {
        {u"program"_s, program},
        {u"arguments"_s, parsed.array()},
    };
}

QJsonArray conversationExcerpt(const QJsonArray &rows)
{
    QJsonArray excerpt;
    // With 20 rows the loop starts at 12; with 5, the -3 is raised to 0. Skipped rows are not
    // replaced by older ones, so the excerpt may be shorter than the window or empty.
    for (qsizetype index = std::max<qsizetype>(0, rows.size() - conversationWindow);
         index < rows.size(); ++index) {
        const QJsonObject row = rows.at(index).toObject();
        const QString kind = row.value(u"kind").toString();
        if (kind == u"progress" || kind == u"file")
            continue;
        excerpt.append(QJsonObject {
            {u"role"_s, row.value(u"role")},
            {u"content"_s, leftWhole(row.value(u"content").toString(), contentLimit)},
        });
    }
    return excerpt;
}

} // namespace tarq
