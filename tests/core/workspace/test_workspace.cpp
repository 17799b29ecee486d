/*
 * Tests what a workspace lets through to a project folder: which folders and paths it takes, when
 * it refuses a write, and how disk and database stay in step. Refusal tests mostly have one shape:
 * build a state on disk, take a snapshot, make the call, then compare the message and the state.
 * One database serves the whole program, and init opens a fresh folder under a new project id for
 * each test, so rows of earlier tests do not count. Outside changes come from direct file calls,
 * links, mounts or a second process.
 */
#include "workspace/Workspace.h"

#include "platform/ProcessJob.h"
#include "store/Store.h"

#include "Processes.h"
#include "ProjectFixture.h"
#include "RawDatabase.h"
#include "SpecialFiles.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::Workspace;
using tarq::test::readDisk;
using tarq::test::snapshot;
using tarq::test::writeDisk;

namespace {

// How a path stood before the write of a row of the revision table.
enum class Before {
    Nothing,
    Written,
    WrittenTwice,
    // In this state and the next one the record stays at revision 1 while the disk no longer
    // agrees with it.
    EditedOutside,
    DeletedOutside,
    // The reverse of DeletedOutside: a file on disk that has no record.
    Untracked,
    // No file on disk and a record that is marked deleted. Disk and record agree here, unlike in
    // DeletedOutside, so the path may be written again.
    RemovedByRollback,
};

// How the project folder itself is taken away after it was opened.
enum class RootChange {
    Moved,
    Deleted,
    // The link leads to the very folder that was opened, with the same content, so the redirection
    // itself is the only thing left to refuse.
    ReplacedByLinkToItsNewPlace,
    ReplacedByLinkToAnotherFolder,
};

// The messages in the table of writeChecksRevisionAndDiskState spell this path out, so both have
// to be changed together. It lies in a subfolder, so a first write also has to create docs.
const QString tablePath = u"docs/a.txt"_s;

} // namespace

Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(RootChange)

class TestWorkspace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void openTakesTheCanonicalFolderAndCreatesIt();
    void openRefusals_data();
    void openRefusals();
    void everyOperationNeedsAFolder();

    void refusesHostilePaths_data();
    void refusesHostilePaths();
    void acceptsOrdinaryNames_data();
    void acceptsOrdinaryNames();
    void fifoIsRefusedAtOnce();
    void refusesMountPointsInsideTheProject_data();
    void refusesMountPointsInsideTheProject();
    void rootTakenAwayIsRefused_data();
    void rootTakenAwayIsRefused();
    void parentSwappedForLinkBetweenCallsIsRefused();
    void concurrentSwapsNeverReachOutside();

    void readsMissingFilesAndFoldersAsUnreadable_data();
    void readsMissingFilesAndFoldersAsUnreadable();
    void writeChecksRevisionAndDiskState_data();
    void writeChecksRevisionAndDiskState();
    void firstWriteRecordsEveryKeyInBothTables();
    void staleComparesWithTheLatestRevision();
    void backslashSpellingIsAnotherPathKey();
    void sizeLimitIsTwoMebibytes_data();
    void sizeLimitIsTwoMebibytes();
    void failedStoreTransactionPutsTheOldBytesBack_data();
    void failedStoreTransactionPutsTheOldBytesBack();
    void filesListsTheProjectsPathsOldestWriteFirst();

private:
    tarq::Store &store() { return *database; }
    QString projectId() const { return fixture->projectId; }
    Workspace &workspace() { return fixture->workspace; }
    QString project(const QString &relative = {}) const { return fixture->project(relative); }
    QString outside(const QString &relative = {}) const { return fixture->outside(relative); }
    // Counts the history of the current project only. The database also holds rows of the tests
    // that ran before.
    int revisionRows() { return int(store().list(u"file_revisions"_s, projectId()).size()); }
    void prepare(Before before);

    // The folder is declared first so that it is destroyed last, after the fixture and the store
    // whose database file lies in it.
    QTemporaryDir databaseDir;
    std::unique_ptr<tarq::Store> database;
    std::unique_ptr<tarq::test::ProjectFixture> fixture;
};

void TestWorkspace::initTestCase()
{
    QVERIFY(databaseDir.isValid());
    database = std::make_unique<tarq::Store>(databaseDir.filePath(u"tarq.sqlite"_s));
}

void TestWorkspace::init()
{
    fixture = std::make_unique<tarq::test::ProjectFixture>(store());
    // The fixture itself makes only the outside folder, so the project folder comes from open. The
    // canonical path is compared because the temporary folder may itself be reached through a
    // link.
    QCOMPARE(workspace().root, QFileInfo(project()).canonicalFilePath());
}

void TestWorkspace::cleanup()
{
    fixture.reset();
}

void TestWorkspace::openTakesTheCanonicalFolderAndCreatesIt()
{
    QVERIFY(tarq::test::makeLink(project(), fixture->dir->filePath(u"via-link"_s)));
    Workspace other(&store());
    // Neither new nor deeper exists yet, so open has to create both behind the link before it can
    // name the real folder. A link on the way to the chosen folder is followed, unlike a link
    // inside the project, which is refused.
    other.open(fixture->dir->filePath(u"via-link/new/deeper"_s), u"p2"_s);
    QVERIFY(QFileInfo(project(u"new/deeper"_s)).isDir());
    QCOMPARE(other.root, QFileInfo(project(u"new/deeper"_s)).canonicalFilePath());
    QVERIFY(!other.root.contains(u"via-link"_s));
    QCOMPARE(other.projectId, u"p2"_s);
}

void TestWorkspace::openRefusals_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("relative folder")
        << u"projects/mine"_s << u"Workspace must be an absolute folder"_s;
    QTest::newRow("empty folder") << QString() << u"Workspace must be an absolute folder"_s;
    QTest::newRow("folder below a regular file")
        << u"outside/secret.txt/mine"_s << u"Cannot create workspace"_s;
}

