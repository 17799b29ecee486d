// The obj_transform of a 64 MiB model (scale and move), run as the agents run it: the real
// executable with --media-job, one process per job. Beside it, a plain line-by-line rewrite
// of the same file in C++ (std::getline, strtod, printf's %.12g), as a short program written
// for the purpose would do it. Both are timed end to end, as the median of several
// interleaved rounds, and their ratio is printed: the targets are at most 1.5 and a worker
// that takes under 5 seconds.
//
//   bench_obj_transform [folder] [worker]   (a temporary folder and the built executable
//                                             when none are given)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 5;
constexpr qint64 modelBytes = 64 * 1024 * 1024;
constexpr double scale = 2.5;
constexpr std::array<double, 3> offset {1, -2, 0.5};

// A mesh as modelling tools export it: vertices with six decimals, normals, texture
// coordinates and triangles, in the proportions of a closed surface, to just under 64 MiB.
bool writeModel(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(64);
    const auto coordinate
        = [&random] { return QByteArray::number(random.generateDouble() * 20 - 10, 'f', 6); };
    QByteArray block = "# bench model\nmtllib bench.mtl\no body\n";
    qint64 written = 0;
    for (int vertex = 1; written + block.size() < modelBytes - 256; ++vertex) {
        block += "v " + coordinate() + ' ' + coordinate() + ' ' + coordinate() + '\n';
        block += "vn 0.5774 0.5774 0.5774\nvt "
            + QByteArray::number(random.generateDouble(), 'f', 4) + ' '
            + QByteArray::number(random.generateDouble(), 'f', 4) + '\n';
        if (vertex > 2) {
            const QByteArray a = QByteArray::number(vertex - 2);
            const QByteArray b = QByteArray::number(vertex - 1);
            const QByteArray c = QByteArray::number(vertex);
            block += "f " + a + '/' + a + '/' + a + ' ' + b + '/' + b + '/' + b + ' ' + c + '/' + c
                + '/' + c + '\n';
            block += "f " + c + '/' + c + '/' + c + ' ' + b + '/' + b + '/' + b + ' ' + a + '/' + a
                + '/' + a + '\n';
        }
        if (block.size() > (1 << 20)) {
            if (file.write(block) != block.size())
                return false;
            written += block.size();
            block.clear();
        }
    }
    return file.write(block) == block.size();
}

// The rewrite as a plain program would do it: vertex lines parsed with strtod and written
// with %.12g, every other line copied as it is.
bool plainRewrite(const std::string &input, const std::string &output)
{
    std::ifstream in(input, std::ios::binary);
    std::ofstream out(output, std::ios::binary);
    std::string line;
    char number[32];
    while (std::getline(in, line)) {
        const bool ended = !in.eof();
        if (line.rfind("v ", 0) != 0) {
            out << line;
            if (ended)
                out << '\n';
            continue;
        }
        const char *rest = line.c_str() + 1;
        std::string moved = "v";
        for (const double shift : offset) {
            char *end = nullptr;
            const double value = std::strtod(rest, &end);
            if (end == rest)
                return false;
            std::snprintf(number, sizeof number, " %.12g", value * scale + shift);
            moved += number;
            rest = end;
        }
        out << moved << '\n';
    }
    return bool(out);
}

// Milliseconds the function took, or nothing when it failed.
template<typename Work>
std::optional<double> timed(Work work)
{
    QElapsedTimer clock;
    clock.start();
    if (!work())
        return std::nullopt;
    return clock.nsecsElapsed() / 1e6;
}

bool runWorker(const QString &worker, const QString &project, const QString &output)
{
    const QJsonObject job {{u"operation"_s, u"obj_transform"_s}, {u"root"_s, project},
        {u"input"_s, u"model.obj"_s}, {u"output"_s, output}, {u"scale"_s, scale},
        {u"translate"_s, QJsonArray {offset[0], offset[1], offset[2]}}};
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(worker,
        {u"--media-job"_s, QString::fromUtf8(QJsonDocument(job).toJson(QJsonDocument::Compact))});
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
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
    const QStringList arguments = app.arguments();
    const QString folder = arguments.size() > 1 ? arguments.at(1) : scratch.path();
    const QString worker = arguments.size() > 2 ? arguments.at(2) : QStringLiteral(TARQ_EXECUTABLE);

    const QString project = QDir(folder).filePath(u"project"_s);
    const QString model = QDir(project).filePath(u"model.obj"_s);
    if (!QDir().mkpath(project) || !writeModel(model)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(model));
        return 1;
    }
    std::printf("model: %.1f MiB\n", QFileInfo(model).size() / 1048576.0);

    std::vector<double> ours;
    std::vector<double> plain;
    for (int round = 0; round < rounds; ++round) {
        const QString output = u"moved-%1.obj"_s.arg(round);
        const std::optional<double> transformed
            = timed([&] { return runWorker(worker, project, output); });
        const std::string rewritten
            = QFile::encodeName(QDir(folder).filePath(u"plain-%1.obj"_s.arg(round))).toStdString();
        const std::optional<double> rewrite = timed(
            [&] { return plainRewrite(QFile::encodeName(model).toStdString(), rewritten); });
        if (!transformed || !rewrite) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        ours.push_back(*transformed);
        plain.push_back(*rewrite);
        QFile::remove(QDir(project).filePath(output));
        QFile::remove(QString::fromStdString(rewritten));
    }

    const double worked = median(ours);
    const double rewritten = median(plain);
    std::printf("obj_transform (worker process), median of %d: %9.1f ms (target: under 5000)\n",
        rounds, worked);
    std::printf("plain C++ rewrite,              median of %d: %9.1f ms\n", rounds, rewritten);
    std::printf("ratio obj_transform / plain: %.2f (target: at most 1.5)\n", worked / rewritten);
    return 0;
}
