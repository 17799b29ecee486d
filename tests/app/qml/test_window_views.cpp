#include "BackendTestKit.h"
#include "McpPeers.h"
#include "WindowItems.h"

#include "platform/InterfaceFonts.h"
#include "shell/WindowRun.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::named;
using tarq::test::phase;

namespace {

// The demo's whole task, question and answer included, under the sanitizers.
constexpr int taskTimeoutMs = 90000;

QQuickItem *one(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> items = named(root, name);
    return items.size() == 1 ? items.first() : nullptr;
}

QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = one(root, name);
    return item ? item->property("text").toString() : u"<no single "_s + name + u'>';
}

QVariantMap runOf(const tarq::Backend &backend, const QString &role)
{
    const QVariantList runs = backend.uiState().value(u"runs"_s).toList();
    for (const QVariant &run : runs) {
        if (run.toMap().value(u"role"_s).toString() == role)
            return run.toMap();
    }
    return {};
}

} // namespace

// The window as the program shows it at 1440 × 900 over a real backend whose demo task, with
// the five agents of the workflow template, has completed: the whole team graph on the team
// page, the version history of a written file, the planner's report, and an MCP search that
// found nothing. The window's own files write no warning against this backend.
//
// With TARQ_WINDOW_PICTURES naming a folder, the test saves each view there.
class TestWindowViews : public QObject
{
    Q_OBJECT

    tarq::test::TemporaryHome home;
    BackendKit kit;
    tarq::Backend *backend = nullptr;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    // The window's root item: its content and the popups floating over it.
    QQuickItem *content() const { return window->contentItem(); }

    void picture(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("TARQ_WINDOW_PICTURES");
        if (folder.isEmpty())
            return;
        QVERIFY(QDir().mkpath(folder));
        // What was just shown is laid out before it is pictured.
        QVERIFY(QQuickTest::qWaitForPolish(window));
        QVERIFY(window->grabWindow().save(QDir(folder).filePath(name + u".png"_s)));
    }

    // The content of the open popup or dialog of that name.
    QQuickItem *opened(const QString &name) const
    {
        auto *popup = window->findChild<QObject *>(name);
        return popup && popup->property("opened").toBool()
            ? popup->property("contentItem").value<QQuickItem *>()
            : nullptr;
    }

    void close(const QString &name) const
    {
        QVERIFY(QMetaObject::invokeMethod(window->findChild<QObject *>(name), "close"));
    }