void TestWorkspace::openRefusals()
{
    QFETCH(QString, folder);
    QFETCH(QString, message);
    // The table is filled before init makes the fixture, so it cannot know the temporary folder.
    // The row holds a relative path, which is completed here; the row that tests a relative folder
    // starts differently and stays as it is.
    if (folder.startsWith(u"outside/"_s))
        folder = fixture->dir->filePath(folder);
    const QString root = workspace().root;
    // The second argument differs from the open project's id, so the checks below would notice an
    // open that took over the id before it refused the folder.
    TARQ_VERIFY_THROWS(workspace().open(folder, u"p2"_s), message);
    // The project that was open stays open.
    QCOMPARE(workspace().root, root);
    QCOMPARE(workspace().projectId, projectId());
}

void TestWorkspace::everyOperationNeedsAFolder()
{
    Workspace none(&store());
    QVERIFY(none.root.isEmpty());
    QVERIFY(none.projectId.isEmpty());
    TARQ_VERIFY_THROWS(none.resolve(u"a.txt"_s), u"Select a workspace first"_s);
    TARQ_VERIFY_THROWS(none.read(u"a.txt"_s), u"Select a workspace first"_s);
    TARQ_VERIFY_THROWS(none.write(u"a.txt"_s, "x", u"coder"_s, -1), u"Select a workspace first"_s);
    TARQ_VERIFY_THROWS(none.checkpoint(u"t1"_s, {}), u"Select a workspace first"_s);
    // Another project's records are not the files of no project.
    workspace().write(u"a.txt"_s, "x", u"coder"_s, -1);
    // Unlike the calls above, files does not throw without a folder but gives an empty list.
    QCOMPARE(none.files(), QJsonArray());
}

void TestWorkspace::refusesHostilePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    const QString relative = u"Invalid relative path"_s;
    QTest::newRow("empty") << QString() << relative;
    QTest::newRow("absolute") << u"/x"_s << relative;
    QTest::newRow("absolute, outside file") << u"/etc/passwd"_s << relative;
    QTest::newRow("absolute with backslashes") << u"\\etc\\passwd"_s << relative;
    QTest::newRow("network path") << u"\\\\server\\share\\x"_s << relative;
    QTest::newRow("drive letter") << u"C:/Windows/x"_s << relative;
    QTest::newRow("drive-relative") << u"C:x"_s << relative;
    QTest::newRow("alternate data stream") << u"a:b"_s << relative;
    // The literal carries its own length, so the NUL is part of the path and does not cut it down
    // to "a".
    QTest::newRow("NUL character") << u"a\0b"_s << relative;

    const QString unsafe = u"Unsafe path component"_s;
    QTest::newRow("parent") << u"../x"_s << unsafe;
    QTest::newRow("parent further down") << u"folder/../../x"_s << unsafe;
    // Backslashes count as separators, so this is the parent folder twice and not one strangely
    // named file.
    QTest::newRow("parent with backslashes") << u"..\\..\\x"_s << unsafe;
    QTest::newRow("lone parent") << u".."_s << unsafe;
    // An empty part is refused and not collapsed, whether it stands between two slashes or, as in
    // the next row, behind the last one.
    QTest::newRow("doubled slash") << u"a//b"_s << unsafe;
    QTest::newRow("trailing slash") << u"dir/"_s << unsafe;
    QTest::newRow("current folder") << u"./a"_s << unsafe;
    QTest::newRow("current folder inside") << u"a/./b"_s << unsafe;
    QTest::newRow("name ending in a dot") << u"name."_s << unsafe;
    QTest::newRow("name ending in a blank") << u"folder/name "_s << unsafe;

    const QString filename = u"Invalid filename"_s;
    QTest::newRow("less-than sign") << u"a<b"_s << filename;
    QTest::newRow("greater-than sign") << u"a>b"_s << filename;
    QTest::newRow("double quote") << u"a\"b"_s << filename;
    QTest::newRow("vertical bar") << u"a|b"_s << filename;
    QTest::newRow("question mark") << u"a?b"_s << filename;
    QTest::newRow("asterisk") << u"folder/*"_s << filename;
    QTest::newRow("tab") << u"a\tb"_s << filename;
    // The escape stands at the end because \x takes in all hexadecimal digits that follow: with a
    // "b" behind it, it would be read as 1fb.
    QTest::newRow("unit separator") << u"a\x1f"_s << filename;
    // Each names the same file on disk as the other, through the replacement character.
    QTest::newRow("lone high surrogate") << u"y"_s + QChar(0xD800) + u".txt"_s << filename;
    QTest::newRow("lone low surrogate") << u"folder/y"_s + QChar(0xDC00) + u".txt"_s << filename;
    QTest::newRow("surrogates in the wrong order")
        << u"y"_s + QChar(0xDC00) + QChar(0xD800) << filename;

    // The part before the first dot decides, in upper or lower case and in any folder. An
    // extension does not help: prn.tar.gz is judged as prn.
    const QString device = u"Reserved device filename"_s;
    QTest::newRow("aux") << u"aux"_s << device;
    QTest::newRow("CON") << u"CON"_s << device;
    QTest::newRow("nul.txt") << u"nul.txt"_s << device;
    QTest::newRow("Com1.log") << u"Com1.log"_s << device;
    QTest::newRow("LPT1.txt") << u"LPT1.txt"_s << device;
    QTest::newRow("lpt9 in a folder") << u"folder/lpt9"_s << device;
    QTest::newRow("prn.tar.gz") << u"prn.tar.gz"_s << device;

    const QString git = u"Git metadata is protected"_s;
    QTest::newRow(".git") << u".git"_s << git;
    // Case is ignored, because on a file system that ignores it .GIT and .git are the same folder.
    QTest::newRow(".GIT/config") << u".GIT/config"_s << git;
    QTest::newRow("nested .git") << u"folder/.Git/HEAD"_s << git;

    const QString symlink = u"Symlink paths are not allowed"_s;
    QTest::newRow("link to an outside folder") << u"link-to-outside/secret.txt"_s << symlink;
    QTest::newRow("link to an outside file") << u"link-to-file"_s << symlink;
    // The link stays within the project and is refused all the same: what counts is that it is a
    // link, not where it ends.
    QTest::newRow("link to a folder of the project") << u"link-inside/file.txt"_s << symlink;
    QTest::newRow("link to a folder, new file behind it")
        << u"link-to-outside/new.txt"_s << symlink;
    // Asking whether such a path exists follows the link and says no, so it could pass for a free
    // name, and a write could then create the target outside.
    QTest::newRow("dangling link") << u"dangling"_s << symlink;
    QTest::newRow("dangling link as a folder") << u"dangling/new.txt"_s << symlink;
    QTest::newRow("link deeper down") << u"folder/up/x"_s << symlink;

    const QString reparse = u"Reparse paths are not allowed"_s;
    QTest::newRow("fifo") << u"fifo"_s << reparse;
    // Refused as a folder on the way too, so the special entry is noticed before the last
    // component is looked at.
    QTest::newRow("fifo as a folder") << u"fifo/x"_s << reparse;
    QTest::newRow("socket") << u"socket"_s << reparse;

    // The components are judged from the left, each by every rule before the next.
    QTest::newRow("parent before device name") << u"../aux"_s << unsafe;
    QTest::newRow("device name before parent") << u"aux/../x"_s << device;
    QTest::newRow("link before parent") << u"link-to-outside/../x"_s << symlink;
    QTest::newRow("git before link") << u".git/link-to-file"_s << git;
    QTest::newRow("bad character before parent") << u"a<b/.."_s << filename;
    // The colon stands right of the parent and still decides: this rule looks at the whole path
    // before the components are taken one by one.
    QTest::newRow("colon anywhere first") << u"../x:y"_s << relative;
}

