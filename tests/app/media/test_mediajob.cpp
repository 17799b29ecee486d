/*
 * Puts media jobs through two routes and checks the JSON that comes back: a child process started
 * with --media-job, where the exit code and the printed bytes count, and a direct call to
 * tarq::mediaJob, where the returned object does. Every test row gets a new temporary folder whose
 * project subfolder serves as the job's root, and ends with a check for processes left running.
 * Expected failures are built with failure, and whole lines with lineOf. The last test depends on
 * a fixed order between itself and a running worker.
 */
#include "media/MediaJob.h"

#include "MediaTestKit.h"
#include "Processes.h"
#include "SpecialFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::writeFile;

namespace {

struct WorkerRun
{
    // Stays -1 when the worker does not start, crashes or runs out of time, so a comparison with 0
    // or 2 fails instead of passing on a default.
    int exitCode = -1;
    QByteArray output;
};

// Runs the real executable as the application and the agents do, and takes what it prints.
WorkerRun runWorker(const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess worker;
    worker.setProcessEnvironment(environment);
    // Standard error goes to the test's own log, which keeps the worker's messages out of the
    // output that is compared byte for byte.
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.start(QStringLiteral(TARQ_EXECUTABLE), arguments);
    // On a timeout the child may still be running; the QProcess destructor kills it as the
    // function returns.
    if (!worker.waitForFinished(60000) || worker.exitStatus() != QProcess::NormalExit)
        return {};
    return {worker.exitCode(), worker.readAllStandardOutput()};
}

// The exact bytes expected on standard output. QJsonObject keeps its keys sorted, so the order in
// which a test spells them does not matter: success and error come out as
// {"error":"...","success":false} and a newline.
QByteArray lineOf(const QJsonObject &result)
{
    return QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
}

// Holds these two keys and no more, so a result with an extra key does not compare equal.
QJsonObject failure(const QString &error)
{
    return QJsonObject {{u"success"_s, false}, {u"error"_s, error}};
}

} // namespace

class TestMediaJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void printsOneLineAndExitsWithTwoOnFailure_data();
    void printsOneLineAndExitsWithTwoOnFailure();
    void runsWithoutADisplayOrADataFolder();
    void unknownOperationLeavesTheOutputFolder();
    void editPrintsTheOutputAsTheJobSpelledIt();

    void editNeverTakesAnExistingFile_data();
    void editNeverTakesAnExistingFile();
    void badInputIsReportedFirst();
    void reportsAnOutputFolderItCannotMake();
    void editNeverReplacesAResultThatAppearsMeanwhile_data();
    void editNeverReplacesAResultThatAppearsMeanwhile();

private:
    QString project() const { return dir->filePath(u"project"_s); }

    // Replaced by each init, which deletes the folder of the row before.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestMediaJob::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The content is the text "picture", not an image, so a test that uses it and expects a
    // message about paths also shows that the message comes before any decoding.
    QVERIFY(writeFile(project() + u"/in.png"_s, "picture"));
}

void TestMediaJob::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void TestMediaJob::printsOneLineAndExitsWithTwoOnFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QString invalid = u"Invalid media path"_s;
    QTest::newRow("not json") << QStringList {u"--media-job"_s, u"not json"_s} << invalid;
    QTest::newRow("a JSON array") << QStringList {u"--media-job"_s, u"[1,2]"_s} << invalid;
    // Nothing follows --media-job here, so the job's text is absent altogether.
    QTest::newRow("the option last")
        << QStringList {u"--compact-ui"_s, u"--media-job"_s} << invalid;
    QTest::newRow("an empty job") << QStringList {u"--media-job"_s, u"{}"_s} << invalid;
    // The job has no root either, yet the message is about the source: an import looks at its
    // source first.
    QTest::newRow("a Russian message") << QStringList {u"--media-job"_s,
        u"{\"operation\":\"import\",\"source\":\"/nonexistent/фото.png\"}"_s}
                                       << u"Файл должен быть обычным файлом до 256 МиБ."_s;
}

void TestMediaJob::printsOneLineAndExitsWithTwoOnFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const WorkerRun run = runWorker(arguments);
    QCOMPARE(run.exitCode, 2);
    // Compact UTF-8: the Russian text is written as it is, not escaped.
    QCOMPARE(run.output, lineOf(failure(error)));
}

