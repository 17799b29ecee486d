#include "store/Store.h"

#include "base/Core.h"
#include "store/CaselessMatcher.h"
#include "store/StoreFailure.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSqlError>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// Both caches count the kibibytes of record text they stand for. Records read by id are
// small and many, and 16 MiB of them is plenty.
constexpr qsizetype objectCacheLimit = 16 * 1024;
// The lists the window shows are read again at every refresh, all of them, and a cache that
// cannot hold them all at once keeps none of them: each read then pushes out the list that is
// read next. So the limit is set by what one refresh reads on a long history: a conversation
// of 100,000 rows is about 25 MiB of text, the project's tasks, files, media and the task's
// events a few more. 64 MiB keeps that with room to spare; parsed, it takes about two and a
// half times as much memory, which only a history of that length ever fills.
constexpr qsizetype listCacheLimit = 64 * 1024;
constexpr qsizetype searchLimit = 200;

// The position of a table in tarq::tables; nothing else is ever put into SQL text.
qsizetype tableIndex(const QString &table)
{
    const qsizetype index = tables.indexOf(table);
    require(index >= 0, u"Invalid table"_s);
    return index;
}

// SQLite's driver binds a null QString as SQL NULL; ids and task keys are always text.
QString text(const QString &value)
{
    return value.isNull() ? QString::fromLatin1("") : value;
}

// A cache entry costs the kibibytes of JSON text it stands for, at least 1.
qsizetype cost(qsizetype utf8Bytes)
{
    return std::max<qsizetype>(1, utf8Bytes / 1024);
}

// What put writes is what get and list read back: a body the parser would refuse is never
// written, and one that does not read as an object is an error, never an empty record.
QByteArray encodeBody(const QString &table, const QJsonObject &object)
{
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    require(jsonNesting(body) <= readableJsonNesting,
        u"Record nested too deeply to store in "_s + table);
    return body;
}

QJsonObject parseBody(const QByteArray &body)
{
    return readObject(body, u"Unreadable stored record: "_s);
}

// Resets a reused statement on every way out, so that no half-read SELECT keeps a read
// transaction (and with it an old snapshot of the file) open between calls.
class Finish
{
public:
    explicit Finish(QSqlQuery &query)
        : query(query)
    { }
    ~Finish() { query.finish(); }
    Q_DISABLE_COPY_MOVE(Finish)

private:
    QSqlQuery &query;
};

} // namespace

Store::Store(const QString &path, Clock clock)
    : objectCache(objectCacheLimit)
    , listCache(listCacheLimit)
    , clock(clock ? std::move(clock) : Clock(&QDateTime::currentMSecsSinceEpoch))
{
    connectionName = id();
    db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connectionName);
    try {
        db.setDatabaseName(path);
        if (!db.open())
            throw StoreFailure::of(db.lastError(), u"SQLite open failed: "_s);

        QSqlQuery query(db);
        const auto run = [&](const QString &sql) {
            query.exec(sql);
            check(query);
        };
        run(u"PRAGMA journal_mode=WAL"_s);
        run(u"PRAGMA synchronous=NORMAL"_s);
        run(u"PRAGMA busy_timeout=5000"_s);
        for (const QString &table : tables) {
            run(u"CREATE TABLE IF NOT EXISTS "_s + table
                + u" (id TEXT PRIMARY KEY, task TEXT NOT NULL, body TEXT NOT NULL, "
                  u"updated TEXT NOT NULL)"_s);
            run(u"CREATE INDEX IF NOT EXISTS idx_"_s + table + u"_task ON "_s + table
                + u"(task)"_s);
            // Serves the order of every whole-table read, and the newest stamp of every write.
            run(u"CREATE INDEX IF NOT EXISTS idx_"_s + table + u"_updated ON "_s + table
                + u"(updated)"_s);
        }
        run(u"PRAGMA user_version=1"_s);
    } catch (...) {
        // No store exists after a failed construction, so nothing may stay registered.
        release();
        throw;
    }
}

