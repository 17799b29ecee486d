// Throughput of the store beside the same work done with plain SQL through the sqlite3 C
// library on the same file (same pragmas, same table shape and indexes), so that the store's
// own cost (JSON text, Qt's driver, caches, stamps) reads as a ratio.
//
//   bench_store [folder]      (a temporary folder when none is given)

#include "base/Core.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Times each store operation next to its plain SQL counterpart and prints both rates with their
// ratio. The bodies, ids and task names are built before any timing starts, so both sides get the
// same data and the raw side pays nothing for making JSON. The write phases must come first: the
// store's batches fill the events table that the gets, lists and searches of both sides then read,
// while the raw writes go to tables of their own in the same file. Each read phase opens a fresh
// store and a fresh raw connection. A failed SQL call or an unexpected hit count throws, and main
// turns that into exit code 1.
constexpr int singlePuts = 2000;
constexpr int batchSize = 1000;
constexpr int batches = 100;
// 100 batches of 1000 make 100,000 rows. The titles in the printed table spell out such figures as
// plain text, so they have to be edited along with these constants.
constexpr int bulkRows = batchSize * batches;
constexpr int gets = 10000;
// At most batches, since list number n takes its task name from row n * batchSize.
constexpr int listedTasks = 10;
constexpr int warmListRounds = 20;
constexpr int searches = 5;
// Has to divide bulkRows evenly, because the hit check uses that quotient: 100,000 / 2000 = 50.
// The result must also stay within the raw query's LIMIT of 200, or the two hit counts would part.
constexpr int needleEvery = 2000;

// The same kind of record the system writes: a few keys and about 1 KiB of text. One bulk
// row in every needleEvery carries the texts that the searches look for.
QJsonObject body(int index, bool bulk)
{
    QJsonObject object {{u"index"_s, index}, {u"kind"_s, u"event"_s},
        {u"content"_s, QString(1000, QChar(u'a' + index % 26))}};
    // Index 0 counts too, so the marked rows are 0, 2000, 4000 and so on up to 98,000. Single puts
    // pass false and carry no marks, which matters because the store's search is given no table
    // name and its hits must come to exactly 50.
    if (bulk && index % needleEvery == 0) {
        object.insert(u"tag"_s, u"Needle-"_s + QString::number(index));
        object.insert(u"note"_s, u"Иголка в стоге сена"_s);
    }
    return object;
}

// Integer division gives each run of batchSize rows one task: rows 2000 to 2999 all belong to
// task-2, so one atomic batch writes exactly one task.
QString taskOf(int index)
{
    return u"task-"_s + QString::number(index / batchSize);
}

