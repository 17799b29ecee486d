/*
 * Checks which programs ExecutableLocator::available() reports, by building small trees of fake
 * programs and pointing PATH at them. Each table row names the executable files, the
 * non-executable files and the JSON object expected, with "<root>" standing for a temporary folder
 * whose name is known only at run time. The locator reads the process-wide PATH, so init() saves
 * it and cleanup() restores it around every row. A separate test covers a node reached through a
 * symbolic link, which the table cannot express.
 */
#include "platform/ExecutableLocator.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TestExecutableLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void findsTheProgramsOnPath_data();
    void findsTheProgramsOnPath();
    void findsNpmBesideALinkedNode();

private:
    // PATH as it was before the current test, held as raw bytes so that restoring it needs no
    // conversion.
    QByteArray m_path;
};

namespace {

// Read and write without any execute bit. It marks files that must not count as programs, and also
// npm's script, which is found without being executable itself.
constexpr QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;

// Turns a row's expectation into real paths: with root "/tmp/x", "<root>/bin/node" becomes
// "/tmp/x/bin/node". Keys are kept, and an empty object stays empty.
QJsonObject underRoot(const QJsonObject &expected, const QString &root)
{
    QJsonObject paths;
    for (auto entry = expected.begin(); entry != expected.end(); ++entry)
        paths.insert(entry.key(), entry.value().toString().replace(u"<root>"_s, root));
    return paths;
}

} // namespace

void TestExecutableLocator::init()
{
    m_path = qgetenv("PATH");
}

void TestExecutableLocator::cleanup()
{
    // Runs even when a check in the test has failed, so a changed PATH does not leak into the next
    // test.
    qputenv("PATH", m_path);
}

void TestExecutableLocator::findsTheProgramsOnPath_data()
{
    // Files are relative to a temporary folder "<root>"; its "bin" and "usr/bin" are the PATH.
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QStringList>("plainFiles");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("nothing installed") << QStringList() << QStringList() << QJsonObject();
    QTest::newRow("every program")
        << QStringList {u"bin/node"_s, u"bin/python3"_s, u"bin/cmake"_s, u"usr/bin/git"_s,
               u"bin/powershell"_s, u"bin/pwsh"_s, u"usr/bin/blender"_s}
        << QStringList()
        << QJsonObject {{u"node"_s, u"<root>/bin/node"_s}, {u"python"_s, u"<root>/bin/python3"_s},
               {u"cmake"_s, u"<root>/bin/cmake"_s}, {u"git"_s, u"<root>/usr/bin/git"_s},
               {u"powershell"_s, u"<root>/bin/powershell"_s}, {u"pwsh"_s, u"<root>/bin/pwsh"_s},
               {u"blender"_s, u"<root>/usr/bin/blender"_s}};
    // The name decides before the folder does: python3 wins although it lies in the second PATH
    // folder and python in the first.
    QTest::newRow("python3 before python")
        << QStringList {u"bin/python"_s, u"usr/bin/python3"_s} << QStringList()
        << QJsonObject {{u"python"_s, u"<root>/usr/bin/python3"_s}};
    QTest::newRow("a plain python where python3 is missing") << QStringList {
        u"bin/python"_s} << QStringList() << QJsonObject {{u"python"_s, u"<root>/bin/python"_s}};
    // The cmake file exists on PATH but lacks the execute bit, so it must be absent from the
    // result, while git next door is still found.
    QTest::newRow("a program that cannot run is not found")
        << QStringList {u"usr/bin/git"_s} << QStringList {u"bin/cmake"_s}
        << QJsonObject {{u"git"_s, u"<root>/usr/bin/git"_s}};
    QTest::newRow("node without npm") << QStringList {u"bin/node"_s} << QStringList()
                                      << QJsonObject {{u"node"_s, u"<root>/bin/node"_s}};
    QTest::newRow("npm beside node")
        << QStringList {u"bin/node"_s} << QStringList {u"bin/node_modules/npm/bin/npm-cli.js"_s}
        << QJsonObject {{u"node"_s, u"<root>/bin/node"_s},
               {u"npm_cli"_s, u"<root>/bin/node_modules/npm/bin/npm-cli.js"_s}};
    // Here npm is found relative to node's folder: from usr/bin one level up to usr, then down
    // into lib/node_modules.
    QTest::newRow("npm in the prefix's lib folder")
        << QStringList {u"usr/bin/node"_s}
        << QStringList {u"usr/lib/node_modules/npm/bin/npm-cli.js"_s}
        << QJsonObject {{u"node"_s, u"<root>/usr/bin/node"_s},
               {u"npm_cli"_s, u"<root>/usr/lib/node_modules/npm/bin/npm-cli.js"_s}};
    QTest::newRow("Debian's npm package")
        << QStringList {u"usr/bin/node"_s} << QStringList {u"usr/share/nodejs/npm/bin/npm-cli.js"_s}
        << QJsonObject {{u"node"_s, u"<root>/usr/bin/node"_s},
               {u"npm_cli"_s, u"<root>/usr/share/nodejs/npm/bin/npm-cli.js"_s}};
    // The same npm location as two rows above, but node now lies in bin, whose parent is the root
    // itself. The search from there does not reach usr/lib, so npm_cli must be missing.
    QTest::newRow("npm beside another program's folder is not taken")
        << QStringList {u"bin/node"_s} << QStringList {u"usr/lib/node_modules/npm/bin/npm-cli.js"_s}
        << QJsonObject {{u"node"_s, u"<root>/bin/node"_s}};
    // npm's script is in a place that would match, yet without a node to start from nothing is
    // reported.
    QTest::newRow("npm without node")
        << QStringList() << QStringList {u"bin/node_modules/npm/bin/npm-cli.js"_s} << QJsonObject();
}

