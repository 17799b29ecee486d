/*
 * Exercises the import media job, which copies a file into a new folder under the project's
 * assets, tells its kind and makes previews of pictures and videos. Tests reach it in-process
 * through import, where a path to ffmpeg and shorter time-outs can be passed, or through
 * importThroughWorker, which also yields the exit code and the peak memory. init sets up an empty
 * project with a source folder beside it, and cleanup checks after each case that no process is
 * left running. Some tests put a shell script in the place of ffmpeg to control what it prints and
 * how long it runs.
 */
#include "media/MediaImport.h"
#include "media/MediaJob.h"

#include "MediaTestKit.h"
#include "Processes.h"
#include "SpecialFiles.h"
#include "workspace/Workspace.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::readFile;
using tarq::test::writeFile;

namespace {

// These texts are compared whole with the job's replies, so a change of wording there has to be
// made here too.
const QString fileNote = u"Файл приложен как ресурс. Содержимое этого формата автоматически не "
                         "распознано; нужен подходящий инструмент."_s;
const QString modelNote = u"3D-ресурс: геометрия не визуализирована автоматически."_s;
const QString videoNote = u"Видео: модели передаются до 8 кадров по длительности ролика с "
                          "временными метками. Звук и события между кадрами не анализируются."_s;
const QString notRegular = u"Файл должен быть обычным файлом до 256 МиБ."_s;
const QString tooLarge = u"Изображение превышает 50 мегапикселей"_s;

// Group 1 is the asset folder, a lower-case UUID without braces; group 2 is the name of the copy.
const QRegularExpression assetPath(
    u"^assets/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/(.+)$"_s);

} // namespace

class TestMediaImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void copiesIntoAFreshAssetFolder_data();
    void copiesIntoAFreshAssetFolder();
    void refusesAnythingButARegularFile_data();
    void refusesAnythingButARegularFile();
    void refusesNamesThePathRulesRefuse_data();
    void refusesNamesThePathRulesRefuse();
    void excerptIsTheFirstTwelveThousandBytes();

    void previewsAPictureAtItsLongerSide_data();
    void previewsAPictureAtItsLongerSide();
    void decodesPicturesUpToFiftyMegapixels();
    void refusesPicturesItCannotSizeOrAboveFiftyMegapixels_data();
    void refusesPicturesItCannotSizeOrAboveFiftyMegapixels();

    void spreadsFramesOverTheDuration_data();
    void spreadsFramesOverTheDuration();
    void takesFramesOfARealClip();
    void readsTheDurationWhateverTheProbeExitsWith();
    void importsAVideoWithoutFfmpeg();
    void killsAHungFfmpegAtItsTimeOut();

    void ffmpegReadsOnlyTheContainersOfVideos_data();
    void ffmpegReadsOnlyTheContainersOfVideos();
    void deepPicturesStayWithinTheMemoryBound_data();
    void deepPicturesStayWithinTheMemoryBound();
    void namesTheCopySoThatTheProjectTakesIt_data();
    void namesTheCopySoThatTheProjectTakesIt();
    void shortensALongNameWithItsPreviews_data();
    void shortensALongNameWithItsPreviews();
    void takesTheFramesOfAVideoNamedLikeAPattern_data();
    void takesTheFramesOfAVideoNamedLikeAPattern();

private:
    QString project() const { return dir->filePath(u"project"_s); }
    // Sources lie beside the project, not in it, so whatever treeOf finds in the project was put
    // there by the job.
    QString source(const QString &name) const { return dir->filePath(u"outside/"_s + name); }
    QString inProject(const QString &relative) const { return project() + u'/' + relative; }
    // Without an ffmpeg entry in extra, the job is given no path to ffmpeg.
    QJsonObject import(const QString &path, const QJsonObject &extra = {},
        const tarq::MediaTimings &timings = {}) const;
    tarq::test::WorkerRun importThroughWorker(const QString &path) const;

    std::unique_ptr<QTemporaryDir> dir;
};

void TestMediaImport::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(project()));
    QVERIFY(QDir().mkpath(dir->filePath(u"outside"_s)));
}

