/*
 * Checks what the user may do with a project's stored tasks, from opening and renaming to
 * archiving, reprioritising and restoring files, and what each action leaves in the database.
 * Earlier tasks are seeded straight into the store before the backend opens, while tasks under way
 * are started through the engine. Three states decide the outcome throughout: which project is
 * open, which task the interface shows, and whether the engine is still running its task. Refusals
 * are judged by the backend's message together with unchanged rows, files and selection, so a call
 * that complains but still acts fails as well.
 */
#include "BackendTestKit.h"

#include <QFile>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// A task an earlier run left in the project, as the engine stores it.
QString seedTask(BackendKit &kit, const QString &projectId, const QString &title)
{
    const QString taskId = tarq::id();
    // The project id passed to put() ends up in the row's task column, apart from the JSON. That
    // column ties the task to its project, and the rename test reads it directly. The row has no
    // archived field, so a later one can come only from archiving.
    kit.seed([&](tarq::Store &store) {
        store.put(u"tasks"_s, taskId, projectId,
            QJsonObject {{u"id"_s, taskId}, {u"project_id"_s, projectId},
                {u"phase"_s, u"COMPLETED"_s},
                {u"spec"_s,
                    QJsonObject {{u"title"_s, title}, {u"original_request"_s, u"Сделай "_s + title},
                        {u"language"_s, u"ru"_s}}},
                {u"graph"_s, QJsonArray()}, {u"runs"_s, QJsonArray()}});
    });
    return taskId;
}

// A project with an earlier task and a task under way, whose orchestrator waits on the fake.
struct RunningTask
{
    BackendKit kit;
    QString projectId = kit.seedProject(u"Проект"_s);
    QString earlier = seedTask(kit, projectId, u"Ранняя"_s);
    tarq::Backend &backend = kit.open();
    QString running;

    RunningTask()
    {
        // Set before the task starts, so that the orchestrator's first request already goes to the
        // fake.
        backend.engine.setProvider(&kit.fake);
        // As the backend's own start does: the interface follows the engine's new task, not
        // the last task that opening the project put on screen.
        backend.selectedTaskId.clear();
        kit.startTask();
        running = backend.engine.state().taskId;
    }
};

QString fileText(const QString &path)
{
    // A file that cannot be opened reads as an empty string, so a comparison with expected
    // contents fails without a separate check.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A checkpoint of the project with index.html in its first version, which is then rewritten.
QString checkpointBeforeRewrite(tarq::Workspace &workspace)
{
    // The order is the point: the checkpoint is taken between the two writes, so restoring it has
    // to bring back the first heading. It is recorded under a task id that no test starts, which
    // lets the rollback tests tell the checkpoint's task from the engine's.
    workspace.write(u"index.html"_s, "<h1>Один</h1>", u"coding"_s, -1);
    const QString checkpoint = workspace.checkpoint(u"task-0"_s, {}).value(u"id").toString();
    workspace.write(u"index.html"_s, "<h1>Два</h1>", u"coding"_s, -1);
    return checkpoint;
}

QJsonArray rollbackEvents(const tarq::Backend &backend)
{
    QJsonArray found;
    // The list is not narrowed to one task, so it finds events stored under a task as well as
    // those that belong to none. The tests below need both.
    for (const QJsonValue &event : backend.store.list(u"events"_s, QString())) {
        if (event[u"type"].toString() == u"RollbackCompleted")
            found.append(event);
    }
    return found;
}

} // namespace

class BackendTasksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runningTaskKeepsTheView();
    void selectsOnlyTasksOfTheOpenProject_data();
    void selectsOnlyTasksOfTheOpenProject();
    void renameStoresTheTrimmedTitle_data();
    void renameStoresTheTrimmedTitle();
    void runningTaskCanBeNeitherRenamedNorArchived();
    void tasksOfAnotherProjectAreNotFound_data();
    void tasksOfAnotherProjectAreNotFound();
    void archivingTheViewedTaskOpensAFreshConversation();
    void priorityChangeKeepsTitleAndArchive();
    void aTaskOfAnotherProjectIsNotControlled();
    void rollbackRestoresTheCheckpointAndRecordsIt();
    void rollbackAfterARestartHasNoTask();
    void rollbackIsRefusedWhileATaskRunsOrByTheWorkspace();
};

