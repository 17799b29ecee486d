/*
 * Exercises ConfinedFolder and entryKind on a real directory tree that is rebuilt before each
 * test. One half of the tree, "root", is what the class may touch; the other, "outside", holds a
 * secret that links in "root" point at. Tests open a ConfinedFolder on the root path plus a list
 * of folder names, check opened(), then call read, replace or remove by bare name. They look at
 * the disk again through plain Qt calls, so that a result code alone is not taken as proof. Most
 * refusals are therefore checked twice: by the code returned and by what stayed unchanged.
 */
#include "platform/ConfinedFolder.h"

#include "SpecialFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::ConfinedFolder;
using tarq::EntryKind;
using Access = tarq::ConfinedFolder::Access;

// Both enums travel through QTest data columns, which store values as QVariant. The declarations
// must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(EntryKind)
Q_DECLARE_METATYPE(Access)

namespace {

// A short write counts as failure, not only a failed open. WriteOnly truncates, so a file that
// exists already loses its old content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array when the file cannot be opened, so callers compare with non-empty content
// to prove that a file is there. QFile follows links: reading "link-to-file" this way returns the
// bytes of the link's target.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs init() before each test function and before each data row, so no case sees what an
// earlier one did to the tree. A function ending in _data fills the table for the slot of the same
// name.
class TestConfinedFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void judgesEntriesWithoutFollowingThem_data();
    void judgesEntriesWithoutFollowingThem();
    void mountPointsAreRedirects_data();
    void mountPointsAreRedirects();

    void opensOnlyPlainFoldersOnTheWay_data();
    void opensOnlyPlainFoldersOnTheWay();
    void createsMissingFoldersWhenAsked();
    void readTakesOnlyRegularFiles_data();
    void readTakesOnlyRegularFiles();
    void readNeverBlocksOnAFifo();
    void readRefusesMoreThanItsLimit();

    void heldFolderIgnoresSwapsAbove();
    void replaceTakesTheLinksPlaceInsteadOfFollowingIt();
    void replaceKeepsPermissionsAndLeavesNoTemporaryFile();
    void failedReplaceKeepsTheFolderUnchanged();
    void removeTakesTheLinkNotItsTarget();

private:
    // Builds a path below "root" without checking that it exists. It is usable only after init()
    // has created dir.
    QString at(const QString &relative) const { return dir->filePath(u"root/"_s + relative); }
    QString outside(const QString &relative) const
    {
        return dir->filePath(u"outside/"_s + relative);
    }
    QString root() const { return dir->filePath(u"root"_s); }

    // Owns the whole tree on disk. Replacing the pointer destroys the earlier object, and
    // QTemporaryDir then removes its files.
    std::unique_ptr<QTemporaryDir> dir;
};

// root/   file, folder/inner.txt, link-to-file, link-to-folder, dangling, fifo, socket
// outside/   secret.txt
void TestConfinedFolder::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(at(u"folder"_s)));
    // An empty relative path gives the "outside/" folder itself, which must exist before
    // secret.txt can be written into it.
    QVERIFY(QDir().mkpath(outside(QString())));
    QVERIFY(writeFile(at(u"file"_s), "file"));
    QVERIFY(writeFile(at(u"folder/inner.txt"_s), "inner"));
    QVERIFY(writeFile(outside(u"secret.txt"_s), "secret"));
    QVERIFY(tarq::test::makeLink(outside(u"secret.txt"_s), at(u"link-to-file"_s)));
    QVERIFY(tarq::test::makeLink(outside(QString()), at(u"link-to-folder"_s)));
    // Nothing creates "outside/nothing", so this link has no target. It shows that a link is
    // judged as a link even when following it would lead nowhere.
    QVERIFY(tarq::test::makeLink(outside(u"nothing"_s), at(u"dangling"_s)));
    QVERIFY(tarq::test::makeFifo(at(u"fifo"_s)));
    QVERIFY(tarq::test::makeSocketFile(at(u"socket"_s)));
}

