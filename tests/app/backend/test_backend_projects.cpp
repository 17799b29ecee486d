/*
 * Exercises the backend's handling of projects: creating and selecting them, restoring their queue
 * and last task, and reading, searching and opening their content. A BackendKit supplies a
 * database and a folder for projects; tests seed rows first, open the backend next, and then check
 * its state, the stored rows and the disk. For refusals, an OpenProject snapshot taken before the
 * call is compared with one taken after it. Files and folders on disk are outside that snapshot
 * and are checked separately where they matter.
 */
#include "BackendTestKit.h"

#include "platform/DesktopHandler.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// One text covers both reasons to wait, a running task and an awaited chat reply, and both
// creating and selecting a project answer with it.
const QString busyText = u"Сначала остановите текущую работу и дождитесь ответа в чате."_s;

// What makes up the open project, for proving that a refusal left it whole.
struct OpenProject
{
    QString root;
    QString projectId;
    QString name;
    QJsonArray queue;
    bool queuePaused = false;
    QString selectedTaskId;
    // Taken from the record that selected() returns, not from selectedTaskId, so the snapshot also
    // catches the two drifting apart.
    QString viewedTask;
    // The number of rows in the projects table. A refused create that had already stored its
    // project would raise it.
    qsizetype storedProjects = 0;

    // Copies the values out of the backend, so a snapshot stays as it was while the backend moves
    // on. The count is read from the store at that moment.
    static OpenProject of(const tarq::Backend &backend)
    {
        return {.root = backend.workspace.root,
            .projectId = backend.workspace.projectId,
            .name = backend.projectName,
            .queue = backend.queue,
            .queuePaused = backend.queuePaused,
            .selectedTaskId = backend.selectedTaskId,
            .viewedTask = backend.selected().value(u"id").toString(),
            .storedProjects = backend.store.list(u"projects"_s, QString()).size()};
    }

    // Compares member by member. A field added to the struct joins the comparison by itself, but
    // it must also be filled in of(), or it would compare equal every time.
    bool operator==(const OpenProject &) const = default;
};

// Each call takes a new id, so two items with the same request are still different queue entries.
QJsonObject queueItem(const QString &request)
{
    return {{u"id"_s, tarq::id()}, {u"request"_s, request}, {u"created_at"_s, tarq::now()}};
}

// A completed task whose title is its own id. Writing the same id again renews its row, which
// tests use to decide which task was updated last.
void putTask(tarq::Store &store, const QString &taskId, const QString &projectId)
{
    store.put(u"tasks"_s, taskId, projectId,
        QJsonObject {{u"id"_s, taskId}, {u"project_id"_s, projectId}, {u"phase"_s, u"COMPLETED"_s},
            {u"spec"_s, QJsonObject {{u"title"_s, taskId}}}});
}

// Stores only the record of an import; no file is made at the path. The size is a fixed 4 whatever
// the path holds, so a test that needs real content has to write the file itself.
void putMedia(
    tarq::Store &store, const QString &projectId, const QString &path, const QString &kind)
{
    const QString mediaId = tarq::id();
    store.put(u"artifacts"_s, mediaId, projectId,
        QJsonObject {{u"id"_s, mediaId}, {u"type"_s, u"media"_s}, {u"status"_s, u"IMPORTED"_s},
            {u"path"_s, path}, {u"name"_s, QFileInfo(path).fileName()}, {u"bytes"_s, 4},
            {u"kind"_s, kind}, {u"excerpt"_s, QString(2000, u'e')}});
}

// Text that does not parse, or is not an array, gives an empty array and a warning with the text
// itself, so the log tells it apart from a real "[]".
QJsonArray parsedArray(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        qWarning("not a JSON array: %s", qPrintable(text));
    return document.array();
}

