#include "BackendTestKit.h"

#include "base/EventBus.h"
#include "engine/Engine.h"
#include "tools/PermissionManager.h"
#include "tools/ToolRouter.h"
#include "workspace/Workspace.h"

#include <QLockFile>

#include <sys/file.h>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

const QString interruptedText = u"Предыдущий сеанс был прерван. История сохранена; незавершённую "
                                u"задачу нужно запустить заново."_s;

// A run as the engine records it in "agent_runs": with its whole context, prompt and output.
QJsonObject fullRun(const QString &status, const QString &taskId)
{
    const QString runId = tarq::id();
    return {
        {u"id"_s, runId},
        {u"agent_id"_s, tarq::id()},
        {u"name"_s, u"Разработчик"_s},
        {u"role"_s, u"coding"_s},
        {u"logical_role"_s, u"coding"_s},
        {u"task_id"_s, taskId},
        {u"status"_s, status},
        {u"model"_s, u"Fake model"_s},
        {u"context"_s,
            QJsonObject {{u"task"_s, QJsonObject {{u"original_request"_s, u"калькулятор"_s}}},
                {u"artifact"_s, QJsonObject {{u"node"_s, runId}}}}},
        {u"system_prompt"_s, u"You write one file."_s},
        {u"created_at"_s, tarq::now()},
        {u"attempt"_s, 1},
        {u"output"_s,
            QJsonObject {{u"summary"_s, u"страница"_s},
                {u"files"_s,
                    QJsonArray {QJsonObject {{u"path"_s, u"index.html"_s},
                        {u"content"_s, u"<!doctype html><title>Калькулятор</title>"_s}}}}}},
    };
}

QJsonObject withStatus(QJsonObject run, const QString &status)
{
    run.insert(u"status"_s, status);
    return run;
}

QStringList statusesOf(const QJsonArray &runs)
{
    QStringList statuses;
    for (const QJsonValue &run : runs)
        statuses.append(run[u"status"].toString());
    return statuses;
}

} // namespace

class BackendConstructionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sweepInterruptsUnfinishedRunsAndKeepsTheirRecords();
    void sweepLeavesOnlyFinalPhasesAlone_data();
    void sweepLeavesOnlyFinalPhasesAlone();
    void emptyDatabaseStartsInDemoModeWritingNothing();
    void settingsAndDemoRule_data();
    void settingsAndDemoRule();
    void missingPreferencesAreFilledInMemoryOnly();
    void reopensTheMostRecentlyUpdatedProject();
    void reopensTheProjectUsedLast();
    void aProjectThatCannotOpenEndsInMessage();
    void aDatabaseThatCannotOpenLeavesNoBackend();
    void aHeldDataFolderRefusesASecondBackend();
    void aRefusedBackendTouchesNothing();
    void aDataFolderThatIsNotThereCannotBeHeld();
    void aLockFileThatNamesNoHolder_data();
    void aLockFileThatNamesNoHolder();
    void aDamagedRowIsLeftOutAndToldOnce_data();
    void aDamagedRowIsLeftOutAndToldOnce();
};