Store::~Store()
{
    // Its writes have returned to their callers as done.
    if (batchOpen) {
        try {
            commitBatch();
        } catch (const std::exception &failure) {
            qCritical("The last writes were not stored: %s", failure.what());
        }
    }
    release();
}

void Store::release() noexcept
{
    statements.clear();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

void Store::check(const QSqlQuery &query) const
{
    const QSqlError error = query.lastError();
    if (error.isValid())
        throw StoreFailure::of(error, u"SQLite: "_s);
}

QString Store::sql(const QString &table, Statement kind)
{
    switch (kind) {
    case Statement::Get:
        return u"SELECT body FROM "_s + table + u" WHERE id=?"_s;
    case Statement::ListTask:
        return u"SELECT id,body,updated FROM "_s + table
            + u" WHERE task=? ORDER BY updated,rowid"_s;
    case Statement::ListAll:
        return u"SELECT id,body,updated FROM "_s + table + u" ORDER BY updated,rowid"_s;
    case Statement::Search:
        // As bytes: SQLite hands them over as stored, with no conversion to UTF-16.
        return u"SELECT CAST(body AS BLOB),id FROM "_s + table + u" ORDER BY updated,rowid"_s;
    case Statement::Newest:
        return u"SELECT max(updated) FROM "_s + table;
    case Statement::Put:
        return u"INSERT INTO "_s + table
            + u"(id,task,body,updated) VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
              u"task=excluded.task,body=excluded.body,updated=excluded.updated"_s;
    case Statement::Begin:
        // Takes the write lock at once (waiting for it as for any other), so that no other
        // connection writes between reading a table's newest stamp and writing after it.
        return u"BEGIN IMMEDIATE"_s;
    case Statement::Commit:
        return u"COMMIT"_s;
    // One name for every level: savepoints nest, and each statement finds the innermost.
    case Statement::Savepoint:
        return u"SAVEPOINT part"_s;
    case Statement::Release:
        return u"RELEASE part"_s;
    case Statement::RollbackTo:
        return u"ROLLBACK TO part"_s;
    case Statement::DataVersion:
        return u"PRAGMA data_version"_s;
    }
    Q_UNREACHABLE();
}

QSqlQuery &Store::statement(qsizetype table, Statement kind) const
{
    constexpr qsizetype kinds = qsizetype(Statement::DataVersion) + 1;
    const qsizetype key = table * kinds + qsizetype(kind);
    const auto found = statements.find(key);
    if (found != statements.end())
        return found->second;
    QSqlQuery query(db);
    // Rows are read once, in order; without this the driver keeps every row it has read.
    query.setForwardOnly(true);
    query.prepare(sql(tables.at(table), kind));
    check(query);
    return statements.emplace(key, std::move(query)).first->second;
}

QString Store::nextStamp(qsizetype table)
{
    qint64 stamp = std::max(clock(), lastStamp + 1);
    QString text = stampText(stamp);
    // Another connection may have stamped the table later than this clock reads. The write
    // lock, held since the transaction began, keeps the newest stamp read here the newest
    // until the commit, so it is read once per table and transaction.
    QString &newest = newestStamps[table];
    if (newest.isNull()) {
        QSqlQuery &query = statement(table, Statement::Newest);
        const Finish finish(query);
        query.exec();
        check(query);
        newest = query.next() ? query.value(0).toString() : QString();
        check(query);
        if (newest.isNull())
            newest = u""_s; // an empty table, which needs no second look
    }
    if (newest >= text) {
        const QDateTime after = QDateTime::fromString(newest, Qt::ISODateWithMs);
        if (after.isValid()) {
            stamp = after.toMSecsSinceEpoch() + 1;
            text = stampText(stamp);
        }
    }
    // Taken even if the write fails: a stamp then goes unused, and order holds all the same.
    lastStamp = stamp;
    newest = text;
    return text;
}

QString Store::stampText(qint64 stamp)
{
    // Formatting a date costs more than the rest of a small write; it changes once a second.
    const qint64 second = stamp / 1000;
    if (second != stampSecond || stampPrefix.isEmpty()) {
        stampSecond = second;
        stampPrefix = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::UTC).toString(Qt::ISODate);
        stampPrefix.chop(1); // the "Z"
        stampPrefix.append(u'.');
    }
    const int millisecond = int(stamp % 1000);
    QString text = stampPrefix;
    text.append(QChar(u'0' + millisecond / 100))
        .append(QChar(u'0' + millisecond / 10 % 10))
        .append(QChar(u'0' + millisecond % 10))
        .append(u'Z');
    return text;
}

