#pragma once

#include "backend/Backend.h"

#include "base/Core.h"
#include "engine/Narrator.h"
#include "platform/CredentialStore.h"
#include "store/Store.h"
#include "store/Tables.h"

#include "EngineTestKit.h"
#include "FakeProvider.h"
#include "RawDatabase.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// What the backend tests share: a data folder of their own, a key store in memory, and a
// backend opened on that folder once the test has written what an earlier run would have
// left there.
namespace tarq::test {

using namespace Qt::StringLiterals;

struct BackendKit
{
    QTemporaryDir data;
    QTemporaryDir projects;
    CredentialStore::MemoryBackend keys;
    FakeProvider fake;
    std::unique_ptr<Backend> backend;

    QString databasePath() const { return data.filePath(u"tarq.sqlite"_s); }

    // Every byte the data folder holds, the database's journal files included.
    QByteArray dataBytes() const
    {
        QByteArray bytes;
        QDirIterator files(data.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    // Writes into the database before the backend opens it, through a store of its own.
    void seed(const std::function<void(Store &)> &write) const
    {
        Store store(databasePath());
        write(store);
    }

    // A stored project with a folder of its own; returns its id.
    QString seedProject(const QString &name)
    {
        const QString projectId = id();
        const QString root = projects.filePath(name);
        QDir().mkpath(root);
        seed([&](Store &store) {
            store.put(u"projects"_s, projectId, QString(),
                QJsonObject {{u"id"_s, projectId}, {u"name"_s, name}, {u"root"_s, root},
                    {u"created_at"_s, now()}});
        });
        return projectId;
    }

    // A reopening is a restart: the earlier backend lets go of the data folder first.
    Backend &open()
    {
        backend.reset();
        backend = std::make_unique<Backend>(data.path());
        return *backend;
    }

    // A backend with one project open whose engine answers through the fake provider.
    Backend &openWithProject(const QString &name = u"Проект"_s)
    {
        seedProject(name);
        Backend &opened = open();
        opened.engine.setProvider(&fake);
        return opened;
    }

    // Starts a task of the open project; its orchestrator waits on the fake provider.
    void startTask(const QString &request = u"Сделай страницу"_s)
    {
        backend->engine.start(request, false, 1000000, {});
        QTRY_COMPARE(fake.pendingCount(), qsizetype(1));
    }

    // The name of the provider the engine's next task would run on.
    QString engineProvider() const
    {
        return backend->engine.snapshot().value(u"provider").toString();
    }

    QJsonArray conversation(const QString &key) const
    {
        return backend->store.list(u"messages"_s, key);
    }

    // The start queue as the open project's row stores it.
    QJsonObject storedQueue() const
    {
        return backend->store.get(u"settings"_s, u"queue:"_s + backend->workspace.projectId);
    }

    // The ended task's conversation ends with its report, the one report row in it.
    void verifyReportEnds(const QString &taskId) const
    {
        const QJsonArray rows = conversation(taskId);
        QVERIFY(!rows.isEmpty());
        const QJsonObject report = rows.last().toObject();
        QCOMPARE(report.value(u"role").toString(), u"assistant"_s);
        QCOMPARE(report.value(u"kind").toString(), u"report"_s);
        QCOMPARE(report.value(u"content").toString(), Narrator::report(backend->engine.snapshot()));
        qsizetype reports = 0;
        for (const QJsonValue &row : rows)
            reports += row[u"kind"].toString() == u"report" ? 1 : 0;
        QCOMPARE(reports, qsizetype(1));
    }
};

// Plays the user of a demo task through the interface until done() holds: each question
// gets its first offered answer, each command that waits for approval gets allow. False when
// done() still fails after timeoutMs.
inline bool playDemoUntil(
    Backend &backend, const std::function<bool()> &done, bool allow = true, int timeoutMs = 60000)
{
    return QTest::qWaitFor(
        [&] {
            if (done())
                return true;
            const EngineState &state = backend.engine.state();
            if (state.phase == u"CLARIFICATION" && !state.decision.isEmpty()) {
                const QJsonArray options = state.decision.value(u"options").toArray();
                backend.clarify(options.isEmpty() ? u"Да"_s : options.first().toString());
            } else if (!state.pendingApprovals.isEmpty()) {
                backend.approve(state.pendingApprovals.keys().first(), allow);
            }
            return done();
        },
        timeoutMs);
}

// The request of each queue item, head first.
inline QStringList requestsOf(const QJsonArray &items)
{
    QStringList texts;
    for (const QJsonValue &item : items)
        texts.append(item[u"request"].toString());
    return texts;
}

// A task without its time stamp, which the live snapshot changes on every read.
inline QJsonObject withoutStamp(QJsonObject task)
{
    task.remove(u"updated"_s);
    return task;
}

// The body of a row as it is in the database file.
inline QJsonObject rawBody(const RawDatabase &raw, const QString &table, const QString &rowId)
{
    return QJsonDocument::fromJson(
        raw.value(u"SELECT body FROM "_s + table + u" WHERE id=?"_s, {rowId}).toByteArray())
        .object();
}

// The stored "provider" row of the settings, as it is in the database file.
inline QJsonObject storedSettings(const BackendKit &kit)
{
    const RawDatabase raw(kit.databasePath());
    return rawBody(raw, u"settings"_s, u"provider"_s);
}

// Makes the database refuse every write of the "settings" table from here on, as a disk that
// is full or failing would; false when the refusal could not be set up.
inline bool refuseSettingsWrites(const BackendKit &kit)
{
    const RawDatabase raw(kit.databasePath());
    return raw.run(u"CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings "
                   u"BEGIN SELECT RAISE(ABORT, 'settings refused'); END"_s)
        && raw.run(u"CREATE TRIGGER refuse_new_settings BEFORE INSERT ON settings "
                   u"BEGIN SELECT RAISE(ABORT, 'settings refused'); END"_s);
}

// The main connection as the backend holds it, for comparing before and after a refusal.
struct MainConnectionState
{
    QJsonObject settings;
    QJsonObject row;
    QString baseUrl;
    QString model;
    QString key;
    QString provider; // the name of the provider the engine runs on
    QHash<QString, QString> keys;

    static MainConnectionState of(const BackendKit &kit)
    {
        const Backend &backend = *kit.backend;
        return {.settings = backend.settings,
            .row = storedSettings(kit),
            .baseUrl = backend.mainClient.baseUrl,
            .model = backend.mainClient.model,
            .key = backend.mainClient.apiKey,
            .provider = kit.engineProvider(),
            .keys = kit.keys.secrets};
    }

    bool operator==(const MainConnectionState &) const = default;
};

// Fails unless none of the keys shows in the bytes of the data folder or in a logged line.
inline void verifyKeysUnexposed(
    const BackendKit &kit, const LogCapture &log, const QStringList &keys)
{
    const QByteArray bytes = kit.dataBytes();
    QVERIFY(!bytes.isEmpty());
    for (const QString &key : keys) {
        QVERIFY2(!bytes.contains(key.toUtf8()), qPrintable(u"stored: "_s + key));
        for (const QString &line : log.lines)
            QVERIFY2(!line.contains(key), qPrintable(u"logged: "_s + line));
    }
}

} // namespace tarq::test
