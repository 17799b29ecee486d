/*
 * Exercises how the backend stops running work, and how it hands the user's control calls on to
 * the engine. Every test builds its own kit and backend, brings the backend into the wanted state
 * through real requests or by setting its fields directly, makes the call, then reads messages,
 * signals and stored rows. What has to hold the moment a call returns is compared at once, while
 * effects that need the event loop are awaited with the QTRY macros or a signal spy. After each
 * test a shared check makes sure that no child process is left.
 */
#include "BackendTestKit.h"

#include "HttpTestServer.h"
#include "McpPeers.h"
#include "Processes.h"
#include "ProviderTestKit.h"

#include "platform/ProcessJob.h"

#include <QProcess>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// A field of the summary of the MCP server with that name.
QString serverField(const tarq::McpClient &client, const QString &name, const QString &field)
{
    // The first row with the name wins. A name that is not listed gives an empty string, so a
    // comparison with an expected status fails instead of crashing.
    for (const QJsonValue &row : client.list()) {
        if (row[u"name"] == name)
            return row[field].toString();
    }
    return {};
}

// The position of the first row of that kind and content, or -1.
qsizetype rowIndex(const QJsonArray &rows, const QString &kind, const QString &content)
{
    // Both kind and content have to match, since the same words may also stand in a row of another
    // kind.
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const QJsonObject row = rows.at(index).toObject();
        if (row.value(u"kind").toString() == kind && row.value(u"content").toString() == content)
            return index;
    }
    return -1;
}

} // namespace

class BackendStopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void stopEndsEverythingThatRuns();
    void stopWithNothingRunningOnlyHoldsTheQueue();
    void stopEndsTheAwaitedChatReplyFirst();
    void stopGoesOnPastAStepThatFails();
    void stopLeavesNoProbeToAnswer();
    void controlPassesTheEnginesRefusals_data();
    void controlPassesTheEnginesRefusals();
    void controlReachesTheRunningTask();
};

