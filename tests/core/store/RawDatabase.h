#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

// A connection of the test's own to a database file, beside the store under test, so that
// tests read what really is in the file rather than what the store says is there.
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

private:
    QString name;
    QSqlDatabase db;
};