void TestMediaImport::cleanup()
{
    // Runs after a failed case as well, so a process left behind is reported with the case that
    // started it.
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

QJsonObject TestMediaImport::import(
    const QString &path, const QJsonObject &extra, const tarq::MediaTimings &timings) const
{
    // The fixed fields are inserted last and replace any of the same name in extra.
    QJsonObject job = extra;
    job.insert(u"operation"_s, u"import"_s);
    job.insert(u"root"_s, project());
    job.insert(u"source"_s, path);
    return tarq::mediaJob(job, timings);
}

tarq::test::WorkerRun TestMediaImport::importThroughWorker(const QString &path) const
{
    // Passes the system's ffmpeg each time, unlike import, and leaves the time-outs at their
    // defaults.
    return tarq::test::runWorker({{u"operation"_s, u"import"_s}, {u"root"_s, project()},
        {u"source"_s, path}, {u"ffmpeg"_s, tarq::test::systemFfmpeg()}});
}

void TestMediaImport::copiesIntoAFreshAssetFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("excerpt");

    // Only "gz" is looked at, which is not a known kind, so the file gets the general note.
    QTest::newRow("last suffix only") << u"archive.tar.gz"_s << u"file"_s << fileNote << false;
    QTest::newRow("no suffix") << u"README"_s << u"file"_s << fileNote << false;
    // The suffix is compared without regard to case. A text has an excerpt and an empty note.
    QTest::newRow("text") << u"Notes.MD"_s << u"text"_s << QString() << true;
    QTest::newRow("obj has an excerpt") << u"model.obj"_s << u"3d"_s << modelNote << true;
    QTest::newRow("gltf has an excerpt") << u"scene.gltf"_s << u"3d"_s << modelNote << true;
    // Each row's file holds the same readable text, so it is the suffix and not the content that
    // denies this one an excerpt.
    QTest::newRow("stl has none") << u"part.stl"_s << u"3d"_s << modelNote << false;
    QTest::newRow("russian name") << u"заметки.txt"_s << u"text"_s << QString() << true;
}

void TestMediaImport::copiesIntoAFreshAssetFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, note);
    QFETCH(bool, excerpt);

    // Includes letters of two bytes, so a count of characters would differ from the count of
    // bytes.
    const QByteArray bytes = "v 1 2 3\nпривет\n";
    QVERIFY(writeFile(source(name), bytes));
    const QJsonObject result = import(source(name));

    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    const QString path = result.value(u"path"_s).toString();
    const QRegularExpressionMatch match = assetPath.match(path);
    QVERIFY2(match.hasMatch(), qPrintable(path));
    QCOMPARE(match.captured(2), name);
    QCOMPARE(readFile(inProject(path)), bytes);
    // The asset folder and the copy, and nothing beside them.
    QCOMPARE(tarq::test::treeOf(inProject(u"assets"_s)),
        QStringList({match.captured(1), match.captured(1) + u'/' + name}));
    const QString id = result.value(u"id"_s).toString();
    // 32 hexadecimal digits and 4 hyphens. The id is a UUID of its own, so the folder cannot be
    // derived from it.
    QCOMPARE(id.size(), 36);
    QVERIFY(id != match.captured(1));
    QCOMPARE(result.value(u"name"_s), QJsonValue(name));
    QCOMPARE(result.value(u"bytes"_s).toInteger(), bytes.size());
    QCOMPARE(result.value(u"kind"_s), QJsonValue(kind));
    QCOMPARE(result.value(u"note"_s), QJsonValue(note));
    // Where no excerpt is due, the key must be absent, not empty.
    QCOMPARE(result.contains(u"excerpt"_s), excerpt);
    if (excerpt)
        QCOMPARE(result.value(u"excerpt"_s), QJsonValue(QString::fromUtf8(bytes)));
}

void TestMediaImport::refusesAnythingButARegularFile_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("missing") << u"missing.png"_s;
    QTest::newRow("a folder") << u"folder.png"_s;
    QTest::newRow("a symlink to a file") << u"link.png"_s;
    // Opening a FIFO to read waits for a writer, so the job must look at the file's type before it
    // opens it, or this row would hang.
    QTest::newRow("a FIFO") << u"pipe.png"_s;
    QTest::newRow("one byte over 256 MiB") << u"large.mp4"_s;
    QTest::newRow("257 MiB") << u"larger.mp4"_s;
}

void TestMediaImport::refusesAnythingButARegularFile()
{
    QFETCH(QString, name);

    // All the sources are made for each row; the row's name picks the one to import.
    QVERIFY(writeFile(source(u"real.png"_s), "x"));
    QVERIFY(QDir().mkpath(source(u"folder.png"_s)));
    QVERIFY(tarq::test::makeLink(source(u"real.png"_s), source(u"link.png"_s)));
    QVERIFY(tarq::test::makeFifo(source(u"pipe.png"_s)));
    // Sparse: the size is there, the disk space is not.
    QFile large(source(u"large.mp4"_s));
    // 256 MiB is 268,435,456 bytes; this is one more.
    QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(268'435'457));
    QFile larger(source(u"larger.mp4"_s));
    QVERIFY(larger.open(QIODevice::WriteOnly) && larger.resize(257LL * 1024 * 1024));

    QCOMPARE(import(source(name)), QJsonObject({{u"success"_s, false}, {u"error"_s, notRegular}}));
    // Not even the assets folder may be created, so the check has to come before any writing.
    QCOMPARE(tarq::test::treeOf(project()), QStringList());
}

