/*
 * Checks how an Engine handles tool nodes from the prompt to the recorded result: approval,
 * refusal, pausing, cancelling and failure. The tests build a graph in a running task, call
 * runTool() on a node index directly, and then read the same outcome from several places: node
 * status, emitted events, stored rows and run records. Approval is tied to a key made of the node
 * id and a fingerprint of the whole input, so the tests pass that key back to approve(). Commands
 * finish asynchronously, so results are awaited with QTRY_COMPARE, while checks that nothing ran
 * follow settle(). The executable also plays a second role: main() answers a media job instead of
 * running tests when it is started with that flag.
 */
#include "EngineTestKit.h"
#include "Processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace tarq;
using namespace tarq::test;

// Tool nodes of a running task, run through the real tool router with /bin/sh as the command
// and this test program as the application's own media worker (see main() at the end).
class TestEngineCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void asksForTheExactCommandAndRunsItOnceApproved();
    void forbiddenCommandNeverRunsAndFailsTheTask();
    void approvalOfACommandChangedSinceItWasShownIsRefused_data();
    void approvalOfACommandChangedSinceItWasShownIsRefused();
    void computerAccessRunsCommandsUnderOneTerminalAgent();
    void pausedTaskParksCommandsWithoutRunningThem();
    void mediaWorkerGoesUnaskedOnlyForAnExactEditJob_data();
    void mediaWorkerGoesUnaskedOnlyForAnExactEditJob();
    void mediaWorkerJobRunsWithoutApproval();
    void failedCommandIsRecordedAndFailsTheTask_data();
    void failedCommandIsRecordedAndFailsTheTask();
    void commandOfACancelledTaskLeavesNoTrace();
    void commandThatCannotRunIsRefusedWithoutAsking_data();
    void commandThatCannotRunIsRefusedWithoutAsking();
};

