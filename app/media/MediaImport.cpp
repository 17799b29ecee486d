#include "media/MediaImport.h"

#include "base/Core.h"
#include "media/FfmpegRun.h"
#include "media/JobValues.h"
#include "media/MediaPath.h"
#include "media/NewFile.h"
#include "media/PictureReading.h"
#include "platform/ConfinedFolder.h"
#include "workspace/ProjectNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qint64 maxSourceBytes = 256 * 1024 * 1024;
constexpr qint64 chunkBytes = 1024 * 1024;
constexpr int previewSide = 1536;
constexpr int previewQuality = 82;
constexpr qint64 excerptBytes = 12000;
constexpr int maxFrames = 8;
// A file system holds names of up to 255 bytes. The copy's name leaves room for the longest
// name made from it: a frame preview's "." with the frame's time (up to 12 characters) and
// ".preview.jpg"; the save file of the copy adds 7.
constexpr qsizetype maxNameBytes = 255;
constexpr qsizetype previewNameBytes = 32;
constexpr qsizetype maxSuffixBytes = 16;

struct Kind
{
    QString name;
    QStringList suffixes;
};

QString kindOf(const QString &suffix)
{
    static const QList<Kind> kinds {
        {u"image"_s, {u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s, u"bmp"_s}},
        {u"video"_s, {u"mp4"_s, u"mov"_s, u"webm"_s, u"mkv"_s, u"avi"_s}},
        {u"3d"_s, {u"obj"_s, u"stl"_s, u"gltf"_s, u"glb"_s, u"fbx"_s, u"blend"_s}},
        {u"text"_s,
            {u"svg"_s, u"txt"_s, u"md"_s, u"json"_s, u"mtl"_s, u"csv"_s, u"html"_s, u"css"_s,
                u"js"_s, u"ts"_s, u"py"_s, u"cpp"_s, u"h"_s, u"xml"_s, u"yaml"_s, u"yml"_s,
                u"log"_s}},
    };
    for (const Kind &kind : kinds) {
        if (kind.suffixes.contains(suffix))
            return kind.name;
    }
    return u"file"_s;
}

QString noteOf(const QString &kind)
{
    if (kind == u"video"_s)
        return u"Видео: модели передаются до 8 кадров по длительности ролика с временными "
               "метками. Звук и события между кадрами не анализируются."_s;
    if (kind == u"3d"_s)
        return u"3D-ресурс: геометрия не визуализирована автоматически."_s;
    if (kind == u"file"_s)
        return u"Файл приложен как ресурс. Содержимое этого формата автоматически не "
               "распознано; нужен подходящий инструмент."_s;
    return {};
}

// Only a regular file is taken: a FIFO or a device would block or never end, and a link
// could bring in a file its name does not show.
void requireSource(const QFileInfo &source)
{
    require(entryKind(source.absoluteFilePath()) == EntryKind::Plain && source.isFile()
            && source.size() <= maxSourceBytes,
        u"Файл должен быть обычным файлом до 256 МиБ."_s);
}

qsizetype utf8Bytes(QChar character)
{
    return character.unicode() < 0x80 ? 1 : character.unicode() < 0x800 ? 2 : 3;
}

// The text cut to at most that many bytes of UTF-8, at the end of a whole character.
QString cutToBytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size()
            && text.at(end + 1).isLowSurrogate();
        const qsizetype size = pair ? 4 : utf8Bytes(text.at(end));
        if (used + size > bytes)
            break;
        used += size;
        end += pair ? 2 : 1;
    }
    return text.first(end);
}

// The name of the copy of a file called name: one the project's path rules accept, and short
// enough that the names of its previews fit the file system too. A longer name loses the end
// of its stem and keeps its suffix, which tells viewers and the edits what the file is.
QString assetName(const QString &name)
{
    const QString accepted = projectFileName(name);
    const qsizetype limit = maxNameBytes - previewNameBytes;
    if (accepted.toUtf8().size() <= limit)
        return accepted;
    const qsizetype dot = accepted.lastIndexOf(u'.');
    QString suffix = dot > 0 ? accepted.sliced(dot) : QString();
    if (suffix.toUtf8().size() > maxSuffixBytes)
        suffix.clear();
    QString stem = cutToBytes(
        accepted.first(accepted.size() - suffix.size()), limit - suffix.toUtf8().size());
    // The cut may leave the stem ending in a blank or a dot, which a name must not end in.
    while (stem.endsWith(u' ') || stem.endsWith(u'.'))
        stem.chop(1);
    // What is left may name a device ("aux" + blanks + ".png" becomes "aux.png").
    return projectFileName(stem + suffix);
}

void copyFile(const QString &source, const QString &destination)
{
    require(QDir().mkpath(QFileInfo(destination).absolutePath()),
        u"Не удалось создать папку вложения"_s);
    QFile in(source);
    require(in.open(QIODevice::ReadOnly), u"Не удалось прочитать вложение"_s);
    QSaveFile out(destination);
    require(out.open(QIODevice::WriteOnly), u"Не удалось сохранить вложение"_s);
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(chunkBytes);
        require(!chunk.isEmpty(), u"Ошибка чтения"_s);
        require(out.write(chunk) == chunk.size(), u"Ошибка копирования"_s);
    }
    require(out.commit(), u"Ошибка сохранения"_s);
}

