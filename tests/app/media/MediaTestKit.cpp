/*
 * Makes inputs for the media tests, runs the real executable on them and checks what it left
 * behind. Small builders assemble PNG, icon and JPEG bytes by hand, so a header can claim any size
 * without the pixels to match. A test typically writes such bytes with writeFile, passes a job to
 * runWorker, and gives the result to refusalFault. Other helpers make real clips with ffmpeg, or
 * shell scripts that can take a program's place.
 */
#include "MediaTestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace tarq::test {

namespace {

// The CRC-32 that PNG uses, worked out bit by bit without a table. Empty input gives 0.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte such as 0xff would otherwise widen to 32
        // set bits and disturb the whole register.
        crc ^= quint8(byte);
        // The subtraction makes a mask from the lowest bit: 1 gives all ones and applies the
        // polynomial, 0 gives zero and leaves just the shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers type and data. An empty IEND is
// therefore 12 bytes: a length of 0, the type and its checksum.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    QByteArray chunk(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk += typed;
    QByteArray crc(4, Qt::Uninitialized);
    qToBigEndian<quint32>(crc32Of(typed), crc.data());
    return chunk + crc;
}

// The length includes its own two bytes but not the marker: 18 bytes of data are stored as 20.
// Being 16 bits wide, it allows at most 65533 bytes of data.
QByteArray jpegSegment(quint8 marker, const QByteArray &data)
{
    QByteArray segment(4, Qt::Uninitialized);
    segment[0] = char(0xff);
    segment[1] = char(marker);
    qToBigEndian<quint16>(quint16(data.size() + 2), segment.data() + 2);
    return segment + data;
}

QByteArray jobText(const QJsonObject &job)
{
    return QJsonDocument(job).toJson(QJsonDocument::Compact);
}

} // namespace

// Started through a small program that reports the worker's peak memory, which the end of a
// child started straight from the test process would overstate.
WorkerRun runWorker(const QJsonObject &job)
{
    QTemporaryDir scratch;
    const QString report = scratch.filePath(u"peak"_s);
    QProcess worker;
    // Errors go to the test's own log, which keeps standard output for the JSON result.
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.start(QStringLiteral(TARQ_PEAK_MEMORY),
        {report, QStringLiteral(TARQ_EXECUTABLE), u"--media-job"_s,
            QString::fromUtf8(jobText(job))});
    // On a timeout the defaults are returned, so an exit code of -1 stands apart from the 1 that
    // the helper gives for a crashed worker.
    if (!worker.waitForFinished(120000) || worker.exitStatus() != QProcess::NormalExit)
        return {};
    WorkerRun run;
    run.exitCode = worker.exitCode();
    run.result = QJsonDocument::fromJson(worker.readAllStandardOutput()).object();
    // The report is in KiB and the division rounds down: 204800 gives 200.
    run.peakMiB = readFile(report).trimmed().toLongLong() / 1024;
    return run;
}

