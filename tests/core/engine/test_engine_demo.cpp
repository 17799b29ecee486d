/*
 * Plays one calculator request from the user's first message to the final report, then compares
 * what it left in the events, the notes, the project folder, the database and the engine's own
 * state. The fixture records bus events as they arrive, while the test body acts as the user: it
 * starts the task, waits for a clarification, answers, and waits again until the finished signal.
 * The answer to the second question comes from the data row and decides which guard the finished
 * page must contain. The MCP server has to be connected and its tools handed to the engine before
 * the start, because the planning agents are shown that list.
 */
#include "EngineTestKit.h"

#include "engine/Narrator.h"
#include "providers/MockProvider.h"

#include "McpPeers.h"

#include <QElapsedTimer>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

// The whole system below the application facade, assembled as the facade assembles it, on
// temporary folders and the scripted demo provider: a real database file, a real project
// folder, the tool router with its grants and an MCP client connected to a real server.
struct DemoSystem
{
    // Members are built in this order and destroyed in reverse, and the later ones take references
    // or pointers to the earlier ones. The folders therefore come before the store that opens a
    // file in one of them, and the engine comes after everything it is given.
    QTemporaryDir data;
    QTemporaryDir project;
    tarq::Store store {data.filePath(u"tarq.sqlite"_s)};
    tarq::Workspace workspace {&store};
    tarq::EventBus bus;
    tarq::PermissionManager permissions;
    tarq::ToolRouter tools {workspace, bus, permissions};
    tarq::MockProvider mock;
    tarq::test::McpFixture mcp;
    tarq::test::OpenEngine engine {store, workspace, bus, permissions, tools, &mock};
    QString projectId = tarq::id();
    QList<QJsonObject> events;
    QStringList notes; // the chat's progress notes, as the facade takes them

    // The delay applies to each answer of the scripted provider. Nothing is started here, so a
    // test can still connect servers and set the tool list before the first model call.
    explicit DemoSystem(int delayMs)
    {
        mock.delayMs = delayMs;
        // The project is opened under an id chosen here, because the file revisions are later
        // looked up in the store by that same id.
        workspace.open(project.path(), projectId);
        // The lambda keeps a pointer to this object, so the fixture has to stay where it was
        // built. Each event is appended before the type is examined, which keeps the full order of
        // arrival for the checks.
        QObject::connect(&bus, &tarq::EventBus::event, &bus, [this](const QJsonObject &event) {
            events.append(event);
            if (event.value(u"type").toString() != u"PhaseChanged")
                return;
            // The snapshot is taken inside the handler, so a note describes the engine at the
            // moment of the phase change. A note built later from the same event would show a
            // later state.
            const QString note = tarq::Narrator::progress(engine.snapshot());
            if (!note.isEmpty())
                notes.append(note);
        });
        // The fixture keeps ownership of the client and the engine's callback holds a plain
        // pointer. The fixture member is declared before the engine and so outlives it.
        tarq::McpClient *client = mcp.client.get();
        engine.mcpCall = [client](const QString &serverId, const QString &tool,
                             const QJsonObject &arguments, std::function<void(QJsonObject)> done) {
            client->call(serverId, tool, arguments, std::move(done));
        };
    }

    // Returns messages in order of arrival. An event without a message still adds an empty string,
    // so the size of the list is also the number of events of that type.
    QStringList eventsOf(const QString &type) const
    {
        QStringList messages;
        for (const QJsonObject &event : events) {
            if (event.value(u"type").toString() == type)
                messages.append(event.value(u"message").toString());
        }
        return messages;
    }

    // Takes the first event of the type. An empty object means either that no such event came or
    // that it carried no data, so callers compare with a filled object.
    QJsonObject eventData(const QString &type) const
    {
        for (const QJsonObject &event : events) {
            if (event.value(u"type").toString() == type)
                return event.value(u"data").toObject();
        }
        return {};
    }

