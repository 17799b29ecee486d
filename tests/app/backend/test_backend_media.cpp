/*
 * Checks which media records the backend offers: the project's list, the tools description for
 * agents, and the choice made for one request. Tests write numbered records to the artifacts
 * table, change them by pinning or by preferences, and read them back through projectMedia,
 * mediaCapabilities or mediaForRequest. Order carries meaning throughout: a record that is
 * rewritten or pinned moves last, and the limit of twelve drops records from the front. PATH
 * belongs to the whole process, so it is replaced before each test and restored after it.
 */
#include "BackendTestKit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// The media record i of a test: a picture under a folder of its own.
QString mediaPath(int i)
{
    // Both markers take the same number: 3 gives assets/a3/m3.png. Texts are searched for paths as
    // substrings, and the folder keeps record 1 from being found inside the path of record 13.
    return u"assets/a%1/m%1.png"_s.arg(i);
}

// Leaves out pinned and usage, so tests can tell a record that was never pinned from one that was
// unpinned. No picture is written to disk; the record alone is enough for these tests.
QJsonObject mediaRecord(int i)
{
    return QJsonObject {
        {u"id"_s, u"media-%1"_s.arg(i)},
        {u"type"_s, u"media"_s},
        {u"status"_s, u"IMPORTED"_s},
        {u"path"_s, mediaPath(i)},
        {u"name"_s, u"m%1.png"_s.arg(i)},
        {u"bytes"_s, 3},
        {u"kind"_s, u"image"_s},
        {u"preview"_s, mediaPath(i) + u".preview.jpg"_s},
    };
}

// Stores records 1..count under the project, in that order.
void storeMedia(tarq::Backend &backend, int count)
{
    for (int i = 1; i <= count; ++i)
        backend.store.put(
            u"artifacts"_s, u"media-%1"_s.arg(i), backend.workspace.projectId, mediaRecord(i));
}

// "{n}" in a text stands for the path of record n.
QString withPaths(QString text)
{
    // Static, so the expression is compiled once for all calls.
    static const QRegularExpression placeholder(u"\\{(\\d+)\\}"_s);
    QRegularExpressionMatch match;
    // Searches again from the start after each replacement. This ends because a path contains no
    // braces. "{1} и {2}" takes two rounds.
    while ((match = placeholder.match(text)).hasMatch())
        text.replace(
            match.capturedStart(), match.capturedLength(), mediaPath(match.captured(1).toInt()));
    return text;
}

// Takes the part after the dash: "media-12" gives 12. An id without a number gives 0, so a stray
// artifact shows up in a comparison instead of vanishing.
QList<int> numbersOf(const QJsonArray &records)
{
    QList<int> numbers;
    for (const QJsonValue &record : records)
        numbers.append(record[u"id"].toString().section(u'-', 1).toInt());
    return numbers;
}

QStringList pathsOf(const QJsonArray &records)
{
    QStringList paths;
    for (const QJsonValue &record : records)
        paths.append(record[u"path"].toString());
    return paths;
}

// Makes a script that does nothing, since the tests look only at where a program is found. An
// empty result means the file could not be written, and callers that depend on it must check.
QString writeProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") < 0)
        return {};
    file.close();
    // A search on PATH accepts only files that may be executed, so the owner's execute bit is
    // needed.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

class BackendMediaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void projectMediaKeepsMediaRecordsInStoreOrder();
    void projectMediaFollowsEveryChangeOfItsRows();
    void projectMediaCutsTheExcerpt_data();
    void projectMediaCutsTheExcerpt();
    void noProjectHasNoMedia();
    void pinSetsPinnedAndUsage_data();
    void pinSetsPinnedAndUsage();
    void pinMovesTheRecordLast();
    void pinTakesTheEarlierOfTwoSamePaths();
    void pinRefusesWhatTheProjectDoesNotHave_data();
    void pinRefusesWhatTheProjectDoesNotHave();

    void capabilitiesDescribeTheProjectAndTheProgram();
    void capabilitiesWithoutAProject();
    void toolFinderTakesASettingThatNamesAFile_data();
    void toolFinderTakesASettingThatNamesAFile();

    void requestMediaFollowTheScenario_data();
    void requestMediaFollowTheScenario();
    void requestMediaCarryTheCutExcerptAndAbsolutePath();

