#pragma once

#include "store/Tables.h"

#include <QCache>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <optional>
#include <unordered_map>

namespace tarq {

// The system's one database: a SQLite file in which every record is a JSON document in one
// of the tables of tarq::tables, each of the shape (id, task, body, updated).
//
// Every failure throws; nothing returns an error code. What SQLite refuses is a StoreFailure,
// which tells a full disk, a read-only or damaged file from the rest. A table name
// outside tarq::tables is refused with "Invalid table" before any SQL is built, and every
// value reaches SQLite as a bound parameter. Rows are never deleted, only overwritten.
//
// `updated` is strictly increasing within each table of the file, whichever connection or
// process writes it, so list order (oldest write first) is also write order, even for writes
// within one millisecond. Two caches (records by id, up to 16 MiB of their text, and list
// results, up to 64 MiB, enough for every list a refresh of a long history reads) answer
// repeated reads; they only ever hold what this store's connection sees, and a failed
// transaction empties both. Another connection's writes to the same file
// are not seen through entries cached before them.
//
// A row whose body does not read as a record (damaged by another program, say) is left as it
// is in the file: lists and searches pass over it, get throws for it, and the store remembers
// it among the unreadable rows, which its owner tells the user about. The store never rewrites
// or deletes such a row itself.
//
// A write keeps the table's cached lists current instead of dropping them, so that a long
// list is not read and parsed again for one new row: the row leaves the lists it was in and
// joins the end of its own. A list is kept only while it is known to hold what the file
// would give: no other connection has committed since it was read and the new row's stamp
// comes after every stamp in it; otherwise the write drops it, and the next read takes it
// from the file. A list read after a write is therefore the same as one read afresh.
//
// GUI thread only; the connection belongs to the thread that built the store.
class Store
{
public:
    // Milliseconds since the epoch (UTC); read once for every write.
    using Clock = std::function<qint64()>;

    // Opens or creates the database at path and makes sure every table and index exists.
    // Writes are stamped from clock, the system clock unless one is given.
    explicit Store(const QString &path, Clock clock = {});
    ~Store();
    Q_DISABLE_COPY_MOVE(Store)

    // The body of the row with that id, or an empty object when there is none. Throws for a
    // row that cannot be read, so that no caller takes it for a missing one and writes over it.
    QJsonObject get(const QString &table, const QString &id) const;

    // As get, but a row that cannot be read gives nullopt instead of an exception.
    std::optional<QJsonObject> getReadable(const QString &table, const QString &id) const;

    // The bodies of the rows of that task (of the whole table when task is empty), oldest
    // write first; rows that cannot be read are left out.
    QJsonArray list(const QString &table, const QString &task) const;
    // What a caller that keeps a list's rows can tell from one number instead of comparing
    // every row: while a list's mark stays the same, rows are only added to its end, so the
    // rows of an earlier read with that mark are still its first rows, unchanged. A row that
    // leaves the list, or a list read anew, gives it a new mark. 0 while the list is not held
    // (read it first).
    qint64 listMark(const QString &table, const QString &task) const;

    // Inserts the row, or replaces its task, body and time; the row moves to the end of its
    // lists. A null task is stored as the empty text. The time is the latest of the clock,
    // 1 ms after this store's previous write and 1 ms after the newest row of the table.
    void put(
        const QString &table, const QString &id, const QString &task, const QJsonObject &object);

    // Up to 200 {"table", "record"} entries whose compact JSON contains text, compared
    // case-insensitively, in table order and then list order; "settings" and
    // "model_profiles" are never searched. Blank text finds nothing.
    QJsonArray search(const QString &text) const;

    // Runs work inside one transaction. If work or the commit throws, everything it wrote is
    // rolled back, both caches are emptied and the same exception goes on to the caller.
    // Transactions do not nest: a call from inside work throws "Cannot start transaction".
    // Inside a batch (below) work is a savepoint of it: whole or absent within the batch.
    void atomic(const std::function<void()> &work);

    // Batches: what one turn of the event loop writes, in one transaction. Once batchWrites
    // is given a hook, a write no longer commits on its own: the first one begins a batch,
    // one open transaction that every later write joins, and calls opened, so that the owner
    // commits the batch with commitBatch at the end of the turn. After a crash a batch is
    // there whole or not at all. Reads on this connection see the batch at once; other
    // connections see it once it is committed, and wait to write until then.
    //
    // A write that fails inside a batch is undone alone, and the batch goes on. Where SQLite
    // has rolled back the whole transaction for it (a full disk, an I/O error), and where the
    // commit fails, the whole batch is rolled back: both caches are emptied and the batch is
    // counted in lostBatches().
    //
    // batchWrites({}) commits the open batch and ends batching; the destructor commits an
    // open batch too.
    void batchWrites(std::function<void()> opened);
    // Commits the open batch now, if there is one: a caller that has changed something
    // outside the store (a file replaced) calls it before going on, and undoes that change
    // when it throws SQLite's reason. Inside atomic's work it commits nothing.
    void commitBatch();
    // Batches rolled back after their writes had returned to their callers: a writer that
    // remembers what it has written starts afresh when this changes.
    qint64 lostBatches() const { return lost; }