// project/  folder/file.txt, folder/up -> .., link-to-outside -> outside/,
//           link-to-file -> outside/secret.txt, link-inside -> folder, dangling, fifo, socket
void TestWorkspace::refusesHostilePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    QVERIFY(QDir().mkpath(project(u"folder"_s)));
    QVERIFY(writeDisk(project(u"folder/file.txt"_s), "inside"));
    QVERIFY(tarq::test::makeLink(u".."_s, project(u"folder/up"_s)));
    QVERIFY(tarq::test::makeLink(outside(), project(u"link-to-outside"_s)));
    QVERIFY(tarq::test::makeLink(outside(u"secret.txt"_s), project(u"link-to-file"_s)));
    QVERIFY(tarq::test::makeLink(u"folder"_s, project(u"link-inside"_s)));
    QVERIFY(tarq::test::makeLink(outside(u"nothing"_s), project(u"dangling"_s)));
    QVERIFY(tarq::test::makeFifo(project(u"fifo"_s)));
    QVERIFY(tarq::test::makeSocketFile(project(u"socket"_s)));
    const auto projectBefore = snapshot(project());
    // The outside folder is compared as well, because a write through a followed link would show
    // there and not in the project.
    const auto outsideBefore = snapshot(outside());

    TARQ_VERIFY_THROWS(workspace().resolve(path), message);
    TARQ_VERIFY_THROWS(workspace().read(path), message);
    // Without a record both -1 and 0 are acceptable revisions, so the path is the only reason left
    // to refuse either write.
    TARQ_VERIFY_THROWS(workspace().write(path, "hostile", u"coder"_s, -1), message);
    TARQ_VERIFY_THROWS(workspace().write(path, "hostile", u"coder"_s, 0), message);

    QCOMPARE(snapshot(project()), projectBefore);
    QCOMPARE(snapshot(outside()), outsideBefore);
    QCOMPARE(workspace().files(), QJsonArray());
}

void TestWorkspace::acceptsOrdinaryNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("location");
    QTest::newRow(".gitignore") << u"a/.gitignore"_s << u"a/.gitignore"_s;
    QTest::newRow(".github") << u".github/workflows/ci.yml"_s << u".github/workflows/ci.yml"_s;
    QTest::newRow("console.log") << u"console.log"_s << u"console.log"_s;
    // Two digits make it an ordinary name, and COM0 in the next row is not among the reserved
    // numbers either. A test for the beginning of the name alone would refuse both, and
    // console.log and auxiliary.h with them.
    QTest::newRow("com10") << u"com10"_s << u"com10"_s;
    QTest::newRow("COM0") << u"COM0"_s << u"COM0"_s;
    QTest::newRow("auxiliary.h") << u"auxiliary.h"_s << u"auxiliary.h"_s;
    QTest::newRow("leading blank") << u" notes.txt"_s << u" notes.txt"_s;
    QTest::newRow("inner dots") << u"a..b/v1.2.txt"_s << u"a..b/v1.2.txt"_s;
    QTest::newRow("Cyrillic") << u"документы/отчёт.md"_s << u"документы/отчёт.md"_s;
    QTest::newRow("a character beyond the first plane") << u"заметки/😀.txt"_s << u"заметки/😀.txt"_s;
    // The only row whose columns differ: the record keeps the spelling it was given, while the
    // file on disk lies under folders split at the backslashes.
    QTest::newRow("backslashes") << u"src\\app\\main.cpp"_s << u"src/app/main.cpp"_s;
}

void TestWorkspace::acceptsOrdinaryNames()
{
    QFETCH(QString, path);
    QFETCH(QString, location);
    QCOMPARE(workspace().resolve(path), workspace().root + u'/' + location);
    const QJsonObject record = workspace().write(path, "ordinary", u"coder"_s, 0);
    QCOMPARE(record.value(u"path").toString(), path);
    QCOMPARE(readDisk(project(location)), "ordinary"_ba);
    QCOMPARE(workspace().read(path), "ordinary"_ba);
}

