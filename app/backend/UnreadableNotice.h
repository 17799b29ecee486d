#pragma once

#include <QMap>
#include <QSet>
#include <QString>

namespace tarq {

// What the user is told about stored rows that could not be read: how many in all, how many
// in each table (in table-name order) and which database file holds them, and that they were
// left there untouched and out of the lists. Empty when there are none.
QString unreadableNotice(const QMap<QString, QSet<QString>> &rows, const QString &file);

} // namespace tarq