// Resolves symbolic links, which a temporary folder's path may contain, so it can be compared with
// the root the backend reports. The path must exist: Qt returns an empty string for one that does
// not.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// The tests share no state: each one that needs a backend builds its own kit, so they can run
// alone or in any order.
class BackendProjectsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createsTheProjectInAFolderOfItsOwn();
    void aFileUrlAndAPathNameTheSamePlace();
    void createRefusals_data();
    void createRefusals();
    void aFailedCreateLeavesThePreviousProjectInPlace();
    void aFolderThatCannotBeMadeLeavesThePreviousProjectInPlace();
    void selectingRestoresTheSavedQueuePausedAndTheLastTask();
    void selectRefusalsLeaveTheOpenProject();
    void openingNeverViewsAnArchivedTask();
    void aNewProjectTakesNoAttachmentOfThePrevious();
    void aDeletedProjectFolderIsRecreated();
    void fileContentShowsTextOrWhyNot_data();
    void fileContentShowsTextOrWhyNot();
    void withoutAProjectNoFileIsSeen();
    void fileHistoryListsTheOpenProjectsRevisions();
    void searchFindsCyrillicTextInAnyCase();
    void openingGoesToTheDesktopsHandler();
    void theDefaultFolderIsInTheUsersDocuments();
};

void BackendProjectsTest::createsTheProjectInAFolderOfItsOwn()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // The name has outer spaces, a colon and a final dot, which the folder name must not keep. It
    // is stored and shown exactly as given all the same.
    backend.createProject(u"  Калькулятор: версия 2.  "_s, kit.projects.path());
    QCOMPARE(backend.message, QString());

    const QJsonArray rows = backend.store.list(u"projects"_s, QString());
    QCOMPARE(rows.size(), 1);
    const QJsonObject record = rows.first().toObject();
    const QString projectId = record.value(u"id").toString();
    // A UUID written without braces has 36 characters; its first 8 go into the folder name.
    QCOMPARE(projectId.size(), 36);
    // The outer spaces and the final dot are gone, the colon has become an underscore, and a dash
    // with the start of the id follows. That suffix keeps projects of the same name in separate
    // folders.
    const QString folder
        = canonical(kit.projects.path()) + u"/Калькулятор_ версия 2-"_s + projectId.left(8);
    QCOMPARE(record.value(u"name").toString(), u"  Калькулятор: версия 2.  "_s);
    QCOMPARE(record.value(u"root").toString(), folder);
    QVERIFY(!record.value(u"created_at").toString().isEmpty());
    // QJsonObject returns its keys sorted, so this fixes the exact set of fields, not the order in
    // which they were written.
    QCOMPARE(record.keys(), QStringList({u"created_at"_s, u"id"_s, u"name"_s, u"root"_s}));

    QCOMPARE(backend.workspace.root, folder);
    QCOMPARE(backend.workspace.projectId, projectId);
    QCOMPARE(backend.projectName, u"  Калькулятор: версия 2.  "_s);
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
    QCOMPARE(backend.selectedTaskId, QString());
    QCOMPARE(backend.rootValue(), folder);
    QCOMPARE(backend.projectNameValue(), backend.projectName);
    QCOMPARE(backend.projectsValue(), rows.toVariantList());

    // The marker file, byte for byte, and nothing else in the new folder.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({u"TARQ-project.json"_s}));
    QFile marker(folder + u"/TARQ-project.json"_s);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    // Indented by four spaces, with the keys in alphabetical order and a line break at the end.
    // The time must be the one in the stored record, not one taken anew for the file.
    const QByteArray expected = "{\n    \"created_at\": \""_ba
        + record.value(u"created_at").toString().toUtf8()
        + "\",\n    \"name\": \"  Калькулятор: версия 2.  \",\n    \"project_id\": \""_ba
        + projectId.toUtf8() + "\"\n}\n"_ba;
    QCOMPARE(marker.readAll(), expected);
}

void BackendProjectsTest::aFileUrlAndAPathNameTheSamePlace()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Only the path is composed here. The folder does not exist yet, so the first create also has
    // to make the missing parent.
    const QString parent = kit.projects.filePath(u"Мои проекты"_s);

    backend.createProject(u"А"_s, QUrl::fromLocalFile(parent).toString());
    QCOMPARE(backend.message, QString());
    const QString fromUrl = backend.workspace.root;
    backend.createProject(u"А"_s, parent);
    QCOMPARE(backend.message, QString());
    const QString fromPath = backend.workspace.root;

    // The same name in the same parent still gives two folders, since each project has an id of
    // its own.
    QVERIFY(fromUrl != fromPath);
    // The parent can be resolved only now that a create has made it. Had the URL been taken as a
    // plain path, the first project would lie somewhere else.
    QCOMPARE(QFileInfo(fromUrl).path(), canonical(parent));
    QCOMPARE(QFileInfo(fromPath).path(), canonical(parent));
    QCOMPARE(backend.store.list(u"projects"_s, QString()).size(), 2);
}

