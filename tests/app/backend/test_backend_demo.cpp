#include "BackendTestKit.h"

#include "McpPeers.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Every wait of the road may cover a dozen model calls.
constexpr int roadTimeoutMs = 60000;

QString serverId(const tarq::McpClient &client, const QString &name)
{
    for (const QJsonValue &row : client.list()) {
        if (row[u"name"] == name)
            return row[u"id"].toString();
    }
    return {};
}

// The question the viewed task waits on, as the interface reads it.
QString question(const tarq::Backend &backend)
{
    return backend.uiState().value(u"decision"_s).toMap().value(u"question"_s).toString();
}

} // namespace

class BackendDemoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoTaskEndsWithItsReportInItsConversation();
    void demoBuildWithoutAProgramIsRefusedBeforeAnyoneIsAsked();
};

void BackendDemoTest::demoTaskEndsWithItsReportInItsConversation()
{
    if (tarq::test::referenceServer(u"server-everything"_s).isEmpty())
        QSKIP("the reference MCP servers are not installed (scripts/test-peers.sh)");
    tarq::test::TemporaryHome home;
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Демо"_s);
    tarq::Backend &backend = kit.open();
    QCOMPARE(backend.workspace.projectId, projectId);
    QCOMPARE(kit.engineProvider(), backend.mock.name());
    backend.mock.delayMs = 0;

    // A server that one of the user's tools lists: once it is connected, its tools are what
    // the engine offers the agents, and its report is in the project's free chat.
    tarq::test::writeJson(home.path() + u"/.cursor/mcp.json"_s,
        {{u"mcpServers"_s,
            QJsonObject {{u"everything"_s,
                tarq::test::referenceStdioServer(u"server-everything"_s, {u"stdio"_s})}}}});
    backend.mcpClient.scan(backend.workspace.root);
    backend.mcpClient.connectServer(serverId(backend.mcpClient, u"everything"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!backend.engine.mcpTools.isEmpty(), 30000);
    QCOMPARE(backend.engine.mcpTools, backend.mcpClient.availableTools());
    const QJsonArray freeChat = kit.conversation(u"chat:"_s + projectId);
    QCOMPARE(freeChat.size(), 1);
    QCOMPARE(freeChat.first()[u"kind"].toString(), u"connection"_s);
    QVERIFY2(freeChat.first()[u"content"].toString().startsWith(
                 u"everything: Подключён · инструментов: "_s),
        qPrintable(freeChat.first()[u"content"].toString()));

    // Every event as it was published; the backend's own handler has run before this one.
    QList<QJsonObject> published;
    connect(&backend.bus, &tarq::EventBus::event, &backend.bus,
        [&](const QJsonObject &event) { published.append(event); });
    QSignalSpy finished(&backend.engine, &tarq::Engine::finished);
    backend.engine.start(u"Создай калькулятор"_s, false, 1000000, {});
    const QString taskId = backend.engine.state().taskId;
    QCOMPARE(backend.conversationId(), taskId);

    // The user takes the offered answers, as the interface shows them.
    QTRY_COMPARE_WITH_TIMEOUT(question(backend),
        u"Создать локальный калькулятор для браузера, без аккаунта и внешних зависимостей?"_s,
        roadTimeoutMs);
    backend.engine.clarify(u"Да, локально и без аккаунта"_s);
    QTRY_COMPARE_WITH_TIMEOUT(question(backend),
        u"Проверка нашла деление на ноль. Как показывать ошибку?"_s, roadTimeoutMs);
    backend.engine.clarify(u"Показать сообщение рядом с результатом"_s);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, roadTimeoutMs);
    QCOMPARE(finished.first().first().toString(), u"COMPLETED"_s);
    QCOMPARE(backend.message, QString());
    QVERIFY(!backend.queuePaused);

    // The ended task is shown as stored, and its conversation ends with its report.
    QCOMPARE(backend.selected(), backend.store.get(u"tasks"_s, taskId));
    QCOMPARE(backend.uiState().value(u"phase"_s).toString(), u"COMPLETED"_s);
    QCOMPARE(backend.conversationId(), taskId);
    const QJsonArray rows = kit.conversation(taskId);
    QCOMPARE(rows.first()[u"role"].toString(), u"user"_s);
    QCOMPARE(rows.first()[u"content"].toString(), u"Создай калькулятор"_s);
    kit.verifyReportEnds(taskId);
    QVERIFY(rows.last()[u"content"].toString().startsWith(u"Задача завершена.\n"_s));
    // Every event of the task is stored, whole and in the order it was published.
    QJsonArray ofTask;
    for (const QJsonObject &event : std::as_const(published)) {
        if (event.value(u"task_id").toString() == taskId)
            ofTask.append(event);
    }
    QVERIFY(ofTask.size() > 50);
    QCOMPARE(backend.store.list(u"events"_s, taskId), ofTask);
    // The chat told the road as it went: each phase, each file written, the fix request.
    QStringList notes;
    for (const QJsonValue &row : rows) {
        const QString kind = row[u"kind"].toString();
        if (row[u"role"].toString() == u"assistant" && (kind == u"progress" || kind == u"file"))
            notes.append(kind + u": "_s + row[u"content"].toString());
    }
    QCOMPARE(notes,
        QStringList({
            u"progress: Разбираюсь в задаче."_s,
            u"progress: Создать локальный калькулятор для браузера, без аккаунта и внешних "
            u"зависимостей?"_s,
            u"progress: Разбираюсь в задаче."_s,
            u"progress: План\n\n1. Создать калькулятор\n2. Написать инструкцию\n\nПередаю трём "
            u"проверяющим."_s,
            u"progress: Структура\n\n• Файлы создаются независимо; каждый проходит проверку "
            u"корректности и совместимости\n• Завершение только после одобрения актуальных "
            u"версий\n  calculator.html\n  README-calculator.md\n\nПроверяю связи между "
            u"файлами."_s,
            u"progress: Создаю файлы и проверяю результат."_s,
            u"file: calculator.html · версия 1. Проверяю."_s,
            u"file: README-calculator.md · версия 1. Проверяю."_s,
            u"progress: Нашёл замечание в файле calculator.html:\nНе обработано деление на "
            u"ноль\nПередаю главному агенту."_s,
            u"progress: Проверка нашла деление на ноль. Как показывать ошибку?"_s,
            u"progress: Создаю файлы и проверяю результат."_s,
            u"file: calculator.html · версия 2. Проверяю."_s,
            u"progress: Финальная проверка."_s,
        }));
    // The task's summary in the project memory tells of its end.
    const QString workNote
        = backend.store.get(u"memory_entries"_s, u"work-note:"_s + taskId)[u"text"].toString();
    QVERIFY2(workNote.startsWith(u"Запрос: Создай калькулятор\nЭтап: COMPLETED\n"_s),
        qPrintable(workNote));
    QVERIFY2(workNote.contains(u"\nСоздать калькулятор: COMPLETED calculator.html"_s),
        qPrintable(workNote));
    // Nothing of the task went to the free chat.
    QCOMPARE(kit.conversation(u"chat:"_s + projectId), freeChat);

    // The planning agents were offered the connected server's tools.
    const QJsonObject orchestrator = backend.engine.state().runs.first();
    QCOMPARE(orchestrator.value(u"logical_role").toString(), u"orchestrator"_s);
    QCOMPARE(orchestrator[u"context"][u"task"][u"available_mcp_tools"].toArray(),
        backend.mcpClient.availableTools());
    // The files are in the project the backend reopened.
    QVERIFY(QFileInfo::exists(backend.workspace.root + u"/calculator.html"_s));
}

