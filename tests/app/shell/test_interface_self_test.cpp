#include "Pictures.h"
#include "PrivateDisplay.h"
#include "Processes.h"
#include "TarqRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The pictures of one run: the plan review, the question and the nine pages of the tour.
const QStringList pictureNames {u"network-active"_s, u"question"_s, u"chat"_s, u"cycle"_s,
    u"files"_s, u"history"_s, u"settings"_s, u"agent-settings"_s, u"agent-report"_s,
    u"project-menu"_s, u"rename-inline"_s};

const QStringList templateAgents {
    u"Дизайн"_s, u"Фронтенд"_s, u"Бэкенд"_s, u"Объединение"_s, u"Проверка проекта"_s};

// The whole run, the tour included, ends well inside the mode's own limit of 60 s; the
// process is given longer so that a run that overstays is seen as such and not as killed.
constexpr int allowedMs = 60000;
constexpr int waitMs = 90000;

// A small control: a button of 50 by 20 pixels.
constexpr qsizetype distinctPixels = 1000;

qsizetype differingPixels(const QImage &first, const QImage &second)
{
    qsizetype count = 0;
    for (int y = 0; y < first.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(first.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x)
            count += a[x] != b[x] ? 1 : 0;
    }
    return count;
}

QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The names of the records of one of the task's lists.
QSet<QString> namesIn(const QJsonArray &records)
{
    QSet<QString> names;
    for (const QJsonValue &value : records)
        names.insert(value.toObject().value(u"name").toString());
    return names;
}

} // namespace

// The interface self-test as CI runs it: the real executable drives its own window through
// the demo's calculator task, and what it leaves behind is checked. The window runs on a
// display of its own, where nothing takes its activation, and so its animation, from it. The
// pictures of the last run stay in the build folder (TARQ_SELF_TEST_PICTURES), one folder
// per row, for whoever wants to see the window as CI saw it.
class TestInterfaceSelfTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;
    PrivateDisplay display;

    TarqRun run(const QStringList &arguments, int limitMs = 20000)
    {
        QProcessEnvironment environment = tarqEnvironment(home.path());
        environment.insert(u"DISPLAY"_s, display.name());
        environment.remove(u"XAUTHORITY"_s);
        return runProgram(
            QStringLiteral(TARQ_EXECUTABLE), arguments, work.path(), environment, limitMs);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!display.name().isEmpty(), "no display of its own"); }

    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    void runsTheCalculatorTaskThroughTheWindow_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("withTemplate");
        QTest::newRow("plain") << QStringList {} << u"plain"_s << false;
        QTest::newRow("workflow demo")
            << QStringList {u"--workflow-demo"_s} << u"workflow-demo"_s << true;
    }

    void runsTheCalculatorTaskThroughTheWindow()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, folder);
        QFETCH(bool, withTemplate);
        QDir output(QStringLiteral(TARQ_SELF_TEST_PICTURES) + u'/' + folder);
        QVERIFY(output.removeRecursively());

        QElapsedTimer clock;
        clock.start();
        const TarqRun result
            = run(QStringList {u"--self-test-ui"_s, output.path()} + options, waitMs);
        const qint64 elapsedMs = clock.elapsed();
        qInfo("%s took %lld ms", QTest::currentDataTag(), elapsedMs);
        QVERIFY2(result.finished, result.errors.constData());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(elapsedMs < allowedMs, qPrintable(QString::number(elapsedMs)));

        QStringList expected;
        for (const QString &name : pictureNames)
            expected.append(name + u".png"_s);
        QStringList written = output.entryList({u"*.png"_s}, QDir::Files);
        expected.sort();
        written.sort();
        QCOMPARE(written, expected);
        QList<QImage> pictures;
        for (const QString &name : pictureNames) {
            const QImage picture(output.filePath(name + u".png"_s));
            QCOMPARE(picture.size(), QSize(1440, 900));
            QVERIFY2(!isOneColour(picture), qPrintable(name));
            pictures.append(picture.convertToFormat(QImage::Format_RGB32));
        }
        // Each page and moment shows something the others do not: at least a small
        // control's worth of pixels differs between any two pictures. "Ход работы" is the
        // exception: it opens the team page, which the inspector shows already when the tour
        // starts, so its picture is the chat's but for what still moved meanwhile.
        for (qsizetype first = 0; first < pictures.size(); ++first) {
            for (qsizetype second = first + 1; second < pictures.size(); ++second) {
                const QString pair = pictureNames.at(first) + u" and "_s + pictureNames.at(second);
                if (pair == u"chat and cycle"_s)
                    continue;
                const qsizetype differing
                    = differingPixels(pictures.at(first), pictures.at(second));
                qInfo("%s: %lld", qPrintable(pair), qlonglong(differing));
                QVERIFY2(differing >= distinctPixels, qPrintable(pair));
            }
        }

        const QJsonObject task = readObject(output.filePath(u"task-state.json"_s));
        QCOMPARE(task.value(u"phase").toString(), u"COMPLETED"_s);
        QVERIFY(namesIn(task.value(u"runs").toArray()).contains(u"validator"_s));
        // The template joins the roster before the request, so the task started with its
        // agents on hand. Whether they work depends on the routing, which the demo leaves as
        // a new data folder has it: the lead agent routes, and the demo's delegates to nobody.
        const QSet<QString> specialists
            = namesIn(task.value(u"spec").toObject().value(u"available_specialists").toArray());
        for (const QString &name : templateAgents)
            QVERIFY2(specialists.contains(name) == withTemplate, qPrintable(name));
    }

    void outputFolderThatCannotBeMadeEndsWithOne_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no folder given") << QStringList {u"--self-test-ui"_s};
        QTest::newRow("a file in the way")
            << QStringList {u"--self-test-ui"_s, work.filePath(u"file/out"_s)};
    }

    void outputFolderThatCannotBeMadeEndsWithOne()
    {
        QFETCH(QStringList, arguments);
        QFile blocker(work.filePath(u"file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const TarqRun result = run(arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errors.isEmpty(), result.errors.constData());
    }

    // The first page's picture finds a folder where its file should go: the tour stops there
    // and the run ends with 4, after the pictures and the state taken before the tour.
    void tourPictureThatCannotBeSavedEndsWithFour()
    {
        const QTemporaryDir output;
        QVERIFY(QDir(output.path()).mkdir(u"chat.png"_s));
        const TarqRun result = run({u"--self-test-ui"_s, output.path()}, waitMs);
        QVERIFY2(result.finished, result.errors.constData());
        QCOMPARE(result.exitCode, 4);
        for (const QString &name : {u"network-active.png"_s, u"question.png"_s})
            QVERIFY2(!isOneColour(QImage(output.filePath(name))), qPrintable(name));
        QCOMPARE(readObject(output.filePath(u"task-state.json"_s)).value(u"phase").toString(),
            u"COMPLETED"_s);
        QVERIFY(!QFileInfo::exists(output.filePath(u"cycle.png"_s)));
    }
};

QTEST_GUILESS_MAIN(TestInterfaceSelfTest)
#include "test_interface_self_test.moc"
