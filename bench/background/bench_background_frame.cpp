// Time of one background frame: the round trip through the worker (request line out, the
// user's code run, reply line back and taken as the frame) and the painting of that frame as
// the window paints it: each shape that changed since the previous frame alone, on a picture
// just large enough for it (a small circle's picture only when its size or colour changed,
// as the window moves the round item that shows it), in its colour mixed with the window's.
// For comparison, the painting of the whole frame on one window-sized picture, as the window
// painted it before, is given too. Two scenes: the example code that the settings' "Фон" tab
// offers (12 circles), whose frame in all should take under 2 ms, and a scene of 200 shapes,
// the most a frame may hold, under 4 ms (a quarter of a 60 Hz frame). Medians of 200 frames
// each, after a warm-up. What the window then spends showing the pictures is measured by
// bench_window_idle.
//
//   bench_background_frame [--worker program] [width height]
//
// The worker is the tarq built beside the benchmark unless --worker names another; the size
// is 1440 900, the window's, when not given.

#include "ExampleBackground.h"
#include "background/BackgroundRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int warmUpFrames = 20;
constexpr int measuredFrames = 200;

// An animated scene of the three kinds of shape in equal parts, each with its own colour.
const QString fullScene = uR"(
var s = [];
for (var i = 0; i < 200; ++i) {
    var a = t * 2 + i * 0.1;
    var x = (i * 37 + t * 60) % w, y = (i * 53) % h;
    if (i % 3 === 0)
        s.push({type: 'circle', x: w / 2 + Math.cos(a) * w / 3, y: h / 2 + Math.sin(a) * h / 3,
                r: 4 + i % 20, color: '#3a3a3a'});
    else if (i % 3 === 1)
        s.push({type: 'rect', x: x, y: y, w: 12 + i % 9, h: 8, color: '#2c2c2c'});
    else
        s.push({type: 'line', x: x, y: y, x2: x + 40 * Math.cos(a), y2: y + 40 * Math.sin(a),
                width: 1 + i % 4, color: '#444444'});
}
return s;
)"_s;

// A key as the canvas reads it: a value that is missing or false in JavaScript terms (0,
// empty text, null, false, NaN) takes the default.
double number(const QVariantMap &shape, const QString &key, double fallback)
{
    bool ok = false;
    const double value = shape.value(key).toDouble(&ok);
    return ok && value != 0 && !std::isnan(value) ? value : fallback;
}

// One shape as the window reads it: the keys with their defaults and clamps.
struct Shape
{
    QString type;
    double x, y, r, w, h, x2, y2, width;
    QColor color;

    bool operator==(const Shape &) const = default;
};

std::optional<Shape> shapeOf(const QVariant &item)
{
    const QVariantMap shape = item.toMap();
    const QString type = shape.value(u"type"_s).toString();
    if (type != u"circle" && type != u"rect" && type != u"line")
        return std::nullopt;
    const QString name = shape.value(u"color"_s).toString();
    return Shape {
        .type = type,
        .x = number(shape, u"x"_s, 0),
        .y = number(shape, u"y"_s, 0),
        .r = std::clamp(number(shape, u"r"_s, 10), 0.0, 2000.0),
        .w = number(shape, u"w"_s, 10),
        .h = number(shape, u"h"_s, 10),
        .x2 = number(shape, u"x2"_s, 0),
        .y2 = number(shape, u"y2"_s, 0),
        .width = std::clamp(number(shape, u"width"_s, 1), 1.0, 30.0),
        .color = QColor(name.isEmpty() ? u"#303030"_s : name),
    };
}

void draw(QPainter &painter, const Shape &shape, const QColor &color, QPointF origin)
{
    const double x = shape.x - origin.x();
    const double y = shape.y - origin.y();
    if (shape.type == u"circle") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(x, y), shape.r, shape.r);
    } else if (shape.type == u"rect") {
        painter.fillRect(QRectF(x, y, shape.w, shape.h), color);
    } else {
        painter.setPen(QPen(color, shape.width, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(x, y), QPointF(shape.x2 - origin.x(), shape.y2 - origin.y()));
    }
}

// Clears the image and draws the shapes in order, as the window's one canvas did.
void paintWhole(QImage &image, const QVariantList &frame)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QVariant &item : frame) {
        if (const std::optional<Shape> shape = shapeOf(item))
            draw(painter, *shape, shape->color, {0, 0});
    }
}

// The box on whole pixels a shape's drawing covers, with a pixel of room on each side.
QRect boxOf(const Shape &shape, QSize area)
{
    QRectF extent;
    if (shape.type == u"circle")
        extent = QRectF(shape.x - shape.r, shape.y - shape.r, 2 * shape.r, 2 * shape.r);
    else if (shape.type == u"rect")
        extent = QRectF(shape.x, shape.y, shape.w, shape.h).normalized();
    else
        extent
            = QRectF(QPointF(shape.x, shape.y), QPointF(shape.x2, shape.y2))
                  .normalized()
                  .adjusted(-shape.width / 2, -shape.width / 2, shape.width / 2, shape.width / 2);
    const QRect box(int(std::floor(extent.left())) - 1, int(std::floor(extent.top())) - 1,
        int(std::ceil(extent.width())) + 3, int(std::ceil(extent.height())) + 3);
    return box.intersected(QRect(QPoint(0, 0), area));
}