namespace {

// Compared word for word. The three kinds of failure tested share this text, and what tells them
// apart is found only in the node's output.
const QString commandFailed
    = u"Команда завершилась ошибкой. Подробности сохранены в журнале инструмента."_s;

// The status defaults to RUNNING because the tests call runTool() themselves. The script is one
// argument after -c, so the shell interprets redirections and semicolons inside it.
Node command(const QString &id, const QString &script, const QString &status = u"RUNNING"_s)
{
    Node made = node(id, status);
    made.kind = u"tool"_s;
    made.input = QJsonObject {
        {u"program"_s, u"/bin/sh"_s},
        {u"arguments"_s, QJsonArray {u"-c"_s, script}},
    };
    return made;
}

// A node that never becomes ready, so that a command's end never completes the plan.
Node waiting()
{
    Node made = node(u"later"_s, u"BLOCKED"_s);
    made.kind = u"research"_s;
    return made;
}

// Covers the whole input object, not just program and arguments, so an added key such as
// timeout_ms gives another fingerprint.
QString fingerprintOf(const QJsonObject &input)
{
    return ToolRouter::fingerprint(u"run_command"_s, input);
}

// The canonical path has symbolic links resolved. A link to this same binary is therefore a
// different string, which one of the media worker rows depends on. It needs a live
// QCoreApplication, which main() creates before the tests.
QString self()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

// Returns an empty string both for a missing file and for an empty one, so tests that need to
// prove absence use QFileInfo::exists() instead.
QString projectFile(const EngineKit &kit, const QString &name)
{
    QFile file(kit.workspace.root + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The nodes are assigned after begin(), so they are the graph the test works on, and their
// positions in the list are the indexes later given to runTool().
void startWith(EngineKit &kit, const QList<Node> &nodes)
{
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.nodes = nodes;
}

} // namespace

// Qt Test calls this slot after each test function and after each data row, so a process left
// behind is reported against the case that started it.
void TestEngineCommands::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

// Follows one command through its whole life: the request, the stored permission, the run, the
// agent and run records, and finally a second approval with the spent key.
void TestEngineCommands::asksForTheExactCommandAndRunsItOnceApproved()
{
    EngineKit kit;
    startWith(kit, {command(u"build"_s, u"printf built > out.txt; echo done"_s), waiting()});
    // Copied before anything runs, so the event, the fingerprint and the run's context are all
    // compared with the input as it was first given.
    const QJsonObject input = kit.engine.graph.nodes.at(0).input;
    // The pending key has the form node id, colon, fingerprint, here "build:" followed by the hash
    // of this input.
    const QString key = u"build:"_s + fingerprintOf(input);

    kit.engine.runTool(0);

    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"BLOCKED"_s);
    const QList<QJsonObject> asked = kit.eventsOf(u"PermissionRequested"_s);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).value(u"message").toString(), u"Approve exact terminal command"_s);
    // The whole object is compared, so the user must be shown the full input and the working
    // directory, and an extra or missing field fails the test.
    QCOMPARE(asked.at(0).value(u"data").toObject(),
        (QJsonObject {{u"id"_s, key}, {u"arguments"_s, input}, {u"cwd"_s, kit.workspace.root}}));
    QCOMPARE(kit.engine.snapshot().value(u"pending").toArray(),
        (QJsonArray {
            QJsonObject {{u"id"_s, key}, {u"node"_s, kit.engine.graph.nodes.at(0).toJson()}}}));
    QCOMPARE(kit.storedTask().value(u"pending").toArray().size(), 1);
    // A started process would report back only later, so absence is checked after settle() and not
    // straight after runTool().
    QVERIFY(settle());
    QVERIFY(!kit.eventTypes().contains(u"ToolCalled"_s));
    QVERIFY(!QFileInfo::exists(kit.workspace.root + u"/out.txt"_s));

    kit.engine.approve(key, true);

    const QJsonArray permissions = kit.store.list(u"permissions"_s, kit.engine.taskId);
    QCOMPARE(permissions.size(), 1);
    const QJsonObject permission = permissions.at(0).toObject();
    QCOMPARE(permission.value(u"tool").toString(), u"run_command"_s);
    QCOMPARE(permission.value(u"scope").toString(), u"THIS_ACTION"_s);
    QCOMPARE(permission.value(u"action").toString(), key);
    QVERIFY(!permission.value(u"granted_at").toString().isEmpty());
    QCOMPARE(kit.eventsOf(u"PermissionGranted"_s).size(), 1);
    QCOMPARE(kit.eventsOf(u"PermissionGranted"_s).at(0).value(u"message").toString(),
        u"Exact command approved"_s);
    QVERIFY(kit.engine.snapshot().value(u"pending").toArray().isEmpty());
    // The node is already RUNNING when approve() returns, but it is not finished: the process ends
    // later, through the event loop.
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"RUNNING"_s);

    QTRY_COMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
    QCOMPARE(projectFile(kit, u"out.txt"_s), u"built"_s);
    const QJsonObject output = kit.engine.graph.nodes.at(0).output;
    QCOMPARE(output.value(u"stdout").toString(), u"done\n"_s);
    // The stored row is looked up by the id inside the node's output and must equal that output
    // entirely, so the two copies cannot drift apart.
    QCOMPARE(kit.store.get(u"tool_calls"_s, output.value(u"id").toString()), output);
    // The grant served exactly this one run.
    QVERIFY(!kit.permissions.allowed(u"run_command"_s, PermissionLevel::Execute, kit.engine.taskId,
        kit.projectId, fingerprintOf(input), false));

    const QJsonObject terminal = kit.engine.agents.value(u"terminal"_s).toJson();
    QCOMPARE(terminal.value(u"name").toString(), u"Terminal Agent"_s);
    QCOMPARE(terminal.value(u"capabilities").toArray(), QJsonArray {u"process"_s});
    QCOMPARE(terminal.value(u"allowed_tools").toArray(), QJsonArray {u"run_command"_s});
    QCOMPARE(kit.engine.runs.size(), 1);
    // The run record ties everything together: agent_id points to the terminal agent, context
    // holds the exact input and output repeats the tool result.
    const QJsonObject run = kit.engine.runs.at(0);
    QCOMPARE(run.value(u"agent_id").toString(), terminal.value(u"id").toString());
    QCOMPARE(run.value(u"role").toString(), u"terminal"_s);
    QCOMPARE(run.value(u"task_id").toString(), kit.engine.taskId);
    QCOMPARE(run.value(u"status").toString(), u"COMPLETED"_s);
    QCOMPARE(run.value(u"model").toString(), u"ToolRouter / QProcess"_s);
    QCOMPARE(run.value(u"context").toObject(), input);
    QCOMPARE(run.value(u"output").toObject(), output);
    QVERIFY(!run.value(u"started_at").toString().isEmpty());
    QVERIFY(!run.value(u"finished_at").toString().isEmpty());
    QCOMPARE(kit.store.get(u"agent_runs"_s, run.value(u"id").toString()), run);

    // The key is used up by the first approval. A second one throws and leaves the counts of
    // permissions and tool calls at one.
    TARQ_VERIFY_THROWS(kit.engine.approve(key, true), u"Approval is no longer pending"_s);
    QCOMPARE(kit.store.list(u"permissions"_s, kit.engine.taskId).size(), 1);
    QCOMPARE(kit.eventsOf(u"ToolCalled"_s).size(), 1);
}