void TestExecutableLocator::findsTheProgramsOnPath()
{
    QFETCH(QStringList, executables);
    QFETCH(QStringList, plainFiles);
    QFETCH(QJsonObject, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir folder(root.path());
    QVERIFY(folder.mkpath(u"bin"_s));
    QVERIFY(folder.mkpath(u"usr/bin"_s));
    for (const QString &name : std::as_const(executables))
        QVERIFY(tarq::test::writeScript(folder.filePath(name)));
    for (const QString &name : std::as_const(plainFiles))
        QVERIFY(tarq::test::writeScript(folder.filePath(name), plain));
    // Replaces PATH entirely instead of adding to it, so that programs installed on the machine
    // cannot turn up in the result. Folder order matters for the lookup: bin comes before usr/bin.
    qputenv("PATH",
        QFile::encodeName(folder.filePath(u"bin"_s) + u':' + folder.filePath(u"usr/bin"_s)));

    // The whole object is compared, so an unexpected extra program fails the row just as a missing
    // one does.
    QCOMPARE(tarq::ExecutableLocator::available(), underRoot(expected, root.path()));
}

void TestExecutableLocator::findsNpmBesideALinkedNode()
{
    // A version manager puts a link to its current node on PATH; npm lies beside the target.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir folder(root.path());
    QVERIFY(tarq::test::writeScript(folder.filePath(u"opt/node/bin/node"_s)));
    QVERIFY(tarq::test::writeScript(
        folder.filePath(u"opt/node/lib/node_modules/npm/bin/npm-cli.js"_s), plain));
    QVERIFY(folder.mkpath(u"bin"_s));
    // QFile::link takes the target first and the new link's name second. Only bin, which holds the
    // link, goes on PATH.
    QVERIFY(QFile::link(folder.filePath(u"opt/node/bin/node"_s), folder.filePath(u"bin/node"_s)));
    qputenv("PATH", QFile::encodeName(folder.filePath(u"bin"_s)));

    const QJsonObject found = tarq::ExecutableLocator::available();
    // node is reported by its path on PATH, not by the link's target, while npm_cli must come from
    // beside that target. The locator therefore has to resolve the link only for the npm search.
    QCOMPARE(found.value(u"node").toString(), folder.filePath(u"bin/node"_s));
    // The expected path is made canonical too, because the temporary folder may itself lie behind
    // a link.
    QCOMPARE(found.value(u"npm_cli").toString(),
        QFileInfo(folder.filePath(u"opt/node/lib/node_modules/npm/bin/npm-cli.js"_s))
            .canonicalFilePath());
}

QTEST_GUILESS_MAIN(TestExecutableLocator)
#include "test_executablelocator.moc"
