#include "BackendTestKit.h"
#include "WindowItems.h"

#include "platform/InterfaceFonts.h"

#include <QDir>
#include <QFileInfo>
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
// clarifying question (the card shows the engine's question with its offered answers, the
// first as the suggested one, and the composer asks for the answer) or on the permission for
// its command. The window's own files write no warning against this backend, whichever of its
// members it does not offer yet.
//
// With TARQ_WINDOW_PICTURES naming a folder, the tests also save the window there as
// "question.png" and "permission.png".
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

        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;
        loadWindow(engine, backend, window);
        QVERIFY(window);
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

        savePicture(*window, u"question.png"_s);
    }

    // The demo's build with a real command and command access off: the card leads to a dialog
    // that shows the step, the program, each argument, the folder and how far "Разрешить"
    // reaches, and the top bar says that the team waits for the user. Allowing runs it.
    void permissionDialogShowsTheCommandItAsksFor()
    {
        BackendKit kit;
        kit.seedProject(u"Сборка"_s);
        tarq::Backend &backend = kit.open();
        backend.mock.delayMs = 0;
        backend.setPreference(u"computer_access"_s, false);
        backend.start(u"Запусти сборку проекта"_s, false, 1000000, u"/bin/sh"_s,
            u"[\"-c\", \"echo Сборка готова > build.log\"]"_s);
        QVERIFY(tarq::test::playDemoUntil(
            backend, [&] { return !backend.engine.state().pendingApprovals.isEmpty(); }, true,
            questionTimeoutMs));

        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;
        loadWindow(engine, backend, window);
        QVERIFY(window);
        QQuickItem *content = window->contentItem();

        QTRY_COMPARE(texts(named(content, u"statusNote"_s)), QStringList {u"Нужно ваше разрешение"_s});
        QTRY_COMPARE(named(content, u"showPermissions"_s).size(), 1);
        click(*window, named(content, u"showPermissions"_s).first());
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QObject *>(u"permissions"_s)));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(texts(named(content, u"permissionStep"_s)),
            QStringList {u"Собрать выбранный проект"_s});
        QCOMPARE(texts(named(content, u"permissionProgram"_s)), QStringList {u"/bin/sh"_s});
        QCOMPARE(texts(named(content, u"permissionArguments"_s)),
            QStringList {u"-c\necho Сборка готова > build.log"_s});
        QCOMPARE(texts(named(content, u"permissionFolder"_s)), QStringList {backend.workspace.root});
        QCOMPARE(texts(named(content, u"permissionScope"_s)),
            QStringList {u"Один запуск именно этой команды в текущей задаче. Любое изменение "
                         u"команды потребует нового разрешения."_s});
        savePicture(*window, u"permission.png"_s);

        click(*window, named(content, u"allowCommand"_s).first());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(backend.workspace.root + u"/build.log"_s), questionTimeoutMs);
    }

private:
    // Main over the backend, shown; the window's own files may write no warning.
    static void loadWindow(QQmlApplicationEngine &engine, tarq::Backend &backend,
        QQuickWindow *&window)
    {
        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        engine.addImportPath(u"qrc:/"_s);
        engine.rootContext()->setContextProperty(u"backend"_s, &backend);
        engine.load(QUrl(u"qrc:/Tarq/Main.qml"_s));
        QCOMPARE(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // With TARQ_WINDOW_PICTURES naming a folder, the window is saved there under name.
    static void savePicture(QQuickWindow &window, const QString &name)
    {
        const QString pictures = qEnvironmentVariable("TARQ_WINDOW_PICTURES");
        if (pictures.isEmpty())
            return;
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(window.grabWindow().save(QDir(pictures).filePath(name)));
    }

    // A left click in the middle of item, once the window has laid it out.
    static void click(QQuickWindow &window, QQuickItem *item)
    {
        QTRY_VERIFY(item->width() > 0 && item->height() > 0);
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
};

QTEST_MAIN(TestChatWindow)
#include "test_chat_window.moc"