    // The key is the id of the owner of the rows: the project for file revisions, the task for fix
    // requests and artifacts.
    QList<QJsonObject> rows(const QString &table, const QString &key) const
    {
        QList<QJsonObject> found;
        for (const QJsonValue &row : store.list(table, key))
            found.append(row.toObject());
        return found;
    }

    // A file that cannot be opened gives empty bytes, so a missing file appears as a failed
    // comparison with the expected content.
    QByteArray onDisk(const QString &path) const
    {
        QFile file(project.filePath(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// The demo calculator page with the statement that guards its division.
QByteArray page(const QString &guard)
{
    // The guard goes in straight after "let value;", ahead of the choice of operation, so its
    // return leaves the click handler before a/b is computed. An empty guard gives the first
    // draft, which the reviewer objects to. The text is compared byte for byte with the written
    // file, so a change of a single space here or in the demo script fails the test.
    return (u"<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
            u"content=\"width=device-width\"><title>Калькулятор TARQ</title><style>"
            u"body{background:#10141d;color:#e9eef7;font:18px system-ui;display:grid;"
            u"place-items:center;min-height:95vh}main{background:#1b2230;padding:40px;"
            u"border-radius:20px}input,select,button{font:inherit;padding:12px;margin:6px;"
            u"max-width:140px}output{display:block;padding:20px;color:#82e0cc}</style><main>"
            u"<h1>Калькулятор</h1><input id=\"a\" aria-label=\"Первое число\" type=\"number\" "
            u"value=\"6\"><select id=\"op\" aria-label=\"Действие\"><option>+</option>"
            u"<option>-</option><option>*</option><option>/</option></select><input id=\"b\" "
            u"aria-label=\"Второе число\" type=\"number\" value=\"2\"><button id=\"run\">"
            u"Вычислить</button><output id=\"result\" aria-live=\"polite\"></output></main>"
            u"<script>document.getElementById('run').onclick=()=>{const "
            u"a=Number(document.getElementById('a').value),b=Number(document.getElementById('b')"
            u".value),op=document.getElementById('op').value;let value;"_s
        + guard
        + u" if(op==='+')value=a+b;else if(op==='-')value=a-b;else if(op==='*')value=a*b;else "
          u"value=a/b;document.getElementById('result').textContent=value;};</script></html>"_s)
        .toUtf8();
}

const QByteArray guide
    = u"# Калькулятор\n\nОткройте calculator.html в браузере. Введите два числа и выберите "
      u"действие. При делении на ноль появится сообщение об ошибке. Работает без интернета и "
      u"зависимостей.\n"_s.toUtf8();

// Both guards act on division by zero alone. This one puts the explanation into the result field
// itself; the other opens an alert and leaves a short word in the field.
const QString messageGuard = u"if(op==='/' && b===0){document.getElementById('result')"
                             u".textContent='На ноль делить нельзя';return;}"_s;
const QString alertGuard = u"if(op==='/' && b===0){alert('На ноль делить нельзя');"
                           u"document.getElementById('result').textContent='Ошибка';return;}"_s;

// Every wait of the road may cover a dozen model calls with the demo's delay.
constexpr int roadTimeoutMs = 60000;

} // namespace

// Qt Test runs the slot ending in _data first and then calls its partner once per row. Each run
// builds its own system, so the rows share no database, folder or events.
class EngineDemoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void calculatorRequestRunsTheWholeRoad_data();
    void calculatorRequestRunsTheWholeRoad();
};

// The choice is the text sent as the answer, and the guard is the code that answer must lead to.
// The two have to be changed together, and the choice must stay one of the options the engine
// offers.
void EngineDemoTest::calculatorRequestRunsTheWholeRoad_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("guard");

    // With no delay the answers come as fast as the event loop allows, which exercises the order
    // of steps without pauses between them.
    QTest::newRow("no delay, message beside the result")
        << 0 << u"Показать сообщение рядом с результатом"_s << messageGuard;
    // With 300 ms per answer, a dozen calls one after another take about 3600 ms, well inside the
    // 60000 ms limit of a single wait.
    QTest::newRow("demo delay, separate warning")
        << 300 << u"Выводить отдельное предупреждение"_s << alertGuard;
}

// Drives the task through its two questions, then checks the result from the outside in: events
// and notes, files and revisions, the graph and stored rows, and last the text shown to the user.
void EngineDemoTest::calculatorRequestRunsTheWholeRoad()
{
    QFETCH(int, delayMs);
    QFETCH(QString, choice);
    QFETCH(QString, guard);

    // An empty path means the server is not installed. The test is then skipped before the
    // database, folders and connection are created.
    const QString server = tarq::test::referenceServer(u"server-everything"_s);
    if (server.isEmpty())
        QSKIP("the reference MCP servers are not installed (scripts/test-peers.sh)");
    DemoSystem demo(delayMs);
    // The facade's run preparation: the connected servers' tools are offered to the agents.
    const QString serverId = demo.mcp.connectOne(u"everything"_s,
        tarq::test::referenceStdioServer(u"server-everything"_s, {u"stdio"_s}),
        demo.project.path());
    // The status is checked first so that a failed connection is reported as such, and not as an
    // empty tool list two lines further on.
    QCOMPARE(demo.mcp.status(serverId), u"Подключён"_s);
    demo.engine.mcpTools = demo.mcp.client->availableTools();
    // An empty list would make the later check on the planning agents worthless: a run without the
    // key also reads as an empty array, and the two would compare equal.
    QVERIFY(!demo.engine.mcpTools.isEmpty());
    // The spy has to exist before the start, or a finish signalled early would be missed and the
    // last wait would time out.
    QSignalSpy finished(&demo.engine, &tarq::Engine::finished);
    QElapsedTimer wall;
    wall.start();

    demo.engine.start(u"Создай калькулятор"_s, false, 1000000, {});

    // The orchestrator asks first; the user takes the offered answer.
    QTRY_COMPARE_WITH_TIMEOUT(demo.engine.phase, u"CLARIFICATION"_s, roadTimeoutMs);
    // The question and its options are read while the engine waits, since the next answer lets it
    // move on and replace the decision.
    QCOMPARE(demo.engine.decision.value(u"question").toString(),
        u"Создать локальный калькулятор для браузера, без аккаунта и внешних зависимостей?"_s);
    QCOMPARE(demo.engine.decision.value(u"options").toArray(),
        QJsonArray {u"Да, локально и без аккаунта"_s});
    demo.engine.clarify(u"Да, локально и без аккаунта"_s);

    // The reviewer finds the unguarded division and the coordinator asks how to show it.
    QTRY_COMPARE_WITH_TIMEOUT(demo.engine.phase, u"CLARIFICATION"_s, roadTimeoutMs);
    QCOMPARE(demo.engine.decision.value(u"question").toString(),
        u"Проверка нашла деление на ноль. Как показывать ошибку?"_s);
    // The order of the options is part of the comparison. The first is the answer of the first
    // data row and the second that of the other.
    QCOMPARE(demo.engine.decision.value(u"options").toArray(),
        QJsonArray(
            {u"Показать сообщение рядом с результатом"_s, u"Выводить отдельное предупреждение"_s}));
    demo.engine.clarify(choice);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, roadTimeoutMs);
    // The time covers both questions and the polling of the waits as well as the model calls, so
    // it is printed for information and not compared with a limit.
    qInfo("Demo task with %d ms per answer: %lld ms wall time", delayMs, wall.elapsed());
    QCOMPARE(finished.first().first().toString(), u"COMPLETED"_s);
    QCOMPARE(demo.engine.phase, u"COMPLETED"_s);
    QCOMPARE(demo.engine.error, QString());

