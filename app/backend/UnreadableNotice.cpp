/*
 * Counts the unreadable rows and lists their tables in one pass over the map, then joins both into
 * one message.
 */
#include "UnreadableNotice.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

QString unreadableNotice(const QMap<QString, QSet<QString>> &rows, const QString &file)
{
    qsizetype total = 0;
    QStringList tables;
    for (auto table = rows.cbegin(); table != rows.cend(); ++table) {
        // Without this skip, a table with an empty set would be listed with a count of 0 beside
        // the others.
        if (table->isEmpty())
            continue;
        total += table->size();
        tables.append(table.key() + u" — "_s + QString::number(table->size()));
    }
    if (total == 0)
        return {};
    return u"Не удалось прочитать сохранённые записи: "_s + QString::number(total) + u" ("_s
        + tables.join(u", "_s) + u") в "_s + file
        + u". Они остались в файле без изменений и в списках не показаны."_s;
}

} // namespace tarq
