#include "media/MediaPath.h"

#include "MediaTestKit.h"
#include "SpecialFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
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
    QVERIFY(QDir().mkpath(at(u"PROJ/assets"_s)));
    QVERIFY(QDir().mkpath(at(u"outside"_s)));
    QVERIFY(tarq::test::writeFile(at(u"file.txt"_s), "text"));
    QVERIFY(tarq::test::makeLink(at(u"outside"_s), at(u"Proj/linked"_s)));
    QVERIFY(tarq::test::makeLink(at(u"Proj/assets/old.png"_s), at(u"Proj/link.png"_s)));
    QVERIFY(tarq::test::makeLink(at(u"nowhere"_s), at(u"Proj/dangling"_s)));
    QVERIFY(tarq::test::makeFifo(at(u"Proj/pipe"_s)));
    QVERIFY(tarq::test::makeLink(at(u"Proj"_s), at(u"via"_s)));
}

void TestMediaPath::confinesPathsToTheRoot_data()
{
    QTest::addColumn<QString>("root"); // below the fixture's folder
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected"); // below the canonical Proj, when accepted
    QTest::addColumn<QString>("message"); // when refused

    const QString invalid = u"Invalid media path"_s;
    const QString symlinks = u"Media symlinks are not allowed"_s;

    QTest::newRow("a new file") << u"Proj"_s << u"assets/new.png"_s << u"assets/new.png"_s
                                << QString();
    QTest::newRow("an existing file")
        << u"Proj"_s << u"assets/old.png"_s << u"assets/old.png"_s << QString();
    QTest::newRow("missing folders") << u"Proj"_s << u"a/b/c.png"_s << u"a/b/c.png"_s << QString();
    QTest::newRow("dots inside names")
        << u"Proj"_s << u".hidden/a..b.png"_s << u".hidden/a..b.png"_s << QString();
    QTest::newRow("git without its dot")
        << u"Proj"_s << u"git/x.git.png"_s << u"git/x.git.png"_s << QString();
    QTest::newRow("a root reached through a symlink")
        << u"via"_s << u"assets/new.png"_s << u"assets/new.png"_s << QString();

    QTest::newRow("backslash") << u"Proj"_s << u"assets\\new.png"_s << QString() << invalid;
    QTest::newRow("drive") << u"Proj"_s << u"C:/new.png"_s << QString() << invalid;
    QTest::newRow("colon in a name") << u"Proj"_s << u"a:b.png"_s << QString() << invalid;
    QTest::newRow("absolute") << u"Proj"_s << u"/etc/passwd"_s << QString() << invalid;
    QTest::newRow("dot dot") << u"Proj"_s << u"assets/../../file.txt"_s << QString() << invalid;
    QTest::newRow("dot") << u"Proj"_s << u"./new.png"_s << QString() << invalid;
    QTest::newRow("two slashes") << u"Proj"_s << u"assets//new.png"_s << QString() << invalid;
    QTest::newRow("trailing slash") << u"Proj"_s << u"assets/"_s << QString() << invalid;
    QTest::newRow("empty") << u"Proj"_s << QString() << QString() << invalid;
    QTest::newRow("trailing dot") << u"Proj"_s << u"assets/new."_s << QString() << invalid;
    QTest::newRow("trailing blank") << u"Proj"_s << u"assets /new.png"_s << QString() << invalid;
    QTest::newRow(".GIT folder") << u"Proj"_s << u".GIT/config"_s << QString() << invalid;
    QTest::newRow(".git file") << u"Proj"_s << u"assets/.git"_s << QString() << invalid;
    QTest::newRow("missing root") << u"missing"_s << u"new.png"_s << QString() << invalid;
    QTest::newRow("root that is a file") << u"file.txt"_s << u"new.png"_s << QString() << invalid;

    QTest::newRow("a symlinked folder")
        << u"Proj"_s << u"linked/new.png"_s << QString() << symlinks;
    QTest::newRow("a symlinked file") << u"Proj"_s << u"link.png"_s << QString() << symlinks;
    QTest::newRow("a dangling symlink") << u"Proj"_s << u"dangling"_s << QString() << symlinks;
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
    QTest::newRow("a sibling whose name starts the same") << u"/p/Project/a.png"_s << false;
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
    safeMediaPath(at(u"Proj"_s), u"a/b/c/new.png"_s);
    QCOMPARE(tarq::test::treeOf(dir->path()), before);
}

QTEST_GUILESS_MAIN(TestMediaPath)
#include "test_mediapath.moc"
