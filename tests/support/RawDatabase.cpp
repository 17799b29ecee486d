/*
 * Opens a separately named SQLite connection for each object and runs statements on it directly. A
 * failed open only warns; the statements that follow then fail, which rows() and value() report as
 * a test failure and run() as false.
 */
#include "RawDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace tarq::test {

RawDatabase::RawDatabase(const QString &path)
    : name(u"raw-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // The name must be unique, because addDatabase() replaces a connection that has the same one.
    db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
    db.setDatabaseName(path);
    if (!db.open())
        qWarning("raw database did not open: %s", qPrintable(db.lastError().text()));
}

RawDatabase::~RawDatabase()
{
    db.close();
    // removeDatabase() needs every handle gone first, and this member is one.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QList<QVariantList> RawDatabase::rows(const QString &sql, const QVariantList &values) const
{
    QSqlQuery query(db);
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    QList<QVariantList> result;
    if (!query.exec()) {
        // Marks the test as failed but does not leave it: the caller goes on with an empty list.
        QTest::qFail(
            qPrintable(u"raw query failed: "_s + query.lastError().text()), __FILE__, __LINE__);
        return result;
    }
    while (query.next()) {
        QVariantList row;
        for (int column = 0; column < query.record().count(); ++column)
            row.append(query.value(column));
        result.append(row);
    }
    return result;
}

QVariant RawDatabase::value(const QString &sql, const QVariantList &values) const
{
    const QList<QVariantList> found = rows(sql, values);
    return found.isEmpty() || found.first().isEmpty() ? QVariant() : found.first().first();
}

bool RawDatabase::run(const QString &sql) const
{
    QSqlQuery query(db);
    return query.exec(sql);
}

} // namespace tarq::test