    void setHook(const char *name, const QVariant &value) const
    {
        QVERIFY(window->setProperty(name, value));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(u"Basic"_s);
        tarq::installInterfaceFonts();
        kit.seedProject(u"Калькулятор"_s);
        backend = &kit.open();
        backend->mock.delayMs = 0;
        backend->addWorkflowTemplate();
        backend->start(u"Создай простое приложение-калькулятор."_s, false, 1000000, {}, u"[]"_s);
        // Each question is answered with its first option, as the user would, until the end.
        const auto completed = [this] {
            if (phase(*backend) == u"CLARIFICATION"_s) {
                const QVariantMap decision = backend->uiState().value(u"decision"_s).toMap();
                backend->clarify(decision.value(u"options"_s).toStringList().value(0));
            }
            return phase(*backend) == u"COMPLETED"_s;
        };
        QTRY_VERIFY_WITH_TIMEOUT(completed(), taskTimeoutMs);
        QCOMPARE(phase(*backend), u"COMPLETED"_s);

        QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s));
        engine = std::make_unique<QQmlApplicationEngine>();
        tarq::publishBackend(*engine, *backend);
        engine->load(QUrl(u"qrc:/Tarq/Main.qml"_s));
        QCOMPARE(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(1440, 900));
    }

    void init() { QTest::failOnWarning(QRegularExpression(u"qrc:/Tarq/"_s)); }

    // Every node of the five custom agents and the twelve stages is on the team page, its
    // label inside the page, without scrolling.
    void teamGraphFitsThePage()
    {
        setHook("page", u"Ход работы"_s);
        QQuickItem *viewport = one(content(), u"graphViewport"_s);
        QVERIFY(viewport);
        QTRY_COMPARE(viewport->property("contentHeight").toReal(), viewport->height());
        QQuickItem *graph = one(viewport, u"agentGraph"_s);
        QVERIFY(graph);
        const QVariantList nodes = graph->property("definitions").toList();
        QCOMPARE(nodes.size(), 12 + 5);
        for (const QVariant &node : nodes) {
            const QString role = node.toMap().value(u"role"_s).toString();
            QQuickItem *box = one(graph, u"node-"_s + role);
            QVERIFY2(box, qPrintable(role));
            for (const QString &part : {u"nodeSquare"_s, u"nodeLabel"_s}) {
                QQuickItem *shown = one(box, part);
                QVERIFY(shown);
                const QRectF rect = shown->mapRectToItem(viewport, shown->boundingRect());
                QVERIFY2(rect.top() >= 0 && rect.bottom() <= viewport->height(),
                    qPrintable(role + u' ' + part));
            }
        }
        QVERIFY(!one(content(), u"graphMoreBelow"_s));
        picture(u"team-graph"_s);
    }

    // The planner's report tells its plan, step by step, with the file each step writes.
    void plannerReportShowsThePlan()
    {
        const QVariantMap planner = runOf(*backend, u"planner"_s);
        QVERIFY(!planner.isEmpty());
        setHook("selectedRun", planner);
        setHook("page", u"Отчёт агента"_s);
        QQuickItem *report = nullptr;
        QTRY_VERIFY((report = opened(u"agentDetails"_s)));
        const QString text = textOf(report, u"reportText"_s);
        QVERIFY2(text.contains(u"План\n1. Создать калькулятор — calculator.html\n2. Написать "
                               u"инструкцию — README-calculator.md"_s),
            qPrintable(text));
        picture(u"planner-report"_s);
        close(u"agentDetails"_s);
        setHook("page", u"Чат"_s);
    }

    // Each revision of a written file reads as its version, time, author by role and size; the
    // file the reviewers sent back has two.
    void versionHistoryReadsAsRevisions()
    {
        QVariantMap file;
        const QVariantList files = backend->files();
        for (const QVariant &row : files) {
            if (row.toMap().value(u"revision"_s).toInt() > file.value(u"revision"_s).toInt())
                file = row.toMap();
        }
        QVERIFY(file.value(u"revision"_s).toInt() >= 2);
        setHook("selectedFile", file);
        setHook("page", u"Файлы"_s);
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = one(content(), u"fileHistory"_s)) && button->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        QQuickItem *history = nullptr;
        QTRY_VERIFY((history = opened(u"versionHistory"_s)));
        const QList<QQuickItem *> lines = named(history, u"revisionLine"_s);
        QCOMPARE(lines.size(), file.value(u"revision"_s).toInt());
        QVERIFY(lines.first()->property("text").toString().startsWith(
            u"Версия "_s + file.value(u"revision"_s).toString() + u" · "_s));
        const QRegularExpression readable(
            u"^Версия \\d+ · \\d\\d\\.\\d\\d\\.\\d{4}, "
            u"\\d\\d:\\d\\d:\\d\\d · Разработчик · [\\d,]+ (Б|КБ)$"_s);
        for (const QQuickItem *line : lines)
            QVERIFY2(readable.match(line->property("text").toString()).hasMatch(),
                qPrintable(line->property("text").toString()));
        const QString shown = textOf(history, u"revisionContent"_s);
        QVERIFY(!shown.isEmpty());
        QVERIFY(!shown.contains(u"\"hash\""_s));
        picture(u"version-history"_s);
        close(u"versionHistory"_s);
    }

    // "Найти серверы" in a home without any tool's MCP file says that none was found and
    // where the search looked.
    void emptyMcpSearchSaysWhereItLooked()
    {
        setHook("page", u"Настройки агентов"_s);
        QQuickItem *panel = nullptr;
        QTRY_VERIFY((panel = opened(u"workspaceSettings"_s)));
        QVERIFY(window->findChild<QObject *>(u"workspaceSettings"_s)->setProperty("section", 2));
        QQuickItem *search = nullptr;
        QTRY_VERIFY((search = one(panel, u"discoverMcp"_s)));
        QVERIFY(QMetaObject::invokeMethod(search, "clicked"));
        QTRY_VERIFY(textOf(panel, u"settingsMessage"_s)
                        .startsWith(u"Серверы MCP не найдены. Искал в настройках других программ: "
                                    u"~/.cursor/mcp.json"_s));
        QVERIFY(
            textOf(panel, u"settingsMessage"_s).contains(u"в папке проекта: .vscode/mcp.json"_s));
        picture(u"mcp-empty"_s);
        close(u"workspaceSettings"_s);
    }

    void cleanupTestCase() { engine.reset(); }
};

QTEST_MAIN(TestWindowViews)
#include "test_window_views.moc"