private:
    // The PATH the process had before the current test, held from init to cleanup.
    QByteArray savedPath;
    QTemporaryDir programs; // the only folder on PATH
};

// The tools are found on a PATH the test controls: an empty folder unless a test puts a
// program there.
void BackendMediaTest::init()
{
    // Runs before every test and every data row. The old value must be read before it is
    // overwritten, and paths are encoded the way the file system expects them.
    savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(programs.path()));
}

void BackendMediaTest::cleanup()
{
    // Runs after a failed test too, so a broken test does not leave the process with an empty
    // PATH.
    qputenv("PATH", savedPath);
    // The folder object outlives the single test, so its contents are removed and the same path is
    // made again. Otherwise one test's ffmpeg would be found by the next.
    QDir(programs.path()).removeRecursively();
    QDir().mkpath(programs.path());
}

void BackendMediaTest::projectMediaKeepsMediaRecordsInStoreOrder()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    QCOMPARE(backend.projectMedia(), QJsonArray());

    // The engine's own artifacts share the table and are no media.
    backend.store.put(u"artifacts"_s, u"plan"_s, backend.workspace.projectId,
        QJsonObject {{u"id"_s, u"plan"_s}, {u"type"_s, u"plan"_s}});
    // Has a path but no type: the type decides what counts as media, not the presence of a path.
    backend.store.put(u"artifacts"_s, u"untyped"_s, backend.workspace.projectId,
        QJsonObject {{u"id"_s, u"untyped"_s}, {u"path"_s, mediaPath(9)}});
    QCOMPARE(backend.projectMedia(), QJsonArray());

    storeMedia(backend, 3);
    QCOMPARE(numbersOf(backend.projectMedia()), (QList<int> {1, 2, 3}));
    // A record written again moves to the end.
    backend.store.put(u"artifacts"_s, u"media-1"_s, backend.workspace.projectId, mediaRecord(1));
    QCOMPARE(numbersOf(backend.projectMedia()), (QList<int> {2, 3, 1}));
}

// The media are given again unchanged while the rows stay as they were, and never after they
// changed: the last row rewritten in its place, or another project.
void BackendMediaTest::projectMediaFollowsEveryChangeOfItsRows()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    storeMedia(backend, 2);
    // Two reads with no write between them must agree, whether or not the second is computed
    // afresh.
    QCOMPARE(backend.projectMedia(), backend.projectMedia());

    // Rewriting the last record leaves the number, ids and order of the rows as they were. Only
    // the content differs, so a reused result that was checked by count or last id would be stale
    // here.
    QJsonObject renamed = mediaRecord(2);
    renamed.insert(u"name"_s, u"renamed.png"_s);
    backend.store.put(u"artifacts"_s, u"media-2"_s, backend.workspace.projectId, renamed);
    QCOMPARE(backend.projectMedia().last()[u"name"].toString(), u"renamed.png"_s);

    const QString first = backend.workspace.projectId;
    // Switches the project within the same backend, so nothing kept from the first project may be
    // given for the second.
    backend.openNewProject(u"Другой"_s, kit.projects.path());
    QVERIFY(backend.workspace.projectId != first);
    QCOMPARE(backend.projectMedia(), QJsonArray());
    storeMedia(backend, 1);
    QCOMPARE(numbersOf(backend.projectMedia()), QList<int> {1});
}

void BackendMediaTest::projectMediaCutsTheExcerpt_data()
{
    QTest::addColumn<QJsonValue>("excerpt");
    QTest::addColumn<QJsonValue>("shown");

    // The limit counts characters, not bytes. This letter takes two bytes in UTF-8, so a cut at
    // 1500 bytes would leave only 750 of them.
    const QString exact(1500, u'я');
    QTest::newRow("1500 characters whole") << QJsonValue(exact) << QJsonValue(exact);
    QTest::newRow("1501 characters cut to 1500") << QJsonValue(exact + u'!') << QJsonValue(exact);
    QTest::newRow("not text becomes empty") << QJsonValue(42) << QJsonValue(QString());
}