// Decodes the picture once, at preview size where its decoder can, so a camera's photograph
// never sits in memory at full size.
void addPicturePreview(
    QJsonObject &result, const QString &root, const QString &path, const QString &copy)
{
    QImageReader reader(copy);
    readAsStored(reader);
    const QSize size = reader.size();
    require(withinPictureLimit(size), u"Изображение превышает 50 мегапикселей"_s);
    const QImage picture
        = decodeScaled(copy, size.scaled(previewSide, previewSide, Qt::KeepAspectRatio));
    require(!picture.isNull(), u"Не удалось декодировать изображение"_s);

    const QString preview = path + u".preview.jpg"_s;
    require(picture.save(safeMediaPath(root, preview), "JPG", previewQuality),
        u"Не удалось создать превью"_s);
    result.insert(u"preview"_s, preview);
    result.insert(u"width"_s, size.width());
    result.insert(u"height"_s, size.height());
}

void addExcerpt(QJsonObject &result, const QString &source)
{
    QFile file(source);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(excerptBytes) : QByteArray();
    result.insert(u"excerpt"_s, QString::fromUtf8(head));
}

// The duration ffmpeg reports while it reads the input, or a negative number when it
// reports none in time.
double probedDuration(const QString &ffmpeg, const QString &copy, const MediaTimings &timings)
{
    const FfmpegRun probe = runFfmpeg(ffmpeg,
        QStringList {u"-nostdin"_s, u"-hide_banner"_s} + ffmpegInputLimits()
            + QStringList {u"-i"_s, copy},
        {timings.probeMs, timings.probeMs, timings.killGraceMs});
    if (!probe.finished)
        return -1;
    static const QRegularExpression line(u"Duration: (\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"_s);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(probe.errors));
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
        + match.captured(3).toDouble();
}

void addFrames(QJsonObject &result, const QJsonObject &job, const QString &path,
    const QString &copy, const MediaTimings &timings)
{
    const QString root = jobText(job, u"root"_s);
    const QString ffmpeg = ffmpegPath(job);
    const bool present = QFileInfo(ffmpeg).isFile();
    QList<double> times {0, 5, 10};
    const double duration = present ? probedDuration(ffmpeg, copy, timings) : -1;
    if (duration >= 0) {
        result.insert(u"duration_seconds"_s, duration);
        times = frameTimes(duration);
    }

    QJsonArray frames;
    for (const double time : present ? times : QList<double>()) {
        const QString preview = path + u'.' + secondsText(time) + u".preview.jpg"_s;
        // ffmpeg reads a "%d" in the name of a picture it writes as the place of a frame
        // number, and the copy's name may hold one: it writes a name of its own instead.
        NewFile target(safeMediaPath(root, preview));
        const FfmpegRun frame = runFfmpeg(ffmpeg,
            QStringList {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-n"_s} + ffmpegInputLimits()
                + QStringList {u"-ss"_s, secondsText(time), u"-i"_s, copy, u"-frames:v"_s, u"1"_s,
                    u"-vf"_s, u"scale=1024:-2"_s, target.partialPath()},
            {timings.frameMs, timings.frameMs, timings.killGraceMs});
        if (!frame.finished)
            break; // a hung ffmpeg would hang again on every later frame
        if (frame.succeeded && QFileInfo(target.partialPath()).size() > 0
            && target.place() == NewFile::Placement::Placed)
            frames.append(QJsonObject {{u"second"_s, time}, {u"preview"_s, preview}});
    }
    result.insert(u"frames"_s, frames);
    if (!frames.isEmpty())
        result.insert(u"preview"_s, frames.first().toObject().value(u"preview"_s));
}

} // namespace

// Up to eight times spread over the clip, the last a second before its end, so the frames
// show the whole of it; one frame for a clip shorter than two seconds.
QList<double> frameTimes(double duration)
{
    const double whole = std::ceil(duration);
    if (whole < 2)
        return {0};
    const int count = int(qMin<double>(whole, maxFrames));
    const double end = duration / 2 > 1 ? duration - 1 : duration / 2;
    QList<double> times;
    for (int i = 0; i < count; ++i)
        times.append(i * end / (count - 1));
    return times;
}

QJsonObject importMedia(const QJsonObject &job, const MediaTimings &timings)
{
    const QFileInfo source(jobText(job, u"source"_s));
    requireSource(source);
    const QString kind = kindOf(source.suffix().toLower());
    const QString root = jobText(job, u"root"_s);
    // The record keeps the source's own name for display; the copy has one the project takes.
    const QString path = u"assets/"_s + id() + u'/' + assetName(source.fileName());
    const QString copy = safeMediaPath(root, path);
    copyFile(source.absoluteFilePath(), copy);

    QJsonObject result {
        {u"success"_s, true},
        {u"id"_s, id()},
        {u"name"_s, source.fileName()},
        {u"path"_s, path},
        {u"bytes"_s, source.size()},
        {u"kind"_s, kind},
    };
    const QString suffix = source.suffix().toLower();
    if (kind == u"image"_s)
        addPicturePreview(result, root, path, copy);
    if (kind == u"text"_s || suffix == u"obj"_s || suffix == u"gltf"_s)
        addExcerpt(result, source.absoluteFilePath());
    if (kind == u"video"_s)
        addFrames(result, job, path, copy, timings);
    result.insert(u"note"_s, noteOf(kind));
    return result;
}

} // namespace tarq