QJsonObject Store::get(const QString &table, const QString &id) const
{
    const qsizetype index = tableIndex(table);
    const QString key = table + u':' + id;
    if (const QJsonObject *cached = objectCache.object(key))
        return *cached;

    QSqlQuery &query = statement(index, Statement::Get);
    const Finish finish(query);
    query.bindValue(0, text(id));
    query.exec();
    check(query);
    if (!query.next()) {
        check(query);
        return {};
    }
    const QByteArray body = query.value(0).toString().toUtf8();
    QJsonObject object;
    try {
        object = parseBody(body);
    } catch (const std::runtime_error &) {
        remember(table, text(id));
        reportUnreadable();
        throw;
    }
    objectCache.insert(key, new QJsonObject(object), cost(body.size()));
    return object;
}

std::optional<QJsonObject> Store::getReadable(const QString &table, const QString &id) const
{
    try {
        return get(table, id);
    } catch (const std::runtime_error &) {
        if (isUnreadable(table, text(id)))
            return std::nullopt;
        throw;
    }
}

QJsonArray Store::list(const QString &table, const QString &task) const
{
    const qsizetype index = tableIndex(table);
    const QString key = table + u':' + task;
    if (const CachedList *cached = listCache.object(key))
        return cached->rows;

    auto read = std::make_unique<CachedList>();
    read->mark = ++lastMark;
    // Taken before the rows: a commit of another connection that lands between the two can
    // only make a later write drop this list, never keep one that misses the commit.
    read->version = dataVersion();
    const bool wholeTable = task.isEmpty();
    QSqlQuery &query = statement(index, wholeTable ? Statement::ListAll : Statement::ListTask);
    const Finish finish(query);
    if (!wholeTable)
        query.bindValue(0, task);
    query.exec();
    check(query);

    while (query.next()) {
        const QString id = query.value(0).toString();
        const QByteArray body = query.value(1).toString().toUtf8();
        // Still the newest stamp: a later write must come after it, whatever it holds.
        read->newest = query.value(2).toString(); // in stamp order: the last is the newest
        std::optional<QJsonObject> row = readRow(table, id, body);
        if (!row)
            continue;
        read->rows.append(std::move(*row));
        read->ids.append(id);
        read->listed.insert(id);
        read->sizes.append(body.size());
        read->bytes += body.size();
    }
    // A row that fails to be read must not pass for the end of the list.
    check(query);
    reportUnreadable();
    const QJsonArray rows = read->rows;
    const qsizetype bytes = read->bytes;
    listCache.insert(key, read.release(), cost(bytes));
    return rows;
}

qint64 Store::listMark(const QString &table, const QString &task) const
{
    tableIndex(table);
    const CachedList *cached = listCache.object(table + u':' + task);
    return cached ? cached->mark : 0;
}

