#include "media/ObjTransform.h"

#include "base/Core.h"
#include "media/JobValues.h"
#include "media/NewFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <QVarLengthArray>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr qint64 maxInputBytes = 64 * 1024 * 1024;
// A line is taken at most this many bytes at a time (a longer one in pieces), as it always
// has been, so that a model keeps the bytes it was given.
constexpr qint64 maxPieceBytes = 1024 * 1024 - 1;
constexpr double maxScale = 100000;
// Written out in blocks: one write per line would cost more than the rewrite itself.
constexpr qsizetype outputBlockBytes = 1024 * 1024;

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

// The number a part of an ASCII vertex line holds, read as QString::toDouble reads it: for
// such text the two accept the same finite numbers with the same values, and this one needs
// no copy of the text and no locale. false when the whole part is not a number.
bool readNumber(QByteArrayView part, double &value)
{
    bool number = false;
    value = part.toDouble(&number);
    return number;
}

// The number with 12 significant digits as QString::number writes it (a tie rounded away from
// zero, -0 as 0), which QByteArray::number does too, without a copy into UTF-16 and back.
void appendNumber(QByteArray &line, double value)
{
    line.append(QByteArray::number(value, 'g', 12));
}

// A vertex moved: "v", its three coordinates scaled and moved, the further parts as they
// were, single spaces and a line feed. Throws when the line has fewer than three coordinates
// or one that is not a number, and when a moved coordinate is no longer finite.
class VertexMover
{
public:
    VertexMover(double scale, const Offset &offset)
        : scale(scale)
        , offset(offset)
    { }

    void move(QByteArrayView line, QByteArray &moved) const
    {
        if (!isAscii(line)) {
            moveText(line, moved);
            return;
        }
        // ASCII lines are split here at the white space that QString::simplified collapses,
        // so that they come out as the text path below writes them.
        QVarLengthArray<QByteArrayView, 8> parts;
        qsizetype i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line.at(i)))
                ++i;
            const qsizetype start = i;
            while (i < line.size() && !isBlank(line.at(i)))
                ++i;
            if (i > start)
                parts.append(line.sliced(start, i - start));
        }
        require(parts.size() >= 4, u"Повреждённая вершина OBJ"_s);
        moved.append('v');
        for (int axis = 0; axis < 3; ++axis) {
            double value = 0;
            const bool number = readNumber(parts.at(axis + 1), value);
            moved.append(' ');
            appendNumber(moved, movedCoordinate(number, value, axis));
        }
        for (qsizetype part = 4; part < parts.size(); ++part)
            moved.append(' ').append(parts.at(part));
        moved.append('\n');
    }

private:
    static bool isAscii(QByteArrayView line)
    {
        for (const char byte : line) {
            if (uchar(byte) >= 0x80)
                return false;
        }
        return true;
    }

    // The white space of ASCII: tab, line feed, vertical tab, form feed, carriage return and
    // the space.
    static bool isBlank(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

    double movedCoordinate(bool number, double value, int axis) const
    {
        require(number && std::isfinite(value), u"Неверная координата OBJ"_s);
        const double moved = value * scale + offset.at(axis);
        // A huge coordinate scaled up would be written as "inf", which no reader takes.
        require(std::isfinite(moved), u"Неверная координата OBJ"_s);
        return moved;
    }

    // Any other line goes through the text functions, whose idea of white space reaches
    // beyond ASCII.
    void moveText(QByteArrayView line, QByteArray &moved) const
    {
        const QStringList parts = QString::fromUtf8(line).simplified().split(u' ');
        require(parts.size() >= 4, u"Повреждённая вершина OBJ"_s);
        QString text = u"v"_s;
        for (int axis = 0; axis < 3; ++axis) {
            bool number = false;
            const double value = parts.at(axis + 1).toDouble(&number);
            text += u' ' + QString::number(movedCoordinate(number, value, axis), 'g', 12);
        }
        for (qsizetype i = 4; i < parts.size(); ++i)
            text += u' ' + parts.at(i);
        moved.append(text.toUtf8()).append('\n');
    }

    double scale;
    Offset offset;
};

void writeOut(QIODevice &out, QByteArray &block)
{
    require(out.write(block) == block.size(), u"Ошибка записи OBJ"_s);
    block.resize(0);
}

} // namespace

void transformObj(const QJsonObject &job, const QString &input, const QString &output,
    const MediaTimings & /*timings*/)
{
    require(isObj(input) && isObj(output), u"Преобразование геометрии поддерживает OBJ"_s);
    QFile in(input);
    require(in.open(QIODevice::ReadOnly) && in.size() <= maxInputBytes,
        u"OBJ не читается или превышает 64 МиБ"_s);
    NewFile result(output);
    require(result.open(), u"Ошибка записи OBJ"_s);
    const double scale = jobNumber(job, u"scale"_s, 1.0);
    require(std::isfinite(scale) && scale > 0 && scale <= maxScale, u"Неверный масштаб"_s);
    VertexMover mover(scale, offsetOf(job.value(u"translate"_s)));

    // One buffer for every line and one for the output, each allocated once.
    QByteArray piece(maxPieceBytes + 1, Qt::Uninitialized);
    QByteArray block;
    block.reserve(outputBlockBytes + maxPieceBytes + 64);
    while (!in.atEnd()) {
        const qint64 length = in.readLine(piece.data(), piece.size());
        require(length >= 0, u"OBJ не читается или превышает 64 МиБ"_s);
        const QByteArrayView line(piece.constData(), length);
        if (line.startsWith("v "))
            mover.move(line, block);
        else
            block.append(line);
        if (block.size() >= outputBlockBytes)
            writeOut(result.device(), block);
    }
    writeOut(result.device(), block);
    const NewFile::Placement placement = result.place();
    require(placement != NewFile::Placement::Taken,
        u"Результат должен быть новым файлом; оригинал сохраняется."_s);
    require(placement == NewFile::Placement::Placed, u"Ошибка сохранения OBJ"_s);
}

} // namespace tarq
