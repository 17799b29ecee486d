/*
 * Checks which paths safeMediaPath accepts below a root, what it returns for them and which
 * message it throws for the others; insideFolder is checked on plain strings. A worker process is
 * then given jobs with a NUL in a path, to see that the refusal reaches the exit code and the
 * printed result. Each row starts from a new folder tree built by init. The rows name paths
 * relative to that tree, and the tests complete them through at. Listings taken before and after
 * show that nothing was created.
 */
#include "media/MediaPath.h"

#include "MediaTestKit.h"
#include "SpecialFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::safeMediaPath;

class TestMediaPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void confinesPathsToTheRoot_data();
    void confinesPathsToTheRoot();
    void insideTellsFoldersApartByLetterCase_data();
    void insideTellsFoldersApartByLetterCase();
    void neverCreatesAnything();
    void workerRefusesANulInAPath_data();
    void workerRefusesANulInAPath();

private:
    QString at(const QString &relative) const { return dir->filePath(relative); }

    std::unique_ptr<QTemporaryDir> dir;
};

// Proj/   assets/old.png, linked -> ../outside, link.png -> assets/old.png, dangling -> nowhere,
//         pipe (a FIFO)
// PROJ/   (a sibling that differs only in case)   outside/   via -> Proj   file.txt
void TestMediaPath::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(tarq::test::writeFile(at(u"Proj/assets/old.png"_s), "old"));
    // Proj and PROJ are two folders only where the file system tells letter case apart.
    QVERIFY(QDir().mkpath(at(u"PROJ/assets"_s)));
    QVERIFY(QDir().mkpath(at(u"outside"_s)));
    QVERIFY(tarq::test::writeFile(at(u"file.txt"_s), "text"));
    // makeLink takes the target first and the link's own path second.
    QVERIFY(tarq::test::makeLink(at(u"outside"_s), at(u"Proj/linked"_s)));
    QVERIFY(tarq::test::makeLink(at(u"Proj/assets/old.png"_s), at(u"Proj/link.png"_s)));
    // The target is never made, so the link exists while what it points to does not.
    QVERIFY(tarq::test::makeLink(at(u"nowhere"_s), at(u"Proj/dangling"_s)));
    QVERIFY(tarq::test::makeFifo(at(u"Proj/pipe"_s)));
    QVERIFY(tarq::test::makeLink(at(u"Proj"_s), at(u"via"_s)));
}

// A row fills in either expected or message. An empty message is what marks the path as one to
// accept.
void TestMediaPath::confinesPathsToTheRoot_data()
{
    QTest::addColumn<QString>("root"); // below the fixture's folder
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected"); // below the canonical Proj, when accepted
    QTest::addColumn<QString>("message"); // when refused

    const QString invalid = u"Invalid media path"_s;
    const QString symlinks = u"Media symlinks are not allowed"_s;

    // The file need not exist: the path is returned all the same, and so it is when whole folders
    // are missing.
    QTest::newRow("a new file") << u"Proj"_s << u"assets/new.png"_s << u"assets/new.png"_s
                                << QString();
    QTest::newRow("an existing file")
        << u"Proj"_s << u"assets/old.png"_s << u"assets/old.png"_s << QString();
    QTest::newRow("missing folders") << u"Proj"_s << u"a/b/c.png"_s << u"a/b/c.png"_s << QString();
    // Dots are refused only as a whole name or at a name's end, so ".hidden" and "a..b.png" pass.
    QTest::newRow("dots inside names")
        << u"Proj"_s << u".hidden/a..b.png"_s << u".hidden/a..b.png"_s << QString();
    QTest::newRow("git without its dot")
        << u"Proj"_s << u"git/x.git.png"_s << u"git/x.git.png"_s << QString();
    // The root itself may be a symlink. The result is still given below the real folder: via with
    // assets/new.png becomes Proj/assets/new.png.
    QTest::newRow("a root reached through a symlink")
        << u"via"_s << u"assets/new.png"_s << u"assets/new.png"_s << QString();

    QTest::newRow("backslash") << u"Proj"_s << u"assets\\new.png"_s << QString() << invalid;
    QTest::newRow("drive") << u"Proj"_s << u"C:/new.png"_s << QString() << invalid;
    QTest::newRow("colon in a name") << u"Proj"_s << u"a:b.png"_s << QString() << invalid;
    QTest::newRow("absolute") << u"Proj"_s << u"/etc/passwd"_s << QString() << invalid;
    // Climbs out of Proj to a file that init has made, so the refusal cannot come from a missing
    // target.
    QTest::newRow("dot dot") << u"Proj"_s << u"assets/../../file.txt"_s << QString() << invalid;
    QTest::newRow("dot") << u"Proj"_s << u"./new.png"_s << QString() << invalid;
    QTest::newRow("two slashes") << u"Proj"_s << u"assets//new.png"_s << QString() << invalid;
    QTest::newRow("trailing slash") << u"Proj"_s << u"assets/"_s << QString() << invalid;
    QTest::newRow("empty") << u"Proj"_s << QString() << QString() << invalid;
    QTest::newRow("trailing dot") << u"Proj"_s << u"assets/new."_s << QString() << invalid;
    // The blank ends a folder's name, not the whole path, so each part has to be checked by
    // itself.
    QTest::newRow("trailing blank") << u"Proj"_s << u"assets /new.png"_s << QString() << invalid;
    // The name .git is refused in any letter case, both as a folder on the way and as the last
    // part.
    QTest::newRow(".GIT folder") << u"Proj"_s << u".GIT/config"_s << QString() << invalid;
    QTest::newRow(".git file") << u"Proj"_s << u"assets/.git"_s << QString() << invalid;
    // Unlike the file, the root has to exist and be a folder.
    QTest::newRow("missing root") << u"missing"_s << u"new.png"_s << QString() << invalid;
    QTest::newRow("root that is a file") << u"file.txt"_s << u"new.png"_s << QString() << invalid;

    // The link's target is a real folder in the fixture, but the path is refused for passing
    // through a link, wherever that leads.
    QTest::newRow("a symlinked folder")
        << u"Proj"_s << u"linked/new.png"_s << QString() << symlinks;
    QTest::newRow("a symlinked file") << u"Proj"_s << u"link.png"_s << QString() << symlinks;
    QTest::newRow("a dangling symlink") << u"Proj"_s << u"dangling"_s << QString() << symlinks;
    // Not a link, but anything that is neither a regular file nor a folder shares the symlink
    // message here.
    QTest::newRow("a FIFO") << u"Proj"_s << u"pipe"_s << QString() << symlinks;
}

