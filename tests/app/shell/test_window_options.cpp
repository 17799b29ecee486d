/*
 * Starts the real executable with window options and judges it by its exit code and the picture it
 * leaves. Every run goes through one helper that adds the data folder, and the tests share that
 * folder and the home folder, which are not emptied in between. After each row the cleanup checks
 * that no process is left over.
 */
#include "Pictures.h"
#include "Processes.h"
#include "TarqRun.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The window options that end a run: the smoke test and the screenshot, at the window's full
// and compact sizes, and the screenshots that cannot be saved.
class TestWindowOptions : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;

    TarqRun run(QStringList arguments)
    {
        // Prepending reverses the order, so the value goes in before its option: --smoke-test
        // becomes --data-dir, the path, --smoke-test.
        arguments.prepend(work.filePath(u"data"_s));
        arguments.prepend(u"--data-dir"_s);
        return runTarq(arguments, work.path(), home.path());
    }

private Q_SLOTS:
    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    void screenshotShowsTheWindow_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QSize>("size");
        QTest::newRow("full size") << QStringList {} << QSize(1440, 900);
        QTest::newRow("compact") << QStringList {u"--compact-ui"_s} << QSize(1000, 720);
    }

    // The picture comes first (after 1.5 s) and its code ends the run before the smoke test.
    void screenshotShowsTheWindow()
    {
        QFETCH(QStringList, options);
        QFETCH(QSize, size);
        const QString picture = work.filePath(u"window.png"_s);
        const TarqRun result
            = run(options + QStringList {u"--smoke-test"_s, u"--screenshot"_s, picture});
        QVERIFY2(result.finished, result.errors.constData());
        QCOMPARE(result.exitCode, 0);
        // A missing or unreadable file gives a null image of size 0 by 0, which fails the size
        // check. Both rows use the same file name, but a 1440 by 900 picture left from the first
        // would fail the compact row.
        const QImage image(picture);
        QCOMPARE(image.size(), size);
        QVERIFY2(!isOneColour(image), "the picture is of one colour");
    }

    void unsavableScreenshotEndsWithOne_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("missing folder") << u"missing/window.png"_s;
        QTest::newRow("unknown picture suffix") << u"window.xyz"_s;
    }

    void unsavableScreenshotEndsWithOne()
    {
        QFETCH(QString, picture);
        // Without --smoke-test, the failed save itself has to end the run.
        const TarqRun result = run({u"--screenshot"_s, work.filePath(picture)});
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QVERIFY(!QFile::exists(work.filePath(picture)));
    }

    void smokeTestEndsWithZero()
    {
        const TarqRun result = run({u"--smoke-test"_s});
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestWindowOptions)
#include "test_window_options.moc"