// A worker started from a session without a display, with another mode's options beside its
// own: it must not try the display, nor make the data folder that later modes would use.
void TestMediaJob::runsWithoutADisplayOrADataFolder()
{
    // Cyrillic names for the root and the source show that the text survives the command line, the
    // file system and the printed JSON.
    const QString root = dir->filePath(u"проект"_s);
    const QString source = dir->filePath(u"фото.png"_s);
    QVERIFY(QDir().mkpath(root));
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(source));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited value such as offscreen would let a worker that opens a display succeed
    // unnoticed.
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.insert(u"DISPLAY"_s, u":97"_s);
    // Both point into the temporary folder, so a data folder made by default would appear where
    // the checks at the end look for it.
    environment.insert(u"HOME"_s, dir->filePath(u"home"_s));
    environment.insert(u"XDG_DATA_HOME"_s, dir->filePath(u"data-home"_s));
    const QJsonObject job {{u"operation"_s, u"import"_s}, {u"root"_s, root}, {u"source"_s, source}};
    // The job is passed indented, with newlines inside the argument, and the answer must still be
    // a single line.
    const WorkerRun run
        = runWorker({u"--media-job"_s, QString::fromUtf8(QJsonDocument(job).toJson()),
                        u"--data-dir"_s, dir->filePath(u"data"_s)},
            environment);

    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.endsWith('\n'));
    QCOMPARE(run.output.count('\n'), 1);
    QVERIFY(run.output.contains(u"\"name\":\"фото.png\""_s.toUtf8()));
    const QJsonObject result = QJsonDocument::fromJson(run.output).object();
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    // The preview is reported relative to the root and must exist there as a file.
    QVERIFY(QFileInfo(root + u'/' + result.value(u"preview"_s).toString()).isFile());
    QVERIFY(!QFileInfo::exists(dir->filePath(u"data"_s)));
    QVERIFY(!QFileInfo::exists(dir->filePath(u"data-home/TARQ"_s)));
    QVERIFY(!QFileInfo::exists(dir->filePath(u"home/.local/share/TARQ"_s)));
}

// Operation names are matched by letter case: "image" is known, "Image" is not. The output's
// folder is made before the operation is looked up and is not removed afterwards, so the tree
// gains out and out/sub but no new.png.
void TestMediaJob::unknownOperationLeavesTheOutputFolder()
{
    const QJsonObject job {{u"operation"_s, u"Image"_s}, {u"root"_s, project()},
        {u"input"_s, u"in.png"_s}, {u"output"_s, u"out/sub/new.png"_s}};
    const WorkerRun run = runWorker(
        {u"--media-job"_s, QString::fromUtf8(QJsonDocument(job).toJson(QJsonDocument::Compact))});

    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.output, lineOf(failure(u"Неизвестная операция медиа"_s)));
    QVERIFY(QFileInfo(project() + u"/out/sub"_s).isDir());
    QCOMPARE(tarq::test::treeOf(project()), QStringList({u"in.png"_s, u"out"_s, u"out/sub"_s}));
}

void TestMediaJob::editPrintsTheOutputAsTheJobSpelledIt()
{
    QVERIFY(writeFile(project() + u"/model.obj"_s, "v 1 2 3\n"));
    const QJsonObject job {{u"operation"_s, u"obj_transform"_s}, {u"root"_s, project()},
        {u"input"_s, u"model.obj"_s}, {u"output"_s, u"out/moved.obj"_s}, {u"scale"_s, 2}};
    const WorkerRun run = runWorker(
        {u"--media-job"_s, QString::fromUtf8(QJsonDocument(job).toJson(QJsonDocument::Compact))});

    QCOMPARE(run.exitCode, 0);
    // Scaling "v 1 2 3" by 2 gives "v 2 4 6" and a newline, which is 8 bytes. The path stays
    // relative, as in the job.
    QCOMPARE(run.output,
        lineOf({{u"success"_s, true}, {u"path"_s, u"out/moved.obj"_s}, {u"bytes"_s, 8}}));
    QCOMPARE(tarq::test::readFile(project() + u"/out/moved.obj"_s), QByteArray("v 2 4 6\n"));
}

void TestMediaJob::editNeverTakesAnExistingFile_data()
{
    QTest::addColumn<QString>("output");

    QTest::newRow("the input itself") << u"in.png"_s;
    QTest::newRow("another existing file") << u"old.png"_s;
    QTest::newRow("an existing folder") << u"folder"_s;
}

void TestMediaJob::editNeverTakesAnExistingFile()
{
    QFETCH(QString, output);

    QVERIFY(writeFile(project() + u"/old.png"_s, "old"));
    QVERIFY(QDir().mkpath(project() + u"/folder"_s));
    const QJsonObject result = tarq::mediaJob({{u"operation"_s, u"image"_s}, {u"root"_s, project()},
        {u"input"_s, u"in.png"_s}, {u"output"_s, output}});
    QCOMPARE(result, failure(u"Результат должен быть новым файлом; оригинал сохраняется."_s));
    QCOMPARE(tarq::test::readFile(project() + u"/old.png"_s), QByteArray("old"));
}