// Denying is final for the task, not just for the node: the phase becomes FAILED, the prompt is
// removed and no permission row is written.
void TestEngineCommands::forbiddenCommandNeverRunsAndFailsTheTask()
{
    EngineKit kit;
    startWith(kit, {command(u"wipe"_s, u"printf ran > out.txt"_s), waiting()});
    kit.engine.runTool(0);
    // value(0) gives a default-constructed key when nothing is pending, so a missing prompt does
    // not crash here but shows up in the steps below.
    const QString key = kit.engine.pendingApprovals.keys().value(0);
    // The spy must exist before approve(), because finished is emitted during that call and is
    // counted right after it without waiting.
    QSignalSpy finished(&kit.engine, &Engine::finished);

    kit.engine.approve(key, false);

    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, u"Terminal permission denied"_s);
    QCOMPARE(finished.size(), 1);
    QVERIFY(kit.engine.pendingApprovals.isEmpty());
    QVERIFY(settle());
    QVERIFY(!kit.eventTypes().contains(u"ToolCalled"_s));
    QVERIFY(!QFileInfo::exists(kit.workspace.root + u"/out.txt"_s));
    QVERIFY(kit.store.list(u"permissions"_s, {}).isEmpty());
    TARQ_VERIFY_THROWS(kit.engine.approve(key, true), u"Approval is no longer pending"_s);
}

// Each row sets one input key after the prompt was shown. In the last two rows program and
// arguments stay the same, yet the old approval must still be rejected.
void TestEngineCommands::approvalOfACommandChangedSinceItWasShownIsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("other arguments")
        << u"arguments"_s << QJsonValue(QJsonArray {u"-c"_s, u"printf b > b.txt"_s});
    QTest::newRow("another recovery cycle") << u"recovery_attempts"_s << QJsonValue(1);
    QTest::newRow("a longer time-out") << u"timeout_ms"_s << QJsonValue(60000);
}

// A stale approval must neither run the changed command nor fail the task. The engine throws,
// drops the old key and asks again about the present input, which can then be approved normally.
void TestEngineCommands::approvalOfACommandChangedSinceItWasShownIsRefused()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);

    EngineKit kit;
    startWith(kit, {command(u"check"_s, u"printf a > a.txt"_s), waiting()});
    kit.engine.runTool(0);
    const QString shown = kit.engine.pendingApprovals.keys().value(0);
    // Changes the live node behind the open prompt, so the key in shown no longer matches the
    // fingerprint of the node's input.
    kit.engine.graph.nodes[0].input.insert(key, value);
    const QJsonObject changed = kit.engine.graph.nodes.at(0).input;

    TARQ_VERIFY_THROWS(
        kit.engine.approve(shown, true), u"Command changed after it was shown; approve it again"_s);

    // The task survives the refusal, unlike a denial, which ends it.
    QVERIFY(kit.engine.busy());
    QVERIFY(kit.store.list(u"permissions"_s, {}).isEmpty());
    QVERIFY(!kit.eventTypes().contains(u"PermissionGranted"_s));
    QVERIFY(settle());
    QVERIFY(!kit.eventTypes().contains(u"ToolCalled"_s));
    // The command as it is now is asked about instead.
    const QString current = u"check:"_s + fingerprintOf(changed);
    QCOMPARE(kit.engine.pendingApprovals.keys(), QStringList {current});
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"BLOCKED"_s);
    const QList<QJsonObject> asked = kit.eventsOf(u"PermissionRequested"_s);
    // One request is for the original input and one for the changed input. The second must carry
    // the changed arguments, or the user would again approve something other than what runs.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1).value(u"data").toObject().value(u"arguments").toObject(), changed);
    TARQ_VERIFY_THROWS(kit.engine.approve(shown, true), u"Approval is no longer pending"_s);

    // Only the new key leads to a run, and the single ToolCalled event shows that the rejected
    // approval did not queue another one.
    kit.engine.approve(current, true);
    QTRY_COMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
    QCOMPARE(kit.eventsOf(u"ToolCalled"_s).size(), 1);
}

