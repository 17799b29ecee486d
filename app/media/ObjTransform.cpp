#include "media/ObjTransform.h"

#include "base/Core.h"
#include "media/JobValues.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QStringList>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qint64 maxInputBytes = 64 * 1024 * 1024;
constexpr qint64 maxPieceBytes = 1024 * 1024;
constexpr double maxScale = 100000;

using Offset = std::array<double, 3>;

bool isObj(const QString &path)
{
    return QFileInfo(path).suffix().toLower() == u"obj"_s;
}

// The move is used only when all three of its parts are given.
Offset offsetOf(const QJsonValue &translate)
{
    const QJsonArray parts = translate.toArray();
    if (parts.size() != 3)
        return {0, 0, 0};
    return {parts.at(0).toDouble(0), parts.at(1).toDouble(0), parts.at(2).toDouble(0)};
}

QByteArray movedVertex(const QByteArray &line, double scale, const Offset &offset)
{
    const QStringList parts = QString::fromUtf8(line).simplified().split(u' ');
    require(parts.size() >= 4, u"Повреждённая вершина OBJ"_s);
    QString moved = u"v"_s;
    for (int i = 0; i < 3; ++i) {
        bool number = false;
        const double value = parts.at(i + 1).toDouble(&number);
        require(number && std::isfinite(value), u"Неверная координата OBJ"_s);
        moved += u' ' + QString::number(value * scale + offset.at(i), 'g', 12);
    }
    for (qsizetype i = 4; i < parts.size(); ++i)
        moved += u' ' + parts.at(i);
    return moved.toUtf8() + '\n';
}

} // namespace

void transformObj(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings & /*timings*/)
{
    require(isObj(input) && isObj(output), u"Преобразование геометрии поддерживает OBJ"_s);
    QFile in(input);
    require(in.open(QIODevice::ReadOnly) && in.size() <= maxInputBytes,
        u"OBJ не читается или превышает 64 МиБ"_s);
    QSaveFile out(output);
    require(out.open(QIODevice::WriteOnly), u"Ошибка записи OBJ"_s);
    const double scale = jobNumber(job, u"scale"_s, 1.0);
    require(std::isfinite(scale) && scale > 0 && scale <= maxScale, u"Неверный масштаб"_s);
    const Offset offset = offsetOf(job.value(u"translate"_s));

    while (!in.atEnd()) {
        const QByteArray line = in.readLine(maxPieceBytes);
        const QByteArray written = line.startsWith("v ") ? movedVertex(line, scale, offset) : line;
        require(out.write(written) == written.size(), u"Ошибка записи OBJ"_s);
    }
    require(out.commit(), u"Ошибка сохранения OBJ"_s);
}

} // namespace tarq