// Plain SQL on its own connection, the way a hand-written data layer would do it: statements
// prepared once, text bound without copies, bodies left as text.
class Raw
{
public:
    explicit Raw(const QString &path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
            fail("open");
        run("PRAGMA journal_mode=WAL");
        run("PRAGMA synchronous=NORMAL");
        // The store has the same file open on its own connection, so a statement that meets a lock
        // waits up to five seconds before it fails.
        run("PRAGMA busy_timeout=5000");
        // IF NOT EXISTS matters because a Raw is constructed several times on one file, and the
        // later ones find the tables and indexes already there.
        for (const char *table : {"raw_messages", "raw_events"}) {
            run((std::string("CREATE TABLE IF NOT EXISTS ") + table
                + " (id TEXT PRIMARY KEY, task TEXT NOT NULL, body TEXT NOT NULL, updated TEXT "
                  "NOT NULL)")
                    .c_str());
            run((std::string("CREATE INDEX IF NOT EXISTS idx_") + table + "_task ON " + table
                + "(task)")
                    .c_str());
            run((std::string("CREATE INDEX IF NOT EXISTS idx_") + table + "_updated ON " + table
                + "(updated)")
                    .c_str());
        }
    }
    ~Raw()
    {
        // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any of them is still
        // open, and the connection would stay open.
        for (sqlite3_stmt *statement : prepared)
            sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;

    void run(const char *sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }

    // The returned statement belongs to this object, which finalizes it in the destructor. Callers
    // reuse it as often as they like but must not finalize it or keep it longer than the Raw.
    sqlite3_stmt *prepare(const std::string &sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail(sql.c_str());
        prepared.push_back(statement);
        return statement;
    }

    // SQLITE_STATIC makes SQLite read the caller's buffers in place, so the strings have to live
    // until the step is done; temporaries in the call do. The old pointers stay bound after the
    // reset, which is harmless only because each call binds all four again before stepping.
    // Outside a BEGIN, each step is a transaction of its own.
    void put(sqlite3_stmt *upsert, const std::string &id, const std::string &task,
        const std::string &text)
    {
        const std::string updated = stamp();
        sqlite3_bind_text(upsert, 1, id.data(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(upsert, 2, task.data(), int(task.size()), SQLITE_STATIC);
        sqlite3_bind_text(upsert, 3, text.data(), int(text.size()), SQLITE_STATIC);
        sqlite3_bind_text(upsert, 4, updated.data(), int(updated.size()), SQLITE_STATIC);
        if (sqlite3_step(upsert) != SQLITE_DONE)
            fail("upsert");
        sqlite3_reset(upsert);
    }

    // Every body the statement yields, as text; returns how many rows came back.
    int bodies(sqlite3_stmt *select, std::vector<std::string> &into)
    {
        int count = 0;
        int step;
        // The column's pointer is good only until the next step, hence the copy into the vector.
        // Rows are appended, so callers clear the vector first.
        while ((step = sqlite3_step(select)) == SQLITE_ROW) {
            into.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)),
                size_t(sqlite3_column_bytes(select, 0)));
            ++count;
        }
        // The loop also ends on an error, and only SQLITE_DONE means that the rows are complete.
        if (step != SQLITE_DONE)
            fail("select");
        // Without the reset the next bind on this statement would be refused.
        sqlite3_reset(select);
        return count;
    }

private:
    static std::string stamp()
    {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        tm utc {};
        gmtime_r(&now.tv_sec, &utc);
        char text[32];
        const size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        // Milliseconds are cut, not rounded, and padded to three digits: 7,900,000 ns becomes
        // .007Z. With the 19 characters before it the stamp takes 24, well inside the buffer.
        std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
        return text;
    }

    [[noreturn]] void fail(const char *what) const
    {
        throw std::runtime_error(std::string("sqlite3: ") + what + ": " + sqlite3_errmsg(db));
    }

    sqlite3 *db = nullptr;
    std::vector<sqlite3_stmt *> prepared;
};

// Both figures are operations per second, so higher is better. The title is not owned and has to
// outlive the row; string literals do.
struct Row
{
    const char *operation;
    double store;
    double raw;
};

// Operations per second of count runs of work.
double rate(int count, const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    // The count is taken on trust and must match what work really does: 10,000 gets in half a
    // second give 20,000 per second.
    return count / (double(timer.nsecsElapsed()) / 1e9);
}

void print(const std::vector<Row> &rows)
{
    std::printf(
        "\n%-40s %14s %14s %10s\n", "operation (per second)", "store", "raw sqlite3", "store/raw");
    for (const Row &row : rows) {
        // Below 1 the store is the slower side: 5000 against 20,000 prints 0.25.
        std::printf(
            "%-40s %14.1f %14.1f %10.2f\n", row.operation, row.store, row.raw, row.store / row.raw);
    }
}