    // The phases, in order.
    QCOMPARE(demo.eventsOf(u"PhaseChanged"_s),
        QStringList({u"INTAKE"_s, u"CLARIFICATION"_s, u"INTAKE"_s, u"PLANNING"_s, u"PLAN_REVIEW"_s,
            u"STRUCTURING"_s, u"STRUCTURE_REVIEW"_s, u"EXECUTION"_s, u"CLARIFICATION"_s,
            u"EXECUTION"_s, u"VALIDATION"_s, u"COMPLETED"_s}));
    // The twelve phase changes above give nine notes, because a phase with an empty note adds
    // nothing to the list. For a clarification the note is the text of the question itself.
    QCOMPARE(demo.notes,
        QStringList({u"Разбираюсь в задаче."_s,
            u"Создать локальный калькулятор для браузера, без аккаунта и внешних зависимостей?"_s,
            u"Разбираюсь в задаче."_s,
            u"План\n\n1. Создать калькулятор\n2. Написать инструкцию\n\nПередаю трём проверяющим."_s,
            u"Структура\n\n• Файлы создаются независимо; каждый проходит проверку корректности и "
            u"совместимости\n• Завершение только после одобрения актуальных версий\n"
            u"  calculator.html\n  README-calculator.md\n\nПроверяю связи между файлами."_s,
            u"Создаю файлы и проверяю результат."_s,
            u"Проверка нашла деление на ноль. Как показывать ошибку?"_s,
            u"Создаю файлы и проверяю результат."_s, u"Финальная проверка."_s}));