void Store::put(
    const QString &table, const QString &id, const QString &task, const QJsonObject &object)
{
    const qsizetype index = tableIndex(table);
    const QByteArray body = encodeBody(table, object);

    OwnTransaction transaction(*this);
    QSqlQuery &query = statement(index, Statement::Put);
    const Finish finish(query);
    const QString stamp = nextStamp(index);
    query.bindValue(0, text(id));
    query.bindValue(1, text(task));
    query.bindValue(2, QString::fromUtf8(body));
    query.bindValue(3, stamp);
    query.exec();
    check(query);
    transaction.commit();

    objectCache.insert(table + u':' + id, new QJsonObject(object), cost(body.size()));
    updateLists(table, text(id), text(task), body, stamp);
    forget(table, text(id));
}

qint64 Store::dataVersion() const
{
    QSqlQuery &query = statement(0, Statement::DataVersion);
    const Finish finish(query);
    query.exec();
    check(query);
    const qint64 version = query.next() ? query.value(0).toLongLong() : -1;
    check(query);
    return version;
}

void Store::updateLists(const QString &table, const QString &id, const QString &task,
    const QByteArray &body, const QString &stamp)
{
    if (listCache.isEmpty())
        return;
    const QString prefix = table + u':';
    const QList<QString> keys = listCache.keys();
    try {
        std::optional<qint64> version;
        std::optional<QJsonObject> row;
        for (const QString &key : keys) {
            if (!key.startsWith(prefix))
                continue;
            // Taken out while it changes; whatever is not put back is dropped.
            std::unique_ptr<CachedList> list(listCache.take(key));
            if (!list)
                continue;
            if (!version)
                version = dataVersion();
            if (list->version != *version)
                continue;
            if (list->listed.remove(id)) {
                const qsizetype at = list->ids.lastIndexOf(id);
                list->rows.removeAt(at);
                list->ids.removeAt(at);
                list->bytes -= list->sizes.takeAt(at);
                list->mark = ++lastMark;
            }
            const QString listTask = key.mid(prefix.size());
            if (listTask.isEmpty() || listTask == task) {
                // A row stamped no later than one of the list would not come last in the file.
                if (!(stamp > list->newest))
                    continue;
                // As the file gives it back, which need not be the object as it was given.
                if (!row)
                    row = parseBody(body);
                list->rows.append(*row);
                list->ids.append(id);
                list->listed.insert(id);
                list->sizes.append(body.size());
                list->bytes += body.size();
                list->newest = stamp;
            }
            const qsizetype bytes = list->bytes;
            listCache.insert(key, list.release(), cost(bytes));
        }
    } catch (...) {
        // The row is written; a list that could not be brought up to date is read again.
        for (const QString &key : keys) {
            if (key.startsWith(prefix))
                listCache.remove(key);
        }
    }
}

QJsonArray Store::search(const QString &text) const
{
    QJsonArray hits;
    if (text.trimmed().isEmpty())
        return hits;

    // Rows are matched as they come from the file, so a search never holds a whole table
    // of file contents in memory. A body is the record's compact JSON as put wrote it.
    const CaselessMatcher matcher(text);
    for (qsizetype index = 0; index < tables.size(); ++index) {
        const QString &table = tables.at(index);
        if (table == u"settings"_s || table == u"model_profiles"_s)
            continue;
        QSqlQuery &query = statement(index, Statement::Search);
        const Finish finish(query);
        query.exec();
        check(query);
        while (query.next()) {
            const QByteArray body = query.value(0).toByteArray();
            if (!matcher.isIn(body))
                continue;
            // Read as list and get read it: SQLite hands them the text as UTF-16, with bytes
            // that are not UTF-8 replaced, so a row they show is never unreadable here.
            const QByteArray read = body.isValidUtf8() ? body : QString::fromUtf8(body).toUtf8();
            std::optional<QJsonObject> record = readRow(table, query.value(1).toString(), read);
            if (!record)
                continue;
            hits.append(QJsonObject {{u"table"_s, table}, {u"record"_s, *record}});
            if (hits.size() == searchLimit)
                break;
        }
        check(query);
        if (hits.size() == searchLimit)
            break;
    }
    reportUnreadable();
    return hits;
}