void TestWorkspace::fifoIsRefusedAtOnce()
{
    // Nothing ever writes to the FIFO: opening it to read would block the caller for good.
    QVERIFY(tarq::test::makeFifo(project(u"pipe"_s)));
    QElapsedTimer timer;
    timer.start();
    TARQ_VERIFY_THROWS(workspace().read(u"pipe"_s), u"Reparse paths are not allowed"_s);
    TARQ_VERIFY_THROWS(
        workspace().write(u"pipe"_s, "x", u"coder"_s, -1), u"Reparse paths are not allowed"_s);
    // An open that blocks would hang the test and not get this far. The limit catches a call that
    // waits for a while and then gives up.
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(snapshot(project()).value(u"pipe"_s), "special"_ba);
}

void TestWorkspace::refusesMountPointsInsideTheProject_data()
{
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QString>("path");
    QTest::newRow("folder, existing file behind it") << u"mounted"_s << u"mounted/secret.txt"_s;
    QTest::newRow("folder, new file behind it") << u"mounted"_s << u"mounted/new.txt"_s;
    QTest::newRow("folder itself") << u"mounted"_s << u"mounted"_s;
    QTest::newRow("file") << u"bound.txt"_s << u"bound.txt"_s;
}

void TestWorkspace::refusesMountPointsInsideTheProject()
{
    QFETCH(QString, mountPoint);
    QFETCH(QString, path);
    const bool folder = !mountPoint.endsWith(u".txt"_s);
    // A bind mount needs a target that exists and is of the same kind: a folder for a folder, a
    // file for a file.
    QVERIFY(folder ? QDir().mkpath(project(mountPoint)) : writeDisk(project(mountPoint), "own"));
    const tarq::test::BindMount mount(
        folder ? outside() : outside(u"secret.txt"_s), project(mountPoint));
    // Mounting takes rights that a test run may not have, so the row is skipped with the reason
    // and not counted as a failure.
    if (!mount.mounted())
        QSKIP(qPrintable(mount.reason()));
    const auto outsideBefore = snapshot(outside());

    // A mounted folder is no link and looks like a plain folder to isSymLink and isDir, so the
    // check for links cannot catch it. It is refused with the message that FIFOs and sockets get.
    const QString message = u"Reparse paths are not allowed"_s;
    TARQ_VERIFY_THROWS(workspace().resolve(path), message);
    TARQ_VERIFY_THROWS(workspace().read(path), message);
    TARQ_VERIFY_THROWS(workspace().write(path, "through the mount", u"coder"_s, -1), message);
    QCOMPARE(snapshot(outside()), outsideBefore);
}

void TestWorkspace::rootTakenAwayIsRefused_data()
{
    QTest::addColumn<RootChange>("change");
    QTest::newRow("moved") << RootChange::Moved;
    QTest::newRow("deleted") << RootChange::Deleted;
    QTest::newRow("replaced by a link to its new place") << RootChange::ReplacedByLinkToItsNewPlace;
    QTest::newRow("replaced by a link to another folder")
        << RootChange::ReplacedByLinkToAnotherFolder;
}

void TestWorkspace::rootTakenAwayIsRefused()
{
    QFETCH(RootChange, change);
    workspace().write(u"a.txt"_s, "one", u"coder"_s, 0);
    const QString moved = fixture->dir->filePath(u"moved"_s);
    switch (change) {
    case RootChange::Moved:
        QVERIFY(QDir().rename(project(), moved));
        break;
    case RootChange::Deleted:
        QVERIFY(QDir(project()).removeRecursively());
        break;
    case RootChange::ReplacedByLinkToItsNewPlace:
        QVERIFY(QDir().rename(project(), moved));
        QVERIFY(tarq::test::makeLink(moved, project()));
        break;
    case RootChange::ReplacedByLinkToAnotherFolder:
        QVERIFY(QDir().rename(project(), moved));
        // The other folder holds a file of the same name and bytes, so comparing a.txt with its
        // record would not reveal the exchange.
        QVERIFY(writeDisk(outside(u"a.txt"_s), "one"));
        QVERIFY(tarq::test::makeLink(outside(), project()));
        break;
    }
    const auto outsideBefore = snapshot(outside());

    const QString message = u"Workspace root changed or was redirected"_s;
    TARQ_VERIFY_THROWS(workspace().resolve(u"a.txt"_s), message);
    TARQ_VERIFY_THROWS(workspace().read(u"a.txt"_s), message);
    TARQ_VERIFY_THROWS(workspace().write(u"a.txt"_s, "two", u"coder"_s, 1), message);
    // b.txt has no record and revision 0 is right for it, so nothing about the file itself could
    // stop this write. Only the look at the root can.
    TARQ_VERIFY_THROWS(workspace().write(u"b.txt"_s, "two", u"coder"_s, 0), message);
    TARQ_VERIFY_THROWS(workspace().checkpoint(u"t1"_s, {}), message);
    QCOMPARE(snapshot(outside()), outsideBefore);
}

