/*
 * Runs the video and frame jobs on a short clip in a throwaway project and checks the answer, the
 * files left behind and the processes left running. The clip is made once and copied into a fresh
 * project before each row; edit() completes a row's job and calls mediaJob(). Some tests use the
 * system's ffmpeg, others a shell script in its place that records its arguments, fails, hangs or
 * cannot start. Refusals go through refusalFault(), whose text must come back empty, and cleanup()
 * looks for leftover processes after each row. The playlist rows go through runWorker() instead,
 * as their input is not the clip.
 */
#include "media/MediaJob.h"

#include "MediaTestKit.h"
#include "Processes.h"
#include "SpecialFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::readFile;
using tarq::test::writeFile;

namespace {

// The text names 110 seconds whatever limit is set, so it is expected even where the test shortens
// the limit to 400 ms.
const QString timedOut = u"Обработка превысила 110 секунд; разделите видео на части"_s;

// A stand-in for ffmpeg that writes its arguments, one a line, where the test reads them,
// then writes a few bytes to the file named last, as ffmpeg writes its output.
QByteArray recordingFfmpeg(const QString &record)
{
    // "for argument" without a list walks the script's own arguments, and last ends up as the
    // output path. The record path stands in single quotes, so it must hold none itself. printf
    // gets each argument through %s, which keeps a % in it from being read as a format.
    return "for argument; do printf '%s\\n' \"$argument\" >> '" + record.toUtf8()
        + "'; last=$argument; done\nprintf 'made' > \"$last\"";
}

} // namespace

class TestVideoEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void cutsARealClip_data();
    void cutsARealClip();
    void takesAFrameOfARealClip();
    void refusesAndLeavesNoResult_data();
    void refusesAndLeavesNoResult();
    void refusesAFramePastTheEnd();
    void passesTheArgumentsItIsGiven_data();
    void passesTheArgumentsItIsGiven();
    void reportsTheEndOfFfmpegsErrors();
    void killsAnFfmpegThatOutlivesItsTime_data();
    void killsAnFfmpegThatOutlivesItsTime();
    void reportsAnFfmpegThatCannotStart();
    void readsNoFileThatAPlaylistNames_data();
    void readsNoFileThatAPlaylistNames();

private:
    QString project() const { return dir->filePath(u"project"_s); }
    QString inProject(const QString &relative) const { return project() + u'/' + relative; }
    QJsonObject edit(const QString &operation, const QString &output, QJsonObject job,
        const tarq::MediaTimings &timings = {}) const;

    // Lives as long as the test object and holds the one encoded clip; dir is replaced before each
    // row.
    QTemporaryDir clips;
    std::unique_ptr<QTemporaryDir> dir;
};

// One clip for the whole run: wide and small, so that even a 7680-pixel cut is quick.
void TestVideoEdit::initTestCase()
{
    QVERIFY(clips.isValid());
    // The 4:1 shape fixes the heights: a width of 80 gives 20, and 7680 gives 1920.
    QVERIFY(tarq::test::makeClip(clips.filePath(u"clip.mp4"_s), 2, u"160x40"_s));
}

void TestVideoEdit::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(project()));
    QVERIFY(QFile::copy(clips.filePath(u"clip.mp4"_s), inProject(u"clip.mp4"_s)));
}

void TestVideoEdit::cleanup()
{
    // Runs after each row, failed ones included, so a process that outlives its job is reported
    // against the row that started it.
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

QJsonObject TestVideoEdit::edit(const QString &operation, const QString &output, QJsonObject job,
    const tarq::MediaTimings &timings) const
{
    job.insert(u"operation"_s, operation);
    job.insert(u"root"_s, project());
    job.insert(u"input"_s, u"clip.mp4"_s);
    job.insert(u"output"_s, output);
    // A row that brings its own ffmpeg, a script or a bad path, keeps it; the other keys are
    // always overwritten.
    if (!job.contains(u"ffmpeg"_s))
        job.insert(u"ffmpeg"_s, tarq::test::systemFfmpeg());
    return tarq::mediaJob(job, timings);
}

void TestVideoEdit::cutsARealClip_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QJsonObject>("job");

    const QJsonObject tenth {{u"duration"_s, 0.2}};
    // 16 and 7680 are the ends of the accepted range; 15 and 7681 are refused below.
    QTest::newRow("width 16") << u"cut/a.mp4"_s
                              << QJsonObject {{u"duration"_s, 0.2}, {u"width"_s, 16}};
    QTest::newRow("width 7680") << u"cut/a.mp4"_s
                                << QJsonObject {{u"duration"_s, 0.2}, {u"width"_s, 7680}};
    // The suffix is accepted in any case, and the result must keep the name exactly as it was
    // asked for.
    QTest::newRow("upper-case MP4") << u"cut/clip.MP4"_s << tenth;
    // Without a duration the cut runs to the end of the clip.
    QTest::newRow("to the end, from 1.5 s") << u"cut/a.mp4"_s << QJsonObject {{u"start"_s, 1.5}};
}