// Asked as a new user asks, with command access off and no build program set: the demo plans
// a build whose command is empty. Nobody is asked to allow it; the task ends with the reason.
void BackendDemoTest::demoBuildWithoutAProgramIsRefusedBeforeAnyoneIsAsked()
{
    BackendKit kit;
    kit.seedProject(u"Сборка"_s);
    tarq::Backend &backend = kit.open();
    backend.mock.delayMs = 0;
    backend.setPreference(u"computer_access"_s, false);

    backend.sendMessage(u"Запусти сборку проекта"_s);
    QCOMPARE(backend.message, QString());
    const QString taskId = backend.engine.state().taskId;
    QVERIFY(tarq::test::playDemoUntil(backend, [&] { return !backend.engine.busy(); },
        /*allow=*/true, roadTimeoutMs));

    QCOMPARE(backend.engine.state().phase, u"FAILED"_s);
    QCOMPARE(backend.engine.state().error,
        u"Команда «Собрать выбранный проект» не может быть запущена: в ней не указана "
        u"программа. Разрешение на неё не запрашивалось."_s);
    for (const QJsonValue &event : backend.store.list(u"events"_s, taskId))
        QVERIFY(event[u"type"].toString() != u"PermissionRequested"_s);
    QVERIFY(backend.store.list(u"permissions"_s, taskId).isEmpty());
    QVERIFY(backend.store.list(u"tool_calls"_s, taskId).isEmpty());
}

QTEST_GUILESS_MAIN(BackendDemoTest)
#include "test_backend_demo.moc"