void TestWorkspace::parentSwappedForLinkBetweenCallsIsRefused()
{
    workspace().write(u"shared/a.txt"_s, "one", u"coder"_s, 0);
    QCOMPARE(workspace().read(u"shared/a.txt"_s), "one"_ba);

    // Between two calls the folder gives way to a link that leads outside, where a file of
    // the same name and bytes waits.
    QVERIFY(QDir().rename(project(u"shared"_s), project(u"shared-real"_s)));
    // With equal bytes the hash of the record still fits, so the refusal has to come from the link
    // and not from the content.
    QVERIFY(writeDisk(outside(u"a.txt"_s), "one"));
    QVERIFY(tarq::test::makeLink(outside(), project(u"shared"_s)));
    const auto outsideBefore = snapshot(outside());

    const QString message = u"Symlink paths are not allowed"_s;
    // The same path was read without complaint a moment ago. A verdict kept from that call would
    // let the link through, so the path has to be judged anew at each call.
    TARQ_VERIFY_THROWS(workspace().read(u"shared/a.txt"_s), message);
    TARQ_VERIFY_THROWS(workspace().read(u"shared/secret.txt"_s), message);
    TARQ_VERIFY_THROWS(workspace().write(u"shared/a.txt"_s, "two", u"coder"_s, 1), message);
    TARQ_VERIFY_THROWS(workspace().write(u"shared/new.txt"_s, "new", u"coder"_s, 0), message);
    QCOMPARE(snapshot(outside()), outsideBefore);

    // With the folder back in its place the path is writable again.
    QVERIFY(QFile::remove(project(u"shared"_s)));
    QVERIFY(QDir().rename(project(u"shared-real"_s), project(u"shared"_s)));
    // The refused writes left no record, so revision 1 is still the latest and this write makes
    // revision 2.
    QCOMPARE(workspace().write(u"shared/a.txt"_s, "two", u"coder"_s, 1).value(u"revision"), 2);
}

void TestWorkspace::concurrentSwapsNeverReachOutside()
{
    // Another program swaps a project folder and a link to the outside in one step, again
    // and again, while files are written and read through the folder. Every check of a path
    // may be outdated an instant later; no byte may go to the outside or come from it.
    QVERIFY(QDir().mkpath(project(u"shared"_s)));
    // The link starts under the name swap. The first exchange moves it to shared, and from then on
    // the two names trade places without a moment in which either is missing.
    QVERIFY(tarq::test::makeLink(outside(), project(u"swap"_s)));
    QProcess swapper;
    tarq::ProcessJob::confine(swapper)->start(
        QString::fromUtf8(TARQ_SWAP_ENTRIES), {project(u"shared"_s), project(u"swap"_s)});
    QVERIFY(swapper.waitForStarted());
    QSignalSpy ready(&swapper, &QProcess::readyReadStandardOutput);
    // The helper prints its line after the first exchange, so the race is already running when the
    // loop starts.
    QVERIFY(ready.wait());

    // These are the ordinary outcomes of losing the race, and one of winning it: while the real
    // folder is in place it has no secret.txt, so the read fails with the third message.
    const QStringList allowed = {u"Symlink paths are not allowed"_s, u"Path escapes workspace"_s,
        u"Cannot read shared/secret.txt"_s};
    int attempts = 0;
    int refusals = 0;
    QStringList unexpected;
    const QDeadlineTimer deadline(300);
    while (!deadline.hasExpired()) {
        ++attempts;
        const QString wrote = tarq::test::thrownMessage([&] {
            // Each write that succeeds raises the revision and each refused one does not, so -1
            // spares the loop from keeping count.
            workspace().write(u"shared/new.txt"_s, QByteArray::number(attempts), u"coder"_s, -1);
        });
        QByteArray read;
        const QString readSecret
            = tarq::test::thrownMessage([&] { read = workspace().read(u"shared/secret.txt"_s); });
        // The project has no secret.txt of its own, so a single byte read here must have come from
        // outside.
        QVERIFY2(read.isEmpty(), "read the outside file through the project");
        for (const QString &message : {wrote, readSecret}) {
            // A null message means that nothing was thrown. For the write that is a success; for
            // the read it is only reached with empty content.
            if (message.isNull())
                continue;
            ++refusals;
            if (!allowed.contains(message))
                unexpected.append(message);
        }
    }
    swapper.kill();
    QVERIFY(swapper.waitForFinished());
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();

    QCOMPARE(unexpected, QStringList());
    // Without a single refusal the swaps never met a call, and the test would have proved nothing.
    QVERIFY2(refusals > 0, "the swapper never got in the way");
    QVERIFY(attempts > 10);
    // One entry with its old bytes: neither new.txt nor any other file may have been left in the
    // outside folder.
    const QMap<QString, QByteArray> untouched = {{u"secret.txt"_s, "secret"_ba}};
    QCOMPARE(snapshot(outside()), untouched);
}

void TestWorkspace::readsMissingFilesAndFoldersAsUnreadable_data()
{
    QTest::addColumn<QString>("path");
    // All four causes give the same message, so the caller learns which path cannot be read but
    // not why.
    QTest::newRow("missing file") << u"missing.txt"_s;
    QTest::newRow("file in a missing folder") << u"nowhere/missing.txt"_s;
    QTest::newRow("folder") << u"folder"_s;
    QTest::newRow("below a regular file") << u"folder/file.txt/x"_s;
}

void TestWorkspace::readsMissingFilesAndFoldersAsUnreadable()
{
    QFETCH(QString, path);
    QVERIFY(QDir().mkpath(project(u"folder"_s)));
    QVERIFY(writeDisk(project(u"folder/file.txt"_s), "inside"));
    TARQ_VERIFY_THROWS(workspace().read(path), u"Cannot read "_s + path);
}

