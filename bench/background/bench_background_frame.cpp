// Time of one background frame of 200 shapes: the round trip through the worker (request
// line out, the user's code run, reply line back and taken as the frame) and the painting of
// that frame onto a window-sized image, as the window's canvas paints it. Medians of 200
// frames, after a warm-up; the target is 4 ms in all, a quarter of a 60 Hz frame.
//
//   bench_background_frame [width height]      (1440 900, the window's size, when not given)

#include "background/BackgroundRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int warmUpFrames = 20;
constexpr int measuredFrames = 200;

// An animated scene of the three kinds of shape in equal parts, each with its own colour.
const QString scene = uR"(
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

// Clears the image and draws the shapes in order, as the window's canvas does.
void paint(QImage &image, const QVariantList &frame)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QVariant &item : frame) {
        const QVariantMap shape = item.toMap();
        const QString type = shape.value(u"type"_s).toString();
        const QString name = shape.value(u"color"_s).toString();
        const QColor color(name.isEmpty() ? u"#303030"_s : name);
        const double x = number(shape, u"x"_s, 0);
        const double y = number(shape, u"y"_s, 0);
        if (type == u"circle") {
            const double r = std::clamp(number(shape, u"r"_s, 10), 0.0, 2000.0);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QPointF(x, y), r, r);
        } else if (type == u"rect") {
            painter.fillRect(
                QRectF(x, y, number(shape, u"w"_s, 10), number(shape, u"h"_s, 10)), color);
        } else if (type == u"line") {
            painter.setPen(QPen(color, std::clamp(number(shape, u"width"_s, 1), 1.0, 30.0)));
            painter.drawLine(
                QPointF(x, y), QPointF(number(shape, u"x2"_s, 0), number(shape, u"y2"_s, 0)));
        }
    }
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int width = arguments.size() > 2 ? arguments.at(1).toInt() : 1440;
    const int height = arguments.size() > 2 ? arguments.at(2).toInt() : 900;

    tarq::BackgroundRenderer renderer;
    renderer.setWorkerOptions({.program = QStringLiteral(TARQ_EXECUTABLE)});
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);

    // A reply is taken when changed() brings a frame or an error; the clearing of the new
    // code brings neither.
    QEventLoop loop;
    bool taken = false;
    QObject::connect(&renderer, &tarq::BackgroundRenderer::changed, &loop, [&] {
        if (!renderer.frame().isEmpty() || !renderer.error().isEmpty()) {
            taken = true;
            loop.quit();
        }
    });

    std::vector<double> trips, paints, totals;
    for (int i = 0; i < warmUpFrames + measuredFrames; ++i) {
        taken = false;
        QElapsedTimer clock;
        clock.start();
        // The window's 100 ms ticks, on an animated time.
        renderer.render(scene, 1.7e9 + i * 0.1, width, height);
        if (!taken)
            loop.exec();
        const qint64 tripNs = clock.nsecsElapsed();
        if (!renderer.error().isEmpty() || renderer.frame().size() != 200) {
            std::fprintf(stderr, "frame %d failed: %s (%lld shapes)\n", i,
                qPrintable(renderer.error()), static_cast<long long>(renderer.frame().size()));
            return 1;
        }
        paint(image, renderer.frame());
        const qint64 totalNs = clock.nsecsElapsed();
        if (i >= warmUpFrames) {
            trips.push_back(double(tripNs) / 1e6);
            paints.push_back(double(totalNs - tripNs) / 1e6);
            totals.push_back(double(totalNs) / 1e6);
        }
    }

    std::printf("background frame of 200 shapes, %dx%d, %d frames after %d warm-up\n", width,
        height, measuredFrames, warmUpFrames);
    std::printf("%-28s %10s %10s\n", "", "median ms", "p90 ms");
    std::printf("%-28s %10.3f %10.3f\n", "round trip through worker", median(trips),
        percentile(trips, 0.9));
    std::printf("%-28s %10.3f %10.3f\n", "paint", median(paints), percentile(paints, 0.9));
    std::printf("%-28s %10.3f %10.3f\n", "frame in all", median(totals), percentile(totals, 0.9));
    std::printf("target: frame in all under 4 ms: %s\n", median(totals) < 4 ? "met" : "missed");
    return 0;
}