// Qt Test calls this after every test function and after each data row, so a surviving child
// process is reported against the test that left it.
void BackendStopTest::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void BackendStopTest::stopEndsEverythingThatRuns()
{
    // Declared before the kit, so the replaced home is in place when the backend opens and is
    // destroyed after the kit.
    tarq::test::TemporaryHome home;
    // A server that one of the user's tools lists and that never answers its handshake.
    tarq::test::writeJson(home.path() + u"/.cursor/mcp.json"_s,
        {{u"mcpServers"_s,
            QJsonObject {{u"silent"_s,
                QJsonObject {
                    {u"command"_s, u"/bin/sleep"_s}, {u"args"_s, QJsonArray {u"30"_s}}}}}}});
    BackendKit kit;
    kit.seedProject(u"Проект"_s);
    tarq::Backend &backend = kit.open();
    backend.mock.delayMs = 0;

    // A build whose command runs: computer access lets it run unasked.
    backend.start(u"Запусти сборку проекта"_s, false, 1000000, u"/bin/sleep"_s, u"[\"30\"]"_s);
    QCOMPARE(backend.message, QString());
    const QString taskId = backend.engine.state().taskId;
    // Returns as soon as the tools hold a process, so stop() meets a command that still has most
    // of its 30 seconds to run.
    QVERIFY(tarq::test::playDemoUntil(backend, [&] { return !backend.tools.processes.isEmpty(); }));
    // The first task is still running, so this request goes into the queue instead of starting. It
    // gives stop() something to hold.
    backend.start(u"Создай калькулятор"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.queue.size(), 1);

    backend.mcpClient.scan(backend.workspace.root);
    // The sleep command never writes a reply, so the server stays in its connecting state until
    // stop() ends it.
    backend.mcpClient.connectServer(serverField(backend.mcpClient, u"silent"_s, u"id"_s));
    QCOMPARE(serverField(backend.mcpClient, u"silent"_s, u"status"_s), u"Подключение…"_s);

    // An attachment being imported, whose end would add it to the message.
    auto *worker = new QProcess(&backend);
    tarq::ProcessJob *job = tarq::ProcessJob::confine(*worker);
    backend.importWorkers.insert(worker);
    // If stop() let the worker's finished signal through, this would append an attachment, and the
    // check for an empty list further down would fail.
    connect(worker, &QProcess::finished, &backend, [&backend] {
        backend.attachments.append(QJsonObject {{u"id"_s, u"late"_s}});
    });
    job->start(u"/bin/sleep"_s, {u"30"_s});
    QVERIFY(worker->waitForStarted());
    // Three children are expected: the build command, the MCP server and the import worker. They
    // start asynchronously, hence the retrying comparison.
    QTRY_COMPARE(tarq::test::leftoverProcesses().size(), 3);
    // The spies are attached after all the setup, so they count just what stop() and the steps
    // after it emit.
    QSignalSpy finished(&backend.engine, &tarq::Engine::finished);
    QSignalSpy stream(&backend, &tarq::Backend::streamChanged);

    backend.stop();

    QCOMPARE(backend.message, QString());
    // No event loop has run since the call, so the cancellation has to finish inside stop(), and
    // exactly once. The signal's first argument is the final phase.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toString(), u"CANCELLED"_s);
    QCOMPARE(backend.store.get(u"tasks"_s, taskId)[u"phase"].toString(), u"CANCELLED"_s);
    QCOMPARE(backend.apiStatus, u"Остановлено"_s);
    QVERIFY(!backend.apiTesting);
    QVERIFY(backend.importWorkers.isEmpty());
    QVERIFY(backend.queuePaused);
    QCOMPARE(kit.storedQueue(), QJsonObject({{u"items"_s, backend.queue}, {u"paused"_s, true}}));
    // The status changes at once, although the server's process may take a little longer to
    // disappear; that is why the process check below retries.
    QCOMPARE(serverField(backend.mcpClient, u"silent"_s, u"status"_s), u"Отключён"_s);
    QCOMPARE(backend.streamNote, QString());
    QVERIFY(!stream.isEmpty());
    // The report is written while the task is cancelled.
    kit.verifyReportEnds(taskId);
    // The command, the import and the server are gone, and the import never reported.
    QTRY_VERIFY(tarq::test::leftoverProcesses().isEmpty());
    QCOMPARE(backend.attachments, QJsonArray());
    // The queue stays held.
    QSignalSpy changed(&backend, &tarq::Backend::changed);
    QVERIFY(changed.wait());
    QVERIFY(!backend.engine.busy());
    QCOMPARE(backend.queue.size(), 1);
}

// With nothing queued there is nothing to hold: a hold would keep every later request
// waiting.
void BackendStopTest::stopWithNothingRunningOnlyHoldsTheQueue()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Set by hand so that the first stop() has a note to clear. The second call finds it already
    // empty.
    backend.streamNote = u"Кодер · получено 10 знаков"_s;
    QSignalSpy stream(&backend, &tarq::Backend::streamChanged);

    for (int call = 1; call <= 2; ++call) {
        backend.stop();

        QCOMPARE(backend.message, QString());
        QCOMPARE(backend.apiStatus, u"Остановлено"_s);
        QVERIFY(!backend.queuePaused);
        QCOMPARE(
            kit.storedQueue(), QJsonObject({{u"items"_s, QJsonArray()}, {u"paused"_s, false}}));
        QCOMPARE(backend.streamNote, QString());
        // The signal comes once per call even when the note was empty before: the count is 1 after
        // the first call and 2 after the second.
        QCOMPARE(stream.size(), call);
        // Stopping an idle backend must write nothing into a conversation and must not create a
        // task.
        QCOMPARE(backend.store.list(u"messages"_s, QString()), QJsonArray());
        QCOMPARE(backend.engine.state().taskId, QString());
    }
}

