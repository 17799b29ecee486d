/*
 * Checks which folder a run's data goes to, and what is reported when none can be settled. Each
 * test enters a fresh working folder for the call, because relative paths are resolved against it,
 * then goes back before judging the result. One table lists accepted choices, the other refusals
 * with their exact message.
 */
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
        // The path comes back as given, not made absolute, and the missing parents a and a/b are
        // created along with c.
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
        // This comes before the checks because a failed QVERIFY or QCOMPARE returns at once, which
        // would leave the process inside a folder that is about to be deleted.
        QDir::setCurrent(previous);
        QVERIFY(chosen);
        // The word in the table is only a marker, as the real path is not known until the test
        // runs.
        if (folder == u"temporary"_s) {
            QCOMPARE(*chosen, temporary.path());
        } else {
            QCOMPARE(*chosen, folder);
            QVERIFY(QFileInfo(work.filePath(folder)).isDir());
        }
    }

    // Nothing is chosen, and the user is told why in words that name the folder.
    void noDataFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("problem"); // {work}: the working folder
        const QString unnamed = u"Папка данных не указана: после --data-dir нужен путь к папке."_s;
        QTest::newRow("empty value") << QStringList {u"--data-dir"_s} << unnamed;
        // An option without its value is an error, not the same as no option, so there is no
        // fallback to the temporary folder.
        QTest::newRow("empty value beats the self-test")
            << QStringList {u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s} << unnamed;
        QTest::newRow("under a file")
            << QStringList {u"--data-dir"_s, u"file/data"_s}
            << u"Не удалось создать папку данных «{work}/file/data»: «{work}/file» — файл, а не "
               u"папка. Укажите другую папку: --data-dir <папка>."_s;
        // The message names the file that blocks the path, not the missing file/a below it.
        QTest::newRow("deeper under a file")
            << QStringList {u"--data-dir"_s, u"file/a/b"_s}
            << u"Не удалось создать папку данных «{work}/file/a/b»: «{work}/file» — файл, а не "
               u"папка. Укажите другую папку: --data-dir <папка>."_s;
    }

    void noDataFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, problem);
        QTemporaryDir work;
        // An empty regular file serves as the obstacle for the rows whose path runs through it.
        QFile file(work.filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QString said;
        const std::optional<QString> chosen
            = tarq::settleDataFolder(arguments, work.path(), &said);
        QDir::setCurrent(previous);
        QVERIFY(!chosen);
        // Every {work} is replaced, two in each of the file rows; the unnamed message has none and
        // is compared as it stands.
        QCOMPARE(said, problem.replace(u"{work}"_s, QFileInfo(work.path()).absoluteFilePath()));
    }
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "test_datafolder.moc"
