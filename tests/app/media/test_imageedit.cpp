/*
 * Runs the image media job on pictures in a temporary project and checks the written file as well
 * as the JSON reply. init lays out the same inputs for each data row, sound ones and unusable
 * ones. edit adds the fixed fields and calls the job in-process, while limitsTheSizeThatIsWritten
 * sends its job through runWorker and can check an exit code too. Refusals are judged by
 * refusalFault, whose empty answer means that nothing was wrong.
 */
#include "media/MediaJob.h"

#include "MediaTestKit.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::readFile;
using tarq::test::writeFile;

class TestImageEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void editsThePicture_data();
    void editsThePicture();
    void refusesAndLeavesNoResult_data();
    void refusesAndLeavesNoResult();
    void paintsTheBackgroundOnlyBehindTransparency();
    void decodesPicturesUpToFiftyMegapixels();
    void limitsTheSizeThatIsWritten_data();
    void limitsTheSizeThatIsWritten();

private:
    QString project() const { return dir->filePath(u"project"_s); }
    QString inProject(const QString &relative) const { return project() + u'/' + relative; }
    // Takes input and output relative to the project. The job is a copy, so the fields added to it
    // do not reach the caller's object.
    QJsonObject edit(const QString &input, const QString &output, QJsonObject job) const;

    std::unique_ptr<QTemporaryDir> dir;
};

void TestImageEdit::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Twice as wide as high, like small.jpg, so a fitted size is easy to work out: width 800 gives
    // height 400.
    QImage wide(2000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    QVERIFY(QDir().mkpath(project()));
    QVERIFY(wide.save(inProject(u"wide.png"_s)));
    QImage small(200, 100, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QVERIFY(small.save(inProject(u"small.jpg"_s)));
    QVERIFY(writeFile(inProject(u"notes.png"_s), "not a picture"));
    // 7142 x 7142 is 51,008,164 pixels, just above the limit of 50 million.
    QVERIFY(writeFile(inProject(u"huge.png"_s), tarq::test::undecodablePng(7142, 7142)));
    // Needs wide.png to be saved already. The first 200 bytes keep the PNG header, so the size can
    // be read, but the pixel data breaks off.
    QVERIFY(writeFile(inProject(u"truncated.png"_s), readFile(inProject(u"wide.png"_s)).left(200)));
}

QJsonObject TestImageEdit::edit(const QString &input, const QString &output, QJsonObject job) const
{
    job.insert(u"operation"_s, u"image"_s);
    job.insert(u"root"_s, project());
    job.insert(u"input"_s, input);
    job.insert(u"output"_s, output);
    return tarq::mediaJob(job);
}

void TestImageEdit::editsThePicture_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QSize>("size");

    const QString wide = u"wide.png"_s;
    QTest::newRow("width only") << wide << u"out/a.png"_s << QJsonObject {{u"width"_s, 800}}
                                << QSize(800, 400);
    // With one side given, the result is that of a box whose other side is the picture's own: 4000
    // x 1000 holds 2000 x 1000 and nothing larger. Enlarging takes both sides, as in the row
    // "enlarged into the box".
    QTest::newRow("a box wider than the picture")
        << wide << u"out/a.png"_s << QJsonObject {{u"width"_s, 4000}} << QSize(2000, 1000);
    QTest::newRow("height only") << wide << u"out/a.jpg"_s << QJsonObject {{u"height"_s, 100}}
                                 << QSize(200, 100);
    QTest::newRow("enlarged into the box")
        << u"small.jpg"_s << u"out/a.bmp"_s << QJsonObject {{u"width"_s, 1000}, {u"height"_s, 1000}}
        << QSize(1000, 500);
    // 12.5 counts as no width at all; it is neither rounded nor refused.
    QTest::newRow("a width that is no whole number")
        << wide << u"out/a.png"_s << QJsonObject {{u"width"_s, 12.5}} << QSize(2000, 1000);
    // 1000 + 1000 = 2000 and 500 + 500 = 1000: a crop may touch the right and bottom edges.
    QTest::newRow("crop ending exactly on the edge")
        << wide << u"out/a.png"_s << QJsonObject {{u"crop"_s, QJsonArray {1000, 500, 1000, 500}}}
        << QSize(1000, 500);
    // The order matters. Fitted first, the picture would be 100 x 50 and the crop would lie
    // outside it.
    QTest::newRow("crop, then fit")
        << wide << u"out/a.png"_s
        << QJsonObject {{u"crop"_s, QJsonArray {0, 0, 500, 500}}, {u"width"_s, 100}}
        << QSize(100, 100);
    // Text is passed over, whereas an array of the wrong length is refused; see "crop with 3
    // elements".
    QTest::newRow("crop given as text is ignored")
        << wide << u"out/a.png"_s << QJsonObject {{u"crop"_s, u"0,0,10,10"_s}} << QSize(2000, 1000);
    QTest::newRow("rotate 90") << u"small.jpg"_s << u"out/a.png"_s
                               << QJsonObject {{u"rotate"_s, 90}} << QSize(100, 200);
    QTest::newRow("rotate given as text turns by 0")
        << u"small.jpg"_s << u"out/a.png"_s << QJsonObject {{u"rotate"_s, u"90"_s}}
        << QSize(200, 100);
    QTest::newRow("upper-case suffix")
        << wide << u"out/A.JPEG"_s << QJsonObject {{u"width"_s, 20}} << QSize(20, 10);
}