void BackendTasksTest::runningTaskKeepsTheView()
{
    RunningTask fixture;
    tarq::Backend &backend = fixture.backend;
    const QString &earlier = fixture.earlier;
    const QString &running = fixture.running;

    // A refused selection must leave the running task's conversation open, not merely show a
    // message.
    backend.selectTask(earlier);
    QCOMPARE(backend.message, u"Остановите текущую задачу перед открытием другой."_s);
    QCOMPARE(backend.conversationId(), running);

    // Selecting the task that is already running is no switch, so it is allowed, and it clears the
    // refusal left by the call before.
    backend.selectTask(running);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selectedTaskId, running);

    // Cancelling is all it takes to lift the restriction. After that the view can move to the
    // earlier task and back again.
    backend.engine.cancel();
    backend.selectTask(earlier);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selectedTaskId, earlier);
    QCOMPARE(backend.conversationId(), earlier);
    backend.selectTask(running);
    QCOMPARE(backend.selectedTaskId, running);
}

void BackendTasksTest::selectsOnlyTasksOfTheOpenProject_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("own task") << u"own"_s << QString();
    // A foreign task, an unknown id and an empty id share one refusal text.
    QTest::newRow("another project's task")
        << u"other"_s << u"Эта задача относится к другому проекту."_s;
    QTest::newRow("unknown id") << u"unknown"_s << u"Эта задача относится к другому проекту."_s;
    QTest::newRow("empty id") << u"empty"_s << u"Эта задача относится к другому проекту."_s;
}

void BackendTasksTest::selectsOnlyTasksOfTheOpenProject()
{
    QFETCH(QString, which);
    QFETCH(QString, refusal);

    BackendKit kit;
    const QString other = kit.seedProject(u"Другой"_s);
    const QString otherTask = seedTask(kit, other, u"Чужая"_s);
    const QString projectId = kit.seedProject(u"Проект"_s);
    const QString ownTask = seedTask(kit, projectId, u"Своя"_s);
    tarq::Backend &backend = kit.open();
    // Two projects exist, so this makes sure the one seeded last is open; otherwise the roles of
    // own and foreign task would be swapped.
    QCOMPARE(backend.workspace.projectId, projectId);
    // Opening a project puts its last task on screen, so without this reset the row for the own
    // task would pass even if selectTask() did nothing. It also gives the refused rows a known
    // value that must stay.
    backend.selectedTaskId = u"new"_s;
    const QHash<QString, QString> ids {{u"own"_s, ownTask}, {u"other"_s, otherTask},
        {u"unknown"_s, tarq::id()}, {u"empty"_s, QString()}};

    backend.selectTask(ids.value(which));

    QCOMPARE(backend.message, refusal);
    QCOMPARE(backend.selectedTaskId, refusal.isEmpty() ? ownTask : u"new"_s);
}

void BackendTasksTest::renameStoresTheTrimmedTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("stored"); // empty: refused

    QTest::newRow("plain") << u"Калькулятор"_s << u"Калькулятор"_s;
    QTest::newRow("surrounding blanks") << u"  Калькулятор \n"_s << u"Калькулятор"_s;
    // A long title is cut to its first 100 characters, not refused.
    QTest::newRow("150 characters") << QString(150, u'к') << QString(100, u'к');
    // Shows that trimming comes before cutting. The input has 3 + 100 + 3 = 106 characters;
    // cutting first would keep three blanks and 97 letters, and trimming would then leave a title
    // of 97.
    QTest::newRow("100 characters after trimming")
        << u"   "_s + QString(100, u'к') + u"   "_s << QString(100, u'к');
    QTest::newRow("blanks only") << u" \t "_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void BackendTasksTest::renameStoresTheTrimmedTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, stored);

    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    const QString taskId = seedTask(kit, projectId, u"Старое"_s);
    tarq::Backend &backend = kit.open();
    const QJsonObject before = backend.store.get(u"tasks"_s, taskId);

    backend.renameTask(taskId, title);

    // The expected row is the old one with at most the title replaced. Comparing whole objects
    // shows that a rename leaves every other field alone and that a refused one changes nothing.
    QJsonObject expected = before;
    if (stored.isEmpty()) {
        QCOMPARE(backend.message, u"Введите название."_s);
    } else {
        QCOMPARE(backend.message, QString());
        QJsonObject spec = expected.value(u"spec").toObject();
        spec.insert(u"title"_s, stored);
        expected.insert(u"spec"_s, spec);
    }
    QCOMPARE(backend.store.get(u"tasks"_s, taskId), expected);
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The owning project is kept in a column outside the JSON, so the comparison above cannot see
    // it. A rename that wrote the row under another owner would take the task out of its project.
    QCOMPARE(raw.value(u"SELECT task FROM tasks WHERE id=?"_s, {taskId}).toString(), projectId);
}