void TestConfinedFolder::judgesEntriesWithoutFollowingThem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<EntryKind>("kind");
    QTest::newRow("regular file") << u"file"_s << EntryKind::Plain;
    QTest::newRow("folder") << u"folder"_s << EntryKind::Plain;
    QTest::newRow("missing") << u"missing"_s << EntryKind::Missing;
    // Both this row and the next expect Missing, although the system reports them differently:
    // here a parent is absent, there the parent "file" exists but is not a folder.
    QTest::newRow("below a missing folder") << u"missing/x"_s << EntryKind::Missing;
    QTest::newRow("below a regular file") << u"file/x"_s << EntryKind::Missing;
    QTest::newRow("link to a file") << u"link-to-file"_s << EntryKind::Link;
    QTest::newRow("link to a folder") << u"link-to-folder"_s << EntryKind::Link;
    QTest::newRow("dangling link") << u"dangling"_s << EntryKind::Link;
    // Special files share the Redirect kind with mount points, whereas symbolic links have a kind
    // of their own.
    QTest::newRow("fifo") << u"fifo"_s << EntryKind::Redirect;
    QTest::newRow("socket") << u"socket"_s << EntryKind::Redirect;
}

void TestConfinedFolder::judgesEntriesWithoutFollowingThem()
{
    QFETCH(QString, path);
    QFETCH(EntryKind, kind);
    QCOMPARE(tarq::entryKind(at(path)), kind);
}

void TestConfinedFolder::mountPointsAreRedirects_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder bound over a folder") << true;
    QTest::newRow("file bound over a file") << false;
}

void TestConfinedFolder::mountPointsAreRedirects()
{
    QFETCH(bool, folder);
    // A bind mount within one filesystem keeps the device number: only the mount mark
    // tells it from an ordinary folder.
    const QString target = at(folder ? u"mounted"_s : u"mounted.txt"_s);
    // The mount point has to exist first and be of the same type as what is bound over it: a
    // folder for a folder, a file for a file.
    QVERIFY(folder ? QDir().mkpath(target) : writeFile(target, "own"));
    // Kept as a named local so that the object lives through all checks below. A temporary would
    // be destroyed at the end of this statement.
    const tarq::test::BindMount mount(
        folder ? outside(QString()) : outside(u"secret.txt"_s), target);
    if (!mount.mounted())
        QSKIP(qPrintable(mount.reason()));

    QCOMPARE(tarq::entryKind(target), EntryKind::Redirect);
    if (folder) {
        // A mounted folder is met while walking to the folder, so opened() reports it. A mounted
        // file is met only when its name is read, so the other branch opens the root itself and
        // expects read() to refuse.
        const ConfinedFolder through(root(), {u"mounted"_s}, false);
        QCOMPARE(through.opened(), Access::Redirect);
    } else {
        const ConfinedFolder top(root(), {}, false);
        QByteArray bytes;
        QCOMPARE(top.read(u"mounted.txt"_s, 100, bytes), Access::Redirect);
        QVERIFY(bytes.isEmpty());
    }
}

void TestConfinedFolder::opensOnlyPlainFoldersOnTheWay_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<Access>("access");
    QTest::newRow("the root itself") << QStringList() << Access::Done;
    QTest::newRow("a folder") << QStringList {u"folder"_s} << Access::Done;
    QTest::newRow("a link to a folder") << QStringList {u"link-to-folder"_s} << Access::Link;
    QTest::newRow("a dangling link") << QStringList {u"dangling"_s} << Access::Link;
    QTest::newRow("a fifo") << QStringList {u"fifo"_s} << Access::Redirect;
    QTest::newRow("a socket") << QStringList {u"socket"_s} << Access::Redirect;
    // A regular file cannot serve as a folder and gives Failed. Link and Redirect are kept for
    // entries that could lead elsewhere, so a caller can tell the two cases apart.
    QTest::newRow("a regular file") << QStringList {u"file"_s} << Access::Failed;
    QTest::newRow("a missing folder") << QStringList {u"missing"_s} << Access::Failed;
}

