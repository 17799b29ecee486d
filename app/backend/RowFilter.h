#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVariantMap>

namespace tarq {

class RowModel;

// The rows of a RowModel whose value under one key is one of some texts (or, leaving them
// out, none of them), in the model's order. It follows the model's changes row by row, so it
// costs what changed too; a view of it sees the same role "row".
class RowFilter : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Keep { Matching, Others };

    RowFilter(RowModel &rows, const QString &key, const QStringList &values, Keep keep,
        QObject *parent = nullptr);

    int count() const;
    // {"row": the row}, as RowModel::get gives it.
    Q_INVOKABLE QVariantMap get(int index) const;

Q_SIGNALS:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString key;
    QStringList values;
    Keep keep;
};

} // namespace tarq
