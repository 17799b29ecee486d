/*
 * Drives the find_files media job in-process on small directory trees and compares the JSON it
 * returns. init gives each test and data row a new temporary directory, so one case's files cannot
 * add to another's counts. A test builds its tree there, calls search and reads the hits through
 * pathsOf; visited and limited then tell how far the walk went and whether it was cut short.
 */
#include "media/MediaJob.h"

#include "MediaTestKit.h"
#include "SpecialFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::writeFile;

namespace {

// Hands root and query on untouched, so empty and blank values reach the job as they are.
QJsonObject search(const QString &root, const QString &query)
{
    return tarq::mediaJob(
        QJsonObject {{u"operation"_s, u"find_files"_s}, {u"root"_s, root}, {u"query"_s, query}});
}

// Keeps the order of the result, so a test that expects several hits has to sort them. A reply
// without files gives an empty list.
QStringList pathsOf(const QJsonObject &result)
{
    QStringList paths;
    const QJsonArray files = result.value(u"files"_s).toArray();
    for (const QJsonValue &file : files)
        paths.append(file.toObject().value(u"path"_s).toString());
    return paths;
}

} // namespace

class TestFileSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void matchesFileNamesOnly();
    void refusesWhatCannotBeSearched_data();
    void refusesWhatCannotBeSearched();
    void keepsOutOfPrivateFoldersAndLinks();
    void startsAtTheTargetOfALinkedRoot();
    void skipsMountPoints();
    void stopsAtOneHundredHits();
    void stopsAtTwentyThousandEntries_data();
    void stopsAtTwentyThousandEntries();

private:
    // Resolves the temporary directory but not the relative part, which may not exist yet or may
    // be a link. The hits come back with links resolved, so expected paths must start from the
    // canonical directory to be equal as text. init has to run first.
    QString at(const QString &relative) const
    {
        return QFileInfo(dir->path()).canonicalFilePath() + u'/' + relative;
    }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestFileSearch::init()
{
    // Replacing the pointer destroys the previous directory and removes its files.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestFileSearch::matchesFileNamesOnly()
{
    // One file for each rule: other letter case, a match further down, a folder that matches while
    // its file does not, and a hidden name.
    QVERIFY(writeFile(at(u"root/Photo-2024.JPG"_s), "12345"));
    QVERIFY(writeFile(at(u"root/deep/myphoto.png"_s), "12"));
    QVERIFY(writeFile(at(u"root/photos/notes.txt"_s), "text"));
    QVERIFY(writeFile(at(u"root/.photo-hidden.png"_s), "hidden"));

    const QJsonObject result = search(at(u"root"_s), u"  photo  "_s);
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    QStringList paths = pathsOf(result);
    // The order of the walk is not fixed. Sorting goes by character code, so "Photo" comes before
    // "deep".
    paths.sort();
    QCOMPARE(paths, QStringList({at(u"root/Photo-2024.JPG"_s), at(u"root/deep/myphoto.png"_s)}));
    for (const QJsonValue &file : result.value(u"files"_s).toArray()) {
        const QJsonObject hit = file.toObject();
        QCOMPARE(
            hit.value(u"bytes"_s).toInteger(), QFileInfo(hit.value(u"path"_s).toString()).size());
    }
    // Photo-2024.JPG, deep, photos, deep/myphoto.png, photos/notes.txt; not the hidden file.
    QCOMPARE(result.value(u"visited"_s), QJsonValue(5));
    QCOMPARE(result.value(u"limited"_s), QJsonValue(false));
}

void TestFileSearch::refusesWhatCannotBeSearched_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("message");

    const QString notFound = u"Папка поиска не найдена"_s;
    QTest::newRow("root that is a file") << u"root/file.txt"_s << u"file"_s << notFound;
    QTest::newRow("missing root") << u"missing"_s << u"file"_s << notFound;
    QTest::newRow("no root") << QString() << u"file"_s << notFound;
    QTest::newRow("blank query") << u"root"_s << u" \t "_s << u"Укажите часть имени файла"_s;
    QTest::newRow("no query") << u"root"_s << QString() << u"Укажите часть имени файла"_s;
}

void TestFileSearch::refusesWhatCannotBeSearched()
{
    QFETCH(QString, root);
    QFETCH(QString, query);
    QFETCH(QString, message);

    QVERIFY(writeFile(at(u"root/file.txt"_s), "text"));
    // at() would turn an empty root into the temporary directory itself, which exists, and the "no
    // root" row would no longer test an empty root.
    const QJsonObject result = search(root.isEmpty() ? root : at(root), query);
    // Comparing the whole object also shows that a refusal carries no files, visited or limited.
    QCOMPARE(result, QJsonObject({{u"success"_s, false}, {u"error"_s, message}}));
}