void TestMediaImport::refusesNamesThePathRulesRefuse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("root");

    // These names are refused outright, whereas those in namesTheCopySoThatTheProjectTakesIt_data
    // are altered and accepted.
    QTest::newRow("trailing dot") << u"photo."_s << u"project"_s;
    QTest::newRow("trailing blank") << u"photo.png "_s << u"project"_s;
    QTest::newRow(".git") << u".git"_s << u"project"_s;
    QTest::newRow("missing root") << u"photo.png"_s << u"missing"_s;
}

void TestMediaImport::refusesNamesThePathRulesRefuse()
{
    QFETCH(QString, name);
    QFETCH(QString, root);

    QVERIFY(writeFile(source(name), "x"));
    // Calls the job directly because import always fills in the existing project as root.
    const QJsonObject result = tarq::mediaJob(QJsonObject {{u"operation"_s, u"import"_s},
        {u"root"_s, dir->filePath(root)}, {u"source"_s, source(name)}});
    QCOMPARE(result, QJsonObject({{u"success"_s, false}, {u"error"_s, u"Invalid media path"_s}}));
    // A refused name must leave no empty asset folder behind.
    QCOMPARE(tarq::test::treeOf(project()), QStringList());
}

void TestMediaImport::excerptIsTheFirstTwelveThousandBytes()
{
    // "ж" takes two bytes; the one at bytes 11999 and 12000 is cut in half.
    const QByteArray text = QByteArray(11999, 'a') + "ж" + QByteArray(7999, 'b');
    // 11999 + 2 + 7999.
    QCOMPARE(text.size(), 20000);
    QVERIFY(writeFile(source(u"long.txt"_s), text));

    const QJsonObject result = import(source(u"long.txt"_s));
    // The 12,000 bytes end with the first half of the letter, which decodes to a single
    // replacement character. The cut must not make the import fail or drop the rest of the
    // excerpt.
    QCOMPARE(result.value(u"excerpt"_s).toString(),
        QString(11999, u'a') + QChar(QChar::ReplacementCharacter));
    // Counts the whole file, not the excerpt.
    QCOMPARE(result.value(u"bytes"_s).toInteger(), 20000);
}

void TestMediaImport::previewsAPictureAtItsLongerSide_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("preview");

    // The longer side becomes 1536 and the other follows: 200 x 1536 / 300 = 1024.
    QTest::newRow("upper-case suffix")
        << u"PHOTO.JPG"_s << QByteArray("JPG") << QSize(300, 200) << QSize(1536, 1024);
    QTest::newRow("a small picture is enlarged")
        << u"small.png"_s << QByteArray("PNG") << QSize(100, 50) << QSize(1536, 768);
    // 40 x 1536 / 3000 = 20.48, which gives 20.
    QTest::newRow("portrait") << u"tall.bmp"_s << QByteArray("BMP") << QSize(40, 3000)
                              << QSize(20, 1536);
    QTest::newRow("the suffix does not decide the format")
        << u"really-a-png.jpg"_s << QByteArray("PNG") << QSize(64, 64) << QSize(1536, 1536);
}

void TestMediaImport::previewsAPictureAtItsLongerSide()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(QSize, preview);

    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The format is named explicitly because one row gives a PNG the suffix .jpg.
    QVERIFY(picture.save(source(name), format.constData()));

    const QJsonObject result = import(source(name));
    QCOMPARE(result.value(u"kind"_s), QJsonValue(u"image"_s));
    const QString path = result.value(u"path"_s).toString();
    QCOMPARE(result.value(u"preview"_s), QJsonValue(path + u".preview.jpg"_s));
    // Width and height are those of the source, not of the preview.
    QCOMPARE(result.value(u"width"_s), QJsonValue(size.width()));
    QCOMPARE(result.value(u"height"_s), QJsonValue(size.height()));
    QCOMPARE(result.value(u"note"_s), QJsonValue(QString()));
    QCOMPARE(tarq::test::pictureSize(inProject(path + u".preview.jpg"_s)), preview);
    // The three bytes that open a JPEG: the preview is one whatever format the source has.
    QCOMPARE(readFile(inProject(path + u".preview.jpg"_s)).left(3), QByteArray("\xff\xd8\xff"));
}