void BackendTasksTest::runningTaskCanBeNeitherRenamedNorArchived()
{
    RunningTask fixture;
    tarq::Backend &backend = fixture.backend;
    const QString &earlier = fixture.earlier;
    const QString &running = fixture.running;
    const QJsonObject before = backend.store.get(u"tasks"_s, running);

    backend.renameTask(running, u"Новое"_s);
    QCOMPARE(backend.message, u"Переименовать можно после завершения."_s);
    backend.archiveTask(running);
    QCOMPARE(backend.message, u"Сначала остановите задачу."_s);
    // The stamp is left out of the comparison, so this proves that neither the title nor the
    // archived mark got in, not that the row was never written again.
    QCOMPARE(tarq::test::withoutStamp(backend.store.get(u"tasks"_s, running)),
        tarq::test::withoutStamp(before));

    // The other tasks of the project stay the user's to name and put away.
    backend.renameTask(earlier, u"Новое"_s);
    QCOMPARE(backend.message, QString());
    backend.archiveTask(earlier);
    QCOMPARE(backend.message, QString());
    // Read after both calls, so it also shows that archiving keeps the new title.
    QCOMPARE(backend.store.get(u"tasks"_s, earlier)[u"spec"][u"title"].toString(), u"Новое"_s);
    QCOMPARE(backend.store.get(u"tasks"_s, earlier).value(u"archived"), QJsonValue(true));
    // Archiving a task that is not on screen must not move the view away from the running one.
    QCOMPARE(backend.conversationId(), running);

    // Once it has ended, the engine's last task is one like the others.
    backend.engine.cancel();
    backend.renameTask(running, u"Отменённая"_s);
    QCOMPARE(backend.message, QString());
    backend.archiveTask(running);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.store.get(u"tasks"_s, running)[u"spec"][u"title"].toString(), u"Отменённая"_s);
    QCOMPARE(backend.store.get(u"tasks"_s, running).value(u"archived"), QJsonValue(true));
}

void BackendTasksTest::tasksOfAnotherProjectAreNotFound_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("unknown");

    // The two flags are independent: one picks the call and the other the id, which gives four
    // combinations with the same expected message.
    QTest::newRow("rename another project's task") << false << false;
    QTest::newRow("rename an unknown task") << false << true;
    QTest::newRow("archive another project's task") << true << false;
    QTest::newRow("archive an unknown task") << true << true;
}

void BackendTasksTest::tasksOfAnotherProjectAreNotFound()
{
    QFETCH(bool, archive);
    QFETCH(bool, unknown);

    BackendKit kit;
    const QString other = kit.seedProject(u"Другой"_s);
    const QString otherTask = seedTask(kit, other, u"Чужая"_s);
    kit.seedProject(u"Проект"_s);
    tarq::Backend &backend = kit.open();
    // An unknown id is made up on the spot, while the foreign task really exists in the store. The
    // answer must not differ between them.
    const QString taskId = unknown ? tarq::id() : otherTask;

    if (archive)
        backend.archiveTask(taskId);
    else
        backend.renameTask(taskId, u"Новое"_s);

    QCOMPARE(backend.message, u"Диалог не найден."_s);
    QCOMPARE(backend.store.get(u"tasks"_s, otherTask)[u"spec"][u"title"].toString(), u"Чужая"_s);
    QVERIFY(!backend.store.get(u"tasks"_s, otherTask).contains(u"archived"_s));
    // The foreign task is still the only one, so a call with an unknown id has not created a row
    // for it.
    QCOMPARE(backend.store.list(u"tasks"_s, QString()).size(), 1);
}

