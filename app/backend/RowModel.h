#pragma once

#include <QAbstractListModel>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace tarq {

// One list of the window as a list model: each row a map, shown through the one role "row".
// It is fed whole lists and takes in only what differs from the rows it holds: rows that left
// are removed, new ones inserted and changed ones updated in place, each run of them in one
// step, so a view keeps its delegates and its place for the rows that stayed. A row of the new
// list that shares its data with a held row compares at once, which is what the backend's kept
// lists give; a refresh that changed one row costs one row, not the list.
//
// The matching allows for a few rows that left the list or came in before a held one, which is
// what a write does to a stored list (a rewritten row moves to the end); any other change
// still ends with exactly the new list, in more steps.
class RowModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Where reload() takes the rows from.
    using Source = std::function<QVariantList()>;

    static constexpr int rowRole = Qt::UserRole + 1;

    explicit RowModel(Source source = {}, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const;
    // {"row": the row}, as a ListModel's get gives it; an empty map out of range.
    Q_INVOKABLE QVariantMap get(int index) const;
    // Every row, oldest first as held.
    Q_INVOKABLE QVariantList rows() const;
    // The first row whose key holds value, or an invalid value (undefined) when none does.
    Q_INVOKABLE QVariant find(const QString &key, const QVariant &value) const;
    // Takes in the source's rows now, without waiting for the next refresh.
    Q_INVOKABLE void reload();

    void setRows(const QVariantList &next);

Q_SIGNALS:
    void countChanged();

private:
    void insertRows(qsizetype at, const QVariantList &next, qsizetype from, qsizetype to);
    void removeRows(qsizetype from, qsizetype to);
    void flushChanged();

    QVariantList held;
    Source source;
    // The rows changed in place and not yet announced: [changedFirst, changedLast].
    qsizetype changedFirst = -1;
    qsizetype changedLast = -1;
};

} // namespace tarq