void TestFileSearch::keepsOutOfPrivateFoldersAndLinks()
{
    // The folder names are in unusual letter case, so a case-sensitive comparison would let their
    // pictures through.
    QVERIFY(writeFile(at(u"root/Node_Modules/photo-1.png"_s), "x"));
    QVERIFY(writeFile(at(u"root/.SSH/photo-2.png"_s), "x"));
    QVERIFY(writeFile(at(u"root/APPDATA/photo-3.png"_s), "x"));
    QVERIFY(writeFile(at(u"root/.Codex/photo-4.png"_s), "x"));
    QVERIFY(writeFile(at(u"root/sub/photo-5.png"_s), "x"));
    QVERIFY(writeFile(at(u"outside/photo-6.png"_s), "x"));
    QVERIFY(tarq::test::makeLink(at(u"outside"_s), at(u"root/linked-photos"_s)));
    QVERIFY(tarq::test::makeLink(at(u"outside/photo-6.png"_s), at(u"root/photo-link.png"_s)));

    const QJsonObject result = search(at(u"root"_s), u"photo"_s);
    QCOMPARE(pathsOf(result), QStringList {at(u"root/sub/photo-5.png"_s)});
    // Node_Modules, APPDATA, sub and sub/photo-5.png: links and hidden entries are not listed.
    QCOMPARE(result.value(u"visited"_s), QJsonValue(4));
    QCOMPARE(result.value(u"limited"_s), QJsonValue(false));
}

void TestFileSearch::startsAtTheTargetOfALinkedRoot()
{
    QVERIFY(writeFile(at(u"target/photo.png"_s), "x"));
    QVERIFY(tarq::test::makeLink(at(u"target"_s), at(u"via"_s)));

    QCOMPARE(pathsOf(search(at(u"via"_s), u"photo"_s)), QStringList {at(u"target/photo.png"_s)});
}

void TestFileSearch::skipsMountPoints()
{
    QVERIFY(writeFile(at(u"elsewhere/photo-1.png"_s), "x"));
    QVERIFY(QDir().mkpath(at(u"root/mounted"_s)));
    QVERIFY(writeFile(at(u"root/photo-2.png"_s), "x"));
    // A named local, so that it lives until the search below has run.
    const tarq::test::BindMount mount(at(u"elsewhere"_s), at(u"root/mounted"_s));
    if (!mount.mounted())
        QSKIP(qPrintable(mount.reason()));

    QCOMPARE(pathsOf(search(at(u"root"_s), u"photo"_s)), QStringList {at(u"root/photo-2.png"_s)});
}

void TestFileSearch::stopsAtOneHundredHits()
{
    // 50 files in each of three folders: no folder reaches 100 alone, so the hits must be counted
    // across folders.
    for (int i = 0; i < 150; ++i)
        QVERIFY(writeFile(at(u"root/%1/photo-%2.png"_s.arg(i % 3).arg(i)), "x"));

    const QJsonObject result = search(at(u"root"_s), u"PHOTO"_s);
    QCOMPARE(result.value(u"files"_s).toArray().size(), 100);
    QCOMPARE(result.value(u"limited"_s), QJsonValue(true));
}

void TestFileSearch::stopsAtTwentyThousandEntries_data()
{
    QTest::addColumn<int>("entry"); // whose name is sought, counted from 1 in listing order
    QTest::addColumn<int>("hits");

    // Entry 20000 is counted in visited, but its name is no longer compared.
    QTest::newRow("the last entry examined") << 19999 << 1;
    QTest::newRow("the entry that reaches the limit") << 20000 << 0;
}

void TestFileSearch::stopsAtTwentyThousandEntries()
{
    QFETCH(int, entry);
    QFETCH(int, hits);

    QVERIFY(QDir().mkpath(at(u"root"_s)));
    for (int i = 0; i < 20050; ++i) {
        // Names run from e00000.dat to e20049.dat. All have the same length, so a full name can
        // match no other file.
        QFile file(at(u"root/e%1.dat"_s.arg(i, 5, 10, QChar(u'0'))));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The walk takes entries in the order the file system lists them, as this listing does.
    QDirIterator listing(at(u"root"_s), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    QString sought;
    for (int i = 0; i < entry; ++i)
        sought = QFileInfo(listing.next()).fileName();

    const QJsonObject result = search(at(u"root"_s), sought);
    QCOMPARE(result.value(u"files"_s).toArray().size(), hits);
    QCOMPARE(result.value(u"visited"_s), QJsonValue(20000));
    QCOMPARE(result.value(u"limited"_s), QJsonValue(true));
}

QTEST_GUILESS_MAIN(TestFileSearch)
#include "test_filesearch.moc"
