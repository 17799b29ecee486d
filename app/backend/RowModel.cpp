#include "RowModel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Rows looked at ahead for a match before a row counts as changed in place: a removed or
// inserted row or two.
constexpr qsizetype lookAhead = 4;

// As QVariant's equality, sooner: rows are maps, and two maps that share their data are equal
// at once, which the variants' own comparison reaches only after looking up their types.
bool same(const QVariant &left, const QVariant &right)
{
    static const QMetaType map = QMetaType::fromType<QVariantMap>();
    if (left.metaType() == map && right.metaType() == map)
        return *static_cast<const QVariantMap *>(left.constData())
            == *static_cast<const QVariantMap *>(right.constData());
    return left == right;
}

qsizetype indexIn(const QVariantList &rows, const QVariant &row, qsizetype from)
{
    const qsizetype end = std::min(rows.size(), from + lookAhead);
    for (qsizetype index = from; index < end; ++index) {
        if (same(rows.at(index), row))
            return index;
    }
    return -1;
}

} // namespace

RowModel::RowModel(Source source, QObject *parent)
    : QAbstractListModel(parent)
    , source(std::move(source))
{ }

int RowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(held.size());
}

QVariant RowModel::data(const QModelIndex &index, int role) const
{
    if (role != rowRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return held.at(index.row());
}

QHash<int, QByteArray> RowModel::roleNames() const
{
    return {{rowRole, "row"}};
}

int RowModel::count() const
{
    return int(held.size());
}

QVariantMap RowModel::get(int index) const
{
    if (index < 0 || index >= held.size())
        return {};
    return {{u"row"_s, held.at(index)}};
}

QVariantList RowModel::rows() const
{
    return held;
}

QVariant RowModel::find(const QString &key, const QVariant &value) const
{
    for (const QVariant &row : held) {
        const QVariantMap shown = row.toMap();
        const auto found = shown.constFind(key);
        if (found != shown.cend() && same(*found, value))
            return row;
    }
    return {};
}

void RowModel::reload()
{
    if (source)
        setRows(source());
}

// Walks both lists once. Where the rows differ it looks a few rows ahead on either side: a
// held row found a little further on in next has new rows in front of it; a row of next found
// a little further on among the held ones follows rows that left; otherwise the row changed.
void RowModel::setRows(const QVariantList &next)
{
    const qsizetype before = held.size();
    qsizetype at = 0;
    qsizetype from = 0;
    while (from < next.size()) {
        if (at == held.size()) {
            insertRows(at, next, from, next.size());
            at += next.size() - from;
            break;
        }
        if (same(held.at(at), next.at(from))) {
            // A run of changed rows ends here, so an unchanged row is not announced with it.
            flushChanged();
            ++at;
            ++from;
            continue;
        }
        if (const qsizetype found = indexIn(next, held.at(at), from + 1); found >= 0) {
            insertRows(at, next, from, found);
            at += found - from;
            from = found;
            continue;
        }
        if (const qsizetype found = indexIn(held, next.at(from), at + 1); found >= 0) {
            removeRows(at, found);
            continue;
        }
        held[at] = next.at(from);
        if (changedFirst < 0)
            changedFirst = at;
        changedLast = at;
        ++at;
        ++from;
    }
    if (at < held.size())
        removeRows(at, held.size());
    flushChanged();
    if (held.size() != before)
        Q_EMIT countChanged();
}

void RowModel::insertRows(qsizetype at, const QVariantList &next, qsizetype from, qsizetype to)
{
    flushChanged();
    beginInsertRows(QModelIndex(), int(at), int(at + to - from - 1));
    held.insert(at, to - from, QVariant());
    std::copy(next.cbegin() + from, next.cbegin() + to, held.begin() + at);
    endInsertRows();
}

void RowModel::removeRows(qsizetype from, qsizetype to)
{
    flushChanged();
    beginRemoveRows(QModelIndex(), int(from), int(to - 1));
    held.remove(from, to - from);
    endRemoveRows();
}

void RowModel::flushChanged()
{
    if (changedFirst < 0)
        return;
    Q_EMIT dataChanged(index(int(changedFirst)), index(int(changedLast)), {rowRole});
    changedFirst = -1;
    changedLast = -1;
}

} // namespace tarq