// Sixteen bits a channel make Qt's reader need 392 MB for this picture, well over its
// default allowance, though the picture is below the limit of 50 million pixels.
void TestMediaImport::decodesPicturesUpToFiftyMegapixels()
{
    // 49 million pixels. Widened to four channels of two bytes, they take 7000 x 7000 x 8 =
    // 392,000,000 bytes.
    QVERIFY(tarq::test::runSystemFfmpeg(
        {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=0x336699:s=7000x7000"_s, u"-frames:v"_s, u"1"_s,
            u"-pix_fmt"_s, u"ya16be"_s, u"-compression_level"_s, u"1"_s, source(u"big.png"_s)}));

    const QJsonObject result = import(source(u"big.png"_s));
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    QCOMPARE(result.value(u"width"_s), QJsonValue(7000));
    QCOMPARE(result.value(u"height"_s), QJsonValue(7000));
    QCOMPARE(tarq::test::pictureSize(inProject(result.value(u"preview"_s).toString())),
        QSize(1536, 1536));
}

void TestMediaImport::refusesPicturesItCannotSizeOrAboveFiftyMegapixels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    // 7142 x 7142 is 51,008,164 pixels.
    QTest::newRow("51 megapixels") << u"huge.png"_s << tarq::test::undecodablePng(7142, 7142);
    QTest::newRow("no decoder for the format") << u"photo.webp"_s << QByteArray("RIFF....WEBP");
    // A PNG states its width in bytes 16 to 19 and its height in bytes 20 to 23, so the first 20
    // bytes end before the height.
    QTest::newRow("a broken header")
        << u"broken.png"_s << tarq::test::undecodablePng(0, 0).left(20);
}

void TestMediaImport::refusesPicturesItCannotSizeOrAboveFiftyMegapixels()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    QVERIFY(writeFile(source(name), bytes));
    // A picture whose size cannot be read gets the same message as one that is too large.
    QCOMPARE(import(source(name)), QJsonObject({{u"success"_s, false}, {u"error"_s, tooLarge}}));
    // The copy stays, without a preview.
    const QStringList tree = tarq::test::treeOf(inProject(u"assets"_s));
    // The first entry is the asset folder, the second the copy in it; a preview would be a third.
    QCOMPARE(tree.size(), 2);
    QVERIFY(tree.at(1).endsWith(u'/' + name));
    QCOMPARE(readFile(inProject(u"assets/"_s + tree.at(1))), bytes);
}

void TestMediaImport::spreadsFramesOverTheDuration_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<double>>("times");

    QList<double> tenSeconds;
    QList<double> anHour;
    // Eight frames at even steps. The last lies one second before the end: at 9 s of 10, and at
    // 3599 s of 3600.
    for (int i = 0; i < 8; ++i) {
        tenSeconds.append(i * 9.0 / 7);
        anHour.append(i * 3599.0 / 7);
    }
    // The number of frames is the duration rounded up, at most 8, and a clip of up to one second
    // gives just its first picture. From 2 s on, the last frame is one second before the end: 2.5
    // s gives 0, 0.75 and 1.5. At 1.2 s that would be 0.2, too close to the first, and the
    // expected time is the middle, 0.6.
    QTest::newRow("0.8 s") << 0.8 << QList<double> {0};
    QTest::newRow("1.0 s") << 1.0 << QList<double> {0};
    QTest::newRow("1.2 s") << 1.2 << QList<double> {0, 0.6};
    QTest::newRow("2.0 s") << 2.0 << QList<double> {0, 1};
    QTest::newRow("2.5 s") << 2.5 << QList<double> {0, 0.75, 1.5};
    QTest::newRow("3 s") << 3.0 << QList<double> {0, 1, 2};
    QTest::newRow("10 s") << 10.0 << tenSeconds;
    QTest::newRow("an hour") << 3600.0 << anHour;
}

void TestMediaImport::spreadsFramesOverTheDuration()
{
    QFETCH(double, duration);
    QFETCH(QList<double>, times);

    const QList<double> found = tarq::frameTimes(duration);
    // The sizes come first because at() may not be called past the end. QCOMPARE of two doubles
    // allows for rounding, which steps such as 9/7 need.
    QCOMPARE(found.size(), times.size());
    for (qsizetype i = 0; i < times.size(); ++i)
        QCOMPARE(found.at(i), times.at(i));
}