void TestConfinedFolder::opensOnlyPlainFoldersOnTheWay()
{
    QFETCH(QStringList, folders);
    QFETCH(Access, access);
    const ConfinedFolder folder(root(), folders, false);
    QCOMPARE(folder.opened(), access);
    // A refused folder offers nothing to write into.
    if (access != Access::Done)
        QCOMPARE(folder.replace(u"x"_s, "x"), access);
}

void TestConfinedFolder::createsMissingFoldersWhenAsked()
{
    // Neither level exists yet, so with the last argument true both "new" and "new/deeper" must be
    // made on the way.
    const ConfinedFolder folder(root(), {u"new"_s, u"deeper"_s}, true);
    QCOMPARE(folder.opened(), Access::Done);
    QVERIFY(QFileInfo(at(u"new/deeper"_s)).isDir());
    QCOMPARE(folder.replace(u"f.txt"_s, "made"), Access::Done);
    QCOMPARE(readFile(at(u"new/deeper/f.txt"_s)), "made"_ba);

    // A link on the way is not followed to make folders elsewhere.
    const ConfinedFolder through(root(), {u"link-to-folder"_s, u"made"_s}, true);
    // The link is the first step and "made" the second. Had the link been followed, the new folder
    // would have appeared as outside/made, which the next check rules out.
    QCOMPARE(through.opened(), Access::Link);
    QVERIFY(!QFileInfo::exists(outside(u"made"_s)));
}

void TestConfinedFolder::readTakesOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Access>("access");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("regular file") << u"file"_s << Access::Done << "file"_ba;
    QTest::newRow("link to a file") << u"link-to-file"_s << Access::Link << QByteArray();
    QTest::newRow("dangling link") << u"dangling"_s << Access::Link << QByteArray();
    QTest::newRow("socket") << u"socket"_s << Access::Redirect << QByteArray();
    // A folder is a plain entry for entryKind, yet it has no bytes to read, so read() answers
    // Failed and not Redirect.
    QTest::newRow("folder") << u"folder"_s << Access::Failed << QByteArray();
    QTest::newRow("missing") << u"missing"_s << Access::Failed << QByteArray();
}

void TestConfinedFolder::readTakesOnlyRegularFiles()
{
    QFETCH(QString, name);
    QFETCH(Access, access);
    QFETCH(QByteArray, bytes);
    const ConfinedFolder folder(root(), {}, false);
    // Starts empty, and refused rows expect it to be empty still, so a refusal that had already
    // handed over some bytes would show.
    QByteArray read;
    QCOMPARE(folder.read(name, 100, read), access);
    QCOMPARE(read, bytes);
}

void TestConfinedFolder::readNeverBlocksOnAFifo()
{
    // Nobody writes to the FIFO: opening it for reading the ordinary way would wait forever.
    QElapsedTimer timer;
    timer.start();
    const ConfinedFolder folder(root(), {}, false);
    QByteArray bytes;
    QCOMPARE(folder.read(u"fifo"_s, 100, bytes), Access::Redirect);
    QVERIFY(timer.elapsed() < 1000);
}

void TestConfinedFolder::readRefusesMoreThanItsLimit()
{
    const ConfinedFolder folder(root(), {}, false);
    QByteArray bytes;
    // The limit is inclusive. The file holds four bytes: a limit of 4 reads all of them, a limit
    // of 3 gives TooLarge and no partial content.
    QCOMPARE(folder.read(u"file"_s, 4, bytes), Access::Done);
    QCOMPARE(bytes, "file"_ba);
    QByteArray more;
    QCOMPARE(folder.read(u"file"_s, 3, more), Access::TooLarge);
    QVERIFY(more.isEmpty());
}

