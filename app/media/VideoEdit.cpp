/*
 * Turns a job into one ffmpeg run that yields either an MP4 clip or a single picture. The two
 * public functions differ only in the Cut they pass; the shared run checks the job's values,
 * builds the arguments in the order ffmpeg needs them, has it write to a partial path and puts the
 * result in place after a successful run.
 */
#include "media/VideoEdit.h"

#include "base/Core.h"
#include "media/FfmpegRun.h"
#include "media/JobValues.h"
#include "media/NewFile.h"

#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr double maxSeconds = 864000; // ten days
constexpr int minWidth = 16;
constexpr int maxWidth = 7680;
constexpr qsizetype keptErrorCharacters = 1500;

enum class Cut { Video, Frame };

void run(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings, Cut cut)
{
    const QString ffmpeg = ffmpegPath(job);
    require(QFileInfo(ffmpeg).isFile(), u"FFmpeg не найден. Укажите путь в настройках API."_s);
    const double start = jobNumber(job, u"start"_s, 0);
    const double duration = jobNumber(job, u"duration"_s, 0);
    require(start >= 0 && duration >= 0 && start < maxSeconds && duration < maxSeconds,
        u"Неверный интервал видео"_s);

    QStringList arguments {u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-n"_s};
    // Standing before -i, -ss seeks in the input and the output's time starts again at 0, so -t
    // below is a length: start 10 with duration 5 gives seconds 10 to 15.
    arguments << ffmpegInputLimits() << u"-ss"_s << secondsText(start) << u"-i"_s << input;
    if (cut == Cut::Frame)
        arguments << u"-frames:v"_s << u"1"_s;
    else if (duration > 0)
        arguments << u"-t"_s << secondsText(duration);
    const int width = wholeNumber(job.value(u"width"_s)).value_or(0);
    if (width != 0) {
        require(width >= minWidth && width <= maxWidth, u"Ширина видео должна быть 16–7680"_s);
        // The -2 takes the height from the aspect ratio and keeps it even, as 4:2:0 colour needs:
        // 1920x1080 at width 500 gives 282, not 281.
        arguments << u"-vf"_s << u"scale=%1:-2"_s.arg(width);
    }
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (cut == Cut::Video) {
        require(suffix == u"mp4"_s, u"Видео сохраняется в MP4"_s);
        arguments << u"-c:v"_s << u"libx264"_s << u"-preset"_s << u"fast"_s << u"-crf"_s << u"23"_s
                  << u"-c:a"_s << u"aac"_s;
    } else {
        require(suffix == u"png"_s || suffix == u"jpg"_s || suffix == u"jpeg"_s,
            u"Кадр сохраняется в PNG/JPG"_s);
    }
    // ffmpeg writes a file of its own, which takes the result's path only once ffmpeg has
    // succeeded: a failed or killed run leaves nothing there that could pass for a result.
    NewFile result(output);
    arguments << result.partialPath();

    const FfmpegRun ffmpegRun
        = runFfmpeg(ffmpeg, arguments, {timings.startMs, timings.editMs, timings.killGraceMs});
    // ffmpeg can succeed without writing a frame, for instance when start lies past the input's
    // end, so the size is checked too.
    const bool made = ffmpegRun.succeeded && QFileInfo(result.partialPath()).size() > 0;
    const bool placed = made && result.place() == NewFile::Placement::Placed;
    // A run that never started fails the later checks as well, so the earliest cause is tested
    // first.
    require(ffmpegRun.started, u"Не удалось запустить FFmpeg"_s);
    require(ffmpegRun.finished, u"Обработка превысила 110 секунд; разделите видео на части"_s);
    require(ffmpegRun.succeeded,
        u"FFmpeg: "_s + rightWhole(QString::fromUtf8(ffmpegRun.errors), keptErrorCharacters));
    require(made, u"FFmpeg не создал файл результата"_s);
    require(placed, u"Результат должен быть новым файлом; оригинал сохраняется."_s);
}

} // namespace

void cutVideo(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings)
{
    run(job, input, output, timings, Cut::Video);
}

void takeFrame(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings &timings)
{
    run(job, input, output, timings, Cut::Frame);
}

} // namespace tarq