void TestMediaImport::takesFramesOfARealClip()
{
    // Three seconds, for which frameTimes gives 0, 1 and 2; the loop below relies on these being
    // whole seconds.
    QVERIFY(tarq::test::makeClip(source(u"clip.mp4"_s), 3));

    const QJsonObject result
        = import(source(u"clip.mp4"_s), {{u"ffmpeg"_s, tarq::test::systemFfmpeg()}});
    QCOMPARE(result.value(u"kind"_s), QJsonValue(u"video"_s));
    QCOMPARE(result.value(u"note"_s), QJsonValue(videoNote));
    QCOMPARE(result.value(u"duration_seconds"_s).toDouble(), 3.0);
    const QString path = result.value(u"path"_s).toString();
    const QJsonArray frames = result.value(u"frames"_s).toArray();
    QCOMPARE(frames.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject frame = frames.at(i).toObject();
        const QString preview = path + u".%1.preview.jpg"_s.arg(i);
        QCOMPARE(frame, QJsonObject({{u"second"_s, i}, {u"preview"_s, preview}}));
        // The longer side of a frame is 1024, not the 1536 of a still picture.
        QCOMPARE(tarq::test::pictureSize(inProject(preview)), QSize(1024, 768));
    }
    // The first frame also serves as the preview of the whole video.
    QCOMPARE(result.value(u"preview"_s), QJsonValue(path + u".0.preview.jpg"_s));
}

// A probe is only read for its duration line; the frames then fail one by one.
void TestMediaImport::readsTheDurationWhateverTheProbeExitsWith()
{
    const QString fake = dir->filePath(u"tools/ffmpeg"_s);
    // Prints the duration to standard error, where ffmpeg writes its messages, then fails. Each
    // request for a frame gets the same answer and leaves no picture.
    QVERIFY(tarq::test::writeShellScript(
        fake, "echo '  Duration: 00:00:02.50, start: 0.000000, bitrate: 1 kb/s' >&2\nexit 1"));
    QVERIFY(writeFile(source(u"clip.webm"_s), "not really a video"));

    const QJsonObject result = import(source(u"clip.webm"_s), {{u"ffmpeg"_s, fake}});
    // A video without frames still counts as imported. With no frame there is no preview key, but
    // the duration stays.
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    QCOMPARE(result.value(u"duration_seconds"_s).toDouble(), 2.5);
    QCOMPARE(result.value(u"frames"_s), QJsonValue(QJsonArray()));
    QVERIFY(!result.contains(u"preview"_s));
}

void TestMediaImport::importsAVideoWithoutFfmpeg()
{
    QVERIFY(writeFile(source(u"clip.mov"_s), "not really a video"));

    // There is no program at this path. The copy is kept, and what could not be found out is
    // absent from the reply instead of zero or empty.
    const QJsonObject result
        = import(source(u"clip.mov"_s), {{u"ffmpeg"_s, dir->filePath(u"no/ffmpeg"_s)}});
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    QCOMPARE(result.value(u"frames"_s), QJsonValue(QJsonArray()));
    QVERIFY(!result.contains(u"preview"_s));
    QVERIFY(!result.contains(u"duration_seconds"_s));
}

// The probe hangs and is killed; the first frame hangs too, so no later one is tried. The
// fake's own child is killed with it.
void TestMediaImport::killsAHungFfmpegAtItsTimeOut()
{
    const QString fake = dir->filePath(u"tools/ffmpeg"_s);
    const QString calls = dir->filePath(u"calls"_s);
    // Each start adds one line to the file of calls. The sleep is a child of the script and wait
    // keeps the script alive, so killing the script alone would leave the sleep running for ten
    // minutes.
    QVERIFY(tarq::test::writeShellScript(
        fake, "echo called >> '" + calls.toUtf8() + "'\nsleep 600 &\nwait"));
    QVERIFY(writeFile(source(u"clip.mkv"_s), "not really a video"));

    tarq::MediaTimings timings;
    // Short limits for the two kinds of call, so that the test takes under a second and not the
    // usual time-outs.
    timings.probeMs = 300;
    timings.frameMs = 300;
    QElapsedTimer clock;
    clock.start();
    const QJsonObject result = import(source(u"clip.mkv"_s), {{u"ffmpeg"_s, fake}}, timings);

    // Two calls of 300 ms each must have run out. The upper bound is generous for a slow machine
    // yet far below the 600 s of the sleep.
    QVERIFY(clock.elapsed() >= 600);
    QVERIFY2(clock.elapsed() < 10000, "waited for the fake instead of killing it");
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    QCOMPARE(result.value(u"frames"_s), QJsonValue(QJsonArray()));
    QVERIFY(!result.contains(u"duration_seconds"_s));
    // One line from the probe and one from the first frame. The first frame is tried even though
    // no duration is known.
    QCOMPARE(readFile(calls), QByteArray("called\ncalled\n"));
    // A killed process may need a moment to disappear, so this polls for up to a second before
    // cleanup looks for leftovers.
    QTRY_VERIFY_WITH_TIMEOUT(tarq::test::leftoverProcesses().isEmpty(), 1000);
}