void BackendMediaTest::projectMediaCutsTheExcerpt()
{
    QFETCH(QJsonValue, excerpt);
    QFETCH(QJsonValue, shown);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    QJsonObject record = mediaRecord(1);
    record.insert(u"excerpt"_s, excerpt);
    backend.store.put(u"artifacts"_s, u"media-1"_s, backend.workspace.projectId, record);

    QCOMPARE(backend.projectMedia().first()[u"excerpt"], shown);
    // The cut is made on reading. The stored record keeps its full excerpt, and even a value that
    // is not text.
    QCOMPARE(backend.store.get(u"artifacts"_s, u"media-1"_s).value(u"excerpt"), excerpt);
}

// The store lists every project's rows for an empty key; without a project there is none.
void BackendMediaTest::noProjectHasNoMedia()
{
    BackendKit kit;
    kit.seed([](tarq::Store &store) {
        store.put(u"artifacts"_s, u"media-1"_s, u"other-project"_s, mediaRecord(1));
    });
    tarq::Backend &backend = kit.open();
    // The precondition of this test: the record exists, but no project is open.
    QCOMPARE(backend.workspace.projectId, QString());

    QCOMPARE(backend.projectMedia(), QJsonArray());
    QCOMPARE(backend.mediaCapabilities().value(u"project_assets"), QJsonArray());
    // The path matches a stored record, so the refusal comes from the missing project. The record
    // must stay untouched.
    backend.pinAsset(mediaPath(1), u"Баннер"_s);
    QCOMPARE(backend.message, u"Ресурс не найден в проекте"_s);
    QVERIFY(!backend.store.get(u"artifacts"_s, u"media-1"_s).contains(u"pinned"));
}

// Whether a record is pinned depends on the usage having more than blanks, while the stored usage
// is the text as given, cut to 120 characters. That is why three blanks unpin and are still kept.
void BackendMediaTest::pinSetsPinnedAndUsage_data()
{
    QTest::addColumn<QString>("usage");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("stored");

    QTest::newRow("banner") << u"Баннер"_s << true << u"Баннер"_s;
    QTest::newRow("empty unpins") << QString() << false << QString();
    QTest::newRow("blanks unpin and stay") << u"   "_s << false << u"   "_s;
    QTest::newRow("200 characters kept to 120") << QString(200, u'ю') << true << QString(120, u'ю');
}

void BackendMediaTest::pinSetsPinnedAndUsage()
{
    QFETCH(QString, usage);
    QFETCH(bool, pinned);
    QFETCH(QString, stored);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    storeMedia(backend, 1);
    // Created before the pin so that no signal can be missed.
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.pinAsset(mediaPath(1), usage);

    // An empty message stands for success; a refusal would have put its text there.
    QCOMPARE(backend.message, QString());
    const QJsonObject record = backend.store.get(u"artifacts"_s, u"media-1"_s);
    QCOMPARE(record.value(u"pinned"), QJsonValue(pinned));
    QCOMPARE(record.value(u"usage"), QJsonValue(stored));
    QCOMPARE(record.value(u"path"), QJsonValue(mediaPath(1)));
    // wait() needs a signal that comes after it starts, so changed is delivered later through the
    // event loop and not within pinAsset.
    QVERIFY(changed.wait());
    // The tools given to agents say what the record is for.
    const QJsonObject entry
        = backend.mediaCapabilities().value(u"project_assets").toArray().first().toObject();
    QCOMPARE(entry.value(u"pinned"), QJsonValue(pinned));
    QCOMPARE(entry.value(u"usage"), QJsonValue(stored));
}

// Pinning writes the row again, so the record moves to the end just as with a plain put. The
// choice for a request relies on this when more than twelve are wanted.
void BackendMediaTest::pinMovesTheRecordLast()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    storeMedia(backend, 3);

    backend.pinAsset(mediaPath(1), u"Иконка"_s);

    QCOMPARE(numbersOf(backend.projectMedia()), (QList<int> {2, 3, 1}));
}