    // The events along the road.
    QCOMPARE(demo.eventsOf(u"TaskCreated"_s), QStringList {u"Создай калькулятор"_s});
    QCOMPARE(demo.eventsOf(u"CheckpointCreated"_s), QStringList {u"Before execution"_s});
    const QStringList written = demo.eventsOf(u"FileModified"_s);
    // Three writes: the page as first drafted, the guide, and the page again with the guard.
    QCOMPARE(written.size(), 3);
    QCOMPARE(demo.eventsOf(u"FixRequested"_s), QStringList {u"Revision-bound fix queued"_s});
    QCOMPARE(
        demo.eventsOf(u"DiscussionStarted"_s), QStringList {u"Агенты обмениваются замечаниями"_s});
    QCOMPARE(demo.eventsOf(u"DiscussionCompleted"_s), QStringList {u"Обсуждение завершено"_s});
    QCOMPARE(demo.eventsOf(u"ObserverReport"_s),
        QStringList {
            u"Повторяющихся циклов не обнаружено. Количество попыток и исправлений ограничено."_s});
    QCOMPARE(demo.eventsOf(u"TaskCompleted"_s),
        QStringList {u"Acceptance review and core completion gates passed"_s});
    // The token and run counts are read from the engine now, after the event was sent. Equality
    // therefore also shows that nothing was charged and no run was added after completion was
    // announced.
    QCOMPARE(demo.eventData(u"TaskCompleted"_s),
        QJsonObject({{u"tokens"_s, demo.engine.budget.used}, {u"runs"_s, demo.engine.runs.size()},
            {u"nodes"_s, 2}}));
    QCOMPARE(demo.eventsOf(u"ToolFinished"_s).size(), 3);
    // None of these may appear on a smooth road. The type is given as the failure message, since
    // the loop would otherwise not tell which one was found.
    for (const QString &type : {u"TaskFailed"_s, u"RetryScheduled"_s, u"PermissionRequested"_s,
             u"AutomaticCorrection"_s, u"VerificationUnavailable"_s})
        QVERIFY2(demo.eventsOf(type).isEmpty(), qPrintable(type));
    // Completion must be the last thing published; an event after it would reach listeners who
    // already take the task as ended.
    QCOMPARE(demo.events.last().value(u"type").toString(), u"TaskCompleted"_s);