// With computerAccess set, commands start without a prompt and without a permission row. Both of
// them share a single agent record.
void TestEngineCommands::computerAccessRunsCommandsUnderOneTerminalAgent()
{
    EngineKit kit;
    kit.engine.computerAccess = true;
    startWith(kit,
        {command(u"one"_s, u"printf 1 > one.txt"_s), command(u"two"_s, u"printf 2 > two.txt"_s),
            waiting()});

    // Both commands are started before the test returns to waiting in the event loop, so the
    // second must find the agent created for the first while that one may still be running.
    kit.engine.runTool(0);
    kit.engine.runTool(1);

    QTRY_COMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
    QTRY_COMPARE(kit.engine.graph.nodes.at(1).status, u"COMPLETED"_s);
    QCOMPARE(projectFile(kit, u"one.txt"_s), u"1"_s);
    QCOMPARE(projectFile(kit, u"two.txt"_s), u"2"_s);
    QVERIFY(!kit.eventTypes().contains(u"PermissionRequested"_s));
    QVERIFY(kit.store.list(u"permissions"_s, {}).isEmpty());
    const QList<QJsonObject> created = kit.eventsOf(u"AgentCreated"_s);
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.at(0).value(u"message").toString(), u"Terminal Agent"_s);
    const QJsonArray agents = kit.store.list(u"agents"_s, kit.engine.taskId);
    QCOMPARE(agents.size(), 1);
    QCOMPARE(agents.at(0).toObject(), created.at(0).value(u"data").toObject());
    QCOMPARE(kit.engine.runs.size(), 2);
    // Two runs exist, and each must refer to the one stored agent by id.
    for (const QJsonObject &run : std::as_const(kit.engine.runs))
        QCOMPARE(run.value(u"agent_id"), agents.at(0).toObject().value(u"id"));
}

// A pause stops execution but not the decision about permission. A command that needs the user
// still asks and becomes BLOCKED, while one already covered is parked as QUEUED.
void TestEngineCommands::pausedTaskParksCommandsWithoutRunningThem()
{
    EngineKit kit;
    startWith(kit,
        {command(u"asks"_s, u"printf a > a.txt"_s), command(u"allowed"_s, u"printf b > b.txt"_s),
            waiting()});
    kit.engine.pause();
    const QJsonObject allowedInput = kit.engine.graph.nodes.at(1).input;

    kit.engine.runTool(0);
    // The second command is covered, as an approval leaves it covered.
    kit.permissions.grants.append(Grant {
        .tool = u"run_command"_s,
        .taskId = kit.engine.taskId,
        .projectId = kit.projectId,
        .fingerprint = fingerprintOf(allowedInput),
        .scope = u"THIS_ACTION"_s,
        .level = PermissionLevel::Execute,
    });
    kit.engine.runTool(1);

    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"BLOCKED"_s);
    QCOMPARE(kit.eventsOf(u"PermissionRequested"_s).size(), 1);
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"QUEUED"_s);
    // The parked status must also be in the stored task, not only in memory.
    QCOMPARE(kit.storedTask().value(u"graph").toArray().at(1).toObject().value(u"status"),
        QJsonValue(u"QUEUED"_s));
    QVERIFY(settle());
    QVERIFY(!kit.eventTypes().contains(u"ToolCalled"_s));
    // Parking creates no run record either, since nothing has started.
    QVERIFY(kit.engine.runs.isEmpty());
    // The grant waits for the run after the resume.
    QVERIFY(kit.permissions.allowed(u"run_command"_s, PermissionLevel::Execute, kit.engine.taskId,
        kit.projectId, fingerprintOf(allowedInput), false));
}

