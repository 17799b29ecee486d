#pragma once

#include "store/Tables.h"

#include <QCache>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <unordered_map>

namespace tarq {

// The system's one database: a SQLite file in which every record is a JSON document in one
// of the tables of tarq::tables, each of the shape (id, task, body, updated).
//
// Every failure throws through tarq::require; nothing returns an error code. A table name
// outside tarq::tables is refused with "Invalid table" before any SQL is built, and every
// value reaches SQLite as a bound parameter. Rows are never deleted, only overwritten.
//
// Within one store `updated` is strictly increasing, so list order (oldest write first) is
// also write order, even for writes within one millisecond. Two caches (records by id and
// list results) answer repeated reads; they only ever hold what this store's connection
// sees, and a failed transaction empties both. Another connection's writes to the same file
// are not seen through entries cached before them.
//
// GUI thread only; the connection belongs to the thread that built the store.
class Store
{
public:
    // Opens or creates the database at path and makes sure every table and index exists.
    explicit Store(const QString &path);
    ~Store();
    Q_DISABLE_COPY_MOVE(Store)

    // The body of the row with that id, or an empty object when there is none.
    QJsonObject get(const QString &table, const QString &id) const;

    // The bodies of the rows of that task (of the whole table when task is empty), oldest
    // write first.
    QJsonArray list(const QString &table, const QString &task) const;

    // Inserts the row, or replaces its task, body and time; the row moves to the end of its
    // lists. A null task is stored as the empty text.
    void put(
        const QString &table, const QString &id, const QString &task, const QJsonObject &object);

    // Up to 200 {"table", "record"} entries whose compact JSON contains text, compared
    // case-insensitively, in table order and then list order; "settings" and
    // "model_profiles" are never searched. Blank text finds nothing.
    QJsonArray search(const QString &text) const;

    // Runs work inside one transaction. If work or the commit throws, everything it wrote is
    // rolled back, both caches are emptied and the same exception goes on to the caller.
    // Transactions do not nest: a call from inside work throws "Cannot start transaction".
    void atomic(const std::function<void()> &work);

private:
    // The statements the store runs, each prepared once per table.
    enum class Statement { Get, ListTask, ListAll, Put };
    static QString sql(const QString &table, Statement kind);

    void check(const QSqlQuery &query) const;
    QSqlQuery &statement(qsizetype table, Statement kind) const;
    QString nextStamp();
    void dropLists(const QString &table);
    void release() noexcept;

    QSqlDatabase db;
    QString connectionName;
    mutable QCache<QString, QJsonObject> objectCache;
    mutable QCache<QString, QJsonArray> listCache;
    // Prepared once per table and kind and reused: preparing costs more than running a
    // small statement.
    mutable std::unordered_map<qsizetype, QSqlQuery> statements;
    qint64 lastStamp = 0; // milliseconds since the epoch of the last `updated` written
    qint64 stampSecond = 0;
    QString stampPrefix; // the text of stampSecond up to its milliseconds
};

} // namespace tarq