    // Both files on disk: the page was rewritten once, after its review, with the guard the
    // user chose; the guide was written once.
    QCOMPARE(demo.onDisk(u"calculator.html"_s), page(guard));
    QCOMPARE(demo.onDisk(u"README-calculator.md"_s), guide);
    // The page as the script keeps it, placeholder and all, is 1221 bytes.
    QCOMPARE(page(u"GUARD"_s).size(), 1221);
    // The size is in UTF-8 bytes, where a Cyrillic letter takes two, so it is larger than the
    // number of characters.
    QCOMPARE(guide.size(), 314);
    QList<QJsonObject> pageRevisions;
    QList<QJsonObject> guideRevisions;
    // Whatever is not the page lands in the guide's list. A stray third file would thus break the
    // count of one below instead of passing unnoticed.
    for (const QJsonObject &revision : demo.rows(u"file_revisions"_s, demo.projectId)) {
        const QString path = revision.value(u"path").toString();
        (path == u"calculator.html" ? pageRevisions : guideRevisions).append(revision);
    }
    QCOMPARE(pageRevisions.size(), 2);
    QCOMPARE(pageRevisions.at(0).value(u"revision").toInt(), 1);
    // The first draft is no longer on disk, but the store keeps its content, and it must be the
    // page with no guard at all.
    QCOMPARE(pageRevisions.at(0).value(u"content").toString().toUtf8(), page(QString()));
    QCOMPARE(pageRevisions.at(1).value(u"revision").toInt(), 2);
    // The second revision is checked through its hash, which ties the stored row to the same bytes
    // that were compared with the file on disk.
    QCOMPARE(pageRevisions.at(1).value(u"hash").toString(), tarq::digest(page(guard)));
    QCOMPARE(guideRevisions.size(), 1);
    QCOMPARE(guideRevisions.first().value(u"path").toString(), u"README-calculator.md"_s);
    QCOMPARE(guideRevisions.first().value(u"revision").toInt(), 1);
    QCOMPARE(demo.workspace.latest(u"calculator.html"_s).value(u"revision").toInt(), 2);