void BackendConstructionTest::sweepInterruptsUnfinishedRunsAndKeepsTheirRecords()
{
    BackendKit kit;
    QTemporaryDir project;
    const QString projectId = tarq::id();
    QList<QJsonObject> runs;
    QString taskId;
    QJsonObject before;
    // An earlier run of the program left a task in execution, written by the engine itself.
    kit.seed([&](tarq::Store &store) {
        tarq::Workspace workspace(&store);
        tarq::EventBus bus;
        tarq::PermissionManager permissions;
        tarq::ToolRouter tools(workspace, bus, permissions);
        tarq::test::FakeProvider fake;
        tarq::test::OpenEngine engine(store, workspace, bus, permissions, tools, &fake);
        workspace.open(project.path(), projectId);
        engine.taskId = tarq::id();
        engine.stage(u"EXECUTION"_s);
        taskId = engine.taskId;
        for (const QString &status : {u"WORKING"_s, u"COMPLETED"_s, u"WAITING"_s}) {
            runs.append(fullRun(status, taskId));
            engine.saveRun(runs.last());
        }
        engine.pendingApprovals.insert(u"check:fingerprint"_s, 0);
        engine.persist();
        before = store.get(u"tasks"_s, taskId);
    });
    QCOMPARE(before.value(u"pending").toArray().size(), 1);
    // The task row keeps the runs trimmed; only "agent_runs" holds them whole.
    QVERIFY(!before.value(u"runs").toArray().first().toObject().contains(u"context"));
    const tarq::test::RawDatabase raw(kit.databasePath());
    const QVariant completedStamp = raw.value(
        u"SELECT updated FROM agent_runs WHERE id=?"_s, {runs.at(1).value(u"id").toString()});

    kit.open();

    const QJsonObject row = tarq::test::rawBody(raw, u"tasks"_s, taskId);
    QCOMPARE(row.value(u"phase").toString(), u"INTERRUPTED"_s);
    QCOMPARE(row.value(u"pending").toArray(), QJsonArray());
    QCOMPARE(row.value(u"error").toString(), interruptedText);
    QCOMPARE(statusesOf(row.value(u"runs").toArray()),
        QStringList({u"INTERRUPTED"_s, u"COMPLETED"_s, u"INTERRUPTED"_s}));
    // Nothing else of the row changed.
    QJsonObject expected = before;
    expected.insert(u"phase"_s, u"INTERRUPTED"_s);
    expected.insert(u"pending"_s, QJsonArray());
    expected.insert(u"error"_s, interruptedText);
    QJsonArray expectedRuns = before.value(u"runs").toArray();
    expectedRuns.replace(0, withStatus(expectedRuns.at(0).toObject(), u"INTERRUPTED"_s));
    expectedRuns.replace(2, withStatus(expectedRuns.at(2).toObject(), u"INTERRUPTED"_s));
    expected.insert(u"runs"_s, expectedRuns);
    QCOMPARE(row, expected);
    QCOMPARE(raw.value(u"SELECT task FROM tasks WHERE id=?"_s, {taskId}).toString(), projectId);

    // Every full record keeps its context, prompt and output; only the status moved.
    QCOMPARE(tarq::test::rawBody(raw, u"agent_runs"_s, runs.at(0).value(u"id").toString()),
        withStatus(runs.at(0), u"INTERRUPTED"_s));
    QCOMPARE(
        tarq::test::rawBody(raw, u"agent_runs"_s, runs.at(1).value(u"id").toString()), runs.at(1));
    QCOMPARE(tarq::test::rawBody(raw, u"agent_runs"_s, runs.at(2).value(u"id").toString()),
        withStatus(runs.at(2), u"INTERRUPTED"_s));
    QCOMPARE(
        raw.value(u"SELECT task FROM agent_runs WHERE id=?"_s, {runs.at(2).value(u"id").toString()})
            .toString(),
        taskId);
    QCOMPARE(raw.value(u"SELECT updated FROM agent_runs WHERE id=?"_s,
                 {runs.at(1).value(u"id").toString()}),
        completedStamp);
}

void BackendConstructionTest::sweepLeavesOnlyFinalPhasesAlone_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("interrupted");

    QTest::newRow("completed") << u"COMPLETED"_s << false;
    QTest::newRow("failed") << u"FAILED"_s << false;
    QTest::newRow("cancelled") << u"CANCELLED"_s << false;
    QTest::newRow("interrupted before") << u"INTERRUPTED"_s << false;
    QTest::newRow("idle") << u"IDLE"_s << true;
    QTest::newRow("clarification") << u"CLARIFICATION"_s << true;
    QTest::newRow("failed in lower case") << u"failed"_s << true;
    QTest::newRow("no phase") << QString() << true;
}