// The placeholders {self}, {link}, {job} and {root} stand for values known only once the kit and
// its temporary folders exist, and the test body fills them in. The first group of rows must go
// unasked. Each later row departs from the exact form in one respect and must ask.
void TestEngineCommands::mediaWorkerGoesUnaskedOnlyForAnExactEditJob_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QJsonArray>("arguments");
    QTest::addColumn<QJsonObject>("job"); // merged into the exact job; null values remove
    QTest::addColumn<bool>("unasked");

    const QJsonArray exact {u"--media-job"_s, u"{job}"_s};
    const QString me = u"{self}"_s;
    QTest::newRow("image edit") << me << exact << QJsonObject() << true;
    QTest::newRow("3D model transform")
        << me << exact << QJsonObject {{u"operation"_s, u"obj_transform"_s}} << true;
    QTest::newRow("video edit") << me << exact << QJsonObject {{u"operation"_s, u"video"_s}}
                                << true;
    QTest::newRow("frame") << me << exact << QJsonObject {{u"operation"_s, u"frame"_s}} << true;
    // This path equals the one the test puts in mediaTools, whereas the "another ffmpeg" row names
    // a different program and must ask.
    QTest::newRow("the task's own ffmpeg")
        << me << exact << QJsonObject {{u"ffmpeg"_s, u"/usr/bin/ffmpeg"_s}} << true;
    QTest::newRow("an empty ffmpeg") << me << exact << QJsonObject {{u"ffmpeg"_s, u""_s}} << true;

    QTest::newRow("file search") << me << exact << QJsonObject {{u"operation"_s, u"find_files"_s}}
                                 << false;
    QTest::newRow("import") << me << exact << QJsonObject {{u"operation"_s, u"import"_s}} << false;
    // Operation names are matched with case, so "Image" is not "image".
    QTest::newRow("operation in other case")
        << me << exact << QJsonObject {{u"operation"_s, u"Image"_s}} << false;
    QTest::newRow("no operation") << me << exact << QJsonObject {{u"operation"_s, QJsonValue()}}
                                  << false;
    QTest::newRow("another root") << me << exact << QJsonObject {{u"root"_s, u"/tmp"_s}} << false;
    // The root is compared as text: the same folder written with a trailing slash is already not
    // exact.
    QTest::newRow("the root with a trailing slash")
        << me << exact << QJsonObject {{u"root"_s, u"{root}/"_s}} << false;
    QTest::newRow("another ffmpeg")
        << me << exact << QJsonObject {{u"ffmpeg"_s, u"/bin/sh"_s}} << false;
    // QJsonValue::toString() gives an empty string for an array, and an empty ffmpeg is accepted
    // above. This row therefore requires the type to be checked as well as the text.
    QTest::newRow("ffmpeg that is not text")
        << me << exact << QJsonObject {{u"ffmpeg"_s, QJsonArray {u"/bin/sh"_s}}} << false;
    QTest::newRow("input outside the project")
        << me << exact << QJsonObject {{u"input"_s, u"../photo.png"_s}} << false;
    QTest::newRow("absolute output")
        << me << exact << QJsonObject {{u"output"_s, u"/tmp/photo.png"_s}} << false;
    QTest::newRow("no output") << me << exact << QJsonObject {{u"output"_s, QJsonValue()}} << false;
    QTest::newRow("another program") << u"/bin/sh"_s << exact << QJsonObject() << false;
    // The link leads to this very binary, but its path is spelled differently, so the user is
    // asked.
    QTest::newRow("this program through a link") << u"{link}"_s << exact << QJsonObject() << false;
    QTest::newRow("a third argument")
        << me << QJsonArray {u"--media-job"_s, u"{job}"_s, u"--verbose"_s} << QJsonObject()
        << false;
    // One letter longer than the real flag, so a comparison by prefix would wrongly let it
    // through.
    QTest::newRow("another flag") << me << QJsonArray {u"--media-jobs"_s, u"{job}"_s}
                                  << QJsonObject() << false;
    QTest::newRow("a job that is not JSON")
        << me << QJsonArray {u"--media-job"_s, u"image"_s} << QJsonObject() << false;
}