// Puts a chat reply and a task under way together. The awaited reply is imitated through the
// backend's fields, and its question belongs to the project's free chat, while the task has a
// conversation of its own under its id.
void BackendStopTest::stopEndsTheAwaitedChatReplyFirst()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    const QString freeChat = u"chat:"_s + backend.workspace.projectId;
    backend.chatBusy = true;
    backend.pendingChatText = u"Что нового?"_s;
    backend.pendingChatConversation = freeChat;

    backend.stop();

    QCOMPARE(backend.message, QString());
    QVERIFY(!backend.chatBusy);
    QCOMPARE(backend.pendingChatText, QString());
    QCOMPARE(backend.pendingChatConversation, QString());
    // The waiting words stay where they were written.
    const QJsonArray free = kit.conversation(freeChat);
    QCOMPARE(free.size(), 1);
    QCOMPARE(free.first()[u"role"].toString(), u"user"_s);
    QCOMPARE(free.first()[u"kind"].toString(), u"message"_s);
    QCOMPARE(free.first()[u"content"].toString(), u"Что нового?"_s);
    // The note on the reply comes first, the task's report after it.
    const QJsonArray rows = kit.conversation(taskId);
    // The note goes to the task's conversation, not to the free chat that holds the question. It
    // may not be the last row, because the report has to follow it: with three rows it may stand
    // at 0 or 1, but not at 2.
    const qsizetype note = rowIndex(rows, u"progress"_s, u"Ответ остановлен."_s);
    QVERIFY(note >= 0);
    QCOMPARE(rows.at(note)[u"role"].toString(), u"assistant"_s);
    QVERIFY(note < rows.size() - 1);
    kit.verifyReportEnds(taskId);
    QCOMPARE(backend.engine.state().phase, u"CANCELLED"_s);
}

// Makes storing the queue fail in the middle of stop() and checks that the steps around it still
// take effect.
void BackendStopTest::stopGoesOnPastAStepThatFails()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    const QString taskId = backend.engine.state().taskId;
    // Without a waiting request the queue would not be held at all, as the idle case above shows,
    // and the last checks would have nothing to prove.
    backend.queue.append(QJsonObject {{u"id"_s, u"waiting"_s}, {u"request"_s, u"Сделай"_s}});
    // Another connection writes to the file once the turn's writes are committed.
    QVERIFY(tarq::test::settle());
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The trigger refuses inserts into the settings table alone, so the task's phase and its
    // report can still be written. The text given to RAISE is what has to reach the backend's
    // message.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_settings BEFORE INSERT ON settings "
                    u"BEGIN SELECT RAISE(ABORT, 'settings refused'); END"_s));

    backend.stop();

    // The queue could not be stored; the task was cancelled all the same, and what waited
    // is held.
    QVERIFY2(backend.message.contains(u"settings refused"_s), qPrintable(backend.message));
    QCOMPARE(backend.engine.state().phase, u"CANCELLED"_s);
    kit.verifyReportEnds(taskId);
    QVERIFY(backend.queuePaused);
    QCOMPARE(backend.apiStatus, u"Остановлено"_s);
}

void BackendStopTest::stopLeavesNoProbeToAnswer()
{
    // Declared before the kit, so the server outlives the backend that is connected to it.
    tarq::test::HttpTestServer server;
    // The answer streams in over most of a second.
    server.route("POST"_ba, "/v1/chat/completions"_ba,
        {tarq::test::HttpReply::events({tarq::test::chatDelta(u"{\"summary\":\"ok\"}"_s),
                                           tarq::test::chatFinish(), tarq::test::streamDone()},
            300)});
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.saveSettings(
        false, server.url(u"/v1"_s).toString(), u"local-model"_s, u"sk-local"_s, 8);
    backend.testConnection();
    QVERIFY(backend.apiTesting);
    // Once the request has reached the server, stop() interrupts a reply that is really under way,
    // not a request still waiting to be sent.
    QTRY_COMPARE(server.requests().size(), qsizetype(1));
    // An agent's endpoint being probed as well.
    QPointer<tarq::OpenAICompatibleProvider> probe = new tarq::OpenAICompatibleProvider(&backend);
    probe->apiKey = u"sk-agent"_s;
    backend.agentProbe = probe;

    backend.stop();

    QVERIFY(!backend.apiTesting);
    QCOMPARE(backend.apiStatus, u"Остановлено"_s);
    QVERIFY(backend.agentProbe.isNull());
    // The key has to be gone as soon as stop() returns, while the object itself still exists.
    // Deletion comes later through the event loop, so this line must stay ahead of the wait for a
    // null pointer; a probe deleted inside stop() would make it dereference null.
    QVERIFY(probe->apiKey.isEmpty());
    QTRY_VERIFY(probe.isNull());
    // The answer the endpoint still sends is never taken for the test's outcome.
    QVERIFY(!QTest::qWaitFor([&] { return backend.apiStatus != u"Остановлено"; }, 1500));
    QVERIFY(!backend.apiTesting);
}

