#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

namespace tarq::test {

// A connection of the test's own to a database file, beside the store under test, so that
// tests read what really is in the file rather than what the store says is there, and can
// change the file as another program would.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path);
    ~RawDatabase();
    Q_DISABLE_COPY_MOVE(RawDatabase)

    // Every row of the statement, each as the list of its column values. Fails the calling
    // test (and returns nothing) when the statement fails.
    QList<QVariantList> rows(const QString &sql, const QVariantList &values = {}) const;
    QVariant value(const QString &sql, const QVariantList &values = {}) const;

    // Runs a statement without reading its rows; false when it fails.
    bool run(const QString &sql) const;

private:
    QString name;
    QSqlDatabase db;
};

} // namespace tarq::test