// Input and output are both wrong: the input passes through a symlink and the output holds a
// backslash, which has a different message. Getting the symlink message shows that the input is
// checked first.
void TestMediaJob::badInputIsReportedFirst()
{
    QVERIFY(QDir().mkpath(dir->filePath(u"outside"_s)));
    QVERIFY(tarq::test::makeLink(dir->filePath(u"outside"_s), project() + u"/linked"_s));
    const QJsonObject result = tarq::mediaJob({{u"operation"_s, u"image"_s}, {u"root"_s, project()},
        {u"input"_s, u"linked/in.png"_s}, {u"output"_s, u"a\\b.png"_s}});
    QCOMPARE(result, failure(u"Media symlinks are not allowed"_s));
}

// A file stands where the output needs a folder, so the folder cannot be made.
void TestMediaJob::reportsAnOutputFolderItCannotMake()
{
    const QJsonObject result = tarq::mediaJob({{u"operation"_s, u"image"_s}, {u"root"_s, project()},
        {u"input"_s, u"in.png"_s}, {u"output"_s, u"in.png/new.png"_s}});
    QCOMPARE(result, failure(u"Не удалось создать папку результата"_s));
}

// Two jobs with the same output both find no file there when they begin: the one that ends
// second must not replace what the first has written. Here the test plays the first job and
// puts its result in place while the worker is busy with its own.
void TestMediaJob::editNeverReplacesAResultThatAppearsMeanwhile_data()
{
    // Qt Test calls this before init has made the row's folder, so the rows hold relative names
    // and the test adds root, output and ffmpeg.
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QString>("output");

    QTest::newRow("image") << QJsonObject {{u"operation"_s, u"image"_s},
        {u"input"_s, u"photo.jpg"_s}}
                           << u"out/result.png"_s;
    QTest::newRow("obj_transform") << QJsonObject {{u"operation"_s, u"obj_transform"_s},
        {u"input"_s, u"model.obj"_s}, {u"scale"_s, 2}}
                                   << u"out/result.obj"_s;
    QTest::newRow("frame") << QJsonObject {{u"operation"_s, u"frame"_s},
        {u"input"_s, u"clip.mp4"_s}}
                           << u"out/result.png"_s;
}

void TestMediaJob::editNeverReplacesAResultThatAppearsMeanwhile()
{
    QFETCH(QJsonObject, job);
    QFETCH(QString, output);

    // Inputs that keep the worker busy for a while after it has made the result's folder.
    QImage photo(6000, 4000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QVERIFY(photo.save(project() + u"/photo.jpg"_s));
    QByteArray model;
    // Each round adds two lines, 800,000 in all.
    for (int i = 0; i < 400000; ++i)
        model += "v 0.123456 -1.5 " + QByteArray::number(i) + "\nvn 0 1 0\n";
    QVERIFY(writeFile(project() + u"/model.obj"_s, model));
    // The stand-in ffmpeg writes its frame once the test lets it.
    const QString gate = dir->filePath(u"gate"_s);
    const QString ffmpeg = dir->filePath(u"tools/ffmpeg"_s);
    // Takes its last argument as the file to write, and polls for the gate file every 0.05 seconds
    // before writing it.
    QVERIFY(tarq::test::writeShellScript(ffmpeg,
        "for argument; do last=$argument; done\nwhile [ ! -e '" + gate.toUtf8()
            + "' ]; do sleep 0.05; done\nprintf made > \"$last\""));
    QVERIFY(writeFile(project() + u"/clip.mp4"_s, "a clip"));

    job.insert(u"root"_s, project());
    job.insert(u"output"_s, output);
    job.insert(u"ffmpeg"_s, ffmpeg);
    QProcess worker;
    tarq::test::startWorker(worker, job);
    // The folder is the sign that the worker has begun. A file written before that would be
    // refused by the opening check with the same message, and the later check would go untested.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(project() + u"/out"_s).isDir(), 20000);
    QVERIFY(writeFile(project() + u'/' + output, "the first job's result"));
    QVERIFY(writeFile(gate, "go"));
    QVERIFY(worker.waitForFinished(60000));

    QCOMPARE(worker.exitCode(), 2);
    QCOMPARE(worker.readAllStandardOutput(),
        lineOf(failure(u"Результат должен быть новым файлом; оригинал сохраняется."_s)));
    QCOMPARE(tarq::test::readFile(project() + u'/' + output), QByteArray("the first job's result"));
    // The first job's result must be alone in the folder, so a temporary file left by the refused
    // worker fails the test as well.
    QCOMPARE(tarq::test::treeOf(project() + u"/out"_s), QStringList {QFileInfo(output).fileName()});
}

// The moc file has to be included below because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(TestMediaJob)
#include "test_mediajob.moc"