// The shapes as the window draws them, each alone in its colour mixed with the window's for
// the background's opacity; only those that changed since the previous frame are drawn.
void paintChanged(
    std::vector<std::optional<Shape>> &previous, const QVariantList &frame, QSize area)
{
    const QColor window(0x11, 0x11, 0x11);
    constexpr double opacity = 0.55;
    std::vector<std::optional<Shape>> current;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        current.push_back(shapeOf(frame.at(i)));
        const std::optional<Shape> &shape = current.back();
        const std::optional<Shape> before
            = size_t(i) < previous.size() ? previous[size_t(i)] : std::nullopt;
        if (!shape || shape == before)
            continue;
        const QColor mixed
            = QColor::fromRgbF(float(opacity * shape->color.redF() + (1 - opacity) * window.redF()),
                float(opacity * shape->color.greenF() + (1 - opacity) * window.greenF()),
                float(opacity * shape->color.blueF() + (1 - opacity) * window.blueF()),
                shape->color.alphaF());
        const bool disc = shape->type == u"circle" && 2 * shape->r <= 256;
        // A round item keeps its picture while only its place changes.
        if (disc && before && before->type == u"circle" && before->r == shape->r
            && before->color == shape->color)
            continue;
        const QRect box = disc
            ? QRect(0, 0, int(std::ceil(2 * shape->r)), int(std::ceil(2 * shape->r)))
            : boxOf(*shape, area);
        if (box.isEmpty())
            continue;
        QImage picture(box.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, *shape, mixed,
            disc ? QPointF(shape->x - shape->r, shape->y - shape->r) : QPointF(box.topLeft()));
    }
    previous = std::move(current);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

struct Scene
{
    const char *name;
    QString code;
    qsizetype shapes;
    double targetMs;
};

// Renders the scene's frames through the renderer and prints their medians; false when a
// frame failed.
bool measure(tarq::BackgroundRenderer &renderer, const Scene &scene, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);

    // A reply is taken when changed() brings a frame or an error; the clearing of the new
    // code brings neither.
    QEventLoop loop;
    bool taken = false;
    const QMetaObject::Connection seen
        = QObject::connect(&renderer, &tarq::BackgroundRenderer::changed, &loop, [&] {
              if (!renderer.frame().isEmpty() || !renderer.error().isEmpty()) {
                  taken = true;
                  loop.quit();
              }
          });

    std::vector<double> trips, paints, wholes, totals;
    std::vector<std::optional<Shape>> previous;
    for (int i = 0; i < warmUpFrames + measuredFrames; ++i) {
        taken = false;
        QElapsedTimer clock;
        clock.start();
        // The window's 100 ms ticks, on an animated time.
        renderer.render(scene.code, 1.7e9 + i * 0.1, width, height);
        if (!taken)
            loop.exec();
        const qint64 tripNs = clock.nsecsElapsed();
        if (!renderer.error().isEmpty() || renderer.frame().size() != scene.shapes) {
            std::fprintf(stderr, "frame %d failed: %s (%lld shapes)\n", i,
                qPrintable(renderer.error()), static_cast<long long>(renderer.frame().size()));
            return false;
        }
        paintChanged(previous, renderer.frame(), image.size());
        const qint64 totalNs = clock.nsecsElapsed();
        QElapsedTimer whole;
        whole.start();
        paintWhole(image, renderer.frame());
        const qint64 wholeNs = whole.nsecsElapsed();
        if (i >= warmUpFrames) {
            trips.push_back(double(tripNs) / 1e6);
            paints.push_back(double(totalNs - tripNs) / 1e6);
            wholes.push_back(double(wholeNs) / 1e6);
            totals.push_back(double(totalNs) / 1e6);
        }
    }
    QObject::disconnect(seen);

    std::printf("\nbackground frame of %s (%lld shapes), %dx%d, %d frames after %d warm-up\n",
        scene.name, static_cast<long long>(scene.shapes), width, height, measuredFrames,
        warmUpFrames);
    std::printf("%-28s %10s %10s\n", "", "median ms", "p90 ms");
    std::printf("%-28s %10.3f %10.3f\n", "round trip through worker", median(trips),
        percentile(trips, 0.9));
    std::printf("%-28s %10.3f %10.3f\n", "paint, shapes that changed", median(paints),
        percentile(paints, 0.9));
    std::printf("%-28s %10.3f %10.3f\n", "(paint on one window image)", median(wholes),
        percentile(wholes, 0.9));
    std::printf("%-28s %10.3f %10.3f\n", "frame in all", median(totals), percentile(totals, 0.9));
    std::printf("target: frame in all under %.0f ms: %s\n", scene.targetMs,
        median(totals) < scene.targetMs ? "met" : "missed");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString worker = QStringLiteral(TARQ_EXECUTABLE);
    if (arguments.size() > 1 && arguments.first() == u"--worker"_s) {
        worker = arguments.at(1);
        arguments = arguments.mid(2);
    }
    const int width = arguments.size() > 1 ? arguments.at(0).toInt() : 1440;
    const int height = arguments.size() > 1 ? arguments.at(1).toInt() : 900;

    tarq::BackgroundRenderer renderer;
    renderer.setWorkerOptions({.program = worker});
    const Scene scenes[] = {
        {"the settings' example", exampleBackground, 12, 2},
        {"200 shapes", fullScene, 200, 4},
    };
    for (const Scene &scene : scenes) {
        if (!measure(renderer, scene, width, height))
            return 1;
    }
    return 0;
}
