#include "shell/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The choice of the data folder, as tables.
class TestDataFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dataFolderChoice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("folder"); // "temporary" for the run's temporary folder
        QTest::newRow("self-test in the temporary folder")
            << QStringList {u"--self-test-ui"_s, u"out"_s} << u"temporary"_s;
        QTest::newRow("skill probe in the temporary folder")
            << QStringList {u"--probe-skill"_s, u"link"_s} << u"temporary"_s;
        QTest::newRow("--data-dir wins over the self-test")
            << QStringList {u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s, u"mine"_s} << u"mine"_s;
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
        QTest::newRow("empty value beats the self-test")
            << QStringList {u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s};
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
        const std::optional<QString> chosen = tarq::settleDataFolder(arguments, work.path());
        QDir::setCurrent(previous);
        QVERIFY(!chosen);
    }
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "test_datafolder.moc"
