#include "platform/InterfaceFonts.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;

// The window asks for "Segoe UI" and "Consolas", which this system does not have. Run once on
// the offscreen platform and once on the virtual display: on both, the families must resolve
// to fonts that hold Cyrillic, the code font must keep its fixed pitch, and Russian text must
// draw as letters rather than as the empty boxes of a missing glyph.
class TestInterfaceFonts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { tarq::installInterfaceFonts(); }

    void familiesResolveToCyrillicFonts_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<bool>("fixedPitch");
        QTest::newRow("interface") << u"Segoe UI"_s << u"DejaVu Sans"_s << false;
        QTest::newRow("code") << u"Consolas"_s << u"DejaVu Sans Mono"_s << true;
    }

    void familiesResolveToCyrillicFonts()
    {
        QFETCH(QString, family);
        QFETCH(QString, resolved);
        QFETCH(bool, fixedPitch);
        QFont font(family);
        font.setPixelSize(14);
        const QFontInfo info(font);
        QCOMPARE(info.family(), resolved);
        QCOMPARE(info.fixedPitch(), fixedPitch);
        const QFontMetrics metrics(font);
        for (const QChar c : u"Готов к работе ЁЖЩЪЭЮЯ"_s)
            QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
    }

    // A missing glyph draws the same box for every letter; real letters differ from each other.
    void russianLettersDrawAsDistinctShapes()
    {
        QFont font(u"Segoe UI"_s);
        font.setPixelSize(28);
        auto draw = [&font](const QString &text) {
            QImage image(48, 48, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(image.rect(), Qt::AlignCenter, text);
            return image;
        };
        const QImage zhe = draw(u"Ж"_s);
        QVERIFY(zhe != draw(u"Щ"_s));
        QVERIFY(zhe != draw(u"Ё"_s));
        QVERIFY(zhe != draw(u" "_s));
    }
};

QTEST_MAIN(TestInterfaceFonts)
#include "test_interface_fonts.moc"