void BackendConstructionTest::sweepLeavesOnlyFinalPhasesAlone()
{
    QFETCH(QString, phase);
    QFETCH(bool, interrupted);

    BackendKit kit;
    const QString taskId = tarq::id();
    QJsonObject task {{u"id"_s, taskId}, {u"project_id"_s, u"p1"_s}, {u"error"_s, u"Сбой"_s},
        {u"runs"_s, QJsonArray {QJsonObject {{u"id"_s, u"r1"_s}, {u"status"_s, u"THINKING"_s}}}}};
    if (!phase.isNull())
        task.insert(u"phase"_s, phase);
    kit.seed([&](tarq::Store &store) { store.put(u"tasks"_s, taskId, u"p1"_s, task); });
    const tarq::test::RawDatabase raw(kit.databasePath());
    const QList<QVariantList> before
        = raw.rows(u"SELECT body, updated FROM tasks WHERE id=?"_s, {taskId});

    kit.open();

    const QList<QVariantList> after
        = raw.rows(u"SELECT body, updated FROM tasks WHERE id=?"_s, {taskId});
    if (!interrupted) {
        QCOMPARE(after, before);
        QCOMPARE(raw.value(u"SELECT COUNT(*) FROM agent_runs"_s).toInt(), 0);
        return;
    }
    const QJsonObject row = tarq::test::rawBody(raw, u"tasks"_s, taskId);
    QCOMPARE(row.value(u"phase").toString(), u"INTERRUPTED"_s);
    QCOMPARE(row.value(u"error").toString(), interruptedText);
    QCOMPARE(statusesOf(row.value(u"runs").toArray()), QStringList {u"INTERRUPTED"_s});
    // A run the engine never recorded in full is recorded from the copy the task held.
    QCOMPARE(tarq::test::rawBody(raw, u"agent_runs"_s, u"r1"_s),
        QJsonObject({{u"id"_s, u"r1"_s}, {u"status"_s, u"INTERRUPTED"_s}}));
}

void BackendConstructionTest::emptyDatabaseStartsInDemoModeWritingNothing()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    QCOMPARE(backend.settingsValue(),
        QVariantMap({{u"mock"_s, true}, {u"base_url"_s, QString()}, {u"model"_s, u"qwen3-8"_s},
            {u"parallel"_s, 8}}));
    QCOMPARE(kit.engineProvider(), backend.mock.name());
    QCOMPARE(*backend.engine.parallel, 8);
    QCOMPARE(backend.workspace.root, QString());
    QCOMPARE(backend.projectName, QString());
    QCOMPARE(backend.message, QString());
    QVERIFY(backend.queue.isEmpty());
    QCOMPARE(backend.mainClient.apiKey, QString());
    const tarq::test::RawDatabase raw(kit.databasePath());
    for (const QString &table : tarq::tables) {
        QCOMPARE(raw.value(u"SELECT COUNT(*) FROM "_s + table).toInt(), 0);
    }
    // With nothing to reopen, no refresh is asked for.
    QCOMPARE(backend.refreshPending, false);
}

void BackendConstructionTest::settingsAndDemoRule_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("mock");
    QTest::addColumn<bool>("onMainClient");
    QTest::addColumn<bool>("responses");

    const QString https = u"https://models.example.com/v1"_s;
    const QString loopback = u"http://127.0.0.1:8080/v1"_s;
    const auto row = [](QJsonValue mock, const QString &url, int parallel = 8) {
        QJsonObject made {
            {u"base_url"_s, url}, {u"model"_s, u"qwen3-8"_s}, {u"parallel"_s, parallel}};
        if (!mock.isUndefined())
            made.insert(u"mock"_s, mock);
        return made;
    };

    QTest::newRow("https without a key runs the demo")
        << row(false, https) << QString() << QJsonValue(true) << false << false;
    QTest::newRow("https with its key")
        << row(false, https) << u"sk-stored"_s << QJsonValue(false) << true << false;
    QTest::newRow("loopback over http without a key")
        << row(false, loopback) << QString() << QJsonValue(false) << true << false;
    QTest::newRow("demo chosen with a key")
        << row(true, https) << u"sk-stored"_s << QJsonValue(true) << false << false;
    QTest::newRow("empty address keeps the stored flag")
        << row(false, QString()) << QString() << QJsonValue(false) << true << false;
    QTest::newRow("no flag counts as demo") << row(QJsonValue::Undefined, loopback) << QString()
                                            << QJsonValue(QJsonValue::Undefined) << false << false;
    QTest::newRow("three in parallel still runs eight")
        << row(false, loopback, 3) << QString() << QJsonValue(false) << true << false;
    QTest::newRow("the OpenAI host speaks Responses")
        << row(false, u"https://api.openai.com/v1"_s) << u"sk-openai"_s << QJsonValue(false) << true
        << true;
    QTest::newRow("a look-alike host does not")
        << row(false, u"https://api.openai.com.example.org/v1"_s) << u"sk-other"_s
        << QJsonValue(false) << true << false;
}