// A file named like a video may be a playlist or a list of files that names any other file
// of the machine: its frames would show that file, and go to the models with the request.
// The containers a user's video comes in still give their frames.
void TestMediaImport::ffmpegReadsOnlyTheContainersOfVideos_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("making"); // ffmpeg's arguments from the clip; none: a playlist
    QTest::addColumn<bool>("frames");

    QTest::newRow("an HLS playlist named .mp4") << u"evil.mp4"_s << QStringList() << false;
    // Copying the streams changes just the container. The WebM and AVI rows encode anew, with
    // codecs that suit those containers.
    QTest::newRow("MP4") << u"clip.mp4"_s << QStringList {u"-c"_s, u"copy"_s} << true;
    QTest::newRow("QuickTime") << u"clip.mov"_s << QStringList {u"-c"_s, u"copy"_s} << true;
    QTest::newRow("Matroska") << u"clip.mkv"_s << QStringList {u"-c"_s, u"copy"_s} << true;
    QTest::newRow("WebM") << u"clip.webm"_s
                          << QStringList {u"-c:v"_s, u"libvpx"_s, u"-c:a"_s, u"libvorbis"_s}
                          << true;
    QTest::newRow("AVI") << u"clip.avi"_s
                         << QStringList {u"-c:v"_s, u"mpeg4"_s, u"-c:a"_s, u"mp3"_s} << true;
}

void TestMediaImport::ffmpegReadsOnlyTheContainersOfVideos()
{
    QFETCH(QString, name);
    QFETCH(QStringList, making);
    QFETCH(bool, frames);

    // A playable clip outside both the project and the source folder. If ffmpeg followed the
    // playlist it would get real frames from it, so an empty result shows that the playlist was
    // not followed.
    const QString secret = dir->filePath(u"elsewhere/secret.mp4"_s);
    QVERIFY(tarq::test::makeClip(secret, 2));
    if (making.isEmpty()) {
        QVERIFY(writeFile(source(name),
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n" + secret.toUtf8()
                + "\n#EXT-X-ENDLIST\n"));
    } else {
        QVERIFY(tarq::test::runSystemFfmpeg(
            QStringList {u"-i"_s, secret} + making + QStringList {source(name)}));
    }

    const tarq::test::WorkerRun run = importThroughWorker(source(name));
    QCOMPARE(run.exitCode, 0);
    // The suffix alone decides the kind, so the playlist is still imported as a video, just
    // without anything read from it.
    QCOMPARE(run.result.value(u"kind"_s), QJsonValue(u"video"_s));
    // Frames, preview and duration come together or not at all: the probe must refuse the playlist
    // too, or a duration would appear.
    QCOMPARE(run.result.value(u"frames"_s).toArray().isEmpty(), !frames);
    QCOMPARE(run.result.contains(u"preview"_s), frames);
    QCOMPARE(run.result.contains(u"duration_seconds"_s), frames);
}

// A small file can hold a picture that takes far more memory decoded than its size shows.
// One of 16 bits a channel is read at 8; a picture that a header hides is still bounded.
void TestMediaImport::deepPicturesStayWithinTheMemoryBound_data()
{
    QTest::addColumn<QString>("pixels"); // ffmpeg's pixel format of the 7000 x 7000 PNG
    QTest::addColumn<bool>("inIcon"); // wrapped in an icon that tells 256 x 256
    QTest::addColumn<QByteArray>("file"); // the picture itself, in place of the PNG
    QTest::addColumn<QColor>("centre"); // of the preview
    QTest::addColumn<QString>("error");

    const QString undecodable = u"Не удалось декодировать изображение"_s;
    // At 16 bits the pixels alone take 7000 x 7000 x 8 bytes, or 374 MiB; at 8 bits a channel they
    // take 187 MiB.
    QTest::newRow("16-bit RGBA") << u"rgba64be"_s << false << QByteArray() << QColor(0x336699)
                                 << QString();
    // The same colour as grey is 0.299 x 51 + 0.587 x 102 + 0.114 x 153, about 92.6; 0x5c is 92.
    QTest::newRow("16-bit grey") << u"gray16be"_s << false << QByteArray()
                                 << QColor(0x5c, 0x5c, 0x5c) << QString();
    // The icon states 256 x 256, so a check of the stated size lets it pass, and the bound has to
    // hold during decoding. No colour is given because there is no preview.
    QTest::newRow("16-bit RGBA inside an icon named .png")
        << u"rgba64be"_s << true << QByteArray() << QColor() << undecodable;
    // libjpeg holds every coefficient of a progressive JPEG while it decodes, also when it
    // reads at preview size: nearly 400 MB for four channels at full resolution, stated by a header
    // of 149 bytes. A photograph's usual one, its colour at half resolution, takes 150.
    QTest::newRow("a progressive CMYK JPEG")
        << QString() << false << tarq::test::progressiveJpegStart(QSize(7000, 7000), 4, false)
        << QColor() << undecodable;
    // One full plane and two of a quarter of its size, at two bytes a coefficient: 49,000,000 x
    // 1.5 x 2 is 147 MB. Coefficients left at zero decode to mid-grey, hence 0x80.
    QTest::newRow("a progressive JPEG, the colour at half resolution")
        << QString() << false << tarq::test::progressiveJpegStart(QSize(7000, 7000), 3, true)
        << QColor(0x80, 0x80, 0x80) << QString();
}