// Here the process is the executable itself, without the memory helper between, so signals and
// kill() concern the job directly. The caller keeps the process alive and waits for it.
void startWorker(QProcess &worker, const QJsonObject &job)
{
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.start(
        QStringLiteral(TARQ_EXECUTABLE), {u"--media-job"_s, QString::fromUtf8(jobText(job))});
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders and replaces an existing file.
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty one look the same to the caller.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checksums are right and the header is valid; decoding fails because 32 times 'x' is no zlib
// stream. The header's last three bytes stay 0: compression, filter and no interlacing.
QByteArray undecodablePng(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", QByteArray(32, 'x')) + pngChunk("IEND", {});
}

QByteArray iconHolding(const QByteArray &png)
{
    // A directory of 6 bytes and one entry of 16, so the PNG starts at offset 22.
    QByteArray icon(6 + 16, '\0');
    qToLittleEndian<quint16>(1, icon.data() + 2); // an icon
    qToLittleEndian<quint16>(1, icon.data() + 4); // of one entry
    // Width and height 0 mean 256; one plane of 32 bits; the bytes and where they start.
    qToLittleEndian<quint16>(1, icon.data() + 10);
    qToLittleEndian<quint16>(32, icon.data() + 12);
    qToLittleEndian<quint32>(quint32(png.size()), icon.data() + 14);
    // Right only while the PNG is not yet appended: size() is still 22 here.
    qToLittleEndian<quint32>(quint32(icon.size()), icon.data() + 18);
    return icon + png;
}

// The file's length does not depend on the picture's size: with three channels it is 144 bytes.
// Width and height are stored in 16 bits, so neither may exceed 65535.
QByteArray progressiveJpegStart(const QSize &size, int channels, bool subsampled)
{
    QByteArray frame(6, Qt::Uninitialized);
    frame[0] = 8; // bits a sample
    // JPEG stores the height before the width.
    qToBigEndian<quint16>(quint16(size.height()), frame.data() + 1);
    qToBigEndian<quint16>(quint16(size.width()), frame.data() + 3);
    frame[5] = char(channels);
    // The frame gets three bytes for each channel and the scan two. Both use the same ids, counted
    // from 1, by which the scan refers to the frame.
    QByteArray scan(1, char(channels));
    for (int channel = 1; channel <= channels; ++channel) {
        // The first channel at twice the resolution of the others, or all alike.
        frame.append(char(channel)).append(char(subsampled && channel == 1 ? 0x22 : 0x11));
        frame.append('\0'); // quantisation table 0
        scan.append(char(channel)).append('\0'); // Huffman table 0
    }
    scan.append(QByteArray(3, '\0')); // the first scan of a progression: DC coefficients only
    // A DC table of one code, one bit long, for a difference of 0.
    const QByteArray table = QByteArray(1, '\0') + QByteArray(1, '\1') + QByteArray(16, '\0');
    // The table's only code is a single 0 bit, so the 16 zero bytes are valid data for 128 blocks,
    // after which the picture stops early.
    return QByteArray("\xff\xd8", 2) + jpegSegment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'))
        + jpegSegment(0xc2, frame) + jpegSegment(0xc4, table) + jpegSegment(0xda, scan)
        + QByteArray(16, '\0') + QByteArray("\xff\xd9", 2);
}

QSize pictureSize(const QString &path)
{
    // Decodes the picture in full, so a good header with broken pixels does not pass.
    return QImageReader(path).read().size();
}

QString systemFfmpeg()
{
    return QStandardPaths::findExecutable(u"ffmpeg"_s);
}

bool runSystemFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    // With -nostdin ffmpeg does not read the test's input or stop to ask a question.
    ffmpeg.start(
        systemFfmpeg(), QStringList {u"-nostdin"_s, u"-loglevel"_s, u"error"_s} + arguments);
    // Also false when ffmpeg is not installed, as a process that never started cannot finish.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

// The path must not exist yet: without -y, and unable to ask, ffmpeg refuses to overwrite. Width
// and height must be even for yuv420p. Two seconds give 20 frames.
bool makeClip(const QString &path, int seconds, const QString &size)
{
    const QString length = QString::number(seconds);
    return QDir().mkpath(QFileInfo(path).path())
        && runSystemFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"testsrc=duration=%1:size=%2:rate=10"_s.arg(length, size), u"-f"_s, u"lavfi"_s,
            u"-i"_s, u"sine=duration=%1"_s.arg(length), u"-c:v"_s, u"libx264"_s, u"-preset"_s,
            u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s,
            path});
}

bool writeShellScript(const QString &path, const QByteArray &body)
{
    // A newly written file is not executable, so the permission is added afterwards, for the owner
    // alone.
    return writeFile(path, "#!/bin/sh\n" + body + '\n')
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList treeOf(const QString &folder)
{
    QStringList found;
    // System adds broken links and sockets to the list. Links to folders are listed but not
    // entered.
    QDirIterator entries(folder,
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    const QDir base(folder);
    while (entries.hasNext())
        found.append(base.relativeFilePath(entries.next()));
    // The iterator promises no order, and sorting makes lists comparable.
    found.sort();
    return found;
}

// Reports the first fault found. The input must lie outside the output's folder, or it would
// itself count as something left behind.
QString refusalFault(const QJsonObject &result, const QString &message, const QString &input,
    const QByteArray &inputBytes, const QString &output)
{
    const QJsonObject failure {{u"success"_s, false}, {u"error"_s, message}};
    // Compares whole objects, so an extra key is a fault too.
    if (result != failure)
        return u"the result is "_s + QString::fromUtf8(QJsonDocument(result).toJson());
    if (readFile(input) != inputBytes)
        return u"the input changed"_s;
    const QStringList left = treeOf(QFileInfo(output).absolutePath());
    if (!left.isEmpty())
        return u"left beside the result: "_s + left.join(u", "_s);
    return {};
}

} // namespace tarq::test