void BackendConstructionTest::settingsAndDemoRule()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QString, key);
    QFETCH(QJsonValue, mock);
    QFETCH(bool, onMainClient);
    QFETCH(bool, responses);

    BackendKit kit;
    const QString url = stored.value(u"base_url").toString();
    if (!key.isEmpty())
        kit.keys.secrets.insert(u"TARQ:"_s + tarq::digest(url.toUtf8()), key);
    // A key stored for another address is not this endpoint's key.
    kit.keys.secrets.insert(u"TARQ:"_s + tarq::digest("https://other.example.com/v1"), u"sk-x"_s);
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"provider"_s, {}, stored); });

    tarq::Backend &backend = kit.open();

    QCOMPARE(backend.settings.value(u"mock"), mock);
    QCOMPARE(backend.settings.value(u"parallel"), QJsonValue(8));
    QCOMPARE(backend.settings.value(u"base_url").toString(), url);
    QCOMPARE(*backend.engine.parallel, 8);
    QCOMPARE(kit.engineProvider(), onMainClient ? backend.mainClient.name() : backend.mock.name());
    QCOMPARE(backend.mainClient.baseUrl, url);
    QCOMPARE(backend.mainClient.model, u"qwen3-8"_s);
    QCOMPARE(backend.mainClient.apiKey, key);
    QCOMPARE(backend.mainClient.useResponsesApi, responses);
    // What the backend decided lives in memory; the stored row is as the user left it.
    const tarq::test::RawDatabase raw(kit.databasePath());
    QCOMPARE(tarq::test::rawBody(raw, u"settings"_s, u"provider"_s), stored);
}

void BackendConstructionTest::missingPreferencesAreFilledInMemoryOnly()
{
    BackendKit kit;
    const QJsonObject stored {{u"animations"_s, false}, {u"sidebar_width"_s, 300}};
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, stored); });

    tarq::Backend &backend = kit.open();

    QCOMPARE(backend.preferencesValue(),
        QVariantMap({{u"animations"_s, false}, {u"sidebar_width"_s, 300}, {u"glass"_s, true},
            {u"computer_access"_s, true}}));
    const tarq::test::RawDatabase raw(kit.databasePath());
    QCOMPARE(tarq::test::rawBody(raw, u"settings"_s, u"workspace-ui"_s), stored);
}

void BackendConstructionTest::reopensTheMostRecentlyUpdatedProject()
{
    BackendKit kit;
    kit.seedProject(u"Первый"_s);
    const QString second = kit.seedProject(u"Второй"_s);

    tarq::Backend &backend = kit.open();

    QCOMPARE(backend.workspace.projectId, second);
    QCOMPARE(backend.workspace.root, QDir(kit.projects.filePath(u"Второй"_s)).canonicalPath());
    QCOMPARE(backend.projectName, u"Второй"_s);
    QCOMPARE(backend.message, QString());
    // Opening ran as a guarded call, which asks for a refresh once the event loop runs.
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 1);
}