void BackendMediaTest::pinTakesTheEarlierOfTwoSamePaths()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    storeMedia(backend, 2);
    // A third record with the path of the first. pinAsset is given only a path, so store order has
    // to settle which of the two is meant.
    QJsonObject twin = mediaRecord(3);
    twin.insert(u"path"_s, mediaPath(1));
    backend.store.put(u"artifacts"_s, u"media-3"_s, backend.workspace.projectId, twin);

    backend.pinAsset(mediaPath(1), u"Баннер"_s);

    QCOMPARE(backend.store.get(u"artifacts"_s, u"media-1"_s).value(u"pinned"), QJsonValue(true));
    QVERIFY(!backend.store.get(u"artifacts"_s, u"media-3"_s).contains(u"pinned"));
    // Only the record that was pinned has moved; its twin keeps its place.
    QCOMPARE(numbersOf(backend.projectMedia()), (QList<int> {2, 3, 1}));
}

// Each row fails for a different reason: the wrong project, a comparison that minds letter case,
// and the wrong artifact type.
void BackendMediaTest::pinRefusesWhatTheProjectDoesNotHave_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("another project's media") << mediaPath(7);
    QTest::newRow("path in other letter case") << mediaPath(1).toUpper();
    QTest::newRow("an agent artifact's id") << u"plan"_s;
}

void BackendMediaTest::pinRefusesWhatTheProjectDoesNotHave()
{
    QFETCH(QString, path);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    storeMedia(backend, 1);
    backend.store.put(u"artifacts"_s, u"media-7"_s, u"other-project"_s, mediaRecord(7));
    // The plan has its own id as its path, so the path does match and only the type can rule it
    // out.
    backend.store.put(u"artifacts"_s, u"plan"_s, backend.workspace.projectId,
        QJsonObject {{u"id"_s, u"plan"_s}, {u"type"_s, u"plan"_s}, {u"path"_s, u"plan"_s}});

    backend.pinAsset(path, u"Баннер"_s);

    QCOMPARE(backend.message, u"Ресурс не найден в проекте"_s);
    // Besides the message, the rows themselves are checked: a refusal must write nothing.
    QVERIFY(!backend.store.get(u"artifacts"_s, u"media-7"_s).contains(u"pinned"));
    QVERIFY(!backend.store.get(u"artifacts"_s, u"plan"_s).contains(u"pinned"));
}

void BackendMediaTest::capabilitiesDescribeTheProjectAndTheProgram()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    storeMedia(backend, 2);
    backend.pinAsset(mediaPath(2), u"Баннер"_s);
    // Set to false because true is what an unset preference gives, as the test without a project
    // shows.
    backend.setPreference(u"computer_access"_s, false);
    // All three go into the only folder on PATH, so the paths found can be compared exactly.
    const QString chromium = writeProgram(programs.filePath(u"chromium"_s));
    const QString ffmpeg = writeProgram(programs.filePath(u"ffmpeg"_s));
    const QString blender = writeProgram(programs.filePath(u"blender"_s));
    QVERIFY(!chromium.isEmpty() && !ffmpeg.isEmpty() && !blender.isEmpty());

    const QJsonObject tools = backend.mediaCapabilities();

    const QString root = backend.workspace.root;
    const QString home = QDir::homePath();
    // The worker is the running program itself, here the test binary, with symbolic links
    // resolved.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // The object is compared as a whole, so a key added to the capabilities must be added here
    // too. Record 1 was never pinned and has null for usage and pinned, not false or an empty
    // text. Absolute paths are the workspace root joined with the record's path.
    const QJsonObject expected {
        {u"browser"_s, chromium},
        {u"browser_worker"_s,
            QCoreApplication::applicationDirPath() + u"/tools/browser-check.mjs"_s},
        {u"project_assets"_s,
            QJsonArray {
                QJsonObject {{u"path"_s, mediaPath(1)}, {u"name"_s, u"m1.png"_s},
                    {u"kind"_s, u"image"_s}, {u"usage"_s, QJsonValue::Null},
                    {u"pinned"_s, QJsonValue::Null},
                    {u"absolute_path"_s, root + u'/' + mediaPath(1)}},
                QJsonObject {{u"path"_s, mediaPath(2)}, {u"name"_s, u"m2.png"_s},
                    {u"kind"_s, u"image"_s}, {u"usage"_s, u"Баннер"_s}, {u"pinned"_s, true},
                    {u"absolute_path"_s, root + u'/' + mediaPath(2)}},
            }},
        {u"computer_access"_s, false},
        {u"search_roots"_s,
            QJsonArray {home + u"/Pictures"_s, home + u"/Downloads"_s, home + u"/Documents"_s}},
        {u"worker"_s, program},
        {u"workspace"_s, root},
        {u"operations"_s,
            QJsonArray {u"image: resize,crop,rotate,background behind transparency"_s,
                u"obj_transform: scale,translate"_s, u"video: trim,resize"_s,
                u"frame: extract JPG/PNG"_s}},
        {u"ffmpeg"_s, ffmpeg},
        {u"blender"_s, blender},
    };
    QCOMPARE(tools, expected);
}