// Brings the path into the wanted state, starting from a fresh fixture. A QVERIFY that fails in
// here returns from this helper only, so the caller has to ask currentTestFailed before it goes
// on.
void TestWorkspace::prepare(Before before)
{
    const auto written = [&] { workspace().write(tablePath, "one", u"coder"_s, 0); };
    switch (before) {
    case Before::Nothing:
        return;
    case Before::Written:
        written();
        return;
    case Before::WrittenTwice:
        written();
        workspace().write(tablePath, "two", u"coder"_s, 1);
        return;
    case Before::EditedOutside:
        written();
        QVERIFY(writeDisk(project(tablePath), "edited elsewhere"));
        return;
    case Before::DeletedOutside:
        written();
        QVERIFY(QFile::remove(project(tablePath)));
        return;
    case Before::Untracked:
        // Nothing has made docs yet, and writeDisk does not create folders.
        QVERIFY(QDir().mkpath(project(u"docs"_s)));
        QVERIFY(writeDisk(project(tablePath), "never written here"));
        return;
    case Before::RemovedByRollback: {
        // Taken before the file exists, so the rollback has nothing to restore for the path and
        // removes it, leaving a record marked deleted.
        const QJsonObject empty = workspace().checkpoint(u"t1"_s, {});
        written();
        workspace().rollback(empty.value(u"id").toString());
        QVERIFY(!QFileInfo::exists(project(tablePath)));
        return;
    }
    }
}

void TestWorkspace::writeChecksRevisionAndDiskState_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");
    // The revision that an accepted write gets. Refused rows carry 0 there, which the test does
    // not look at.
    QTest::addColumn<int>("revision");

    const QString stale = u"Stale revision: docs/a.txt"_s;
    const QString modified = u"Existing/untracked or externally modified file: docs/a.txt"_s;
    const QString removed = u"Tracked file removed externally: docs/a.txt"_s;
    QTest::newRow("new path expecting 0") << Before::Nothing << 0 << QString() << 1;
    QTest::newRow("new path accepting any") << Before::Nothing << -1 << QString() << 1;
    QTest::newRow("new path expecting 1") << Before::Nothing << 1 << stale << 0;
    QTest::newRow("written once, expecting 1") << Before::Written << 1 << QString() << 2;
    QTest::newRow("written once, expecting 0") << Before::Written << 0 << stale << 0;
    QTest::newRow("written once, accepting any") << Before::Written << -1 << QString() << 2;
    // Any negative number means that no revision is expected, not -1 alone.
    QTest::newRow("written once, any negative") << Before::Written << -7 << QString() << 2;
    QTest::newRow("written once, expecting 2") << Before::Written << 2 << stale << 0;
    QTest::newRow("written twice, expecting 1") << Before::WrittenTwice << 1 << stale << 0;
    QTest::newRow("written twice, expecting 2") << Before::WrittenTwice << 2 << QString() << 3;
    // Accepting any revision lifts the check of the number only. A file without a record is still
    // protected from being overwritten.
    QTest::newRow("untracked file") << Before::Untracked << -1 << modified << 0;
    QTest::newRow("untracked file expecting 0") << Before::Untracked << 0 << modified << 0;
    // Revision 1 is right in this row, so the bytes on disk are the only reason to refuse. In the
    // next row both are wrong, and the revision is told first.
    QTest::newRow("edited outside") << Before::EditedOutside << 1 << modified << 0;
    QTest::newRow("stale is told before an outside edit")
        << Before::EditedOutside << 0 << stale << 0;
    // The record says that the file is there, so its absence is a conflict. In the rollback rows
    // below the record itself is marked deleted, and the same empty place on disk is accepted.
    QTest::newRow("deleted outside") << Before::DeletedOutside << 1 << removed << 0;
    QTest::newRow("deleted outside, accepting any") << Before::DeletedOutside << -1 << removed << 0;
    // A removed path keeps its number: the record stands at revision 1, so the next write makes 2,
    // and a writer who expects 0 as for a new path is stale.
    QTest::newRow("removed by a rollback") << Before::RemovedByRollback << 1 << QString() << 2;
    QTest::newRow("removed by a rollback, accepting any")
        << Before::RemovedByRollback << -1 << QString() << 2;
    QTest::newRow("removed by a rollback, expecting 0")
        << Before::RemovedByRollback << 0 << stale << 0;
}

void TestWorkspace::writeChecksRevisionAndDiskState()
{
    QFETCH(Before, before);
    QFETCH(int, expected);
    QFETCH(QString, message);
    QFETCH(int, revision);
    prepare(before);
    if (QTest::currentTestFailed())
        return;
    // Taken after prepare, so the changes that set up the row do not count as changes made by the
    // write.
    const auto diskBefore = snapshot(project());
    const QJsonObject latestBefore = workspace().latest(tablePath);
    const int rowsBefore = revisionRows();

    if (!message.isEmpty()) {
        TARQ_VERIFY_THROWS(
            workspace().write(tablePath, "new bytes", u"coder"_s, expected), message);
        QCOMPARE(snapshot(project()), diskBefore);
        QCOMPARE(workspace().latest(tablePath), latestBefore);
        QCOMPARE(revisionRows(), rowsBefore);
        return;
    }
    const QJsonObject record = workspace().write(tablePath, "new bytes", u"coder"_s, expected);
    QCOMPARE(record.value(u"revision").toInt(), revision);
    QCOMPARE(readDisk(project(tablePath)), "new bytes"_ba);
    QCOMPARE(workspace().latest(tablePath), record);
    QVERIFY(!record.contains(u"deleted"_s));
    // The returned object, the latest record and the history row found by its id have to be the
    // same in every field.
    QCOMPARE(store().get(u"file_revisions"_s, record.value(u"id").toString()), record);
    QCOMPARE(revisionRows(), rowsBefore + 1);
    QVERIFY(!workspace().stale(tablePath, revision));
}