void BackendTasksTest::archivingTheViewedTaskOpensAFreshConversation()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Проект"_s);
    const QString first = seedTask(kit, projectId, u"Первая"_s);
    const QString second = seedTask(kit, projectId, u"Вторая"_s);
    tarq::Backend &backend = kit.open();
    backend.selectTask(second);

    // The first task is not the one on screen, so the selection stays on the second.
    backend.archiveTask(first);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selectedTaskId, second);

    backend.archiveTask(second);
    QCOMPARE(backend.message, QString());
    // With the viewed task put away, the view does not jump to another task. The selection becomes
    // "new", and the conversation is the project's free chat.
    QCOMPARE(backend.selectedTaskId, u"new"_s);
    QCOMPARE(backend.conversationId(), u"chat:"_s + projectId);
    QJsonObject expected = backend.store.get(u"tasks"_s, second);
    QCOMPARE(expected.value(u"archived"), QJsonValue(true));
    expected.remove(u"archived"_s);
    QCOMPARE(expected[u"spec"][u"title"].toString(), u"Вторая"_s);
}

// After a cancel the engine still holds its task, while the rename and the archive mark are made
// through the backend. A later change by the engine must not put an outdated copy of the task over
// them.
void BackendTasksTest::priorityChangeKeepsTitleAndArchive()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask(u"Сделай страницу"_s);
    const QString taskId = backend.engine.state().taskId;
    backend.engine.cancel();

    backend.renameTask(taskId, u"Страница"_s);
    backend.archiveTask(taskId);
    QCOMPARE(backend.message, QString());
    backend.engine.priority(u"n1"_s, 7);

    const QJsonObject stored = backend.store.get(u"tasks"_s, taskId);
    QCOMPARE(stored[u"spec"][u"title"].toString(), u"Страница"_s);
    // Renaming replaces the title alone; the words the user first asked with stay as they were.
    QCOMPARE(stored[u"spec"][u"original_request"].toString(), u"Сделай страницу"_s);
    QCOMPARE(stored.value(u"archived"), QJsonValue(true));
    QCOMPARE(stored.value(u"phase").toString(), u"CANCELLED"_s);
}

// The engine keeps its last task after the user switched projects; that task, and its chat,
// stay in the project it ran for.
void BackendTasksTest::aTaskOfAnotherProjectIsNotControlled()
{
    BackendKit kit;
    const QString other = kit.seedProject(u"Другой"_s);
    tarq::Backend &backend = kit.openWithProject(u"Свой"_s);
    const QString own = backend.workspace.projectId;
    kit.startTask(u"Сделай страницу"_s);
    const QString taskId = backend.engine.state().taskId;
    // The failure ends the task, but the engine keeps it as its current one, which is what lets
    // the priority call below reach a task of a project that is no longer open.
    backend.engine.fail(u"Сбой"_s);
    const QJsonObject ended = backend.store.get(u"tasks"_s, taskId);

    backend.selectProject(other);
    QCOMPARE(backend.message, QString());
    backend.setPriority(u"n1"_s, 2);

    QCOMPARE(backend.message, u"Эта задача относится к другому проекту."_s);
    // The task's row is exactly as it was when it ended, and the two checks after it show that
    // nothing of the task has moved into the project now open.
    QCOMPARE(backend.store.get(u"tasks"_s, taskId), ended);
    QCOMPARE(backend.store.list(u"tasks"_s, other), QJsonArray());
    QCOMPARE(backend.tasks(), QVariantList());

    // Back in its own project the task is the user's to control again.
    backend.selectProject(own);
    // This is the very call that was refused above. Only the open project has changed, so that
    // alone decides.
    backend.setPriority(u"n1"_s, 2);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.store.get(u"tasks"_s, taskId)[u"project_id"].toString(), own);
}