void TestImageEdit::editsThePicture()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QJsonObject, job);
    QFETCH(QSize, size);

    // Read before the job runs, to show afterwards that the input was not touched.
    const QByteArray original = readFile(inProject(input));
    const QJsonObject result = edit(input, output, job);
    // The reply repeats the output path as it was given, relative to the project, and bytes must
    // agree with the file on disk.
    QCOMPARE(result,
        QJsonObject({{u"success"_s, true}, {u"path"_s, output},
            {u"bytes"_s, QFileInfo(inProject(output)).size()}}));
    QVERIFY(QFileInfo(inProject(output)).size() > 0);
    QCOMPARE(tarq::test::pictureSize(inProject(output)), size);
    // The suffix decides the format that is written. Qt's reader reports "jpeg" for .jpg files
    // too, so that one suffix is mapped before comparing.
    QByteArray format = QFileInfo(output).suffix().toLower().toLatin1();
    if (format == "jpg")
        format = "jpeg";
    QCOMPARE(QImageReader(inProject(output)).format(), format);
    QCOMPARE(readFile(inProject(input)), original);
}

void TestImageEdit::refusesAndLeavesNoResult_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QString>("message");

    const QString wide = u"wide.png"_s;
    const QString outside = u"Область обрезки за границами"_s;
    const QString exceeded = u"Размер результата превышен"_s;
    const QString colour = u"Неверный цвет фона"_s;
    const QString format = u"Формат изображения не поддерживается"_s;

    // A file that is no picture and one that is too large get the same message, because neither
    // yields an acceptable size.
    QTest::newRow("not a picture") << u"notes.png"_s << u"out/a.png"_s << QJsonObject()
                                   << u"Неподдерживаемый размер изображения"_s;
    QTest::newRow("51 megapixels") << u"huge.png"_s << u"out/a.png"_s << QJsonObject()
                                   << u"Неподдерживаемый размер изображения"_s;
    QTest::newRow("a damaged picture")
        << u"truncated.png"_s << u"out/a.png"_s << QJsonObject() << u"Изображение не читается"_s;
    QTest::newRow("crop without width")
        << wide << u"out/a.png"_s << QJsonObject {{u"crop"_s, QJsonArray {0, 0, 0, 10}}} << outside;
    // 1 + 2000 = 2001, one more than the width of 2000.
    QTest::newRow("crop one pixel past the right edge")
        << wide << u"out/a.png"_s << QJsonObject {{u"crop"_s, QJsonArray {1, 0, 2000, 1000}}}
        << outside;
    QTest::newRow("crop at a negative corner")
        << wide << u"out/a.png"_s << QJsonObject {{u"crop"_s, QJsonArray {-1, 0, 10, 10}}}
        << outside;
    QTest::newRow("crop with 3 elements")
        << wide << u"out/a.png"_s << QJsonObject {{u"crop"_s, QJsonArray {0, 0, 10}}}
        << u"crop: [x,y,width,height]"_s;
    // The limit applies to the box that was asked for. Fitted into a height of 1, the picture
    // itself would be tiny.
    QTest::newRow("50,000,001 pixels")
        << wide << u"out/a.png"_s << QJsonObject {{u"width"_s, 50'000'001}, {u"height"_s, 1}}
        << exceeded;
    // Zero and negative sides share the message for sizes that are too large.
    QTest::newRow("width 0") << wide << u"out/a.png"_s << QJsonObject {{u"width"_s, 0}} << exceeded;
    QTest::newRow("negative height")
        << wide << u"out/a.png"_s << QJsonObject {{u"height"_s, -5}} << exceeded;
    // A background of the wrong type is refused, unlike a crop or an angle of the wrong type,
    // which is ignored.
    QTest::newRow("background as a number")
        << wide << u"out/a.png"_s << QJsonObject {{u"background"_s, 255}} << colour;
    QTest::newRow("an unknown colour name")
        << wide << u"out/a.png"_s << QJsonObject {{u"background"_s, u"sunsetish"_s}} << colour;
    QTest::newRow(".txt output") << wide << u"out/a.txt"_s << QJsonObject {{u"width"_s, 10}}
                                 << format;
    QTest::newRow("no suffix") << wide << u"out/picture"_s << QJsonObject {{u"width"_s, 10}}
                               << format;
}