void TestWorkspace::firstWriteRecordsEveryKeyInBothTables()
{
    const QByteArray content = "int main() { return 0; }\n";
    const QJsonObject record = workspace().write(u"src/app/main.cpp"_s, content, u"agent-7"_s, 0);
    QVERIFY(QFileInfo(project(u"src/app"_s)).isDir());
    QCOMPARE(readDisk(project(u"src/app/main.cpp"_s)), content);

    QStringList keys = record.keys();
    keys.sort();
    // The list is complete, so a key that is added or dropped fails here. A live record has no
    // deleted key at all, rather than one set to false.
    QCOMPARE(keys,
        QStringList({u"author_agent"_s, u"content"_s, u"file_id"_s, u"hash"_s, u"id"_s, u"path"_s,
            u"project_id"_s, u"revision"_s, u"status"_s, u"timestamp"_s}));
    // A UUID in lower case without the braces that QUuid writes by default.
    QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s)
                .match(record.value(u"id").toString())
                .hasMatch());
    // Project id and path are joined with a colon, as in project-1:src/app/main.cpp, and this is
    // also the key of the row in the files table. The same path in two projects thus gets two
    // rows.
    QCOMPARE(record.value(u"file_id").toString(), projectId() + u":src/app/main.cpp"_s);
    QCOMPARE(record.value(u"project_id").toString(), projectId());
    QCOMPARE(record.value(u"path").toString(), u"src/app/main.cpp"_s);
    QCOMPARE(record.value(u"revision").toInt(), 1);
    QCOMPARE(record.value(u"hash").toString(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    // UTC with three digits of milliseconds. The width is fixed, so sorting the texts sorts the
    // times.
    QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s)
                .match(record.value(u"timestamp").toString())
                .hasMatch());
    QCOMPARE(record.value(u"author_agent").toString(), u"agent-7"_s);
    QCOMPARE(record.value(u"status").toString(), u"REVIEWING"_s);
    QCOMPARE(record.value(u"content").toString(), QString::fromUtf8(content));

    QCOMPARE(store().list(u"file_revisions"_s, projectId()), QJsonArray({record}));
    QCOMPARE(store().list(u"files"_s, projectId()), QJsonArray({record}));
    QCOMPARE(store().get(u"files"_s, projectId() + u":src/app/main.cpp"_s), record);

    // The next write of the path is a new history row and the new state of the path.
    const QJsonObject second = workspace().write(u"src/app/main.cpp"_s, "// v2\n", u"agent-8"_s, 1);
    QCOMPARE(second.value(u"revision").toInt(), 2);
    QVERIFY(second.value(u"id") != record.value(u"id"));
    QCOMPARE(store().list(u"file_revisions"_s, projectId()), QJsonArray({record, second}));
    QCOMPARE(store().list(u"files"_s, projectId()), QJsonArray({second}));
}

void TestWorkspace::staleComparesWithTheLatestRevision()
{
    // A path without a record counts as revision 0, the same number that a first write expects.
    QVERIFY(!workspace().stale(u"never.txt"_s, 0));
    QVERIFY(workspace().stale(u"never.txt"_s, 1));
    QVERIFY(workspace().latest(u"never.txt"_s).isEmpty());
    workspace().write(u"a.txt"_s, "1", u"coder"_s, 0);
    workspace().write(u"a.txt"_s, "2", u"coder"_s, 1);
    QVERIFY(!workspace().stale(u"a.txt"_s, 2));
    QVERIFY(workspace().stale(u"a.txt"_s, 1));
    QVERIFY(workspace().stale(u"a.txt"_s, 0));
    // A number ahead of the latest is stale as well: the test is for a difference, not for a
    // smaller number.
    QVERIFY(workspace().stale(u"a.txt"_s, 3));
}

void TestWorkspace::backslashSpellingIsAnotherPathKey()
{
    workspace().write(u"docs/a.txt"_s, "first", u"coder"_s, 0);
    // Both spellings reach the same file, but records are kept by the spelling. This one has no
    // record, so revision 0 passes, and the file found on disk then counts as untracked.
    TARQ_VERIFY_THROWS(workspace().write(u"docs\\a.txt"_s, "second", u"coder"_s, 0),
        u"Existing/untracked or externally modified file: docs\\a.txt"_s);
    QCOMPARE(readDisk(project(u"docs/a.txt"_s)), "first"_ba);
    QVERIFY(workspace().latest(u"docs\\a.txt"_s).isEmpty());
    // Reading needs no record, so the other spelling still gives the bytes.
    QCOMPARE(workspace().read(u"docs\\a.txt"_s), "first"_ba);
}

void TestWorkspace::sizeLimitIsTwoMebibytes_data()
{
    QTest::addColumn<QString>("path");
    // In a row that reads, written is -1; in a row that needs no file beforehand, onDisk is -1.
    QTest::addColumn<qsizetype>("written");
    QTest::addColumn<qsizetype>("onDisk");
    QTest::addColumn<QString>("message");
    const QString limit = u"File exceeds 2 MiB limit"_s;
    // 2 * 1024 * 1024 = 2097152 bytes are still accepted, so the limit itself is allowed and the
    // next byte is not.
    QTest::newRow("write of exactly 2 MiB")
        << u"big.bin"_s << qsizetype(2097152) << qsizetype(-1) << QString();
    QTest::newRow("write of one byte more")
        << u"big.bin"_s << qsizetype(2097153) << qsizetype(-1) << limit;
    // This path would be refused as well, yet the size is what the caller hears: the content is
    // measured before the path is judged.
    QTest::newRow("the size is told before the path")
        << u"../big.bin"_s << qsizetype(2097153) << qsizetype(-1) << limit;
    QTest::newRow("read of exactly 2 MiB")
        << u"big.bin"_s << qsizetype(-1) << qsizetype(2097152) << QString();
    QTest::newRow("read of one byte more")
        << u"big.bin"_s << qsizetype(-1) << qsizetype(2097153) << limit;
    // The ten new bytes fit. The file already there is over the limit, and this is told in place
    // of the message for an untracked file.
    QTest::newRow("write over a file one byte over, never written here")
        << u"big.bin"_s << qsizetype(10) << qsizetype(2097153) << limit;
}