// The task is paused, so a command that may run is only parked as QUEUED and one that needs
// the user becomes BLOCKED; nothing runs.
void TestEngineCommands::mediaWorkerGoesUnaskedOnlyForAnExactEditJob()
{
    QFETCH(QString, program);
    QFETCH(QJsonArray, arguments);
    QFETCH(QJsonObject, job);
    QFETCH(bool, unasked);

    EngineKit kit;
    QTemporaryDir links;
    const QString link = links.filePath(u"tarq"_s);
    QVERIFY(QFile::link(self(), link));
    // The task's own ffmpeg, against which the ffmpeg value in a job is judged.
    kit.engine.mediaTools = QJsonObject {{u"ffmpeg"_s, u"/usr/bin/ffmpeg"_s}};
    QJsonObject fullJob {
        {u"operation"_s, u"image"_s},
        {u"root"_s, kit.workspace.root},
        {u"input"_s, u"assets/photo.png"_s},
        {u"output"_s, u"assets/photo-small.png"_s},
    };
    // Applies the row to the exact job: null removes a key, a string has {root} replaced, and
    // other types go in unchanged. For example, "{root}/" becomes the workspace path plus a slash,
    // while the array given for ffmpeg stays an array.
    for (auto entry = job.begin(); entry != job.end(); ++entry) {
        if (entry.value().isNull())
            fullJob.remove(entry.key());
        else
            fullJob.insert(entry.key(),
                entry.value().isString()
                    ? QJsonValue(entry.value().toString().replace(u"{root}"_s, kit.workspace.root))
                    : entry.value());
    }
    // QJsonValueRef writes through to the array although it is taken by value. Only an element
    // equal to "{job}" is replaced, so the row with the plain text "image" keeps it.
    for (QJsonValueRef argument : arguments) {
        if (argument == QJsonValue(u"{job}"_s))
            argument = json(fullJob);
    }
    Node worker = node(u"media"_s, u"RUNNING"_s);
    worker.kind = u"tool"_s;
    worker.input = QJsonObject {
        {u"program"_s,
            program == u"{self}"       ? self()
                : program == u"{link}" ? link
                                       : program},
        {u"arguments"_s, arguments},
    };
    startWith(kit, {worker, waiting()});
    kit.engine.pause();

    kit.engine.runTool(0);

    // QUEUED means that the command was cleared to run and is held only by the pause; BLOCKED
    // means that it waits for an answer. The number of requests must agree with the status.
    QCOMPARE(kit.engine.graph.nodes.at(0).status, unasked ? u"QUEUED"_s : u"BLOCKED"_s);
    QCOMPARE(kit.eventsOf(u"PermissionRequested"_s).size(), unasked ? 0 : 1);
    QVERIFY(kit.engine.runs.isEmpty());
}

void TestEngineCommands::mediaWorkerJobRunsWithoutApproval()
{
    EngineKit kit;
    Node worker = node(u"media"_s, u"RUNNING"_s);
    worker.kind = u"tool"_s;
    worker.input = QJsonObject {
        {u"program"_s, self()},
        {u"arguments"_s,
            QJsonArray {u"--media-job"_s,
                json(QJsonObject {
                    {u"operation"_s, u"image"_s},
                    {u"root"_s, kit.workspace.root},
                    {u"input"_s, u"photo.png"_s},
                    {u"output"_s, u"photo-small.png"_s},
                })}},
    };
    startWith(kit, {worker, waiting()});

    kit.engine.runTool(0);

    QTRY_COMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
    QVERIFY(!kit.eventTypes().contains(u"PermissionRequested"_s));
    // QJsonObject keeps its keys sorted, so path comes before success although main() lists them
    // the other way round.
    QCOMPARE(kit.engine.graph.nodes.at(0).output.value(u"stdout").toString(),
        u"{\"path\":\"photo-small.png\",\"success\":true}\n"_s);
}