void TestMediaPath::confinesPathsToTheRoot()
{
    QFETCH(QString, root);
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QFETCH(QString, message);

    if (!message.isEmpty()) {
        TARQ_VERIFY_THROWS(safeMediaPath(at(root), relative), message);
        return;
    }
    // The temporary folder may itself be reached through a link, so the expected path is built
    // from the canonical one.
    const QString canonical = QFileInfo(at(u"Proj"_s)).canonicalFilePath();
    QCOMPARE(safeMediaPath(at(root), relative), canonical + u'/' + expected);
}

void TestMediaPath::insideTellsFoldersApartByLetterCase_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("a file below") << u"/p/Proj/a.png"_s << true;
    QTest::newRow("a sibling differing only in case") << u"/p/PROJ/a.png"_s << false;
    QTest::newRow("the same sibling in lower case") << u"/p/proj/a.png"_s << false;
    // A bare comparison of beginnings would accept this, since "/p/Project" starts with "/p/Proj";
    // the match has to end at a slash.
    QTest::newRow("a sibling whose name starts the same") << u"/p/Project/a.png"_s << false;
    // Inside means strictly below, so the folder does not count as being in itself.
    QTest::newRow("the folder itself") << u"/p/Proj"_s << false;
}

void TestMediaPath::insideTellsFoldersApartByLetterCase()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(tarq::insideFolder(u"/p/Proj"_s, path), inside);
}

void TestMediaPath::neverCreatesAnything()
{
    const QStringList before = tarq::test::treeOf(dir->path());
    // None of a, b and c exists. The path is accepted, but making the folders is left to the
    // caller.
    safeMediaPath(at(u"Proj"_s), u"a/b/c/new.png"_s);
    QCOMPARE(tarq::test::treeOf(dir->path()), before);
}

// The system ends a path at a NUL: "x\0.png" would write the file x, "old.png\0.obj" would
// read old.png. Neither names what the job says, wherever it stands.
void TestMediaPath::workerRefusesANulInAPath_data()
{
    QTest::addColumn<QJsonObject>("job"); // root and source below the fixture's folder
    QTest::addColumn<QString>("message");

    const QString invalid = u"Invalid media path"_s;
    // QString stores its length, so the NUL stays in the middle when strings are joined: "x", the
    // NUL and ".png" make 6 characters.
    const QString nul(QChar(u'\0'));
    QTest::newRow("in the output")
        << QJsonObject {{u"operation"_s, u"image"_s}, {u"root"_s, u"Proj"_s},
               {u"input"_s, u"assets/old.png"_s}, {u"output"_s, u"x"_s + nul + u".png"_s}}
        << invalid;
    QTest::newRow("in the input") << QJsonObject {{u"operation"_s, u"obj_transform"_s},
        {u"root"_s, u"Proj"_s}, {u"input"_s, u"assets/old.png"_s + nul + u".obj"_s},
        {u"output"_s, u"x.obj"_s}} << invalid;
    // Cut at the NUL, this root would be the valid Proj, and the rest of the job is in order.
    QTest::newRow("in the root") << QJsonObject {{u"operation"_s, u"image"_s},
        {u"root"_s, u"Proj"_s + nul + u"/elsewhere"_s}, {u"input"_s, u"assets/old.png"_s},
        {u"output"_s, u"x.png"_s}}
                                 << invalid;
    // Cut at the NUL, the source would be file.txt, which exists. An import reports this with its
    // own message about the file.
    QTest::newRow("in an import's source") << QJsonObject {{u"operation"_s, u"import"_s},
        {u"root"_s, u"Proj"_s}, {u"source"_s, u"file.txt"_s + nul + u".png"_s}}
                                           << u"Файл должен быть обычным файлом до 256 МиБ."_s;
}

void TestMediaPath::workerRefusesANulInAPath()
{
    QFETCH(QJsonObject, job);
    QFETCH(QString, message);

    // Replaces the text "old" with a real picture, so that an image job has a readable input and
    // the NUL is what remains to refuse.
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(at(u"Proj/assets/old.png"_s), "PNG"));
    // Only the import row has a source. Without the contains check, the other jobs would gain one
    // that points at the fixture's folder.
    for (const QString &key : {u"root"_s, u"source"_s}) {
        if (job.contains(key))
            job.insert(key, at(job.value(key).toString()));
    }
    const QStringList before = tarq::test::treeOf(dir->path());
    const tarq::test::WorkerRun run = tarq::test::runWorker(job);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.result, QJsonObject({{u"success"_s, false}, {u"error"_s, message}}));
    // A file made under a shortened name, such as x, would show up in this listing.
    QCOMPARE(tarq::test::treeOf(dir->path()), before);
}

QTEST_MAIN(TestMediaPath)
#include "test_mediapath.moc"