// The work column says what is going on when the create is tried: "task", "chat" or nothing. The
// text column is the message expected for it.
void BackendProjectsTest::createRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("text");

    // "<projects>" stands for the test's folder of projects.
    QTest::newRow("blank name") << u" \t "_s << u"<projects>"_s << QString()
                                << u"Укажите название проекта."_s;
    QTest::newRow("relative folder")
        << u"А"_s << u"relative/place"_s << QString() << u"Workspace must be an absolute folder"_s;
    // An empty folder gets the same answer as a relative one; it does not fall back to the default
    // folder.
    QTest::newRow("no folder") << u"А"_s << QString() << QString()
                               << u"Workspace must be an absolute folder"_s;
    QTest::newRow("a task runs") << u"А"_s << u"<projects>"_s << u"task"_s << busyText;
    QTest::newRow("a chat reply is awaited") << u"А"_s << u"<projects>"_s << u"chat"_s << busyText;
}

void BackendProjectsTest::createRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, work);
    QFETCH(QString, text);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    if (work == u"task")
        kit.startTask();
    // Set directly, with no real chat behind it, and false in the other rows, so each row has one
    // reason to be refused.
    backend.chatBusy = work == u"chat";
    const OpenProject before = OpenProject::of(backend);
    // The snapshot knows memory and database only. This list shows whether a refused create left a
    // folder behind.
    const QStringList folders
        = QDir(kit.projects.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    backend.createProject(name, folder == u"<projects>" ? kit.projects.path() : folder);

    QCOMPARE(backend.message, text);
    QVERIFY(OpenProject::of(backend) == before);
    QCOMPARE(QDir(kit.projects.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);
}

void BackendProjectsTest::aFailedCreateLeavesThePreviousProjectInPlace()
{
    BackendKit kit;
    const QString previous = kit.seedProject(u"Прежний"_s);
    kit.seed([&](tarq::Store &store) {
        putTask(store, u"t-previous"_s, previous);
        // A project's queue is kept among the settings, under "queue:" and the project's id, with
        // its items and the paused flag side by side.
        store.put(u"settings"_s, u"queue:"_s + previous, QString(),
            QJsonObject {{u"items"_s, QJsonArray {queueItem(u"ещё"_s)}}, {u"paused"_s, true}});
    });
    tarq::Backend &backend = kit.open();
    // These checks make sure that the snapshot holds a task and a queue item. Comparing two empty
    // states would prove nothing about what a failed create leaves alone.
    QCOMPARE(backend.selectedTaskId, u"t-previous"_s);
    const OpenProject before = OpenProject::of(backend);
    QCOMPARE(before.viewedTask, u"t-previous"_s);
    QCOMPARE(before.queue.size(), 1);

    // The database refuses the new project's row after its folder and marker were made.
    const tarq::test::RawDatabase raw(kit.databasePath());
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_projects BEFORE INSERT ON projects "
                    u"BEGIN SELECT RAISE(ABORT, 'projects refused'); END"_s));
    backend.createProject(u"Новый"_s, kit.projects.path());

    QVERIFY2(backend.message.contains(u"projects refused"_s), qPrintable(backend.message));
    // By the time the row is refused, the folder work is already over. The backend may therefore
    // switch to the new project only after the row is stored, or it would be left in one that the
    // database does not know.
    QVERIFY(OpenProject::of(backend) == before);
    QCOMPARE(backend.rootValue(), before.root);

    // Work goes on in the previous project, and the next create succeeds.
    QVERIFY(raw.run(u"DROP TRIGGER refuse_projects"_s));
    backend.createProject(u"Новый"_s, kit.projects.path());
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Новый"_s);
    QVERIFY(backend.workspace.projectId != previous);
}

void BackendProjectsTest::aFolderThatCannotBeMadeLeavesThePreviousProjectInPlace()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const OpenProject before = OpenProject::of(backend);
    // A plain file stands where the parent folder should be. No folder can be made beneath it, so
    // the create fails on disk before it has any row to store.
    const QString blocker = kit.projects.filePath(u"a-file"_s);
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    backend.createProject(u"Новый"_s, blocker);

    QCOMPARE(backend.message, u"Cannot create workspace"_s);
    QVERIFY(OpenProject::of(backend) == before);
}