void TestImageEdit::refusesAndLeavesNoResult()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QJsonObject, job);
    QFETCH(QString, message);

    const QByteArray original = readFile(inProject(input));
    // Gets the reply, the expected message, the input with its earlier bytes and the path where no
    // result may be. The text it returns is what the failed test prints.
    const QString fault = tarq::test::refusalFault(
        edit(input, output, job), message, inProject(input), original, inProject(output));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestImageEdit::paintsTheBackgroundOnlyBehindTransparency()
{
    // The format needs an alpha channel for the fill to be transparent. qRgb sets full opacity, so
    // columns 0 to 4 become solid blue and columns 5 to 9 stay clear.
    QImage half(10, 10, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 5; ++x)
            half.setPixel(x, y, qRgb(0, 0, 255));
    }
    QVERIFY(half.save(inProject(u"half.png"_s)));

    const QJsonObject result
        = edit(u"half.png"_s, u"out/filled.png"_s, {{u"background"_s, u"#ff0000"_s}});
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    const QImage filled(inProject(u"out/filled.png"_s));
    // PNG keeps colours exactly, so one pixel from each half can be compared without tolerance.
    QCOMPARE(filled.pixel(2, 5), qRgb(0, 0, 255));
    QCOMPARE(filled.pixel(7, 5), qRgb(255, 0, 0));
}

// Qt's reader on its own refuses to decode a picture this large in full.
void TestImageEdit::decodesPicturesUpToFiftyMegapixels()
{
    // 7000 x 7000 is 49 million pixels, within the limit, yet about 196 MB when decoded at 4 bytes
    // a pixel.
    QVERIFY(tarq::test::runSystemFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
        u"color=c=0x336699:s=7000x7000"_s, u"-frames:v"_s, u"1"_s, inProject(u"big.jpg"_s)}));

    const QJsonObject result = edit(u"big.jpg"_s, u"out/small.png"_s, {{u"width"_s, 70}});
    QCOMPARE(result.value(u"success"_s), QJsonValue(true));
    QCOMPARE(tarq::test::pictureSize(inProject(u"out/small.png"_s)), QSize(70, 70));
}

// The box around a turned picture holds more pixels than the picture: the 50-megapixel limit
// is for what is written. A 2000 x 1000 picture fitted into 7000 x 3500 has 24.5 megapixels;
// turned by 45 degrees its box has 55.
void TestImageEdit::limitsTheSizeThatIsWritten_data()
{
    QTest::addColumn<QJsonObject>("job");
    QTest::addColumn<QSize>("size"); // of the result; none when it is refused

    // (2000 + 1000) x 0.7071 is about 2121 a side; the expected size is what Qt makes of it after
    // rounding outwards. At 4.5 million pixels it is far from the limit.
    QTest::newRow("turned by 45 degrees") << QJsonObject {{u"rotate"_s, 45}} << QSize(2123, 2122);
    // 10000 x 5000 is exactly 50 million and is still accepted. A quarter turn swaps the sides
    // without adding pixels.
    QTest::newRow("turned by 90 degrees, at the limit") << QJsonObject {{u"width"_s, 10000},
        {u"height"_s, 5000}, {u"rotate"_s, 90}} << QSize(5000, 10000);
    QTest::newRow("fitted and turned by 45 degrees")
        << QJsonObject {{u"width"_s, 7000}, {u"height"_s, 3500}, {u"rotate"_s, 45}} << QSize();
    // The box is about 7812 x 6531, or 51 million pixels, just over the limit. The sign of the
    // angle does not change its size.
    QTest::newRow("fitted and turned by 30 degrees")
        << QJsonObject {{u"width"_s, 7000}, {u"height"_s, 3500}, {u"rotate"_s, -30}} << QSize();
}

void TestImageEdit::limitsTheSizeThatIsWritten()
{
    QFETCH(QJsonObject, job);
    QFETCH(QSize, size);

    // Adds the same kind of fields as edit, but the job goes to the worker.
    job.insert(u"operation"_s, u"image"_s);
    job.insert(u"root"_s, project());
    job.insert(u"input"_s, u"wide.png"_s);
    job.insert(u"output"_s, u"out/turned.jpg"_s);
    const QByteArray original = readFile(inProject(u"wide.png"_s));
    const tarq::test::WorkerRun run = tarq::test::runWorker(job);
    // A default QSize is -1 x -1 and so not valid, which marks the rows that must be refused.
    if (size.isValid()) {
        QCOMPARE(run.exitCode, 0);
        // Reads the size from the header without decoding the picture.
        QCOMPARE(QImageReader(inProject(u"out/turned.jpg"_s)).size(), size);
        return;
    }
    const QString fault = tarq::test::refusalFault(run.result, u"Размер результата превышен"_s,
        inProject(u"wide.png"_s), original, inProject(u"out/turned.jpg"_s));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(TestImageEdit)
#include "test_imageedit.moc"
