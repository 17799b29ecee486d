#include "BackendTestKit.h"
#include "WindowItems.h"

#include "platform/InterfaceFonts.h"
#include "shell/WindowRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::named;
using tarq::test::phase;

namespace {

// The demo's task reaches its question after a handful of model calls.
constexpr int questionTimeoutMs = 60000;

// Every item below root with that object name, shown or not.
QList<QPointer<QQuickItem>> everyNamed(QQuickItem *root, const QString &name)
{
    QList<QPointer<QQuickItem>> found;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (child->objectName() == name)
            found.append(child);
        found.append(everyNamed(child, name));
    }
    return found;
}

QJsonObject chatRow(const QString &role, const QString &content)
{
    return {{u"id"_s, tarq::id()}, {u"role"_s, role}, {u"content"_s, content},
        {u"kind"_s, u"message"_s}, {u"time"_s, tarq::now()}};
}

QJsonObject fileEvent(const QString &taskId, const QString &path)
{
    return {{u"id"_s, tarq::id()}, {u"task_id"_s, taskId}, {u"type"_s, u"FileModified"_s},
        {u"message"_s, path}, {u"time"_s, tarq::now()},
        {u"data"_s, QJsonObject {{u"path"_s, path}}}};
}

struct History
{
    QString projectId;
    QStringList tasks; // oldest first; the last holds the conversation
};

// A project of three tasks; the last one's conversation opens with a long message and runs
// long enough to scroll, and it has a few events. The free chat holds one short message.
History seedHistory(BackendKit &kit)
{
    History history {.projectId = kit.seedProject(u"История"_s), .tasks = {}};
    kit.seed([&](tarq::Store &store) {
        for (int index = 0; index < 3; ++index) {
            const QString taskId = tarq::id();
            history.tasks.append(taskId);
            store.put(u"tasks"_s, taskId, history.projectId,
                QJsonObject {{u"id"_s, taskId}, {u"project_id"_s, history.projectId},
                    {u"phase"_s, u"COMPLETED"_s},
                    {u"spec"_s,
                        QJsonObject {{u"title"_s, u"Задача "_s + QString::number(index)}}}});
        }
        const QString last = history.tasks.last();
        QStringList lines;
        for (int line = 0; line < 200; ++line)
            lines.append(u"Строка "_s + QString::number(line));
        QList<QJsonObject> rows {chatRow(u"user"_s, lines.join(u'\n'))};
        for (int index = 0; index < 40; ++index) {
            rows.append(chatRow(index % 2 ? u"user"_s : u"assistant"_s,
                u"Сообщение "_s + QString::number(index) + u"\nвторая строка"_s));
        }
        QJsonObject report = chatRow(u"assistant"_s, u"Задача завершена."_s);
        report.insert(u"kind"_s, u"report"_s);
        rows.append(report);
        for (const QJsonObject &row : rows)
            store.put(u"messages"_s, row.value(u"id").toString(), last, row);
        const QJsonObject hello = chatRow(u"user"_s, u"Привет"_s);
        store.put(
            u"messages"_s, hello.value(u"id").toString(), u"chat:"_s + history.projectId, hello);
        for (int index = 0; index < 3; ++index) {
            const QJsonObject record = fileEvent(last, u"index.html"_s);
            store.put(u"events"_s, record.value(u"id").toString(), last, record);
        }
    });
    return history;
}

// The window over the backend, as the program loads it.
struct LoadedWindow
{
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    QElapsedTimer sinceFrame;
    int frames = 0;

    explicit LoadedWindow(tarq::Backend &backend)
    {
        tarq::publishBackend(engine, backend);
        engine.load(QUrl(u"qrc:/Tarq/Main.qml"_s));
        if (engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        sinceFrame.start();
        if (window) {
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
                sinceFrame.restart();
                ++frames;
            });
        }
    }

    // Nothing drawn for a while: no animation or movement is left running.
    bool quiet() const { return sinceFrame.elapsed() >= 300; }

    // Shown, and done drawing what it showed first.
    bool ready() const
    {
        return window && QTest::qWaitForWindowExposed(window)
            && QTest::qWaitFor([this] { return quiet(); });
    }
};

// A backend opened on the seeded history, and the window over it once the test has made the
// backend ready.
struct HistoryWindow
{
    BackendKit kit;
    History history = seedHistory(kit);
    tarq::Backend &backend = kit.open();
    std::unique_ptr<LoadedWindow> loaded;

    bool show()
    {
        loaded = std::make_unique<LoadedWindow>(backend);
        return loaded->ready();
    }

