/*
 * Decides row by row, from the text under one key of the row's map, what a view of a RowModel
 * sees; Qt's proxy maps the indexes, and its own signals drive the count.
 */
#include "RowFilter.h"

#include "RowModel.h"

using namespace Qt::StringLiterals;

namespace tarq {

RowFilter::RowFilter(
    RowModel &rows, const QString &key, const QStringList &values, Keep keep, QObject *parent)
    : QSortFilterProxyModel(parent)
    , key(key)
    , values(values)
    , keep(keep)
{
    setSourceModel(&rows);
    // A source row that starts or stops matching after an in-place change leaves this proxy as an
    // inserted or removed row, so dataChanged needs no connection.
    connect(this, &QAbstractItemModel::rowsInserted, this, &RowFilter::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &RowFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &RowFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &RowFilter::countChanged);
}

int RowFilter::count() const
{
    return rowCount();
}

QVariantMap RowFilter::get(int index) const
{
    if (index < 0 || index >= rowCount())
        return {};
    return {{u"row"_s, data(this->index(index, 0), RowModel::rowRole)}};
}

bool RowFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QVariant row
        = sourceModel()->data(sourceModel()->index(sourceRow, 0, sourceParent), RowModel::rowRole);
    // A row without the key reads as the empty text, so Others normally keeps it: false == false
    // accepts the row.
    const bool matches = values.contains(row.toMap().value(key).toString());
    return matches == (keep == Keep::Matching);
}

} // namespace tarq