void BackendTasksTest::rollbackRestoresTheCheckpointAndRecordsIt()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString root = backend.workspace.root;
    const QString checkpoint = checkpointBeforeRewrite(backend.workspace);
    // This file does not exist in the checkpoint, so restoring has to delete it, whereas
    // index.html has to get its earlier contents back.
    backend.workspace.write(u"app.js"_s, "alert(2)", u"coding"_s, -1);
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    // A rollback is refused while a task runs, so the task is ended first. The engine still
    // remembers it, and the event has to carry its id, not the one the checkpoint was made under.
    backend.engine.cancel();

    backend.rollback(checkpoint);

    QCOMPARE(backend.message, QString());
    QCOMPARE(fileText(root + u"/index.html"_s), u"<h1>Один</h1>"_s);
    QVERIFY(!QFileInfo::exists(root + u"/app.js"_s));
    const QJsonArray events = rollbackEvents(backend);
    QCOMPARE(events.size(), 1);
    const QJsonObject event = events.first().toObject();
    QCOMPARE(event.value(u"task_id").toString(), taskId);
    QCOMPARE(event.value(u"message").toString(), u"Controlled workspace restored"_s);
    QCOMPARE(event.value(u"data").toObject(), QJsonObject());
    // Stored under the task like every other of its events.
    QCOMPARE(backend.store.list(u"events"_s, taskId).last().toObject(), event);
}

void BackendTasksTest::rollbackAfterARestartHasNoTask()
{
    BackendKit kit;
    QString checkpoint;
    {
        // The inner scope keeps this reference from being used once the kit opens a second
        // backend. Just the checkpoint's id is carried over, so the rest has to come from what was
        // stored.
        tarq::Backend &backend = kit.openWithProject();
        checkpoint = checkpointBeforeRewrite(backend.workspace);
    }
    tarq::Backend &backend = kit.open();

    backend.rollback(checkpoint);

    QCOMPARE(backend.message, QString());
    QCOMPARE(fileText(backend.workspace.root + u"/index.html"_s), u"<h1>Один</h1>"_s);
    const QJsonArray events = rollbackEvents(backend);
    QCOMPARE(events.size(), 1);
    // The reopened backend has not run a task yet, so the event names none, although the
    // checkpoint itself was made under a task id.
    QCOMPARE(events.first()[u"task_id"].toString(), QString());
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The row's own column is checked besides the JSON field, since the two are stored separately
    // and lists by task go by the column.
    QCOMPARE(raw.value(u"SELECT task FROM events WHERE id=?"_s, {events.first()[u"id"].toString()})
                 .toString(),
        QString());
}

void BackendTasksTest::rollbackIsRefusedWhileATaskRunsOrByTheWorkspace()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString root = backend.workspace.root;
    const QString checkpoint = checkpointBeforeRewrite(backend.workspace);

    kit.startTask();
    backend.rollback(checkpoint);
    QCOMPARE(backend.message, u"Остановите задачу перед восстановлением файлов."_s);
    // The second version is still there, so the refusal came before any file was touched.
    QCOMPARE(fileText(root + u"/index.html"_s), u"<h1>Два</h1>"_s);
    backend.engine.cancel();

    // A file changed behind the workspace's back is not overwritten.
    QFile changed(root + u"/index.html"_s);
    // Writing through QFile goes round the workspace, which therefore still expects the second
    // version. The file has to be closed before the rollback, or the new text might still sit in
    // the buffer.
    QVERIFY(changed.open(QIODevice::WriteOnly));
    changed.write("<h1>Правка</h1>");
    changed.close();
    backend.rollback(checkpoint);
    // With no task running, the refusal now comes from the workspace, and its text reaches the
    // user unchanged.
    QCOMPARE(backend.message, u"Rollback conflict: external changes"_s);
    QCOMPARE(fileText(root + u"/index.html"_s), u"<h1>Правка</h1>"_s);
    // Neither of the two refused attempts may leave an event behind, because the event stands for
    // files that were really restored.
    QVERIFY(rollbackEvents(backend).isEmpty());
}

QTEST_GUILESS_MAIN(BackendTasksTest)
#include "test_backend_tasks.moc"