// Choosing a project changes none of the projects' rows, and a restart opens it all the same.
void BackendConstructionTest::reopensTheProjectUsedLast()
{
    BackendKit kit;
    const QString first = kit.seedProject(u"Первый"_s);
    kit.seedProject(u"Второй"_s);
    tarq::Backend &backend = kit.open();
    const QJsonArray projects = backend.store.list(u"projects"_s, QString());

    backend.selectProject(first);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.store.list(u"projects"_s, QString()), projects);
    kit.backend.reset();
    QCOMPARE(kit.open().workspace.projectId, first);

    // A project made since is the one used last.
    kit.backend->createProject(u"Третий"_s, kit.projects.path());
    const QString third = kit.backend->workspace.projectId;
    kit.backend.reset();
    QCOMPARE(kit.open().projectName, u"Третий"_s);
    QCOMPARE(kit.backend->workspace.projectId, third);

    // A remembered project that is gone leaves the most recently updated one.
    kit.backend->selectProject(first);
    kit.backend.reset();
    QVERIFY(tarq::test::RawDatabase(kit.databasePath())
                .run(u"DELETE FROM projects WHERE id='"_s + first + u"'"_s));
    QCOMPARE(kit.open().workspace.projectId, third);
    QCOMPARE(kit.backend->message, QString());
}

void BackendConstructionTest::aProjectThatCannotOpenEndsInMessage()
{
    BackendKit kit;
    const QString projectId = tarq::id();
    kit.seed([&](tarq::Store &store) {
        store.put(u"projects"_s, projectId, {},
            QJsonObject {{u"id"_s, projectId}, {u"name"_s, u"Сломанный"_s},
                {u"root"_s, u"relative/folder"_s}});
    });

    tarq::Backend &backend = kit.open();

    QCOMPARE(backend.message, u"Workspace must be an absolute folder"_s);
    QCOMPARE(backend.workspace.root, QString());
    QCOMPARE(backend.projectName, QString());
}

// The data folder itself can be held; the database in it cannot be opened.
void BackendConstructionTest::aDatabaseThatCannotOpenLeavesNoBackend()
{
    BackendKit kit;
    QVERIFY(QDir().mkpath(kit.databasePath()));
    const QString thrown
        = tarq::test::thrownMessage([&] { tarq::Backend backend(kit.data.path()); });
    QVERIFY2(thrown.startsWith(u"SQLite open failed"_s), qPrintable(thrown));
    // Nothing is left holding the folder.
    QVERIFY(!QFileInfo::exists(kit.data.filePath(u"tarq.lock"_s)));
}

// A second backend on the folder would take the first one's running task for one an earlier
// run left unfinished. It is refused, naming the folder and the process that holds it, and the
// first goes on as before; once the first is gone, the folder opens again.
void BackendConstructionTest::aHeldDataFolderRefusesASecondBackend()
{
    BackendKit kit;
    tarq::Backend &first = kit.openWithProject();
    kit.startTask();
    const QByteArray before = kit.dataBytes();

    try {
        tarq::Backend second(kit.data.path());
        QFAIL("a second backend opened a held data folder");
    } catch (const tarq::DataFolderInUse &held) {
        QCOMPARE(held.folder, kit.data.path());
        QCOMPARE(held.holder, QCoreApplication::applicationPid());
    }

    QCOMPARE(kit.dataBytes(), before);
    const QString taskId = first.engine.state().taskId;
    QCOMPARE(first.engine.state().phase, u"INTAKE"_s);
    QCOMPARE(first.store.get(u"tasks"_s, taskId).value(u"phase").toString(), u"INTAKE"_s);
    // The next start is a restart: the task the first left running is now interrupted.
    tarq::Backend &next = kit.open();
    QCOMPARE(next.store.get(u"tasks"_s, taskId).value(u"phase").toString(), u"INTERRUPTED"_s);
}

