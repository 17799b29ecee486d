#include "BackendTestKit.h"
#include "WindowItems.h"

#include "platform/InterfaceFonts.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::named;
using tarq::test::phase;

namespace {

// The demo's task reaches its question after a handful of model calls.
constexpr int questionTimeoutMs = 60000;

QStringList texts(const QList<QQuickItem *> &items)
{
    QStringList all;
    for (const QQuickItem *item : items)
        all.append(item->property("text").toString());
    return all;
}

} // namespace

// The window as the program shows it, over a real backend whose demo task waits on its
// clarifying question: the card shows the engine's question with its offered answers, the
// first as the suggested one, and the composer asks for the answer. The window's own files
// write no warning against this backend, whichever of its members it does not offer yet.
//
// With TARQ_WINDOW_PICTURES naming a folder, the test also saves the window there as
// "question.png".
class TestChatWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(u"Basic"_s);
        tarq::installInterfaceFonts();
    }

    void questionCardShowsTheEnginesQuestion()
    {
        BackendKit kit;
        kit.seedProject(u"Калькулятор"_s);
        tarq::Backend &backend = kit.open();
        backend.mock.delayMs = 0;
        backend.engine.start(u"Создай калькулятор"_s, false, 1000000, {});
        QTRY_COMPARE_WITH_TIMEOUT(phase(backend), u"CLARIFICATION"_s, questionTimeoutMs);
        const QVariantMap decision = backend.uiState().value(u"decision"_s).toMap();
        const QStringList options = decision.value(u"options"_s).toStringList();
        QVERIFY(!options.isEmpty());

        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        QQmlApplicationEngine engine;
        engine.addImportPath(u"qrc:/"_s);
        engine.rootContext()->setContextProperty(u"backend"_s, &backend);
        engine.load(QUrl(u"qrc:/Tarq/Main.qml"_s));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *content = window->contentItem();

        QTRY_COMPARE(texts(named(content, u"clarificationOption"_s)), options);
        const QList<QQuickItem *> answers = named(content, u"clarificationOption"_s);
        QVERIFY(answers.first()->property("primary").toBool());
        QCOMPARE(texts(named(content, u"clarificationQuestion"_s)),
            QStringList {decision.value(u"question"_s).toString()});
        QCOMPARE(texts(named(content, u"ownAnswer"_s)), QStringList {u"Свой ответ"_s});
        QCOMPARE(named(content, u"chatInput"_s).first()->property("placeholderText").toString(),
            u"Ваш ответ…"_s);
        QCOMPARE(texts(named(content, u"composerHint"_s)),
            QStringList {u"Выберите вариант выше или напишите свой ответ"_s});
        QCOMPARE(texts(named(content, u"statusNote"_s)), QStringList {u"Нужен ваш ответ"_s});

        const QString pictures = qEnvironmentVariable("TARQ_WINDOW_PICTURES");
        if (!pictures.isEmpty()) {
            QVERIFY(QDir().mkpath(pictures));
            QVERIFY(window->grabWindow().save(QDir(pictures).filePath(u"question.png"_s)));
        }
    }
};

QTEST_MAIN(TestChatWindow)
#include "test_chat_window.moc"