std::optional<QJsonObject> Store::readRow(
    const QString &table, const QString &id, const QByteArray &body) const
{
    try {
        return parseBody(body);
    } catch (const std::runtime_error &) {
        remember(table, id);
        return std::nullopt;
    }
}

void Store::remember(const QString &table, const QString &id) const
{
    QSet<QString> &ids = unreadable[table];
    if (ids.contains(id))
        return;
    ids.insert(id);
    newlyUnreadable = true;
}

void Store::forget(const QString &table, const QString &id)
{
    const auto found = unreadable.find(table);
    if (found == unreadable.end() || !found->remove(id))
        return;
    if (found->isEmpty())
        unreadable.erase(found);
}

void Store::reportUnreadable() const
{
    if (!newlyUnreadable)
        return;
    newlyUnreadable = false;
    if (unreadableListener)
        unreadableListener();
}

QString Store::path() const
{
    return db.databaseName();
}

const QMap<QString, QSet<QString>> &Store::unreadableRows() const
{
    return unreadable;
}

bool Store::isUnreadable(const QString &table, const QString &id) const
{
    return unreadable.value(table).contains(id);
}

void Store::setUnreadableListener(std::function<void()> listener)
{
    unreadableListener = std::move(listener);
}

void Store::atomic(const std::function<void()> &work)
{
    require(!inAtomic, u"Cannot start transaction"_s);
    if (!inTransaction && batching())
        openBatch();
    // Inside a batch the work is a savepoint of it, committed with the batch.
    const bool part = batchOpen;
    require(part ? execute(Statement::Savepoint) : begin(), u"Cannot start transaction"_s);
    inAtomic = true;
    try {
        work();
        inAtomic = false;
        if (!(part ? execute(Statement::Release) : commit())) {
            // SQLite's reason says what to do about it: a full disk, a read-only file.
            if (part)
                refusedInBatch(Statement::Release);
            refused(Statement::Commit);
        }
    } catch (...) {
        inAtomic = false;
        if (part)
            undoPart();
        else
            rollback();
        // Entries put inside the transaction describe rows that no longer exist.
        objectCache.clear();
        listCache.clear();
        throw;
    }
}

bool Store::begin()
{
    // SQLite would refuse a nested BEGIN as well; this keeps the refusal from reaching it.
    if (inTransaction || !execute(Statement::Begin))
        return false;
    inTransaction = true;
    newestStamps.fill(QString(), tables.size());
    return true;
}

bool Store::commit()
{
    if (!execute(Statement::Commit))
        return false;
    inTransaction = false;
    return true;
}

void Store::rollback() noexcept
{
    inTransaction = false;
    db.rollback();
}

bool Store::execute(Statement kind)
{
    QSqlQuery &query = statement(0, kind);
    const Finish finish(query);
    return query.exec();
}

void Store::refused(Statement kind) const
{
    check(statement(0, kind));
    require(false, u"SQLite: "_s + sql(QString(), kind) + u" failed"_s);
}

Store::OwnTransaction::OwnTransaction(Store &store)
    : store(store)
    , own(!store.inTransaction && !store.batching())
{
    if (!store.inTransaction && store.batching())
        store.openBatch();
    if (store.batchOpen) {
        if (!store.execute(Statement::Savepoint))
            store.refusedInBatch(Statement::Savepoint);
    } else if (own && !store.begin()) {
        store.refused(Statement::Begin);
    }
}

Store::OwnTransaction::~OwnTransaction()
{
    if (done)
        return;
    if (own) {
        if (store.inTransaction)
            store.rollback();
    } else if (store.batchOpen) {
        store.undoPart();
    }
}

void Store::OwnTransaction::commit()
{
    if (own && !store.commit())
        store.refused(Statement::Commit);
    if (store.batchOpen && !store.execute(Statement::Release))
        store.refusedInBatch(Statement::Release);
    done = true;
}

} // namespace tarq