// Held before anything else is built: the refused backend makes no database at all.
void BackendConstructionTest::aRefusedBackendTouchesNothing()
{
    BackendKit kit;
    const tarq::DataFolderLock held(kit.data.path());
    QVERIFY_THROWS_EXCEPTION(tarq::DataFolderInUse, tarq::Backend {kit.data.path()});
    QCOMPARE(
        QDir(kit.data.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"tarq.lock"_s});
}

void BackendConstructionTest::aDataFolderThatIsNotThereCannotBeHeld()
{
    BackendKit kit;
    const QString missing = kit.data.filePath(u"no/such/folder"_s);
    QVERIFY_THROWS_EXCEPTION(tarq::DataFolderUnusable, tarq::Backend {missing});
    QVERIFY(!QFileInfo::exists(missing));
}

// A crash of the whole machine can leave the lock file without its words, which never reached
// the disk: it names no process. Nobody holds such a file once nobody has it locked, and the
// next start takes the folder. A file that its maker still has locked, or made a moment ago and
// may not have locked yet, still holds.
void BackendConstructionTest::aLockFileThatNamesNoHolder_data()
{
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("lockedByItsMaker");
    QTest::addColumn<bool>("opens");
    QTest::newRow("empty, an hour old") << QByteArray() << 3600 << false << true;
    QTest::newRow("unreadable words, an hour old")
        << QByteArray("\0\0\0\x7f\n", 5) << 3600 << false << true;
    QTest::newRow("empty, locked by its maker") << QByteArray() << 3600 << true << false;
    QTest::newRow("empty, made a moment ago") << QByteArray() << 0 << false << false;
}