    // The database file, as the store was opened on it.
    QString path() const;

    // The rows met so far whose body cannot be read: their ids by table. A row written anew
    // leaves it.
    const QMap<QString, QSet<QString>> &unreadableRows() const;
    bool isUnreadable(const QString &table, const QString &id) const;
    // Called after a read that met a row it could not read and had not met before.
    void setUnreadableListener(std::function<void()> listener);

private:
    // The statements the store runs, each prepared once per table.
    enum class Statement {
        Get,
        ListTask,
        ListAll,
        Search,
        Newest,
        Put,
        Begin,
        Commit,
        Savepoint,
        Release,
        RollbackTo,
        DataVersion
    };

    // The result of one list, with what a write needs to keep it current.
    struct CachedList
    {
        QJsonArray rows;
        QList<QString> ids; // of rows, in the same order
        QList<qsizetype> sizes; // UTF-8 bytes of each body, in the same order
        QSet<QString> listed; // ids, for a write's look-up
        qsizetype bytes = 0; // the sum of sizes
        QString newest; // no row of the list was stamped later
        qint64 version = 0; // the file's data version when the list was read
        qint64 mark = 0; // see listMark; new whenever a row leaves the list
    };

    static QString sql(const QString &table, Statement kind);

    // The record of body, or nullopt when it does not read as one; the row is then remembered.
    std::optional<QJsonObject> readRow(
        const QString &table, const QString &id, const QByteArray &body) const;
    void remember(const QString &table, const QString &id) const;
    void forget(const QString &table, const QString &id);
    // Tells the listener, once per read, that the read met rows it could not read.
    void reportUnreadable() const;

    void check(const QSqlQuery &query) const;
    QSqlQuery &statement(qsizetype table, Statement kind) const;
    // The `updated` of a write to the table, inside the write's transaction.
    QString nextStamp(qsizetype table);
    QString stampText(qint64 stamp);

    // BEGIN IMMEDIATE and COMMIT; false when SQLite refuses, its reason left in the
    // statement's last error.
    bool begin();
    bool commit();
    void rollback() noexcept;
    bool execute(Statement kind);
    void refused(Statement kind) const; // throws SQLite's reason

    // Batches (StoreBatch.cpp)
    bool batching() const { return bool(batchOpened); }
    // Begins a batch and tells its owner; throws SQLite's reason when it cannot begin.
    void openBatch();
    // Undoes the innermost savepoint of the batch, after the work or write inside it failed.
    void undoPart() noexcept;
    // Rolls the open batch back after a failure, as if none of its writes had happened.
    void abandonBatch() noexcept;
    // Throws SQLite's reason for the failed statement of the given kind, the batch rolled back.
    void refusedInBatch(Statement kind);

    // A write outside atomic is a transaction of its own: begun here unless one is open,
    // rolled back on the way out unless committed. While batching it is a savepoint of the
    // batch instead (beginning one if none is open), so that a write that fails is undone
    // alone.
    class OwnTransaction
    {
    public:
        explicit OwnTransaction(Store &store);
        ~OwnTransaction();
        Q_DISABLE_COPY_MOVE(OwnTransaction)
        void commit();

    private:
        Store &store;
        const bool own;
        bool done = false;
    };

    // SQLite's count of the other connections' commits, as this connection sees it.
    qint64 dataVersion() const;
    // After a write of row id (body as written, stamped stamp) to task: every cached list of
    // table that stays exact is brought up to date, the others are dropped.
    void updateLists(const QString &table, const QString &id, const QString &task,
        const QByteArray &body, const QString &stamp);
    void release() noexcept;

    QSqlDatabase db;
    QString connectionName;
    mutable QCache<QString, QJsonObject> objectCache;
    mutable QCache<QString, CachedList> listCache;
    mutable qint64 lastMark = 0; // the last list mark given out
    // Prepared once per table and kind and reused: preparing costs more than running a
    // small statement.
    mutable std::unordered_map<qsizetype, QSqlQuery> statements;
    Clock clock;
    qint64 lastStamp = 0; // milliseconds since the epoch of the last `updated` written
    bool inTransaction = false;
    bool inAtomic = false; // atomic's work is running
    bool batchOpen = false; // the open transaction is a batch
    std::function<void()> batchOpened; // while batching: told of each batch that begins
    qint64 lost = 0;
    // Within the open transaction, the newest `updated` of each table by its index: null
    // until read, empty for an empty table.
    QList<QString> newestStamps;
    qint64 stampSecond = 0;
    QString stampPrefix; // the text of stampSecond up to its milliseconds
    mutable QMap<QString, QSet<QString>> unreadable; // ids by table
    mutable bool newlyUnreadable = false; // met by the current read, not yet reported
    std::function<void()> unreadableListener;
};

} // namespace tarq
