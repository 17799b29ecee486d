// The import of a 24-megapixel JPEG (the copy into the project and the 1536-pixel preview),
// run as the application runs it: the real executable with --media-job, one process per
// file. Beside it, ffmpeg scales the same file to a preview of the same size, also one
// process per file. Both are timed end to end, as the median of several interleaved rounds,
// and their ratio is printed: at most 1 means importing a photograph straight from a camera
// costs no more than having ffmpeg make its preview.
//
//   bench_media_import [folder]      (a temporary folder when none is given)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 7;
constexpr int width = 6000;
constexpr int height = 4000;

// A photograph's worth of detail: smooth gradients under sensor-like noise, so the JPEG is
// about as large and as costly to decode as a camera's.
QImage photograph()
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(24);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(noise.bounded(24u)) - 12;
            line[x] = qRgb(qBound(0, x * 255 / width + grain, 255),
                qBound(0, y * 255 / height + grain, 255),
                qBound(0, 128 + ((x / 300 + y / 300) % 2) * 60 + grain, 255));
        }
    }
    return picture;
}

// Milliseconds from start to exit, or nothing when the program failed.
std::optional<double> timed(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString folder = app.arguments().size() > 1 ? app.arguments().at(1) : scratch.path();
    const QString ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is not on PATH\n");
        return 1;
    }

    const QString photo = QDir(folder).filePath(u"camera.jpg"_s);
    if (!QDir().mkpath(folder) || !photograph().save(photo, "JPG", 92)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(photo));
        return 1;
    }
    std::printf("photograph: %d x %d, %.1f MB\n", width, height, QFileInfo(photo).size() / 1e6);

    std::vector<double> worker;
    std::vector<double> scaler;
    for (int round = 0; round < rounds; ++round) {
        const QString project = QDir(folder).filePath(u"project-%1"_s.arg(round));
        QDir().mkpath(project);
        const QJsonObject job {
            {u"operation"_s, u"import"_s}, {u"root"_s, project}, {u"source"_s, photo}};
        const std::optional<double> imported = timed(QStringLiteral(TARQ_EXECUTABLE),
            {u"--media-job"_s,
                QString::fromUtf8(QJsonDocument(job).toJson(QJsonDocument::Compact))});
        const std::optional<double> scaled = timed(ffmpeg,
            {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-n"_s, u"-i"_s, photo, u"-vf"_s,
                u"scale=1536:-2"_s, u"-q:v"_s, u"3"_s,
                QDir(folder).filePath(u"ffmpeg-%1.jpg"_s.arg(round))});
        if (!imported || !scaled) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        worker.push_back(*imported);
        scaler.push_back(*scaled);
    }

    const double ours = median(worker);
    const double theirs = median(scaler);
    std::printf("import (copy and preview), median of %d: %8.1f ms\n", rounds, ours);
    std::printf("ffmpeg preview,            median of %d: %8.1f ms\n", rounds, theirs);
    std::printf("ratio import / ffmpeg: %.2f (target: at most 1)\n", ours / theirs);
    return 0;
}