void BackendConstructionTest::aLockFileThatNamesNoHolder()
{
    QFETCH(QByteArray, words);
    QFETCH(int, ageSeconds);
    QFETCH(bool, lockedByItsMaker);
    QFETCH(bool, opens);
    BackendKit kit;
    const QString lock = kit.data.filePath(u"tarq.lock"_s);
    QFile left(lock);
    QVERIFY(left.open(QIODevice::ReadWrite));
    QCOMPARE(left.write(words), words.size());
    QVERIFY(left.flush());
    QVERIFY(left.setFileTime(
        QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    if (lockedByItsMaker)
        QCOMPARE(::flock(left.handle(), LOCK_EX | LOCK_NB), 0);
    else
        left.close();

    if (!opens) {
        QVERIFY_THROWS_EXCEPTION(tarq::DataFolderInUse, kit.open());
        QCOMPARE(QFile(lock).size(), words.size());
        QVERIFY(!QFileInfo::exists(kit.databasePath()));
        return;
    }
    kit.open();
    qint64 holder = 0;
    QString host;
    QString application;
    QVERIFY(QLockFile(lock).getLockInfo(&holder, &host, &application));
    QCOMPARE(holder, QCoreApplication::applicationPid());
    QCOMPARE(QDir(kit.data.path()).entryList({u"tarq.lock*"_s}, QDir::Files | QDir::Hidden),
        QStringList {u"tarq.lock"_s});
}

namespace {

// What an earlier run left: an older project "Первый" and the newer "Второй", whose three
// tasks came in this order, the last ("Третья") still in execution with a run at work and a
// finished one, and three messages in its conversation; and the newer project's start queue,
// the preferences and the mark that the newer project was used last.
struct History
{
    QString older = tarq::id();
    QString newer = tarq::id();
    QStringList tasks {tarq::id(), tarq::id(), tarq::id()};
    QStringList messages {tarq::id(), tarq::id(), tarq::id()};
    QStringList runs {tarq::id(), tarq::id()};

    void write(BackendKit &kit, const QString &root) const
    {
        kit.seed([&](tarq::Store &store) {
            for (const auto &[projectId, name] :
                {std::pair {older, u"Первый"_s}, std::pair {newer, u"Второй"_s}}) {
                store.put(u"projects"_s, projectId, QString(),
                    QJsonObject {{u"id"_s, projectId}, {u"name"_s, name}, {u"root"_s, root},
                        {u"created_at"_s, tarq::now()}});
            }
            const QStringList titles {u"Первая"_s, u"Вторая"_s, u"Третья"_s};
            for (qsizetype index = 0; index < tasks.size(); ++index) {
                QJsonObject task {{u"id"_s, tasks.at(index)}, {u"project_id"_s, newer},
                    {u"phase"_s, index == 2 ? u"EXECUTION"_s : u"COMPLETED"_s},
                    {u"spec"_s, QJsonObject {{u"title"_s, titles.at(index)}}}};
                if (index == 2) {
                    task.insert(u"runs"_s,
                        QJsonArray {
                            QJsonObject {{u"id"_s, runs.at(0)}, {u"status"_s, u"WORKING"_s}},
                            QJsonObject {{u"id"_s, runs.at(1)}, {u"status"_s, u"COMPLETED"_s}}});
                    for (qsizetype run = 0; run < runs.size(); ++run) {
                        store.put(u"agent_runs"_s, runs.at(run), tasks.at(2),
                            fullRun(run == 0 ? u"WORKING"_s : u"COMPLETED"_s, tasks.at(2)));
                    }
                }
                store.put(u"tasks"_s, tasks.at(index), newer, task);
            }
            const QStringList texts {u"раз"_s, u"два"_s, u"три"_s};
            for (qsizetype index = 0; index < messages.size(); ++index) {
                store.put(u"messages"_s, messages.at(index), tasks.at(2),
                    QJsonObject {{u"id"_s, messages.at(index)}, {u"role"_s, u"assistant"_s},
                        {u"content"_s, texts.at(index)}, {u"kind"_s, u"message"_s},
                        {u"time"_s, tarq::now()}});
            }
            store.put(u"settings"_s, u"queue:"_s + newer, QString(),
                QJsonObject {{u"items"_s,
                                 QJsonArray {QJsonObject {
                                     {u"id"_s, u"q1"_s}, {u"request"_s, u"Сделай игру"_s}}}},
                    {u"paused"_s, true}});
            store.put(
                u"settings"_s, u"workspace-ui"_s, QString(), QJsonObject {{u"glass"_s, false}});
            store.put(u"settings"_s, u"last-project"_s, QString(),
                QJsonObject {{u"project_id"_s, newer}});
        });
    }
};

QStringList titlesOf(const QVariantList &tasks)
{
    QStringList titles;
    for (const QVariant &task : tasks)
        titles.append(task.toMap().value(u"spec"_s).toMap().value(u"title"_s).toString());
    return titles;
}

// The stored rows of the chat view, by their text.
QStringList storedTexts(const QVariantList &chat)
{
    QStringList texts;
    for (const QVariant &row : chat) {
        if (row.toMap().contains(u"id"_s))
            texts.append(row.toMap().value(u"content"_s).toString());
    }
    return texts;
}

QByteArray rawBytes(const tarq::test::RawDatabase &raw, const QString &table, const QString &id)
{
    return raw.value(u"SELECT CAST(body AS BLOB) FROM "_s + table + u" WHERE id=?"_s, {id})
        .toByteArray();
}

} // namespace

void BackendConstructionTest::aDamagedRowIsLeftOutAndToldOnce_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("which"); // the row of History, by its part and index

    QTest::newRow("a task") << u"tasks"_s << u"task 1"_s;
    QTest::newRow("the newest project") << u"projects"_s << u"newer"_s;
    QTest::newRow("a message") << u"messages"_s << u"message 1"_s;
    QTest::newRow("the run at work") << u"agent_runs"_s << u"run 0"_s;
    QTest::newRow("the preferences") << u"settings"_s << u"workspace-ui"_s;
    QTest::newRow("the saved queue") << u"settings"_s << u"queue"_s;
    QTest::newRow("the mark of the project used last") << u"settings"_s << u"last-project"_s;
}

// A start over a real database in which one row was damaged behind the program's back: the
// program starts, the rows around the damaged one are shown, the user is told once how many
// rows could not be read and where, and the damaged bytes are still in the file after the
// program stopped.
void BackendConstructionTest::aDamagedRowIsLeftOutAndToldOnce()
{
    QFETCH(QString, table);
    QFETCH(QString, which);

    BackendKit kit;
    QTemporaryDir root;
    const History history;
    history.write(kit, root.path());
    const QMap<QString, QString> ids {{u"task 1"_s, history.tasks.at(1)},
        {u"newer"_s, history.newer}, {u"message 1"_s, history.messages.at(1)},
        {u"run 0"_s, history.runs.at(0)}, {u"workspace-ui"_s, u"workspace-ui"_s},
        {u"queue"_s, u"queue:"_s + history.newer}, {u"last-project"_s, u"last-project"_s}};
    const QString damagedId = ids.value(which);
    QByteArray damaged;
    {
        const tarq::test::RawDatabase raw(kit.databasePath());
        QVERIFY(raw.run(u"UPDATE "_s + table + u" SET body='{\"name\":\"обрыв' WHERE id='"_s
            + damagedId + u"'"_s));
        damaged = rawBytes(raw, table, damagedId);
        QCOMPARE(damaged, QString(u"{\"name\":\"обрыв"_s).toUtf8());
    }

    tarq::Backend &backend = kit.open();

    // What the window reads first, and the refresh that follows it.
    const QVariantList tasks = backend.tasks();
    const QVariantList chat = backend.chat();
    (void)backend.projectsValue();
    const QString notice = u"Не удалось прочитать сохранённые записи: 1 ("_s + table + u" — 1) в "_s
        + kit.databasePath() + u". Они остались в файле без изменений и в списках не показаны."_s;
    QTRY_COMPARE(backend.message, notice);

    const tarq::test::RawDatabase raw(kit.databasePath());
    if (which == u"newer"_s) {
        QCOMPARE(backend.projectName, u"Первый"_s);
        QCOMPARE(tasks, QVariantList());
    } else {
        QCOMPARE(backend.projectName, u"Второй"_s);
        const QStringList allTitles {u"Первая"_s, u"Вторая"_s, u"Третья"_s};
        const QStringList allTexts {u"раз"_s, u"два"_s, u"три"_s};
        QCOMPARE(titlesOf(tasks),
            which == u"task 1"_s ? (QStringList {u"Первая"_s, u"Третья"_s}) : allTitles);
        QCOMPARE(storedTexts(chat),
            which == u"message 1"_s ? (QStringList {u"раз"_s, u"три"_s}) : allTexts);
    }
    // The sweep went on: the task at work was interrupted, its finished run kept.
    const QJsonObject swept = tarq::test::rawBody(raw, u"tasks"_s, history.tasks.at(2));
    QCOMPARE(swept.value(u"phase").toString(), u"INTERRUPTED"_s);
    QCOMPARE(
        tarq::test::rawBody(raw, u"agent_runs"_s, history.runs.at(1)).value(u"status").toString(),
        u"COMPLETED"_s);
    if (which == u"workspace-ui"_s)
        QCOMPARE(backend.preferences.value(u"glass"), QJsonValue(true));
    if (which == u"queue"_s)
        QCOMPARE(backend.queue, QJsonArray());

    // A switch of project goes through as well, and writes nothing over the damaged row.
    backend.selectProject(history.older);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Первый"_s);

    // Told once: reading everything again raises no second notice.
    backend.message.clear();
    (void)backend.tasks();
    (void)backend.chat();
    (void)backend.projectsValue();
    QSignalSpy refreshed(&backend, &tarq::Backend::changed);
    backend.notifyUi();
    QVERIFY(refreshed.wait());
    QCOMPARE(backend.message, QString());

    backend.stop();
    kit.backend.reset();
    QCOMPARE(rawBytes(raw, table, damagedId), damaged);
}

QTEST_GUILESS_MAIN(BackendConstructionTest)
#include "test_backend_construction.moc"