void BackendProjectsTest::selectingRestoresTheSavedQueuePausedAndTheLastTask()
{
    BackendKit kit;
    const QString queued = kit.seedProject(u"С очередью"_s);
    // The whole array is compared after selecting, so the order of the items, their ids and their
    // times must all survive the round trip.
    const QJsonArray items {queueItem(u"первый"_s), queueItem(u"второй"_s)};
    kit.seed([&](tarq::Store &store) {
        putTask(store, u"t1"_s, queued);
        putTask(store, u"t2"_s, queued);
        // Written again last: the most recently updated task of the project.
        putTask(store, u"t1"_s, queued);
        store.put(u"settings"_s, u"queue:"_s + queued, QString(),
            QJsonObject {{u"items"_s, items}, {u"paused"_s, false}});
    });
    const QString plain = kit.seedProject(u"Без очереди"_s);
    // Written last of all, but for a different project. The most recent task must be sought within
    // the selected project, or this one would turn up in the one without tasks.
    kit.seed([&](tarq::Store &store) { putTask(store, u"t-other"_s, u"another"_s); });
    tarq::Backend &backend = kit.open();
    // Of several seeded projects the one seeded last is open at the start, so the one with the
    // queue has to be selected explicitly.
    QCOMPARE(backend.projectName, u"Без очереди"_s);
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
    QCOMPARE(backend.selectedTaskId, QString());

    backend.attachments = QJsonArray {QJsonObject {{u"id"_s, u"a1"_s}}};
    backend.selectProject(queued);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"С очередью"_s);
    QCOMPARE(backend.workspace.projectId, queued);
    QCOMPARE(backend.workspace.root, canonical(kit.projects.filePath(u"С очередью"_s)));
    QCOMPARE(backend.queue, items);
    // The queue was saved as not paused, yet it comes back paused because it holds items. Opening
    // a project thus does not set its old requests going, while an empty queue is left unpaused.
    QVERIFY(backend.queuePaused);
    QCOMPARE(backend.selectedTaskId, u"t1"_s);
    QCOMPARE(backend.attachments, QJsonArray());

    // Going back must also clear what the other project brought: its items, the pause and the
    // selected task.
    backend.selectProject(plain);
    QCOMPARE(backend.queue, QJsonArray());
    QVERIFY(!backend.queuePaused);
    QCOMPARE(backend.selectedTaskId, QString());
}

void BackendProjectsTest::selectRefusalsLeaveTheOpenProject()
{
    BackendKit kit;
    const QString other = kit.seedProject(u"Другой"_s);
    tarq::Backend &backend = kit.openWithProject(u"Открытый"_s);
    const OpenProject before = OpenProject::of(backend);

    // An id that no project has and an empty id are both answered as not found, and the open
    // project stays.
    for (const QString &unknown : {u"no-such-project"_s, QString()}) {
        backend.selectProject(unknown);
        QCOMPARE(backend.message, u"Проект не найден."_s);
        QVERIFY(OpenProject::of(backend) == before);
    }

    backend.chatBusy = true;
    backend.selectProject(other);
    QCOMPARE(backend.message, busyText);
    QVERIFY(OpenProject::of(backend) == before);
    // Cleared so that the next refusal can come only from the running task.
    backend.chatBusy = false;

    kit.startTask();
    // A new snapshot, taken after the start, so that whatever starting a task changes is not
    // blamed on the refused selection.
    const OpenProject running = OpenProject::of(backend);
    backend.selectProject(other);
    QCOMPARE(backend.message, busyText);
    QVERIFY(OpenProject::of(backend) == running);
}