void BackendMediaTest::capabilitiesWithoutAProject()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    const QJsonObject tools = backend.mediaCapabilities();

    // QJsonObject gives its keys sorted, hence the alphabetical list. These are the same ten keys
    // as with a project, so agents need not test for a missing one.
    QCOMPARE(tools.keys(),
        (QStringList {u"blender"_s, u"browser"_s, u"browser_worker"_s, u"computer_access"_s,
            u"ffmpeg"_s, u"operations"_s, u"project_assets"_s, u"search_roots"_s, u"worker"_s,
            u"workspace"_s}));
    // Without a project the workspace is an empty text, not null or a missing key.
    QCOMPARE(tools.value(u"workspace"), QJsonValue(QString()));
    QCOMPARE(tools.value(u"project_assets"), QJsonArray());
    QCOMPARE(tools.value(u"computer_access"), QJsonValue(true));
    // Nothing on PATH: no browser and no tools, and agents are told so.
    QCOMPARE(tools.value(u"browser"), QJsonValue(QString()));
    QCOMPARE(tools.value(u"ffmpeg"), QJsonValue(QString()));
    QCOMPARE(tools.value(u"blender"), QJsonValue(QString()));
}

void BackendMediaTest::toolFinderTakesASettingThatNamesAFile_data()
{
    QTest::addColumn<QString>("setting"); // "<file>" names an existing file, "<folder>" a folder
    QTest::addColumn<bool>("onPath"); // an ffmpeg lies on PATH
    QTest::addColumn<QString>("expected"); // "<file>", "<path>" or empty

    // The setting wins over PATH and is checked only for being an existing file: even a plain text
    // file is taken.
    QTest::newRow("any existing file, whatever it is") << u"<file>"_s << true << u"<file>"_s;
    QTest::newRow("a folder is passed over") << u"<folder>"_s << true << u"<path>"_s;
    QTest::newRow("a file that no longer exists")
        << u"/nonexistent/ffmpeg"_s << true << u"<path>"_s;
    QTest::newRow("no setting") << QString() << true << u"<path>"_s;
    QTest::newRow("no ffmpeg anywhere") << QString() << false << QString();
    // A setting that cannot be used is no error. The search goes on to PATH, and when that fails
    // too the result is empty.
    QTest::newRow("a folder and no ffmpeg") << u"<folder>"_s << false << QString();
}