std::vector<Row> measure(const QString &path)
{
    std::vector<Row> rows;
    std::vector<QJsonObject> objects;
    std::vector<std::string> ids, tasks, texts;
    std::vector<QString> storeIds, storeTasks;
    std::vector<QJsonObject> singleObjects;
    std::vector<std::string> singleTexts;
    for (int i = 0; i < singlePuts; ++i) {
        singleObjects.push_back(body(i, false));
        singleTexts.push_back(
            QJsonDocument(singleObjects.back()).toJson(QJsonDocument::Compact).toStdString());
    }
    for (int i = 0; i < bulkRows; ++i) {
        objects.push_back(body(i, true));
        ids.push_back("bulk-" + std::to_string(i));
        storeIds.push_back(QString::fromStdString(ids.back()));
        storeTasks.push_back(taskOf(i));
        tasks.push_back(storeTasks.back().toStdString());
        texts.push_back(QJsonDocument(objects.back()).toJson(QJsonDocument::Compact).toStdString());
    }

    tarq::Store store(path);
    Raw raw(path);

    {
        sqlite3_stmt *upsert = raw.prepare(
            "INSERT INTO raw_messages(id,task,body,updated) VALUES(?,?,?,?) ON CONFLICT(id) DO "
            "UPDATE SET task=excluded.task,body=excluded.body,updated=excluded.updated");
        const double viaStore = rate(singlePuts, [&] {
            for (int i = 0; i < singlePuts; ++i)
                store.put(
                    u"messages"_s, u"single-"_s + QString::number(i), u"t"_s, singleObjects[i]);
        });
        const double viaRaw = rate(singlePuts, [&] {
            // No BEGIN surrounds these, so the raw figure includes one commit per row.
            for (int i = 0; i < singlePuts; ++i)
                raw.put(upsert, "single-" + std::to_string(i), "t", singleTexts[i]);
        });
        rows.push_back({"put, one by one (1 KiB bodies)", viaStore, viaRaw});
    }
    {
        sqlite3_stmt *upsert = raw.prepare(
            "INSERT INTO raw_events(id,task,body,updated) VALUES(?,?,?,?) ON CONFLICT(id) DO "
            "UPDATE SET task=excluded.task,body=excluded.body,updated=excluded.updated");
        const double viaStore = rate(bulkRows, [&] {
            for (int batch = 0; batch < batches; ++batch) {
                store.atomic([&] {
                    // Batch 3 covers rows 3000 to 3999; the raw loop below cuts its transactions
                    // at the same rows.
                    for (int i = batch * batchSize; i < (batch + 1) * batchSize; ++i)
                        store.put(u"events"_s, storeIds[i], storeTasks[i], objects[i]);
                });
            }
        });
        const double viaRaw = rate(bulkRows, [&] {
            for (int batch = 0; batch < batches; ++batch) {
                raw.run("BEGIN");
                for (int i = batch * batchSize; i < (batch + 1) * batchSize; ++i)
                    raw.put(upsert, ids[i], tasks[i], texts[i]);
                raw.run("COMMIT");
            }
        });
        rows.push_back({"put, in atomic batches of 1000", viaStore, viaRaw});
    }

    // Drawn once and shared, so both sides fetch the same rows in the same order, cold and warm.
    // Numbers run from 0 to 99,999 and may repeat.
    std::vector<int> picks;
    for (int i = 0; i < gets; ++i)
        picks.push_back(int(QRandomGenerator::global()->bounded(bulkRows)));

    // Cold: a store (and a connection) that has read nothing yet. Warm: the same again.
    {
        const tarq::Store reader(path);
        Raw rawReader(path);
        // Reads the store's own table rather than raw_events, so both sides fetch the very same
        // rows. This ties the query to the store's table and column names.
        sqlite3_stmt *select = rawReader.prepare("SELECT body FROM events WHERE id=?");
        std::vector<std::string> found;
        const auto rawGets = [&] {
            for (int pick : picks) {
                found.clear();
                sqlite3_bind_text(
                    select, 1, ids[pick].data(), int(ids[pick].size()), SQLITE_STATIC);
                rawReader.bodies(select, found);
            }
        };
        const auto storeGets = [&] {
            for (int pick : picks)
                reader.get(u"events"_s, storeIds[pick]);
        };
        // The order of these calls is what makes the first pair cold: any earlier read through
        // either reader would warm it.
        const double coldStore = rate(gets, storeGets);
        const double coldRaw = rate(gets, rawGets);
        rows.push_back({"get by id, cold cache", coldStore, coldRaw});
        const double warmStore = rate(gets, storeGets);
        const double warmRaw = rate(gets, rawGets);
        rows.push_back({"get by id, warm cache", warmStore, warmRaw});
    }
    {
        const tarq::Store reader(path);
        Raw rawReader(path);
        // The rowid settles the order of rows that share a stamp.
        sqlite3_stmt *select
            = rawReader.prepare("SELECT body FROM events WHERE task=? ORDER BY updated,rowid");
        std::vector<std::string> found;
        const auto rawLists = [&](int rounds) {
            for (int round = 0; round < rounds; ++round) {
                for (int task = 0; task < listedTasks; ++task) {
                    found.clear();
                    // A named copy, because the binding points into it until bodies has returned.
                    const std::string key = tasks[task * batchSize];
                    sqlite3_bind_text(select, 1, key.data(), int(key.size()), SQLITE_STATIC);
                    rawReader.bodies(select, found);
                }
            }
        };
        const auto storeLists = [&](int rounds) {
            for (int round = 0; round < rounds; ++round) {
                for (int task = 0; task < listedTasks; ++task)
                    reader.list(u"events"_s, storeTasks[task * batchSize]);
            }
        };
        const double coldStore = rate(listedTasks, [&] { storeLists(1); });
        const double coldRaw = rate(listedTasks, [&] { rawLists(1); });
        rows.push_back({"list of 1000 rows by task, cold cache", coldStore, coldRaw});
        // Counts lists, not rows: 10 tasks over 20 rounds are 200 lists.
        const int warm = listedTasks * warmListRounds;
        const double warmStore = rate(warm, [&] { storeLists(warmListRounds); });
        const double warmRaw = rate(warm, [&] { rawLists(warmListRounds); });
        rows.push_back({"list of 1000 rows by task, warm cache", warmStore, warmRaw});
    }
    // SQLite's LIKE folds ASCII letters only: the raw search for Cyrillic text is given the
    // case the text is stored in, the store's the other case.
    const struct
    {
        const char *operation;
        QString text;
        const char *like;
    } searched[] = {
        {"search over 100,000 rows (50 hits)", u"needle"_s, "%needle%"},
        {"search, Cyrillic in other case (50 hits)", u"ИГОЛКА"_s, "%Иголка%"},
    };
    for (const auto &search : searched) {
        const tarq::Store reader(path);
        Raw rawReader(path);
        sqlite3_stmt *select = rawReader.prepare("SELECT body FROM events WHERE body LIKE '"
            + std::string(search.like) + "' ORDER BY updated,rowid LIMIT 200");
        std::vector<std::string> found;
        qsizetype storeHits = 0;
        const double viaStore = rate(searches, [&] {
            for (int i = 0; i < searches; ++i)
                storeHits = reader.search(search.text).size();
        });
        int rawHits = 0;
        const double viaRaw = rate(searches, [&] {
            for (int i = 0; i < searches; ++i) {
                found.clear();
                rawHits = rawReader.bodies(select, found);
            }
        });
        // The rates compare only if both sides did the same work, so each must find exactly the 50
        // marked rows.
        if (storeHits != rawHits || storeHits != bulkRows / needleEvery)
            throw std::runtime_error("search found " + std::to_string(storeHits) + " and "
                + std::to_string(rawHits) + " rows");
        rows.push_back({search.operation, viaStore, viaRaw});
    }
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir temporary;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    // A new name for each run, so that a folder given by the user can hold other databases and the
    // run still starts from an empty one.
    const QString path = QDir(folder).filePath(u"bench-"_s + tarq::id() + u".sqlite"_s);
#ifndef NDEBUG
    std::printf("warning: built without NDEBUG; build with CMAKE_BUILD_TYPE=Release for real "
                "figures\n");
#endif
    std::printf("database: %s (sqlite %s)\n", qPrintable(path), sqlite3_libversion());
    std::printf("bodies: about 1 KiB of JSON; %d rows in the bulk table\n", bulkRows);
    try {
        print(measure(path));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_store: %s\n", error.what());
        return 1;
    }
    // By now measure has returned and its connections are closed. SQLite may have removed the two
    // side files itself, and removing a missing file merely returns false.
    for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s})
        QFile::remove(path + suffix);
    return 0;
}
