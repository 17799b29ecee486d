/*
 * Calls the option lookup and the data folder choice directly, without starting the executable.
 * Each table feeds its rows to the test of the same name without the _data ending. The two folder
 * tests move the whole process into a temporary working folder, because relative paths are
 * resolved there, and move it back before they check the result. A choice is an optional path: a
 * value means the folder can be used, no value means the run has none.
 */
#include "shell/CommandLine.h"
#include "shell/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The option rule and the choice of the data folder, as tables.
class TestShellRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void optionRule_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("value");
        const QString o = u"--data-dir"_s;
        QTest::newRow("value follows") << QStringList {u"tarq"_s, o, u"d"_s} << true << u"d"_s;
        QTest::newRow("anywhere in the list")
            << QStringList {u"tarq"_s, u"--smoke-test"_s, o, u"d"_s} << true << u"d"_s;
        // An option that is absent gives an empty value too, so only the present column tells the
        // two cases apart.
        QTest::newRow("last argument has no value") << QStringList {u"tarq"_s, o} << true << u""_s;
        QTest::newRow("an option as the value")
            << QStringList {u"tarq"_s, o, u"--smoke-test"_s} << true << u"--smoke-test"_s;
        // Here the value is "a": the second --data-dir and its "b" change nothing.
        QTest::newRow("first occurrence decides")
            << QStringList {u"tarq"_s, o, u"a"_s, o, u"b"_s} << true << u"a"_s;
        QTest::newRow("another letter case")
            << QStringList {u"tarq"_s, u"--Data-Dir"_s, u"d"_s} << false << u""_s;
        QTest::newRow("joined with =")
            << QStringList {u"tarq"_s, u"--data-dir=d"_s} << false << u""_s;
        QTest::newRow("part of an argument")
            << QStringList {u"tarq"_s, u"x--data-dir"_s, u"d"_s} << false << u""_s;
    }

    void optionRule()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, present);
        QFETCH(QString, value);
        QCOMPARE(tarq::hasOption(arguments, u"--data-dir"_s), present);
        QCOMPARE(tarq::optionValue(arguments, u"--data-dir"_s), value);
    }

    void dataFolderChoice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("folder"); // "temporary" for the run's temporary folder
        // These rows leave out the program name that the optionRule rows begin with.
        QTest::newRow("self-test in the temporary folder")
            << QStringList {u"--self-test-ui"_s, u"out"_s} << u"temporary"_s;
        QTest::newRow("skill probe in the temporary folder")
            << QStringList {u"--probe-skill"_s, u"link"_s} << u"temporary"_s;
        QTest::newRow("--data-dir wins over the self-test")
            << QStringList {u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s, u"mine"_s} << u"mine"_s;
        // None of the three levels exists beforehand, so the call has to make a, a/b and a/b/c.
        // The path comes back as given, still relative.
        QTest::newRow("relative to the working folder")
            << QStringList {u"--data-dir"_s, u"a/b/c"_s} << u"a/b/c"_s;
    }

    void dataFolderChoice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, folder);
        QTemporaryDir work;
        QTemporaryDir temporary;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        const std::optional<QString> chosen = tarq::settleDataFolder(arguments, temporary.path());
        // A failed QVERIFY returns from the test at once, so the working folder is restored first;
        // otherwise later rows would start in a deleted folder.
        QDir::setCurrent(previous);
        QVERIFY(chosen);
        if (folder == u"temporary"_s) {
            QCOMPARE(*chosen, temporary.path());
        } else {
            QCOMPARE(*chosen, folder);
            QVERIFY(QFileInfo(work.filePath(folder)).isDir());
        }
    }

    void noDataFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("empty value") << QStringList {u"--data-dir"_s};
        // The option without a value must not fall back to the self-test's temporary folder.
        QTest::newRow("empty value beats the self-test")
            << QStringList {u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s};
        // The test makes "file" a regular file, so no folder can be created beneath it.
        QTest::newRow("under a file") << QStringList {u"--data-dir"_s, u"file/data"_s};
    }

    void noDataFolder()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir work;
        QFile file(work.filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        // The temporary folder passed here exists, so a fallback to it would return a value and
        // fail the check.
        const std::optional<QString> chosen = tarq::settleDataFolder(arguments, work.path());
        QDir::setCurrent(previous);
        QVERIFY(!chosen);
    }
};

QTEST_GUILESS_MAIN(TestShellRules)
#include "test_shell_rules.moc"