void BackendMediaTest::toolFinderTakesASettingThatNamesAFile()
{
    QFETCH(QString, setting);
    QFETCH(bool, onPath);
    QFETCH(QString, expected);

    // Kept apart from the folder on PATH, so a file found here can have come only from the
    // setting.
    QTemporaryDir elsewhere;
    QFile file(elsewhere.filePath(u"notes.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Stays empty when no program is wanted, which is also what "<path>" then expands to.
    const QString onPathFfmpeg = onPath ? writeProgram(programs.filePath(u"ffmpeg"_s)) : QString();
    // Used for the setting and for the expected value alike, as the real paths are known only at
    // run time. The text is taken by value because replace changes it in place.
    const auto expand = [&](QString text) {
        return text.replace(u"<file>"_s, file.fileName())
            .replace(u"<folder>"_s, elsewhere.path())
            .replace(u"<path>"_s, onPathFfmpeg);
    };
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.setPreference(u"ffmpeg_path"_s, expand(setting));
    // Saving the preference succeeds even for a path that does not exist; it is judged only when
    // the capabilities are built.
    QCOMPARE(backend.message, QString());

    QCOMPARE(backend.mediaCapabilities().value(u"ffmpeg"), QJsonValue(expand(expected)));
}

void BackendMediaTest::requestMediaFollowTheScenario_data()
{
    // Records 1..records are stored in order. A message is "role:text"; "{n}" stands for
    // record n's path. The view is "task" (a stored task with those media, whose
    // conversation the messages are), "chat" (the project's free chat) or "fresh".
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("pending");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QList<int>>("taskMedia");
    QTest::addColumn<QList<int>>("pins");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QList<int>>("expected");

    const QStringList naming3 {u"user:Сделай баннер из {3}"_s};
    // Pending attachments come first: while there are any, neither record 3 from the conversation
    // nor the task's record 1 is added.
    QTest::newRow("two pending, whatever the conversation says")
        << 4 << QList<int> {2, 4} << naming3 << u"chat"_s << QList<int> {1} << QList<int> {}
        << u"Опиши"_s << QList<int> {2, 4};
    // What the request itself names is added to the pending ones. The result is in store order, 1,
    // 2, 4, not in the order of mention.
    QTest::newRow("two pending and a third named in the request")
        << 4 << QList<int> {1, 4} << naming3 << u"chat"_s << QList<int> {} << QList<int> {}
        << u"Сравни с {2}"_s << QList<int> {1, 2, 4};
    // The newest user message names nothing, so the search goes further back until it meets one
    // that does.
    QTest::newRow("third-newest message names a record")
        << 4 << QList<int> {}
        << QStringList {u"user:Вот фото {3}"_s, u"assistant:Принял"_s, u"user:Сделай ярче"_s}
        << u"chat"_s << QList<int> {} << QList<int> {} << u"Ещё ярче"_s << QList<int> {3};
    // The assistant's mention of 4 is passed over, and the search stops at the message naming 3,
    // so 1 and 2 from the older one are not added.
    QTest::newRow("only the newest naming user message counts")
        << 4 << QList<int> {}
        << QStringList {u"user:{1} и {2}"_s, u"user:Теперь {3}"_s, u"assistant:Про {4}"_s}
        << u"chat"_s << QList<int> {} << QList<int> {} << QString() << QList<int> {3};
    QStringList eleventh {u"user:Вот фото {3}"_s};
    // Ten fillers after the naming message make it the eleventh from the end, one beyond the ten
    // that are searched.
    for (int i = 0; i < 10; ++i)
        eleventh.append(i % 2 == 0 ? u"assistant:Думаю"_s : u"user:Дальше"_s);
    QTest::newRow("eleventh from the end falls back to the task media")
        << 4 << QList<int> {} << eleventh << u"task"_s << QList<int> {1, 4} << QList<int> {}
        << u"Продолжай"_s << QList<int> {1, 4};
    // The task's own media are the last resort, used when pending items, request and conversation
    // name nothing.
    QTest::newRow("nothing named: the viewed task's media")
        << 4 << QList<int> {} << QStringList {u"user:Сделай игру"_s} << u"task"_s << QList<int> {2}
        << QList<int> {} << u"Продолжай"_s << QList<int> {2};
    QTest::newRow("fresh chat: only what the request names")
        << 4 << QList<int> {} << QStringList {} << u"fresh"_s << QList<int> {} << QList<int> {}
        << u"Возьми {4} и {1}"_s << QList<int> {1, 4};
    // Only records 1 and 2 exist. The task names 9, and a path without a record is dropped, not
    // made into an entry.
    QTest::newRow("a task's media of no record of the project select nothing")
        << 2 << QList<int> {} << QStringList {} << u"task"_s << QList<int> {9} << QList<int> {}
        << QString() << QList<int> {};
    QList<int> all;
    for (int i = 1; i <= 13; ++i)
        all.append(i);
    // The limit is twelve and the earliest gives way: of 1 to 13, record 1 is dropped and 2 to 13
    // remain.
    QTest::newRow("13 wanted: the 12 latest")
        << 13 << all << QStringList {} << u"chat"_s << QList<int> {} << QList<int> {} << QString()
        << all.mid(1);
    // Pinning moves record 1 behind 13, so the order becomes 2 to 13, then 1. Now 2 is the one
    // dropped, leaving 3 to 13 and 1, again twelve.
    QTest::newRow("13 wanted with the earliest pinned: it is the latest")
        << 13 << all << QStringList {} << u"chat"_s << QList<int> {} << QList<int> {1} << QString()
        << (all.mid(2) << 1);
    QTest::newRow("a path in other letter case is not matched")
        << 4 << QList<int> {} << QStringList {u"user:Вот ASSETS/A3/M3.PNG"_s} << u"chat"_s
        << QList<int> {} << QList<int> {} << u"Сделай"_s << QList<int> {};
    // The text becomes assets/a2/m2.png.txt, which contains the path of record 2. Matching does
    // not look at where a name ends.
    QTest::newRow("a text naming a longer path selects the record inside it")
        << 4 << QList<int> {} << QStringList {} << u"fresh"_s << QList<int> {} << QList<int> {}
        << u"Открой {2}.txt"_s << QList<int> {2};
}

void BackendMediaTest::requestMediaFollowTheScenario()
{
    QFETCH(int, records);
    QFETCH(QList<int>, pending);
    QFETCH(QStringList, messages);
    QFETCH(QString, view);
    QFETCH(QList<int>, taskMedia);
    QFETCH(QList<int>, pins);
    QFETCH(QString, request);
    QFETCH(QList<int>, expected);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString projectId = backend.workspace.projectId;
    // Records must be stored before the pins, since pinning a path without a record is refused.
    storeMedia(backend, records);
    for (const int pin : std::as_const(pins))
        backend.pinAsset(mediaPath(pin), u"Фон"_s);
    // Filled in directly, as if the user had attached these files to a message not yet sent.
    for (const int attached : std::as_const(pending))
        backend.attachments.append(mediaRecord(attached));

    QJsonArray specMedia;
    for (const int item : std::as_const(taskMedia))
        specMedia.append(QJsonObject {{u"path"_s, mediaPath(item)}});
    // The task is stored for every row, so in the chat and fresh views its media are there to be
    // picked by mistake.
    backend.store.put(u"tasks"_s, u"task-1"_s, projectId,
        QJsonObject {{u"id"_s, u"task-1"_s}, {u"project_id"_s, projectId},
            {u"phase"_s, u"COMPLETED"_s}, {u"spec"_s, QJsonObject {{u"media"_s, specMedia}}}});
    // Must be set before the messages are added: conversationId() follows from it, and they would
    // otherwise land in another conversation. An empty id means the project's free chat.
    backend.selectedTaskId = view == u"task" ? u"task-1"_s
        : view == u"fresh"                   ? u"new"_s
                                             : QString();
    // Splits at the first colon only, so any further colon stays in the text.
    for (const QString &message : std::as_const(messages))
        backend.addChat(backend.conversationId(), message.section(u':', 0, 0),
            withPaths(message.section(u':', 1)), u"message"_s);

    const QJsonArray chosen = backend.mediaForRequest(withPaths(request));

    QCOMPARE(numbersOf(chosen), expected);
}

void BackendMediaTest::requestMediaCarryTheCutExcerptAndAbsolutePath()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    QJsonObject record = mediaRecord(1);
    record.insert(u"excerpt"_s, QString(2000, u'x'));
    backend.store.put(u"artifacts"_s, u"media-1"_s, backend.workspace.projectId, record);
    // The attachment carries the full 2000 characters, so the cut must be applied to what is
    // handed out, wherever it was taken from.
    backend.attachments.append(record);

    const QJsonArray chosen = backend.mediaForRequest(QString());

    // Also guards the next line: a failed comparison leaves the test before first() is called on
    // an empty array.
    QCOMPARE(pathsOf(chosen), QStringList {mediaPath(1)});
    const QJsonObject given = chosen.first().toObject();
    QCOMPARE(given.value(u"excerpt").toString(), QString(1500, u'x'));
    QCOMPARE(
        given.value(u"absolute_path").toString(), backend.workspace.root + u'/' + mediaPath(1));
    // Neither the cut nor the added absolute_path may find its way back into the store.
    QCOMPARE(backend.store.get(u"artifacts"_s, u"media-1"_s), record);
}

// The application object is needed for the program's own path as well as for the signal waits; no
// display is involved.
QTEST_GUILESS_MAIN(BackendMediaTest)
#include "test_backend_media.moc"