void TestVideoEdit::cutsARealClip()
{
    QFETCH(QString, output);
    QFETCH(QJsonObject, job);

    const QByteArray original = readFile(inProject(u"clip.mp4"_s));
    const QJsonObject result = edit(u"video"_s, output, job);
    QCOMPARE(result,
        QJsonObject({{u"success"_s, true}, {u"path"_s, output},
            {u"bytes"_s, QFileInfo(inProject(output)).size()}}));
    // QFileInfo gives a size of 0 for a file that is not there, so the comparison above could hold
    // with no result at all.
    QVERIFY(QFileInfo(inProject(output)).size() > 0);
    QCOMPARE(readFile(inProject(u"clip.mp4"_s)), original);
    // Only the result: ffmpeg's own file has taken the result's name.
    QCOMPARE(tarq::test::treeOf(inProject(u"cut"_s)), QStringList {QFileInfo(output).fileName()});
}

void TestVideoEdit::takesAFrameOfARealClip()
{
    const QJsonObject result
        = edit(u"frame"_s, u"frames/one.png"_s, {{u"start"_s, 1}, {u"width"_s, 80}});
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    // Half the clip's width of 160 gives half its height of 40.
    QCOMPARE(tarq::test::pictureSize(inProject(u"frames/one.png"_s)), QSize(80, 20));
    QCOMPARE(tarq::test::treeOf(inProject(u"frames"_s)), QStringList {u"one.png"_s});
}

void TestVideoEdit::refusesAndLeavesNoResult_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QString>("message");

    const QString width = u"Ширина видео должна быть 16–7680"_s;
    const QString interval = u"Неверный интервал видео"_s;
    QTest::newRow("width 15") << u"video"_s << u"cut/a.mp4"_s << QJsonObject {{u"width"_s, 15}}
                              << width;
    QTest::newRow("width 7681") << u"video"_s << u"cut/a.mp4"_s << QJsonObject {{u"width"_s, 7681}}
                                << width;
    // The width limits hold for a frame as well as for a cut.
    QTest::newRow("a frame of width 15")
        << u"frame"_s << u"cut/a.png"_s << QJsonObject {{u"width"_s, 15}} << width;
    QTest::newRow(".mov") << u"video"_s << u"cut/clip.mov"_s << QJsonObject()
                          << u"Видео сохраняется в MP4"_s;
    QTest::newRow("a webp frame") << u"frame"_s << u"cut/a.webp"_s << QJsonObject()
                                  << u"Кадр сохраняется в PNG/JPG"_s;
    // 864,000 seconds is 10 times 86,400.
    QTest::newRow("start of ten days")
        << u"video"_s << u"cut/a.mp4"_s << QJsonObject {{u"start"_s, 864000}} << interval;
    QTest::newRow("negative duration")
        << u"video"_s << u"cut/a.mp4"_s << QJsonObject {{u"duration"_s, -1}} << interval;
    // The duration is checked although a frame has no use for it; a valid one, such as the 9 in
    // the arguments test, is accepted and left out of ffmpeg's arguments.
    QTest::newRow("a frame checks the duration too")
        << u"frame"_s << u"cut/a.jpg"_s << QJsonObject {{u"duration"_s, 864000}} << interval;
    QTest::newRow("no ffmpeg") << u"video"_s << u"cut/a.mp4"_s
                               << QJsonObject {{u"ffmpeg"_s, u"/nonexistent/ffmpeg"_s}}
                               << u"FFmpeg не найден. Укажите путь в настройках API."_s;
    // The path exists, but a folder is no program, so the answer is the same as for a missing one.
    QTest::newRow("ffmpeg that is a folder")
        << u"frame"_s << u"cut/a.png"_s << QJsonObject {{u"ffmpeg"_s, u"/usr"_s}}
        << u"FFmpeg не найден. Укажите путь в настройках API."_s;
}