    QQuickItem *content() const { return loaded->window->contentItem(); }
    bool quiet() const { return loaded->quiet(); }
    int frames() const { return loaded->frames; }
};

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
// members it does not offer yet. A refresh keeps the delegates of what did not change, and the
// window stops drawing once it has shown a change.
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

        QTRY_COMPARE(
            texts(named(content, u"statusNote"_s)), QStringList {u"Нужно ваше разрешение"_s});
        QTRY_COMPARE(named(content, u"showPermissions"_s).size(), 1);
        click(*window, named(content, u"showPermissions"_s).first());
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QObject *>(u"permissions"_s)));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(texts(named(content, u"permissionStep"_s)),
            QStringList {u"Собрать выбранный проект"_s});
        QCOMPARE(texts(named(content, u"permissionProgram"_s)), QStringList {u"/bin/sh"_s});
        QCOMPARE(texts(named(content, u"permissionArgument"_s)),
            (QStringList {u"-c"_s, u"echo Сборка готова > build.log"_s}));
        QCOMPARE(
            texts(named(content, u"permissionFolder"_s)), QStringList {backend.workspace.root});
        QCOMPARE(texts(named(content, u"permissionScope"_s)),
            QStringList {u"Один запуск именно этой команды в текущей задаче. Любое изменение "
                         u"команды потребует нового разрешения."_s});
        savePicture(*window, u"permission.png"_s);

        click(*window, named(content, u"allowCommand"_s).first());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(backend.workspace.root + u"/build.log"_s), questionTimeoutMs);
    }

    // A refresh after a run's writes (a chat row, an event, one task rewritten) keeps every
    // delegate of the window's lists that shows a row that did not change.
    void aRefreshKeepsTheDelegatesOfTheRowsThatStayed()
    {
        HistoryWindow shown;
        tarq::Backend &backend = shown.backend;
        const QString task = shown.history.tasks.last();
        backend.workspace.write(u"index.html"_s, "<html>", u"coding"_s, -1);
        backend.workspace.write(u"app.js"_s, "run()", u"coding"_s, -1);
        backend.selectTask(task);
        QVERIFY(backend.message.isEmpty());
        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        QVERIFY(shown.show());
        QQuickItem *content = shown.content();
        QVERIFY(!everyNamed(content, u"rowText"_s).isEmpty());

        const QList<QPointer<QQuickItem>> threads = everyNamed(content, u"threadTitle"_s);
        const QList<QPointer<QQuickItem>> files = everyNamed(content, u"fileNote"_s);
        const QList<QPointer<QQuickItem>> events = everyNamed(content, u"eventText"_s);
        QCOMPARE(threads.size(), 3);
        QCOMPARE(files.size(), 2);
        QCOMPARE(events.size(), 3);

        QSignalSpy refreshed(&backend, &tarq::Backend::chatChanged);
        backend.addChat(task, u"assistant"_s, u"Новая строка"_s, u"message"_s);
        const QJsonObject record = fileEvent(task, u"app.js"_s);
        backend.store.put(u"events"_s, record.value(u"id").toString(), task, record);
        backend.renameTask(shown.history.tasks.first(), u"Переименованная"_s);
        QVERIFY(refreshed.wait());
        // Drawn since the refresh, and quiet after it: the window may have been quiet since
        // before the refresh, and the view follows the end only on the turn after its rows are
        // laid out.
        const int framesAtRefresh = shown.frames();
        QTRY_VERIFY(shown.frames() > framesAtRefresh && shown.quiet());

        // The view followed the end: the new row is shown.
        QStringList texts;
        for (QQuickItem *row : everyNamed(content, u"rowText"_s)) {
            if (row->isVisible())
                texts.append(row->property("text").toString());
        }
        QVERIFY(texts.contains(u"Новая строка"_s));
        QCOMPARE(everyNamed(content, u"eventText"_s).size(), 4);
        // The renamed task moved to the top, by a delegate of its own; the others stayed.
        QVERIFY(threads.at(0) && threads.at(1));
        QCOMPARE(threads.at(0)->property("text").toString(), u"Задача 2"_s);
        for (const QPointer<QQuickItem> &item : files)
            QVERIFY(item);
        for (const QPointer<QQuickItem> &item : events)
            QVERIFY(item);
    }

    // A task's row that changes in its place (its phase) shows the change.
    void aTaskThatMovedOnShowsItsNewPhase()
    {
        HistoryWindow shown;
        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        QVERIFY(shown.show());
        QCOMPARE(everyNamed(shown.content(), u"threadPhase"_s).size(), 3);

        const QString last = shown.history.tasks.last();
        QJsonObject task = shown.backend.store.get(u"tasks"_s, last);
        task.insert(u"phase"_s, u"CLARIFICATION"_s);
        shown.backend.store.put(u"tasks"_s, last, shown.history.projectId, task);
        QSignalSpy refreshed(&shown.backend, &tarq::Backend::changed);
        shown.backend.notifyUi();
        QVERIFY(refreshed.wait());
        QTRY_COMPARE(
            everyNamed(shown.content(), u"threadPhase"_s).first()->property("text").toString(),
            u"Жду вашего ответа"_s);
    }

    // Opening a conversation whose first message is long draws it and then stops drawing.
    void openingAConversationLeavesTheWindowStill()
    {
        HistoryWindow shown;
        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        QVERIFY(shown.show());

        QSignalSpy refreshed(&shown.backend, &tarq::Backend::chatChanged);
        shown.backend.selectTask(shown.history.tasks.last());
        QVERIFY(refreshed.wait());
        QTRY_VERIFY_WITH_TIMEOUT(shown.quiet(), 2000);
    }

private:
    // Main over the backend, shown; the window's own files may write no warning.
    static void loadWindow(
        QQmlApplicationEngine &engine, tarq::Backend &backend, QQuickWindow *&window)
    {
        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        tarq::publishBackend(engine, backend);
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