void BackendStopTest::controlPassesTheEnginesRefusals_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("refusal");

    // These texts are expected word for word, so the backend has to pass on the engine's refusal
    // without rewording it.
    QTest::newRow("pause") << u"pause"_s << u"No task to pause"_s;
    QTest::newRow("resume") << u"resume"_s << u"No task to resume"_s;
    QTest::newRow("runPreview") << u"runPreview"_s << u"No preview ready"_s;
    QTest::newRow("clarify") << u"clarify"_s << u"Нет ожидающего уточнения."_s;
    QTest::newRow("approve") << u"approve"_s << u"Approval is no longer pending"_s;
}

void BackendStopTest::controlPassesTheEnginesRefusals()
{
    QFETCH(QString, call);
    QFETCH(QString, refusal);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    // The last branch takes any name not listed before it, so a new data row needs its own branch
    // or it would call approve().
    if (call == u"pause")
        backend.pause();
    else if (call == u"resume")
        backend.resume();
    else if (call == u"runPreview")
        backend.runPreview();
    else if (call == u"clarify")
        backend.clarify(u"Да"_s);
    else
        backend.approve(u"build:0123"_s, true);

    QCOMPARE(backend.message, refusal);
    // wait() counts a signal that arrives after it is called, so the refusal has to be announced
    // from the event loop, after the call itself has returned.
    QVERIFY(changed.wait());
    QVERIFY(!backend.engine.busy());
}

void BackendStopTest::controlReachesTheRunningTask()
{
    BackendKit kit;
    kit.seedProject(u"Проект"_s);
    tarq::Backend &backend = kit.open();
    backend.mock.delayMs = 0;
    backend.start(u"Создай калькулятор"_s, false, 1000000, QString(), u"[]"_s);
    const QString taskId = backend.engine.state().taskId;
    // The calls below address a node of the graph, so the demo has to get as far as having one
    // before the task is paused.
    QVERIFY(tarq::test::playDemoUntil(
        backend, [&] { return !backend.engine.state().graph.nodes.isEmpty(); }));

    backend.pause();
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.uiState().value(u"paused"_s).toBool(), true);

    // Reads the store afresh at each retry. The result is -1 when the node or its number is
    // missing, which matches neither expected priority, so the wait goes on.
    const auto storedPriority = [&] {
        for (const QJsonValue &node : backend.store.get(u"tasks"_s, taskId)[u"graph"].toArray()) {
            if (node[u"id"].toString() == u"calculator")
                return node[u"priority"].toInt(-1);
        }
        return -1;
    };
    // A running task's rows are written a moment later.
    backend.setPriority(u"calculator"_s, 7);
    QCOMPARE(backend.message, QString());
    // Priorities are kept within 0 to 2: a request for 7 is stored as 2, and the request for -3
    // below as 0.
    QTRY_COMPARE(storedPriority(), 2);
    // The node's own row, keyed by task id and node id, is read without a further wait, so it has
    // to be written no later than the task's graph.
    QCOMPARE(backend.store.get(u"task_nodes"_s, taskId + u":calculator"_s)[u"priority"].toInt(), 2);
    backend.setPriority(u"calculator"_s, -3);
    QTRY_COMPARE(storedPriority(), 0);
    backend.setPriority(u"no-such-node"_s, 1);
    QCOMPARE(backend.message, QString());

    backend.resume();
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.uiState().value(u"paused"_s).toBool(), false);
    // Ends the resumed task so that it does not go on working while the kit is taken down.
    backend.stop();
}

QTEST_GUILESS_MAIN(BackendStopTest)
#include "test_backend_stop.moc"