void TestMediaImport::deepPicturesStayWithinTheMemoryBound()
{
    QFETCH(QString, pixels);
    QFETCH(bool, inIcon);
    QFETCH(QByteArray, file);
    QFETCH(QColor, centre);
    QFETCH(QString, error);

    QByteArray bytes = file;
    // A row without a file of its own describes a PNG for ffmpeg to make in the given pixel
    // format.
    if (bytes.isEmpty()) {
        const QString deep = dir->filePath(u"deep.png"_s);
        QVERIFY(tarq::test::runSystemFfmpeg(
            {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=0x336699:s=7000x7000"_s, u"-frames:v"_s,
                u"1"_s, u"-pix_fmt"_s, pixels, deep}));
        bytes = readFile(deep);
    }
    // Makes sure that the source is small, so that a limit on the file's size could not be what
    // stops it. An icon is wrapped around it afterwards.
    QVERIFY(bytes.size() < 1024 * 1024);
    if (inIcon)
        bytes = tarq::test::iconHolding(bytes);
    QVERIFY(writeFile(source(u"picture.png"_s), bytes));

    const tarq::test::WorkerRun run = importThroughWorker(source(u"picture.png"_s));
    // A peak of 0 would mean that nothing was measured. The bound is checked before the branch, so
    // it holds for refused pictures as well.
    QVERIFY2(run.peakMiB > 0 && run.peakMiB < 400, qPrintable(QString::number(run.peakMiB)));
    if (!error.isEmpty()) {
        QCOMPARE(run.result, QJsonObject({{u"success"_s, false}, {u"error"_s, error}}));
        return;
    }
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.result.value(u"width"_s), QJsonValue(7000));
    const QImage preview(inProject(run.result.value(u"preview"_s).toString()));
    QCOMPARE(preview.size(), QSize(1536, 1536));
    // The middle of the 1536 x 1536 preview. JPEG and the change of depth shift colours a little,
    // so each channel may be off by 3.
    const QColor seen = preview.pixelColor(768, 768);
    QVERIFY2(qAbs(seen.red() - centre.red()) <= 3 && qAbs(seen.green() - centre.green()) <= 3
            && qAbs(seen.blue() - centre.blue()) <= 3,
        qPrintable(seen.name()));
}

// Each of these names is refused by the project's own path check, which would then refuse to
// open, read or edit the copy without asking. The record keeps the name the user knows.
void TestMediaImport::namesTheCopySoThatTheProjectTakesIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("copy");

    // Each character that is not accepted becomes one underscore, so the length stays the same.
    QTest::newRow("a question mark") << u"Что это?.png"_s << u"Что это_.png"_s;
    // The underscore goes at the end of the stem, before the suffix: aux_.png, not aux.png_.
    QTest::newRow("a device name") << u"aux.png"_s << u"aux_.png"_s;
    QTest::newRow("a numbered device name") << u"com1.jpg"_s << u"com1_.jpg"_s;
    QTest::newRow("double quotes") << u"отчёт \"итог\".txt"_s << u"отчёт _итог_.txt"_s;
    QTest::newRow("a vertical bar") << u"a|b.txt"_s << u"a_b.txt"_s;
    QTest::newRow("a colon") << u"12:30 заметки.txt"_s << u"12_30 заметки.txt"_s;
    // Shortened, the name loses its blanks and would name a device.
    QTest::newRow("a device name that shortening uncovers")
        << u"aux"_s + QString(230, u' ') + u".txt"_s << u"aux_.txt"_s;
}

void TestMediaImport::namesTheCopySoThatTheProjectTakesIt()
{
    QFETCH(QString, name);
    QFETCH(QString, copy);

    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString suffix = QFileInfo(name).suffix();
    // The suffix doubles as the format for saving a picture; the .txt rows get plain text and
    // therefore no preview.
    QVERIFY(suffix == u"txt"_s ? writeFile(source(name), "заметка")
                               : picture.save(source(name), suffix.toLatin1().constData()));

    const tarq::test::WorkerRun run = importThroughWorker(source(name));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.result.value(u"name"_s), QJsonValue(name));
    const QString path = run.result.value(u"path"_s).toString();
    QCOMPARE(assetPath.match(path).captured(2), copy);
    tarq::Workspace workspace;
    // Reads the copy through the project's own Workspace and not with QFile, so that its path
    // rules are applied to the new name.
    workspace.open(project(), u"project"_s);
    QCOMPARE(workspace.read(path), readFile(source(name)));
    // The preview's name is built from the copy's and has to pass the same rules.
    if (run.result.contains(u"preview"_s))
        QVERIFY(QFileInfo(workspace.resolve(run.result.value(u"preview"_s).toString())).isFile());
}