void TestConfinedFolder::heldFolderIgnoresSwapsAbove()
{
    // The folder must be opened before the swap below. The test is about an object that already
    // holds its folder, not about a path looked up anew.
    const ConfinedFolder folder(root(), {u"folder"_s}, false);
    QCOMPARE(folder.opened(), Access::Done);
    // The folder goes away and a link to the outside takes its name.
    QVERIFY(QDir().rename(at(u"folder"_s), at(u"moved"_s)));
    QVERIFY(tarq::test::makeLink(outside(QString()), at(u"folder"_s)));

    // The name is chosen because outside/secret.txt exists too. A write that looked up the path
    // again would go through the new link and overwrite it; the held folder, now called "moved",
    // must receive the bytes instead.
    QCOMPARE(folder.replace(u"secret.txt"_s, "written"), Access::Done);
    QCOMPARE(readFile(outside(u"secret.txt"_s)), "secret"_ba);
    QCOMPARE(readFile(at(u"moved/secret.txt"_s)), "written"_ba);
    QByteArray bytes;
    QCOMPARE(folder.read(u"inner.txt"_s, 100, bytes), Access::Done);
    QCOMPARE(bytes, "inner"_ba);
    QVERIFY(folder.remove(u"secret.txt"_s));
    QVERIFY(QFileInfo::exists(outside(u"secret.txt"_s)));
    QVERIFY(!QFileInfo::exists(at(u"moved/secret.txt"_s)));
}

void TestConfinedFolder::replaceTakesTheLinksPlaceInsteadOfFollowingIt()
{
    const ConfinedFolder folder(root(), {}, false);
    QCOMPARE(folder.replace(u"link-to-file"_s, "replaced"), Access::Done);
    QCOMPARE(readFile(outside(u"secret.txt"_s)), "secret"_ba);
    // Reading the content back would not be enough, because readFile follows links. Only the kind
    // shows that a regular file now stands where the link was.
    QCOMPARE(tarq::entryKind(at(u"link-to-file"_s)), EntryKind::Plain);
    QCOMPARE(readFile(at(u"link-to-file"_s)), "replaced"_ba);
}

void TestConfinedFolder::replaceKeepsPermissionsAndLeavesNoTemporaryFile()
{
    // The execute bit matters here: a newly created file does not get it by default, so finding it
    // afterwards shows that the old mode was carried over. In the mask below, a reading of 0x7700
    // becomes 0x7000, which equals this value.
    const QFileDevice::Permissions permissions
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QVERIFY(QFile::setPermissions(at(u"file"_s), permissions));
    const ConfinedFolder folder(root(), {}, false);
    QCOMPARE(folder.replace(u"file"_s, "new bytes"), Access::Done);
    QCOMPARE(readFile(at(u"file"_s)), "new bytes"_ba);
    // Owner, group and others; the "user" flags only repeat the owner's for the tests' user.
    QCOMPARE(QFile::permissions(at(u"file"_s)) & QFileDevice::Permissions(0x7077), permissions);
    // The searched name begins with a dot, so QDir would leave such entries out without the Hidden
    // flag.
    const QStringList names = QDir(root()).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(names.filter(u".tarq-save-"_s), QStringList());
}

void TestConfinedFolder::failedReplaceKeepsTheFolderUnchanged()
{
    const ConfinedFolder folder(root(), {}, false);
    const QStringList before = QDir(root()).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // A file cannot take the place of a folder, so the last step of the replacement has to fail.
    // The listings before and after must match, which also catches a temporary file left behind by
    // the failure.
    QCOMPARE(folder.replace(u"folder"_s, "not over a folder"), Access::Failed);
    QVERIFY(QFileInfo(at(u"folder"_s)).isDir());
    QCOMPARE(QDir(root()).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        before);
}

void TestConfinedFolder::removeTakesTheLinkNotItsTarget()
{
    const ConfinedFolder folder(root(), {}, false);
    QVERIFY(folder.remove(u"link-to-file"_s));
    // isSymLink judges the entry itself. An exists() check would follow the link and answer for
    // its target.
    QVERIFY(!QFileInfo(at(u"link-to-file"_s)).isSymLink());
    QCOMPARE(readFile(outside(u"secret.txt"_s)), "secret"_ba);
    // Removing a name that is not there counts as failure, so a caller cannot take false to mean
    // that the entry still exists.
    QVERIFY(!folder.remove(u"missing"_s));
}

QTEST_GUILESS_MAIN(TestConfinedFolder)
#include "test_confinedfolder.moc"
