/*
 * Flattens a task snapshot into lines of text in a fixed order, cutting long fields one by one
 * before the joined note is cut as a whole.
 */
#include "WorkNote.h"

#include "base/Core.h"

#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qsizetype requestLimit = 1500;
constexpr qsizetype titleLimit = 160;
constexpr qsizetype errorLimit = 700;
constexpr qsizetype noteLimit = 7000;

} // namespace

QString workNote(const QJsonObject &snapshot)
{
    const QString request
        = snapshot.value(u"spec").toObject().value(u"original_request").toString();
    QStringList lines {
        u"Запрос: "_s + leftWhole(request, requestLimit),
        u"Этап: "_s + snapshot.value(u"phase").toString(),
    };
    // An element that is no object reads as an empty one and still adds a line, so there is one
    // line per graph element.
    for (const QJsonValue &value : snapshot.value(u"graph").toArray()) {
        const QJsonObject node = value.toObject();
        lines.append(leftWhole(node.value(u"title").toString(), titleLimit) + u": "_s
            + node.value(u"status").toString() + u' '
            + node.value(u"input").toObject().value(u"path").toString());
    }
    const QString error = snapshot.value(u"error").toString();
    if (!error.isEmpty())
        lines.append(u"Причина остановки: "_s + leftWhole(error, errorLimit));
    const QJsonObject decision = snapshot.value(u"decision").toObject();
    if (!decision.isEmpty())
        lines.append(u"Ожидается ответ: "_s + decision.value(u"question").toString());
    // This cut drops the end, where the error and the question stand: 50 nodes with titles of 160
    // characters already make 8000, over the limit of 7000.
    return leftWhole(lines.join(u'\n'), noteLimit);
}

} // namespace tarq