// Each row names the output field that identifies its kind of failure, since the task's error text
// is the same for all of them.
void TestEngineCommands::failedCommandIsRecordedAndFailsTheTask_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("non-zero exit") << QJsonObject {{u"program"_s, u"/bin/sh"_s},
        {u"arguments"_s, QJsonArray {u"-c"_s, u"echo broken >&2; exit 3"_s}}}
                                   << u"exit_code"_s << QJsonValue(3);
    // The limit of 200 ms ends a 30 second sleep early enough for the test's QTRY_COMPARE to see
    // the result.
    QTest::newRow("time-out") << QJsonObject {{u"program"_s, u"/bin/sh"_s},
        {u"arguments"_s, QJsonArray {u"-c"_s, u"sleep 30"_s}}, {u"timeout_ms"_s, 200}}
                              << u"timed_out"_s << QJsonValue(true);
    QTest::newRow("refused by the router")
        << QJsonObject {{u"program"_s, u"/nonexistent/tool"_s}, {u"arguments"_s, QJsonArray()}}
        << u"error"_s << QJsonValue(u"Executable not found"_s);
}

void TestEngineCommands::failedCommandIsRecordedAndFailsTheTask()
{
    QFETCH(QJsonObject, input);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);

    EngineKit kit;
    Node failing = node(u"cmd"_s, u"RUNNING"_s);
    failing.kind = u"tool"_s;
    failing.input = input;
    // Skips the prompt, so that even a path that does not exist reaches the router and yields its
    // error. Without this setting such a program is expected to be turned down before asking, as a
    // later test checks.
    kit.engine.computerAccess = true;
    // The completed first node is there to show that a failure downstream leaves finished work as
    // it was.
    startWith(kit, {node(u"code"_s, u"COMPLETED"_s), failing, waiting()});
    kit.engine.graph.nodes[1].dependencies = {u"code"_s};
    QSignalSpy finished(&kit.engine, &Engine::finished);

    kit.engine.runTool(1);

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, commandFailed);
    const QJsonObject output = kit.engine.graph.nodes.at(1).output;
    QCOMPARE(output.value(key), value);
    // The success flag is false in each of the three cases, so it can be relied on without knowing
    // how the command failed.
    QCOMPARE(output.value(u"success"), QJsonValue(false));
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"FAILED"_s);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"COMPLETED"_s);
    QCOMPARE(kit.store.get(u"tool_calls"_s, output.value(u"id").toString()), output);
    QCOMPARE(kit.engine.runs.size(), 1);
    QCOMPARE(kit.engine.runs.at(0).value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(kit.engine.runs.at(0).value(u"output").toObject(), output);
}

// Cancelling must stop the process and also ignore its end: nothing may be written to the store
// once cancel() has returned.
void TestEngineCommands::commandOfACancelledTaskLeavesNoTrace()
{
    EngineKit kit;
    kit.engine.computerAccess = true;
    startWith(kit, {command(u"slow"_s, u"sleep 30; printf late > late.txt"_s), waiting()});
    kit.engine.runTool(0);
    // Makes sure the command had really been called before the cancel; otherwise the checks below
    // would hold trivially.
    QCOMPARE(kit.eventsOf(u"ToolCalled"_s).size(), 1);

    kit.engine.cancel();

    QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
    QCOMPARE(kit.engine.runs.at(0).value(u"status").toString(), u"CANCELLED"_s);
    // Taken after cancel() has written its own changes, so a difference found after settle() can
    // come only from something that happened late.
    const QJsonObject rows = kit.everyRow();
    QVERIFY(settle());
    QCOMPARE(kit.everyRow(), rows);
    QVERIFY(kit.store.list(u"tool_calls"_s, {}).isEmpty());
    QVERIFY(!kit.eventTypes().contains(u"ToolFinished"_s));
    QVERIFY(!QFileInfo::exists(kit.workspace.root + u"/late.txt"_s));
}