    // What the final gates passed on: a complete graph of the two files at their latest
    // revisions, the one fix resolved by the rewrite, nothing waiting, the grants gone.
    const QList<tarq::Node> &nodes = demo.engine.graph.nodes;
    QCOMPARE(nodes.size(), 2);
    QCOMPARE(nodes.at(0).id, u"calculator"_s);
    QCOMPARE(nodes.at(0).status, u"COMPLETED"_s);
    QCOMPARE(nodes.at(0).revision, 2);
    // The engine counts fixes in the node's input, so one rewrite after review leaves a count of 1
    // beside revision 2.
    QCOMPARE(nodes.at(0).input.value(u"fix_attempts").toInt(), 1);
    QCOMPARE(nodes.at(1).id, u"guide"_s);
    QCOMPARE(nodes.at(1).status, u"COMPLETED"_s);
    QCOMPARE(nodes.at(1).revision, 1);
    const QList<QJsonObject> fixes = demo.rows(u"fix_requests"_s, demo.engine.taskId);
    QCOMPARE(fixes.size(), 1);
    QCOMPARE(fixes.first().value(u"status").toString(), u"RESOLVED"_s);
    QCOMPARE(fixes.first().value(u"file").toString(), u"calculator.html"_s);
    // A fix belongs to the revision that was reviewed. It was raised against revision 1 and closed
    // by revision 2, so both numbers are kept in the row.
    QCOMPARE(fixes.first().value(u"revision").toInt(), 1);
    QCOMPARE(fixes.first().value(u"resolved_revision").toInt(), 2);
    QVERIFY(demo.engine.pendingApprovals.isEmpty());
    // Grants are compared by task, so one that belongs to something else may remain without
    // failing the test.
    for (const tarq::Grant &grant : std::as_const(demo.permissions.grants))
        QVERIFY(grant.taskId != demo.engine.taskId);
    QList<QJsonObject> reports;
    // A task leaves artifacts of several types in one table, hence the filter before the count.
    for (const QJsonObject &artifact : demo.rows(u"artifacts"_s, demo.engine.taskId)) {
        if (artifact.value(u"type").toString() == u"FinalReport")
            reports.append(artifact);
    }
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().value(u"version").toInt(), 1);
    // The report holds a copy of the graph, so equality shows that no node changed after the
    // report was made.
    QCOMPARE(reports.first().value(u"nodes").toArray(), demo.engine.graph.toJson());
    // Read back from the database, so the end of the task is known to be saved and not merely held
    // in memory.
    const QJsonObject stored = demo.store.get(u"tasks"_s, demo.engine.taskId);
    QCOMPARE(stored.value(u"phase").toString(), u"COMPLETED"_s);
    QCOMPARE(stored.value(u"provider").toString(), u"Mock / deterministic"_s);
    // The field holds the latest answer, here the second one, while the list of decisions keeps
    // both.
    QCOMPARE(demo.engine.spec.value(u"clarification").toString(), choice);
    QCOMPARE(demo.engine.spec.value(u"decisions").toArray().size(), 2);

    // The connected server's tools were offered to the agents that plan, and to them alone.
    for (const QJsonObject &run : std::as_const(demo.engine.runs)) {
        const QString role = run.value(u"logical_role").toString();
        // The tools are looked up in the context saved with the run, which shows what the agent
        // was given and not what the engine holds now.
        const QJsonObject task = run.value(u"context").toObject().value(u"task").toObject();
        if (role == u"orchestrator" || role == u"planner")
            QCOMPARE(task.value(u"available_mcp_tools").toArray(), demo.engine.mcpTools);
        else
            QVERIFY2(!task.contains(u"available_mcp_tools"), qPrintable(role));
    }

    // The report the user reads at the end.
    QCOMPARE(tarq::Narrator::report(demo.engine.snapshot()),
        u"Задача завершена.\n"
        u"\n"
        u"Что сделано\n"
        u"• Создать калькулятор\n"
        u"• Написать инструкцию\n"
        u"\n"
        u"Что не выполнено\n"
        u"• Незавершённых этапов в утверждённом плане нет.\n"
        u"\n"
        u"Файлы\n"
        u"• calculator.html — версия 2; проверка принята\n"
        u"• README-calculator.md — версия 1; проверка принята\n"
        u"\n"
        u"Что проверено\n"
        u"• Завершённых проверок агентов: 14. Циклов исправления: 1.\n"
        u"• Граф завершён, открытых замечаний нет. Актуальность созданных файлов проверена по "
        u"контрольным суммам.\n"
        u"\n"
        u"Что ещё нужно проверить\n"
        u"• Запуск созданного приложения и автоматические тесты не выполнялись. Проверка агентов "
        u"не заменяет реальный запуск — откройте файлы и проверьте поведение.\n"
        u"\n"
        u"Это деморежим: решения агентов и расход токенов смоделированы. Запись файлов и "
        u"одобренные команды выполняются реально.\n"
        u"\n"
        u"Следующий шаг: откройте раздел «Файлы» или спросите меня о результате в этом чате."_s);

    // Nothing is left running once the task has ended.
    QVERIFY(tarq::test::settle());
    // The phase is read a second time after the event loop has settled, so a late answer that
    // moved a finished task would be caught.
    QCOMPARE(demo.engine.phase, u"COMPLETED"_s);
    // No tokens may stay set aside for a call once the task is over.
    QCOMPARE(demo.engine.budget.reserved, 0);
    QVERIFY(demo.engine.active.isEmpty());
    QVERIFY(demo.engine.queue.empty());
}

// The guiless main gives a core application, whose event loop the waits need, without a display.
// The moc file is included because a class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(EngineDemoTest)
#include "test_engine_demo.moc"