// Archiving writes the row again, so the archived task is the project's most recent one.
void BackendProjectsTest::openingNeverViewsAnArchivedTask()
{
    BackendKit kit;
    // Seeded first, so that the other project is the one open at the start.
    const QString archivedOnly = kit.seedProject(u"Только архив"_s);
    const QString projectId = kit.seedProject(u"Проект"_s);
    kit.seed([&](tarq::Store &store) {
        putTask(store, u"t-kept"_s, projectId);
        putTask(store, u"t-archived"_s, projectId);
        putTask(store, u"t-gone"_s, archivedOnly);
    });
    tarq::Backend &backend = kit.open();
    QCOMPARE(backend.workspace.projectId, projectId);
    backend.archiveTask(u"t-archived"_s);
    QCOMPARE(backend.message, QString());

    backend.selectProject(archivedOnly);
    backend.archiveTask(u"t-gone"_s);
    // Leaving and returning makes the backend choose a task afresh. By time alone it would be
    // t-archived, whose row was written last; it has to pass over that one and take t-kept.
    backend.selectProject(projectId);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selectedTaskId, u"t-kept"_s);
    QCOMPARE(backend.selected().value(u"id").toString(), u"t-kept"_s);

    // A project whose every task is archived opens on a fresh conversation, even when the
    // engine's last task is one of them.
    backend.engine.start(u"Сделай страницу"_s, false, 1000000, {});
    const QString ran = backend.engine.state().taskId;
    // Cancelled before the projects are switched, because selecting is refused while a task runs.
    // The engine may still remember this task as its last, which is what the next steps test.
    backend.engine.cancel();
    backend.archiveTask(ran);
    backend.selectProject(archivedOnly);
    backend.selectProject(projectId);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selected().value(u"id").toString(), u"t-kept"_s);
    backend.archiveTask(u"t-kept"_s);
    backend.selectProject(archivedOnly);
    backend.selectProject(projectId);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.selected().value(u"id").toString(), QString());
    // With no task to show, the conversation is the project's own, named "chat:" and the project's
    // id.
    QCOMPARE(backend.conversationId(), u"chat:"_s + projectId);

    // A restart neither.
    kit.backend.reset();
    tarq::Backend &reopened = kit.open();
    QCOMPARE(reopened.workspace.projectId, projectId);
    QCOMPARE(reopened.selected().value(u"id").toString(), QString());
}

void BackendProjectsTest::aNewProjectTakesNoAttachmentOfThePrevious()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject(u"Прежний"_s);
    // The path is relative to the previous project's folder, so carrying the attachment over would
    // point the new project at a file it does not have.
    backend.attachments
        = QJsonArray {QJsonObject {{u"id"_s, u"a1"_s}, {u"path"_s, u"assets/logo.png"_s}}};

    backend.createProject(u"Новый"_s, kit.projects.path());

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Новый"_s);
    QCOMPARE(backend.attachments, QJsonArray());
}

void BackendProjectsTest::aDeletedProjectFolderIsRecreated()
{
    BackendKit kit;
    // Seeding makes both the row and the folder. The folder is then removed, which leaves a stored
    // project whose root is gone when the backend opens.
    kit.seedProject(u"Удалённый"_s);
    const QString root = kit.projects.filePath(u"Удалённый"_s);
    QVERIFY(QDir(root).removeRecursively());
    QVERIFY(!QFileInfo::exists(root));

    tarq::Backend &backend = kit.open();

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Удалённый"_s);
    QVERIFY(QFileInfo(root).isDir());
    QCOMPARE(backend.workspace.root, canonical(root));
    // Only the folder itself is made again: nothing is written into it, not even the marker file
    // that a new project gets.
    QVERIFY(QDir(root).isEmpty());
}

// One string carries either the file's text or the reason it cannot be shown, so both kinds of row
// share the content column.
void BackendProjectsTest::fileContentShowsTextOrWhyNot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("content");

    QTest::newRow("project file") << u"notes.txt"_s << u"Заметки проекта"_s;
    QTest::newRow("imported image")
        << u"assets/a/logo.png"_s
        << u"Медиафайл: assets/a/logo.png\nОткройте файл для просмотра в системном приложении. "
           u"Оригинал хранится в папке проекта."_s;
    // Being media is not enough to hide the text; the kind decides. This import is recorded as
    // text and is shown, while the image above gets a note in place of its content.
    QTest::newRow("imported text file") << u"assets/b/readme.txt"_s << u"Текст вложения"_s;
    QTest::newRow("media of another project does not count")
        << u"shared.txt"_s << u"Файл этого проекта"_s;
    QTest::newRow("dot-dot component") << u"../outside.txt"_s << u"Unsafe path component"_s;
    // The path would end at notes.txt inside the project, yet it is refused. The rule looks at the
    // components themselves, not at where they lead.
    QTest::newRow("dot-dot inside") << u"assets/../notes.txt"_s << u"Unsafe path component"_s;
    QTest::newRow("over 2 MiB") << u"big.bin"_s << u"File exceeds 2 MiB limit"_s;
    QTest::newRow("missing file") << u"missing.txt"_s << u"Cannot read missing.txt"_s;
}