// The reason is a fragment placed in the middle of the engine's sentence, so it starts in lower
// case and has no full stop.
void TestEngineCommands::commandThatCannotRunIsRefusedWithoutAsking_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QString>("reason");

    const QJsonArray none;
    QTest::newRow("nothing to run (the demo's build without a program)")
        << QJsonObject() << u"в ней не указана программа"_s;
    QTest::newRow("an empty program") << QJsonObject {{u"program"_s, u""_s}, {u"arguments"_s, none}}
                                      << u"в ней не указана программа"_s;
    QTest::newRow("a program by name only")
        << QJsonObject {{u"program"_s, u"npm"_s}, {u"arguments"_s, QJsonArray {u"test"_s}}}
        << u"путь к программе «npm» не полный: нужен путь от корня диска"_s;
    QTest::newRow("a program that is not there")
        << QJsonObject {{u"program"_s, u"/nonexistent/tool"_s}, {u"arguments"_s, none}}
        << u"программа «/nonexistent/tool» не найдена"_s;
    QTest::newRow("a folder") << QJsonObject {{u"program"_s, u"/tmp"_s}, {u"arguments"_s, none}}
                              << u"«/tmp» — папка, а не программа"_s;
    // {plain} is replaced in both columns by the path of a file that the test creates without
    // execute permission.
    QTest::newRow("a file nobody may execute")
        << QJsonObject {{u"program"_s, u"{plain}"_s}, {u"arguments"_s, none}}
        << u"файл «{plain}» не разрешено запускать как программу"_s;
    QTest::newRow("arguments that are no list")
        << QJsonObject {{u"program"_s, u"/bin/sh"_s}, {u"arguments"_s, u"-c true"_s}}
        << u"её аргументы не заданы списком строк"_s;
    // A missing list and a value of the wrong type give the same reason.
    QTest::newRow("no arguments at all")
        << QJsonObject {{u"program"_s, u"/bin/sh"_s}} << u"её аргументы не заданы списком строк"_s;
    // The message counts arguments from one: the number 1 stands at index 1 of the array and is
    // reported as №2.
    QTest::newRow("an argument that is no text")
        << QJsonObject {{u"program"_s, u"/bin/sh"_s}, {u"arguments"_s, QJsonArray {u"-c"_s, 1}}}
        << u"её аргумент №2 не строка"_s;
}

// Allowing such a command could only fail the task later, as "exit code -1": the task ends
// at once with the reason, and the user is never asked.
void TestEngineCommands::commandThatCannotRunIsRefusedWithoutAsking()
{
    QFETCH(QJsonObject, input);
    QFETCH(QString, reason);

    EngineKit kit;
    const QString plain = kit.workspace.root + u"/build.sh"_s;
    QFile script(plain);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho built\n");
    script.close();
    // Read and write for the owner, with no execute bit. The content is a proper script, so the
    // permission alone is what makes it unusable.
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (input.value(u"program") == QJsonValue(u"{plain}"_s))
        input.insert(u"program"_s, plain);
    // The message quotes the path, so the expected text needs the same substitution as the input.
    reason.replace(u"{plain}"_s, plain);
    Node build = node(u"build"_s, u"RUNNING"_s);
    build.kind = u"tool"_s;
    build.title = u"Собрать выбранный проект"_s;
    build.input = input;
    startWith(kit, {build, waiting()});
    QSignalSpy finished(&kit.engine, &Engine::finished);

    kit.engine.runTool(0);

    // No waiting is needed: the task has already failed when runTool() returns, because the check
    // is made before a process is started.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error,
        u"Команда «Собрать выбранный проект» не может быть запущена: "_s + reason
            + u". Разрешение на неё не запрашивалось."_s);
    QVERIFY(!kit.eventTypes().contains(u"PermissionRequested"_s));
    QVERIFY(kit.engine.pendingApprovals.isEmpty());
    QVERIFY(kit.storedTask().value(u"pending").toArray().isEmpty());
    // The stored task must carry the same explanation as the engine in memory.
    QCOMPARE(kit.storedTask().value(u"error").toString(), kit.engine.error);
    QVERIFY(settle());
    QVERIFY(!kit.eventTypes().contains(u"ToolCalled"_s));
    QVERIFY(kit.engine.runs.isEmpty());
}

// Started with "--media-job <job>", this program is the application's own media worker for
// the commands above: it answers as the worker does, with one compact JSON line.
int main(int argc, char **argv)
{
    // Exactly three arguments means program, flag and job. This is tested before QTest::qExec() so
    // that Qt Test never tries to parse the flag as one of its own options.
    if (argc == 3 && std::strcmp(argv[1], "--media-job") == 0) {
        // Text that is not valid JSON gives an empty object here, and path would then be null in
        // the answer.
        const QJsonObject job = QJsonDocument::fromJson(QByteArray(argv[2])).object();
        std::fputs(
            qPrintable(json(QJsonObject {{u"success"_s, true}, {u"path"_s, job.value(u"output")}})
                + u'\n'),
            stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestEngineCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_engine_commands.moc"