void TestVideoEdit::refusesAndLeavesNoResult()
{
    QFETCH(QString, operation);
    QFETCH(QString, output);
    QFETCH(QJsonObject, job);
    QFETCH(QString, message);

    const QByteArray original = readFile(inProject(u"clip.mp4"_s));
    const QString fault = tarq::test::refusalFault(edit(operation, output, job), message,
        inProject(u"clip.mp4"_s), original, inProject(output));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// ffmpeg ends well without writing anything; that is not a result.
void TestVideoEdit::refusesAFramePastTheEnd()
{
    const QByteArray original = readFile(inProject(u"clip.mp4"_s));
    // The start of 30 s lies far past the end of the clip, so there is no frame to write.
    const QString fault
        = tarq::test::refusalFault(edit(u"frame"_s, u"late/a.png"_s, {{u"start"_s, 30}}),
            u"FFmpeg не создал файл результата"_s, inProject(u"clip.mp4"_s), original,
            inProject(u"late/a.png"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestVideoEdit::passesTheArgumentsItIsGiven_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QStringList>("middle"); // after the input, before the output

    // These follow the optional -t and -vf of a cut; a frame gets none of them.
    const QStringList encode {
        u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"fast"_s, u"-crf"_s, u"23"_s, u"-c:a"_s, u"aac"_s};
    // The start is not in this list: it goes before the input and is checked apart. With -2,
    // ffmpeg picks the height that keeps the shape and is even, as H.264 encoding in the usual
    // 4:2:0 format needs.
    QTest::newRow("a cut with length and width")
        << u"video"_s << u"cut/a.mp4"_s
        << QJsonObject {{u"start"_s, 1.23456789}, {u"duration"_s, 2.5}, {u"width"_s, 640}}
        << QStringList {u"-t"_s, u"2.5"_s, u"-vf"_s, u"scale=640:-2"_s} + encode;
    // A width of 12.5 is below 16 yet not refused: one that is not a whole number counts as not
    // given, so no scale filter appears.
    QTest::newRow("a cut to the end without scaling")
        << u"video"_s << u"cut/a.mp4"_s << QJsonObject {{u"width"_s, 12.5}} << encode;
    QTest::newRow("a frame") << u"frame"_s << u"cut/a.JPG"_s
                             << QJsonObject {{u"start"_s, 1.23456789}, {u"duration"_s, 9}}
                             << QStringList {u"-frames:v"_s, u"1"_s};
}

void TestVideoEdit::passesTheArgumentsItIsGiven()
{
    QFETCH(QString, operation);
    QFETCH(QString, output);
    QFETCH(QJsonObject, job);
    QFETCH(QStringList, middle);

    // The script and its record lie beside the project, not in it, so they cannot be mistaken for
    // something the job left there.
    const QString fake = dir->filePath(u"tools/ffmpeg"_s);
    const QString record = dir->filePath(u"arguments"_s);
    QVERIFY(tarq::test::writeShellScript(fake, recordingFfmpeg(record)));
    job.insert(u"ffmpeg"_s, fake);

    const QJsonObject result = edit(operation, output, job);
    // The 4 bytes are the word "made" that the script writes to its last argument.
    QCOMPARE(result, QJsonObject({{u"success"_s, true}, {u"path"_s, output}, {u"bytes"_s, 4}}));
    QCOMPARE(readFile(inProject(output)), QByteArray("made"));

    // Each argument ends with a line end, so the split leaves an empty text at the back: "a\nb\n"
    // gives "a", "b" and "". Once that is taken off, the last entry is the output path, whose name
    // the test cannot know beforehand.
    QStringList arguments = QString::fromUtf8(readFile(record)).split(u'\n');
    QCOMPARE(arguments.takeLast(), QString());
    const QString written = arguments.takeLast();
    // Times are passed with six significant digits, so 1.23456789 becomes 1.23457; a missing start
    // is passed as 0.
    const QString start = job.contains(u"start"_s) ? u"1.23457"_s : u"0"_s;
    // ffmpeg is given the path with its links resolved, which can differ from the one built here
    // if the temporary folder lies behind a link.
    const QString input = QFileInfo(inProject(u"clip.mp4"_s)).canonicalFilePath();
    // The order matters to ffmpeg: -ss and the whitelists apply to the input only when they stand
    // before its -i. The format list has neither hls nor concat, the two kinds of list that
    // readsNoFileThatAPlaylistNames() tries.
    QCOMPARE(arguments,
        QStringList({u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-n"_s,
            u"-protocol_whitelist"_s, u"file,pipe"_s, u"-format_whitelist"_s,
            u"mov,mp4,matroska,webm,avi"_s, u"-ss"_s, start, u"-i"_s, input})
            + middle);
    // ffmpeg wrote beside the result, in the format the result's suffix names.
    const QFileInfo beside(written);
    // In the same folder, the finished file can take the result's name by a rename.
    QCOMPARE(beside.absolutePath(), QFileInfo(inProject(output)).absolutePath());
    // For "cut/a.JPG" the file ffmpeg writes ends in "jpg".
    QCOMPARE(beside.suffix(), QFileInfo(output).suffix().toLower());
    QVERIFY(!beside.exists());
}

void TestVideoEdit::reportsTheEndOfFfmpegsErrors()
{
    const QString fake = dir->filePath(u"tools/ffmpeg"_s);
    // The script leaves a half-written output, then 2000 letters and a closing message on stderr,
    // and fails. The half file must not become the result.
    QVERIFY(tarq::test::writeShellScript(fake,
        "for last; do :; done\nprintf 'half' > \"$last\"\nhead -c 2000 /dev/zero | tr '\\0' "
        "'a' >&2\nprintf 'Ошибка в конце' >&2\nexit 1"));

    const QByteArray original = readFile(inProject(u"clip.mp4"_s));
    const QString ending = u"Ошибка в конце"_s;
    // The last 1500 characters are kept, not bytes: the ending has 14, so 1486 of the 2000 letters
    // stand before it. Counted in UTF-8 the ending would take 26 and leave fewer. The prefix is
    // not part of the 1500.
    const QString expected = u"FFmpeg: "_s + QString(1500 - ending.size(), u'a') + ending;
    const QString fault
        = tarq::test::refusalFault(edit(u"video"_s, u"cut/a.mp4"_s, {{u"ffmpeg"_s, fake}}),
            expected, inProject(u"clip.mp4"_s), original, inProject(u"cut/a.mp4"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestVideoEdit::killsAnFfmpegThatOutlivesItsTime_data()
{
    QTest::addColumn<QByteArray>("body");

    // The sleep is a child of the shell, so killing the shell alone would leave it running for ten
    // minutes.
    QTest::newRow("never starts its output") << QByteArray("sleep 600 &\nwait");
    // This one has already written to its output and to stderr when it hangs: neither may save it
    // from the limit, and the half file must go.
    QTest::newRow("hangs halfway") << QByteArray(
        "for last; do :; done\nprintf 'half' > \"$last\"\necho 'frame=1' >&2\nsleep 600 &\nwait");
}

void TestVideoEdit::killsAnFfmpegThatOutlivesItsTime()
{
    QFETCH(QByteArray, body);

    const QString fake = dir->filePath(u"tools/ffmpeg"_s);
    QVERIFY(tarq::test::writeShellScript(fake, body));
    tarq::MediaTimings timings;
    timings.editMs = 400;

    const QByteArray original = readFile(inProject(u"clip.mp4"_s));
    QElapsedTimer clock;
    clock.start();
    const QJsonObject result = edit(u"video"_s, u"cut/a.mp4"_s, {{u"ffmpeg"_s, fake}}, timings);
    // The lower bound shows that the job waited out its limit instead of failing early; the upper
    // one is far below the 600 s of the sleep.
    QVERIFY(clock.elapsed() >= 400);
    QVERIFY2(clock.elapsed() < 10000, "waited for the fake instead of killing it");
    const QString fault = tarq::test::refusalFault(
        result, timedOut, inProject(u"clip.mp4"_s), original, inProject(u"cut/a.mp4"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // A killed process can stay in the process table for a moment, so the check is repeated for up
    // to a second before cleanup() makes its own.
    QTRY_VERIFY_WITH_TIMEOUT(tarq::test::leftoverProcesses().isEmpty(), 1000);
}

void TestVideoEdit::reportsAnFfmpegThatCannotStart()
{
    const QString fake = dir->filePath(u"tools/ffmpeg"_s);
    QVERIFY(tarq::test::writeShellScript(fake, "exit 0"));
    // The file is still there but has lost its execute permission, so the message differs from the
    // one for a missing ffmpeg.
    QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner));

    const QByteArray original = readFile(inProject(u"clip.mp4"_s));
    const QString fault = tarq::test::refusalFault(
        edit(u"frame"_s, u"cut/a.png"_s, {{u"ffmpeg"_s, fake}}), u"Не удалось запустить FFmpeg"_s,
        inProject(u"clip.mp4"_s), original, inProject(u"cut/a.png"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// An agent's edit of a project file that is really a playlist or a list of files would copy
// whatever the list names into the project: a file of another folder, or one behind a link
// of the project that the list's own name does not pass through.
void TestVideoEdit::readsNoFileThatAPlaylistNames_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("list"); // with SECRET for the outside clip's path

    // ffmpeg knows a playlist by its content, so the name evil.mp4 does not hide it. This one
    // names the outside clip by its full path.
    const QByteArray hls
        = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nSECRET\n#EXT-X-ENDLIST\n";
    // The path is relative and has no "..", so it looks like one inside the project; only the link
    // leads out. It holds no SECRET, and the later replacement leaves it unchanged.
    const QByteArray concat = "ffconcat version 1.0\nfile linked/secret.mp4\n";
    QTest::newRow("a cut of an HLS playlist") << u"video"_s << u"cut/a.mp4"_s << hls;
    QTest::newRow("a frame of an HLS playlist") << u"frame"_s << u"cut/a.png"_s << hls;
    QTest::newRow("a cut of a concat list through a link")
        << u"video"_s << u"cut/a.mp4"_s << concat;
}

void TestVideoEdit::readsNoFileThatAPlaylistNames()
{
    QFETCH(QString, operation);
    QFETCH(QString, output);
    QFETCH(QByteArray, list);

    const QString elsewhere = dir->filePath(u"elsewhere"_s);
    QVERIFY(QDir().mkpath(elsewhere));
    // The outside file is a real clip: if ffmpeg did follow the list, the job could succeed and
    // the test would notice.
    QVERIFY(QFile::copy(clips.filePath(u"clip.mp4"_s), elsewhere + u"/secret.mp4"_s));
    QVERIFY(tarq::test::makeLink(elsewhere, inProject(u"linked"_s)));
    QVERIFY(writeFile(inProject(u"evil.mp4"_s),
        list.replace("SECRET", QFile::encodeName(elsewhere + u"/secret.mp4"_s))));

    // edit() would put clip.mp4 in as the input, so the job is written out here.
    const tarq::test::WorkerRun run = tarq::test::runWorker(
        {{u"operation"_s, operation}, {u"root"_s, project()}, {u"input"_s, u"evil.mp4"_s},
            {u"output"_s, output}, {u"ffmpeg"_s, tarq::test::systemFfmpeg()}});
    QCOMPARE(run.exitCode, 2);
    // The prefix shows that ffmpeg was started and failed by itself. What follows is ffmpeg's own
    // wording, which is not compared.
    QVERIFY2(run.result.value(u"error"_s).toString().startsWith(u"FFmpeg: "_s),
        qPrintable(run.result.value(u"error"_s).toString()));
    QCOMPARE(tarq::test::treeOf(inProject(u"cut"_s)), QStringList());
}

QTEST_MAIN(TestVideoEdit)
#include "test_videoedit.moc"
