/*
 * Runs tarq::BrowserLocator::find against small made-up installations and compares the path it
 * returns. Each table row gives the files to create, the configured setting and the expected path;
 * the test builds them in a fresh temporary folder, then points PATH and the working folder there
 * before the call. Both belong to the whole process, so init saves them and cleanup puts them back
 * around each row.
 */
#include "platform/BrowserLocator.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TestBrowserLocator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void findsChromiumOrTheSetting_data();
    void findsChromiumOrTheSetting();

private:
    QByteArray m_path;
    QString m_workingFolder;
};

namespace {

// Each step runs only if the one before succeeded, so after a false result the file may be missing
// or incomplete. The flush brings out a failed buffered write here instead of at closing, and the
// permissions decide whether the script counts as executable.
bool writeFile(const QString &path, QFile::Permissions permissions)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write("#!/bin/sh\nexit 0\n") > 0 && file.flush()
        && file.setPermissions(permissions);
}

} // namespace

void TestBrowserLocator::init()
{
    m_path = qgetenv("PATH");
    m_workingFolder = QDir::currentPath();
}

void TestBrowserLocator::cleanup()
{
    // Qt Test calls this after a failed row too, so an early return from QVERIFY cannot leak the
    // temporary PATH into the next row.
    qputenv("PATH", m_path);
    QDir::setCurrent(m_workingFolder);
}

void TestBrowserLocator::findsChromiumOrTheSetting_data()
{
    // Paths are relative to a temporary folder whose "bin" is the whole PATH; "<root>" stands
    // for that folder. A setting without "<root>" is passed as a relative path.
    QTest::addColumn<QStringList>("executables");
    // Created readable and writable but without execute permission.
    QTest::addColumn<QStringList>("plainFiles");
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing on PATH") << QStringList() << QStringList() << QString() << QString();
    // The files are listed in the reverse of the expected preference, so the order of creation
    // cannot give the right answer by accident.
    QTest::newRow("chromium comes first")
        << QStringList {u"bin/google-chrome"_s, u"bin/chromium-browser"_s, u"bin/chromium"_s}
        << QStringList() << QString() << u"<root>/bin/chromium"_s;
    QTest::newRow("chromium-browser before google-chrome")
        << QStringList {u"bin/google-chrome"_s, u"bin/chromium-browser"_s} << QStringList()
        << QString() << u"<root>/bin/chromium-browser"_s;
    QTest::newRow("google-chrome alone") << QStringList {u"bin/google-chrome"_s} << QStringList()
                                         << QString() << u"<root>/bin/google-chrome"_s;
    QTest::newRow("a chromium that cannot run is passed over")
        << QStringList {u"bin/google-chrome"_s} << QStringList {u"bin/chromium"_s} << QString()
        << u"<root>/bin/google-chrome"_s;
    QTest::newRow("other browsers are not taken") << QStringList {u"bin/firefox"_s, u"bin/msedge"_s}
                                                  << QStringList() << QString() << QString();
    QTest::newRow("a configured executable wins over PATH")
        << QStringList {u"bin/chromium"_s, u"opt/browser/chrome"_s} << QStringList()
        << u"<root>/opt/browser/chrome"_s << u"<root>/opt/browser/chrome"_s;
    QTest::newRow("a configured path that does not exist falls back to PATH")
        << QStringList {u"bin/chromium"_s} << QStringList() << u"<root>/opt/browser/chrome"_s
        << u"<root>/bin/chromium"_s;
    QTest::newRow("a configured file that cannot run falls back to PATH")
        << QStringList {u"bin/chromium"_s} << QStringList {u"opt/browser/chrome"_s}
        << u"<root>/opt/browser/chrome"_s << u"<root>/bin/chromium"_s;
    // The executable inside brings the folder into being. Folders normally carry execute
    // permission as well, so existence and permission alone would not rule it out.
    QTest::newRow("a configured folder falls back to PATH")
        << QStringList {u"bin/chromium"_s, u"opt/browser/chrome"_s} << QStringList()
        << u"<root>/opt/browser"_s << u"<root>/bin/chromium"_s;
    // The working folder is the temporary folder, so this path does lead to a runnable file; only
    // its relative form rules it out.
    QTest::newRow("a relative setting is not taken even where it resolves")
        << QStringList {u"bin/chromium"_s, u"opt/browser/chrome"_s} << QStringList()
        << u"opt/browser/chrome"_s << u"<root>/bin/chromium"_s;
    QTest::newRow("a broken setting and nothing on PATH")
        << QStringList() << QStringList {u"opt/browser/chrome"_s} << u"<root>/opt/browser/chrome"_s
        << QString();
}

void TestBrowserLocator::findsChromiumOrTheSetting()
{
    QFETCH(QStringList, executables);
    QFETCH(QStringList, plainFiles);
    QFETCH(QString, configured);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir folder(root.path());
    // Made even when the row puts nothing in it, so that PATH names an existing folder.
    QVERIFY(folder.mkpath(u"bin"_s));
    for (const QString &name : std::as_const(executables))
        QVERIFY(writeFile(
            folder.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const QString &name : std::as_const(plainFiles))
        QVERIFY(writeFile(folder.filePath(name), QFile::ReadOwner | QFile::WriteOwner));
    qputenv("PATH", QFile::encodeName(folder.filePath(u"bin"_s)));
    QVERIFY(QDir::setCurrent(root.path()));

    // replace edits the fetched copies in place, which is why they are not const.
    QCOMPARE(tarq::BrowserLocator::find(configured.replace(u"<root>"_s, root.path())),
        expected.replace(u"<root>"_s, root.path()));
}

QTEST_GUILESS_MAIN(TestBrowserLocator)
#include "test_browserlocator.moc"