void BackendProjectsTest::fileContentShowsTextOrWhyNot()
{
    QFETCH(QString, path);
    QFETCH(QString, content);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString projectId = backend.workspace.projectId;
    backend.workspace.write(u"notes.txt"_s, u"Заметки проекта"_s.toUtf8(), u"coding"_s, 0);
    backend.workspace.write(u"assets/b/readme.txt"_s, u"Текст вложения"_s.toUtf8(), u"user"_s, 0);
    backend.workspace.write(u"shared.txt"_s, u"Файл этого проекта"_s.toUtf8(), u"coding"_s, 0);
    // No logo.png is ever written, so the note expected for it has to come from this record and
    // not from an attempt to read the file.
    putMedia(backend.store, projectId, u"assets/a/logo.png"_s, u"image"_s);
    putMedia(backend.store, projectId, u"assets/b/readme.txt"_s, u"text"_s);
    // The same path as a file of the open project, but recorded as an image elsewhere. Looking
    // media up by path alone would show the note where the text belongs.
    putMedia(backend.store, u"another-project"_s, u"shared.txt"_s, u"image"_s);
    QFile big(backend.workspace.root + u"/big.bin"_s);
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte over the limit: 2 * 1024 * 1024 + 1 = 2097153.
    big.write(QByteArray(2 * 1024 * 1024 + 1, 'x'));
    big.close();
    // Set beforehand to show that fileContent answers through its return value alone: even a
    // refused path leaves the message as it was.
    backend.message = u"earlier"_s;

    QCOMPARE(backend.fileContent(path), content);
    QCOMPARE(backend.message, u"earlier"_s);
}

void BackendProjectsTest::withoutAProjectNoFileIsSeen()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Media of some project must not make a file of no project look like media.
    putMedia(backend.store, u"another-project"_s, u"logo.png"_s, u"image"_s);
    // The media record does have this path, so the answer shows that the missing project is
    // noticed before any media is looked up.
    QCOMPARE(backend.fileContent(u"logo.png"_s), u"Select a workspace first"_s);
    QCOMPARE(backend.projectMedia(), QJsonArray());
    // Nor is another project's file history shown for the same path.
    backend.store.put(u"file_revisions"_s, u"foreign"_s, u"another-project"_s,
        QJsonObject {{u"id"_s, u"foreign"_s}, {u"path"_s, u"logo.png"_s}});
    QCOMPARE(parsedArray(backend.fileHistory(u"logo.png"_s)), QJsonArray());
}

void BackendProjectsTest::fileHistoryListsTheOpenProjectsRevisions()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Writing returns the revision record, which is kept here to be compared with the whole entry
    // in the history.
    const QJsonObject first
        = backend.workspace.write(u"index.html"_s, "<p>1</p>"_ba, u"coding"_s, 0);
    backend.workspace.write(u"style.css"_s, "p{}"_ba, u"coding"_s, 0);
    const QJsonObject second
        = backend.workspace.write(u"index.html"_s, "<p>2</p>"_ba, u"coding"_s, 1);
    // The same path in another project is another file.
    backend.store.put(u"file_revisions"_s, u"foreign"_s, u"another-project"_s,
        QJsonObject {{u"id"_s, u"foreign"_s}, {u"path"_s, u"index.html"_s}});

    const QString history = backend.fileHistory(u"index.html"_s);
    // Oldest first. The change to style.css, made between the two, and the foreign record must
    // both be absent.
    QCOMPARE(parsedArray(history), (QJsonArray {first, second}));
    QCOMPARE(parsedArray(history).at(1)[u"content"].toString(), u"<p>2</p>"_s);
    // A line break and four spaces before an entry show that the text is laid out for reading, not
    // packed on one line.
    QVERIFY(history.contains(u"\n    {"_s));

    // Paths are matched by exact case, and a path without revisions gives an empty array, not an
    // error text.
    QCOMPARE(parsedArray(backend.fileHistory(u"INDEX.html"_s)), QJsonArray());
    QCOMPARE(parsedArray(backend.fileHistory(u"missing.html"_s)), QJsonArray());
}