// A file system holds names of 255 bytes; previews add to the copy's name.
void TestMediaImport::shortensALongNameWithItsPreviews_data()
{
    QTest::addColumn<QString>("name");

    // 122 letters of two bytes and "a.png" make 249, which fits. With the 12 bytes of
    // ".preview.jpg" it would be 261, so the copy would succeed and its preview fail.
    QTest::newRow("a picture named with 249 bytes") << QString(122, u'ф') + u"a.png"_s;
    // 120 x 2 + 5 = 245; the 14 bytes of ".0.preview.jpg" would bring it to 259.
    QTest::newRow("a video named with 245 bytes") << QString(120, u'ф') + u"a.mp4"_s;
}

void TestMediaImport::shortensALongNameWithItsPreviews()
{
    QFETCH(QString, name);

    const QString suffix = u'.' + QFileInfo(name).suffix();
    if (suffix == u".mp4"_s) {
        QVERIFY(tarq::test::makeClip(source(name), 2));
    } else {
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(source(name), "PNG"));
    }

    const tarq::test::WorkerRun run = importThroughWorker(source(name));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.result.value(u"name"_s), QJsonValue(name));
    // For a video this holds the first frame's preview twice, once from the reply itself and once
    // from frames.
    QStringList previews {run.result.value(u"preview"_s).toString()};
    for (const QJsonValue &frame : run.result.value(u"frames"_s).toArray())
        previews.append(frame.toObject().value(u"preview"_s).toString());
    // A clip of two seconds has two frames, which with the top entry makes three. Without this
    // count, a video that lost its frames would pass the loop below.
    QVERIFY(previews.size() >= (suffix == u".mp4"_s ? 3 : 1));
    for (const QString &preview : previews)
        QVERIFY2(QFileInfo(inProject(preview)).size() > 0, qPrintable(preview));
    // The stem loses its end; the suffix stays.
    const QString copy = assetPath.match(run.result.value(u"path"_s).toString()).captured(2);
    // Measured in UTF-8 bytes, as the file system does, not in characters. 223 leaves room for 32
    // more bytes.
    QVERIFY2(copy.toUtf8().size() <= 223, qPrintable(copy));
    QVERIFY(copy.endsWith(suffix));
    // The shortened stem must be the beginning of the original. A cut through the middle of a
    // two-byte letter would leave a different character and fail here.
    QVERIFY(name.startsWith(copy.chopped(suffix.size())));
}

// ffmpeg takes a "%d" in the name of a picture it writes for the place of a frame number,
// and would write the previews of such a video under names of its own.
void TestMediaImport::takesTheFramesOfAVideoNamedLikeAPattern_data()
{
    QTest::addColumn<QString>("name");

    // The names are valid for a file and are kept, so the percent sign must be dealt with when
    // ffmpeg is told where to write.
    QTest::newRow("a frame number") << u"клип %d.mp4"_s;
    QTest::newRow("a frame number of three digits") << u"clip%03d.mp4"_s;
    QTest::newRow("a percent sign") << u"50% off.mp4"_s;
}

void TestMediaImport::takesTheFramesOfAVideoNamedLikeAPattern()
{
    QFETCH(QString, name);

    QVERIFY(tarq::test::makeClip(source(name), 2));
    const tarq::test::WorkerRun run = importThroughWorker(source(name));
    QCOMPARE(run.exitCode, 0);
    const QString path = run.result.value(u"path"_s).toString();
    // Collects the copy and the previews that the reply names, to be held against what the folder
    // really contains.
    QStringList written {QFileInfo(path).fileName()};
    for (const QJsonValue &frame : run.result.value(u"frames"_s).toArray()) {
        const QString preview = frame.toObject().value(u"preview"_s).toString();
        QVERIFY2(QFileInfo(inProject(preview)).size() > 0, qPrintable(preview));
        written.append(QFileInfo(preview).fileName());
    }
    // Two frames of the two seconds, and nothing in the folder that the result does not name.
    QCOMPARE(written.size(), 3);
    // Sorted to match the order of the folder listing. A preview written under another name would
    // show up there as an extra entry.
    written.sort();
    QCOMPARE(tarq::test::treeOf(QFileInfo(inProject(path)).path()), written);
}

QTEST_MAIN(TestMediaImport)
#include "test_mediaimport.moc"
