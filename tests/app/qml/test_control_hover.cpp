#include "platform/InterfaceFonts.h"

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The value at a dotted path of object properties, such as "background.border.color".
QVariant valueAt(QObject *object, const QByteArray &path)
{
    const QList<QByteArray> names = path.split('.');
    for (qsizetype i = 0; object && i + 1 < names.size(); ++i)
        object = object->property(names.at(i).constData()).value<QObject *>();
    return object ? object->property(names.last().constData()) : QVariant();
}

QColor colourAt(QObject *object, const QByteArray &path)
{
    return valueAt(object, path).value<QColor>();
}

} // namespace

// The window's controls under a real pointer (the QML test runner's pointer gives no hover).
// Qt keeps a control hovered when it is disabled under the pointer, by its own click or by a
// test that starts, until the pointer leaves; the control meanwhile shows the look of a
// disabled twin that was never under the pointer, not its hover.
class TestControlHover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(u"Basic"_s);
        tarq::installInterfaceFonts();
    }

    void disabledUnderThePointerShowsNoHover_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("look");
        QTest::newRow("settings button")
            << u"SoftButton { text: \"Подключить\" }"_s << QByteArray("background.color");
        QTest::newRow("settings button's border")
            << u"SoftButton { text: \"Подключить\" }"_s << QByteArray("background.border.color");
        QTest::newRow("switch") << u"Toggle { text: \"Анимации\" }"_s
                                << QByteArray("indicator.color");
        QTest::newRow("check box")
            << u"CheckOption { text: \"Код\" }"_s << QByteArray("indicator.border.color");
        QTest::newRow("drop-down list")
            << u"Choice { model: [\"Главный агент\"] }"_s << QByteArray("background.border.color");
        QTest::newRow("window button")
            << u"Action { text: \"Открыть\" }"_s << QByteArray("background.color");
    }

    void disabledUnderThePointerShowsNoHover()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, look);

        QQuickView view;
        view.engine()->addImportPath(u"qrc:/"_s);
        view.resize(400, 240);
        QQmlComponent component(view.engine());
        component.setData(
            (u"import QtQuick\nimport QtQuick.Controls\nimport Tarq\n"_s + control).toUtf8(),
            QUrl(u"qrc:/control-under-test.qml"_s));
        const std::unique_ptr<QObject> probeObject(component.create());
        // Disabled from the start, so that it shows the resting look at once.
        const std::unique_ptr<QObject> twinObject(
            component.createWithInitialProperties({{u"enabled"_s, false}}));
        auto *probe = qobject_cast<QQuickItem *>(probeObject.get());
        auto *twin = qobject_cast<QQuickItem *>(twinObject.get());
        QVERIFY2(probe && twin, qPrintable(component.errorString()));
        probe->setParentItem(view.contentItem());
        twin->setParentItem(view.contentItem());
        probe->setPosition(QPointF(20, 20));
        twin->setPosition(QPointF(20, 140));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QColor rest = colourAt(twin, look);
        QVERIFY(rest.isValid());

        QTest::mouseMove(&view, QPoint(390, 230));
        const QPoint over = probe->mapToScene(QPointF(8, 8)).toPoint();
        QTest::mouseMove(&view, over);
        QTRY_VERIFY(probe->property("hovered").toBool());
        // While enabled it shows its hover, so the pointer is really on it.
        QTRY_VERIFY(colourAt(probe, look) != rest);

        probe->setEnabled(false);
        QTest::mouseMove(&view, over + QPoint(2, 2));
        QVERIFY2(probe->property("hovered").toBool(), "the pointer still rests on the control");
        QTRY_COMPARE(colourAt(probe, look), rest);
    }
};

QTEST_MAIN(TestControlHover)
#include "test_control_hover.moc"