void BackendProjectsTest::searchFindsCyrillicTextInAnyCase()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.addChat(u"chat:"_s + backend.workspace.projectId, u"user"_s,
        u"Сделай КАЛЬКУЛЯТОР с историей"_s, u"message"_s);
    // Not limited to the open project.
    backend.store.put(u"memory_entries"_s, u"m1"_s, u"another-project"_s,
        QJsonObject {{u"id"_s, u"m1"_s}, {u"text"_s, u"калькулятор уже был"_s}});
    backend.store.put(u"memory_entries"_s, u"m2"_s, u"another-project"_s,
        QJsonObject {{u"id"_s, u"m2"_s}, {u"text"_s, u"игра"_s}});

    // The query's case matches neither record: one is in capitals, the other in small letters.
    // SQLite's own LIKE folds case for ASCII letters only, so Cyrillic needs folding of its own.
    const QString found = backend.search(u"КальКулятор"_s);
    const QJsonArray hits = parsedArray(found);
    QCOMPARE(hits.size(), 2);
    // Each hit names its table and carries the whole record. The chat message comes first, then
    // the memory entry of the other project.
    QCOMPARE(hits.at(0)[u"table"].toString(), u"messages"_s);
    QCOMPARE(hits.at(0)[u"record"][u"content"].toString(), u"Сделай КАЛЬКУЛЯТОР с историей"_s);
    QCOMPARE(hits.at(1)[u"table"].toString(), u"memory_entries"_s);
    QVERIFY(found.contains(u"\n    {"_s));

    // A blank query finds nothing; taken literally as an empty text it would match everything.
    QCOMPARE(parsedArray(backend.search(u"   "_s)), QJsonArray());
    QCOMPARE(parsedArray(backend.search(u"ничего такого"_s)), QJsonArray());
}

void BackendProjectsTest::openingGoesToTheDesktopsHandler()
{
    // Declared before the kit, so it is in place before any backend exists and outlives them all.
    // It notes what would be opened, so the test starts no real application.
    tarq::DesktopHandler::Recorder desktop;
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Without a project this does nothing, while openFile below reports the reason in the message.
    backend.openWorkspace();
    QVERIFY(desktop.opened.isEmpty());
    backend.openFile(u"notes.txt"_s);
    QCOMPARE(backend.message, u"Select a workspace first"_s);

    kit.backend.reset();
    tarq::Backend &opened = kit.openWithProject();
    opened.workspace.write(u"notes.txt"_s, "x"_ba, u"coding"_s, 0);
    opened.openWorkspace();
    // Exactly one entry, which also confirms that neither call made without a project reached the
    // desktop.
    QCOMPARE(desktop.opened, QStringList({opened.workspace.root}));

    opened.openFile(u"notes.txt"_s);
    QCOMPARE(opened.message, QString());
    QCOMPARE(desktop.opened.last(), opened.workspace.root + u"/notes.txt"_s);

    opened.openFile(u"../notes.txt"_s);
    QCOMPARE(opened.message, u"Unsafe path component"_s);
    // Still the folder and notes.txt: the unsafe path was stopped before it got to the handler.
    QCOMPARE(desktop.opened.size(), 2);

    // From here the handler turns requests down, and the user must be told what to do instead.
    desktop.accepts = false;
    opened.openFile(u"notes.txt"_s);
    QCOMPARE(opened.message,
        u"Система не смогла открыть файл. Откройте папку проекта и выберите приложение для "
        u"этого типа файла."_s);
}

void BackendProjectsTest::theDefaultFolderIsInTheUsersDocuments()
{
    QTemporaryDir home;
    const QString documents = home.filePath(u"Документы"_s);
    QVERIFY(QDir().mkpath(documents));
    QVERIFY(QDir().mkpath(home.filePath(u".config"_s)));
    QFile userDirs(home.filePath(u".config/user-dirs.dirs"_s));
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    // Qt looks up the documents folder in this file on Linux and puts the home folder in place of
    // $HOME, which is why both variables are redirected below.
    userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    userDirs.close();
    const QByteArray savedHome = qgetenv("HOME");
    // The result is null when the variable is not set, which is how the restoring code tells that
    // from a variable set to nothing.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(u".config"_s).toUtf8());

    BackendKit kit;
    const QString folder = kit.open().defaultFolder();

    // Restored before the comparisons, because a failing QCOMPARE returns from the test at once
    // and would leave the changed environment to whatever runs next.
    qputenv("HOME", savedHome);
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
    QCOMPARE(folder, documents + u"/TARQ Projects"_s);
    // Asking for the default folder only names it; nothing is made on disk until a project is
    // created there.
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_GUILESS_MAIN(BackendProjectsTest)
#include "test_backend_projects.moc"