void TestWorkspace::sizeLimitIsTwoMebibytes()
{
    QFETCH(QString, path);
    QFETCH(qsizetype, written);
    QFETCH(qsizetype, onDisk);
    QFETCH(QString, message);
    if (onDisk >= 0)
        QVERIFY(writeDisk(project(path), QByteArray(onDisk, 'd')));
    const auto before = snapshot(project());

    if (written < 0) {
        if (message.isEmpty())
            QCOMPARE(workspace().read(path), QByteArray(onDisk, 'd'));
        else
            TARQ_VERIFY_THROWS(workspace().read(path), message);
        return;
    }
    const QByteArray content(written, 'w');
    if (!message.isEmpty()) {
        TARQ_VERIFY_THROWS(workspace().write(path, content, u"coder"_s, -1), message);
        QCOMPARE(snapshot(project()), before);
        QCOMPARE(revisionRows(), 0);
        return;
    }
    QCOMPARE(workspace().write(path, content, u"coder"_s, 0).value(u"revision").toInt(), 1);
    QCOMPARE(workspace().read(path), content);
}

void TestWorkspace::failedStoreTransactionPutsTheOldBytesBack_data()
{
    QTest::addColumn<bool>("tracked");
    QTest::newRow("new file") << false;
    QTest::newRow("tracked file") << true;
}

void TestWorkspace::failedStoreTransactionPutsTheOldBytesBack()
{
    QFETCH(bool, tracked);
    if (tracked)
        workspace().write(u"docs/a.txt"_s, "old bytes", u"coder"_s, 0);
    // The right number for either row, so the revision check passes and only the database can
    // refuse the write.
    const int revision = tracked ? 1 : 0;
    const int rowsBefore = revisionRows();
    const QJsonObject latestBefore = workspace().latest(u"docs/a.txt"_s);
    // docs is made beforehand, so the snapshots differ only if the file does, and not because of a
    // folder that the write had to create.
    QVERIFY(QDir().mkpath(project(u"docs"_s)));
    const auto diskBefore = snapshot(project());

    // The database refuses the path's "files" row, after the history row went in.
    const tarq::test::RawDatabase raw(databaseDir.filePath(u"tarq.sqlite"_s));
    // Inserts and updates are both refused, so the test covers a path that has no row yet as well
    // as one that has, however the row is written.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_insert BEFORE INSERT ON files "
                    u"BEGIN SELECT RAISE(ABORT, 'files refused'); END"_s));
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_update BEFORE UPDATE ON files "
                    u"BEGIN SELECT RAISE(ABORT, 'files refused'); END"_s));
    // The store is shared with the tests that follow.
    auto dropTriggers = qScopeGuard([&] {
        // Reached when a check fails, since QVERIFY returns from the function at once. A trigger
        // left behind would go on refusing writes in the tests that follow.
        raw.run(u"DROP TRIGGER IF EXISTS refuse_insert"_s);
        raw.run(u"DROP TRIGGER IF EXISTS refuse_update"_s);
    });

    const QString error = tarq::test::thrownMessage(
        [&] { workspace().write(u"docs/a.txt"_s, "new bytes", u"coder"_s, revision); });
    QVERIFY2(error.contains(u"files refused"_s), qPrintable(error));
    // For a new file the old state is no file at all, so it has to be gone again; for a tracked
    // file "old bytes" has to be back.
    QCOMPARE(snapshot(project()), diskBefore);
    QCOMPARE(workspace().latest(u"docs/a.txt"_s), latestBefore);
    // The history row went in before the refusal, so an unchanged count shows that it was taken
    // back together with the failed one.
    QCOMPARE(revisionRows(), rowsBefore);

    // Nothing is left that would lock the path out once the database takes writes again.
    dropTriggers.dismiss();
    QVERIFY(raw.run(u"DROP TRIGGER refuse_insert"_s));
    QVERIFY(raw.run(u"DROP TRIGGER refuse_update"_s));
    // The same expected revision as in the refused attempt has to fit now, because the failure
    // used up no number.
    const QJsonObject record
        = workspace().write(u"docs/a.txt"_s, "new bytes", u"coder"_s, revision);
    QCOMPARE(record.value(u"revision").toInt(), revision + 1);
    QCOMPARE(readDisk(project(u"docs/a.txt"_s)), "new bytes"_ba);
}

void TestWorkspace::filesListsTheProjectsPathsOldestWriteFirst()
{
    workspace().write(u"b.txt"_s, "b", u"coder"_s, 0);
    workspace().write(u"a.txt"_s, "a", u"coder"_s, 0);
    workspace().write(u"b.txt"_s, "b2", u"coder"_s, 1);

    // Another project in another folder has records of its own.
    Workspace other(&store());
    other.open(fixture->dir->filePath(u"other"_s), projectId() + u"-other"_s);
    // Revision 0 is right although the first project already has an a.txt: revisions are counted
    // per project and path.
    other.write(u"a.txt"_s, "other", u"coder"_s, 0);

    const auto paths = [](const QJsonArray &records) {
        QStringList result;
        for (const QJsonValue &record : records)
            result.append(record.toObject().value(u"path").toString());
        return result;
    };
    // A path takes its place by its latest write, not its first. The writes b, a, b give the order
    // a, b, with b.txt listed once at revision 2.
    QCOMPARE(paths(workspace().files()), QStringList({u"a.txt"_s, u"b.txt"_s}));
    QCOMPARE(workspace().files().at(1).toObject().value(u"revision").toInt(), 2);
    QCOMPARE(paths(other.files()), QStringList({u"a.txt"_s}));

    // Selecting the project again continues its revisions.
    other.open(project(), projectId());
    // This object has not written b.txt before, so the 2 it has to match comes from the database
    // and not from anything it remembers.
    QCOMPARE(other.write(u"b.txt"_s, "b3", u"coder"_s, 2).value(u"revision").toInt(), 3);
}

// Runs with a QCoreApplication, so no display is needed, while the event loop that the process and
// signal waits rely on is there.
QTEST_GUILESS_MAIN(TestWorkspace)
#include "test_workspace.moc"
