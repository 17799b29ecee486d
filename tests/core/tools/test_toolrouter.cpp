/*
 * Runs ToolRouter against a real store, workspace, event bus and permission manager, with real
 * child processes for commands. init() builds these anew for a test and listens to the bus, run()
 * makes a call and records its result, and the shared log then shows the order in which events and
 * results came. Refusals and file tools deliver before execute() returns, so their tests read
 * results directly, while commands end later and their tests wait in result(), which spins an
 * event loop. A test that should get past the grant check has to call grant() or grantAll() before
 * run(). cleanup() destroys the router before it looks for leftover processes.
 */
#include "tools/ToolRouter.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "store/Store.h"
#include "tools/GrantScope.h"
#include "tools/PermissionManager.h"
#include "workspace/Workspace.h"

#include "Processes.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::Grant;
using tarq::PermissionLevel;
using tarq::ToolRouter;

namespace {

// The default capabilities of run(): a test that passes no list gets past the capability check for
// these three tools, so a refusal it sees comes from a later check.
const QStringList allTools = {u"read_file"_s, u"write_file"_s, u"run_command"_s};

// The router takes absolute paths only, so the name is looked up in PATH. A name that is not found
// gives an empty string, which the router refuses like any other path that is not absolute.
QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// Builds the arguments of a run_command call. With a time-out of 0 or less the key is left out
// altogether, so the router's default applies; a test that needs an unusual value inserts it into
// the object itself.
QJsonObject command(const QString &name, const QStringList &arguments, int timeoutMs = 0)
{
    QJsonObject call {
        {u"program"_s, program(name)}, {u"arguments"_s, QJsonArray::fromStringList(arguments)}};
    if (timeoutMs > 0)
        call.insert(u"timeout_ms"_s, timeoutMs);
    return call;
}

// The script travels as one argument after -c. Pipes, redirections and background jobs are
// therefore the work of sh, while the router sees an ordinary program with two arguments.
QJsonObject shell(const QString &script, int timeoutMs = 0)
{
    return command(u"sh"_s, {u"-c"_s, script}, timeoutMs);
}

// Tests compare the complete sorted list, so a key too many fails them just like a key too few.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

// Qt Test runs init() and cleanup() around every data row, not just around every function, so each
// row starts with no grants and an empty record.
class TestToolRouter : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // Carries no data: run() stores the result first and then emits this, so whoever waits for it
    // finds the result in the list.
    void resultArrived();

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void checksRunInOrderWithTheirMessages_data();
    void checksRunInOrderWithTheirMessages();
    void oneActionGrantIsUsedUpByTheGrantCheckOnly_data();
    void oneActionGrantIsUsedUpByTheGrantCheckOnly();
    void fingerprintNamesOneExactAction();

    void writesLandInTheWorkspaceWithTheirRevision();
    void expectedRevisionIsAWholeNumberOrAny_data();
    void expectedRevisionIsAWholeNumberOrAny();
    void readsGiveTheFileAsText();
    void workFailuresAreFailedResults_data();
    void workFailuresAreFailedResults();

    void commandsReportExitCodeAndOutput_data();
    void commandsReportExitCodeAndOutput();
    void argumentsReachTheProgramUntouched();
    void commandsRunInTheProjectFolder();
    void programThatCannotStartEndsWithExitCodeMinusOne_data();
    void programThatCannotStartEndsWithExitCodeMinusOne();
    void outputIsCutAtTheCap_data();
    void outputIsCutAtTheCap();
    void timeOutKillsTheCommandAndWhatItStarted_data();
    void timeOutKillsTheCommandAndWhatItStarted();
    void timeOutIsClampedOrDefaulted_data();
    void timeOutIsClampedOrDefaulted();
    void cancelAllReportsNothingAfterwards();
    void destroyedRouterLeavesNoProcess();

    void failingCallbackOfARefusalReachesTheCaller();
    void failingCallbackOfACommandStaysInsideTheRouter();

private:
    // Runs one call; its results and events are recorded in order.
    void run(const QString &tool, const QJsonObject &arguments,
        const QStringList &capabilities = allTools);
    // The result of the one call made, once it has arrived.
    QJsonObject result();
    // Keeps the order of arrival. Callers that take first() of the answer rely on at least one
    // such event having been sent.
    QList<QJsonObject> eventsOf(const QString &type) const;
    void grant(const QString &tool, const QString &scope, PermissionLevel level,
        const QString &fingerprint = {});
    void grantAll();

    // One database for the whole program, since a new one costs more than most tests; each
    // test has a project of its own.
    QTemporaryDir databaseDir;
    // The workspaces hold on to this by raw pointer, so it is declared before them and destroyed
    // after them. It also goes before databaseDir removes the folder its file lies in.
    std::unique_ptr<tarq::Store> store;
    // Counts up for project ids: the first init() opens "p1", the second "p2". Distinct ids keep
    // the records of one test apart from those of another in the shared database.
    int projects = 0;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<tarq::Workspace> workspace;
    std::unique_ptr<tarq::EventBus> bus;
    std::unique_ptr<tarq::PermissionManager> permissions;
    // Works on the workspace, bus and permissions above, so it must go before they do. cleanup()
    // resets it after each test, while the lists below, which its callbacks fill, still exist.
    std::unique_ptr<ToolRouter> router;
    // One entry per callback, so a call that reported twice would show up as a second entry.
    QList<QJsonObject> results;
    QList<QJsonObject> events;
    QStringList log; // "ToolCalled", "ToolFinished" and "done", in the order they came
};

// Runs once before the tests. If the check fails here, Qt Test skips all test functions.
void TestToolRouter::initTestCase()
{
    QVERIFY(databaseDir.isValid());
    store = std::make_unique<tarq::Store>(databaseDir.filePath(u"tarq.sqlite"_s));
}

void TestToolRouter::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    workspace = std::make_unique<tarq::Workspace>(store.get());
    // The project is a subfolder of the temporary folder, which is why tests that touch files on
    // disk use paths that start with "project/".
    workspace->open(dir->filePath(u"project"_s), u"p%1"_s.arg(++projects));
    bus = std::make_unique<tarq::EventBus>();
    permissions = std::make_unique<tarq::PermissionManager>();
    router = std::make_unique<ToolRouter>(*workspace, *bus, *permissions);
    results.clear();
    events.clear();
    log.clear();
    // The connection dies with its bus, and each init() makes a new bus, so an event is recorded
    // once however many tests ran before.
    connect(bus.get(), &tarq::EventBus::event, this, [this](const QJsonObject &event) {
        events.append(event);
        log.append(event.value(u"type").toString());
    });
}

void TestToolRouter::cleanup()
{
    // Goes first, so that a command the test left running is ended by the router's destructor
    // before the check for leftovers.
    router.reset();
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

// Calls execute() for a fixed task and agent. The callback adds "done" to the same log that the
// bus listener writes to, which is how tests see that "ToolFinished" is sent before the result is
// handed over.
void TestToolRouter::run(
    const QString &tool, const QJsonObject &arguments, const QStringList &capabilities)
{
    // "t1" has to match the task id that grant() writes, or no grant would fit the call.
    router->execute(u"t1"_s, u"agent-1"_s, capabilities, tool, arguments, [this](QJsonObject r) {
        results.append(r);
        log.append(u"done"_s);
        Q_EMIT resultArrived();
    });
}

// Returns at once if a result is already there, and otherwise waits up to ten seconds, then gives
// an empty object instead of hanging. It hands out the first entry, so a test that makes another
// call must clear the list beforehand or it gets the old result again.
QJsonObject TestToolRouter::result()
{
    // A real event loop, so that output is read the moment it arrives.
    QSignalSpy arrived(this, &TestToolRouter::resultArrived);
    if (results.isEmpty() && !arrived.wait(10000))
        return {};
    return results.first();
}

QList<QJsonObject> TestToolRouter::eventsOf(const QString &type) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events) {
        if (event.value(u"type").toString() == type)
            found.append(event);
    }
    return found;
}

// Puts the grant straight into the manager's list, with no approval step. Task and project are the
// ones run() works in; the fingerprint stays empty for scopes that are not bound to one exact
// action.
void TestToolRouter::grant(
    const QString &tool, const QString &scope, PermissionLevel level, const QString &fingerprint)
{
    permissions->grants.append(Grant {.tool = tool,
        .taskId = u"t1"_s,
        .projectId = workspace->projectId,
        .fingerprint = fingerprint,
        .scope = scope,
        .level = level});
}

// These scopes outlast a single action, so a test can call the same tool several times after one
// grantAll(). Each tool gets the level that belongs to it.
void TestToolRouter::grantAll()
{
    grant(u"read_file"_s, tarq::GrantScope::CurrentTask, PermissionLevel::Read);
    grant(u"write_file"_s, tarq::GrantScope::CurrentTask, PermissionLevel::Write);
    grant(u"run_command"_s, tarq::GrantScope::Session, PermissionLevel::Execute);
}

// The rows follow the order of the checks: capability, known tool, arguments one by one, grant.
// Rows with more than one fault pin that order down, since only the message of the earliest check
// may appear. Rows about earlier faults are mostly granted, so that a missing grant cannot be the
// cause of the refusal.
void TestToolRouter::checksRunInOrderWithTheirMessages_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("message");

    const QString capability = u"Agent does not have this tool capability"_s;
    const QJsonObject read {{u"path"_s, u"a.txt"_s}};
    // The tool is both unlisted and unknown. The capability message shows that the agent's list is
    // consulted before the tool name is looked up.
    QTest::newRow("tool not listed, unknown too")
        << QStringList {u"read_file"_s} << u"delete_file"_s << read << true << capability;
    QTest::newRow("tool not listed") << QStringList {u"read_file"_s} << u"run_command"_s
                                     << shell(u"true"_s) << true << capability;
    QTest::newRow("capability differs in case")
        << QStringList {u"Run_Command"_s} << u"run_command"_s << shell(u"true"_s) << true
        << capability;
    // Three faults at once: no capability, no path and no grant.
    QTest::newRow("capability before everything")
        << QStringList() << u"read_file"_s << QJsonObject() << false << capability;

    const QString unknown = u"Unknown tool"_s;
    QTest::newRow("unknown tool the agent lists")
        << QStringList {u"delete_file"_s} << u"delete_file"_s << read << true << unknown;
    QTest::newRow("tool name differs in case")
        << QStringList {u"Read_File"_s} << u"Read_File"_s << read << true << unknown;

    const QString absolute = u"Terminal requires absolute executable path"_s;
    // Undefined means that the key is left out, which lets a row tell a missing value apart from
    // one of the wrong type.
    const auto commandWith = [](const QJsonValue &program, const QJsonValue &arguments) {
        QJsonObject call;
        if (!program.isUndefined())
            call.insert(u"program"_s, program);
        if (!arguments.isUndefined())
            call.insert(u"arguments"_s, arguments);
        return call;
    };
    const QJsonValue none(QJsonValue::Undefined);
    const QJsonArray noArguments;
    QTest::newRow("program missing")
        << allTools << u"run_command"_s << commandWith(none, noArguments) << true << absolute;
    QTest::newRow("program not text")
        << allTools << u"run_command"_s << commandWith(7, noArguments) << true << absolute;
    QTest::newRow("program empty")
        << allTools << u"run_command"_s << commandWith(u""_s, noArguments) << true << absolute;
    QTest::newRow("program by name")
        << allTools << u"run_command"_s << commandWith(u"sh"_s, noArguments) << true << absolute;
    QTest::newRow("program relative") << allTools << u"run_command"_s
                                      << commandWith(u"bin/sh"_s, noArguments) << true << absolute;
    // The program's own resources pass Qt's checks for a path, but the system would run
    // ":/prompts/chat.md" relative to the project folder.
    QTest::newRow("program inside the program's resources")
        << allTools << u"run_command"_s << commandWith(u":/prompts/chat.md"_s, noArguments) << true
        << absolute;
    // Both values are wrong, "sh" not being absolute and 5 not being an array; the program is the
    // one reported.
    QTest::newRow("program before its arguments")
        << allTools << u"run_command"_s << commandWith(u"sh"_s, 5) << true << absolute;
    // An absolute path gets past the first check on the program, so the message is now that of the
    // check on disk.
    QTest::newRow("program missing from disk")
        << allTools << u"run_command"_s << commandWith(u"/no/such/program"_s, noArguments) << true
        << u"Executable not found"_s;
    const QString array = u"arguments must be an array"_s;
    QTest::newRow("arguments missing")
        << allTools << u"run_command"_s << commandWith(u"/bin/sh"_s, none) << true << array;
    QTest::newRow("arguments as one text")
        << allTools << u"run_command"_s << commandWith(u"/bin/sh"_s, u"-c true"_s) << true << array;
    const QString string = u"Argument must be a string"_s;
    QTest::newRow("a number among the arguments")
        << allTools << u"run_command"_s << commandWith(u"/bin/sh"_s, QJsonArray {u"a"_s, 1}) << true
        << string;
    QTest::newRow("null among the arguments")
        << allTools << u"run_command"_s << commandWith(u"/bin/sh"_s, QJsonArray {QJsonValue::Null})
        << true << string;
    // A program receives its arguments as C strings: a NUL would silently cut the text off,
    // so what ran would not be the command that was checked and approved.
    const QString nul = u"Argument must not contain a NUL character"_s;
    // The _s literal keeps its full length, so the NUL and the text behind it do reach the router.
    // As a C string the argument would have ended after "build".
    QTest::newRow("a NUL inside an argument")
        << allTools << u"run_command"_s
        << commandWith(u"/bin/echo"_s, QJsonArray {u"-n"_s, u"build\0/../.."_s}) << true << nul;
    // The first element has a NUL and the second is a number. The NUL message shows that elements
    // are checked fully one after another, not first all for type and then all for content.
    QTest::newRow("the first faulty element decides")
        << allTools << u"run_command"_s << commandWith(u"/bin/sh"_s, QJsonArray {u"\0"_s, 2})
        << true << nul;

    const QString path = u"path must be a string"_s;
    QTest::newRow("read without path")
        << allTools << u"read_file"_s << QJsonObject() << true << path;
    QTest::newRow("read with a number for a path")
        << allTools << u"read_file"_s << QJsonObject {{u"path"_s, 3}} << true << path;
    QTest::newRow("read outside the project")
        << allTools << u"read_file"_s << QJsonObject {{u"path"_s, u"../x"_s}} << true
        << u"Unsafe path component"_s;
    QTest::newRow("read of an absolute path")
        << allTools << u"read_file"_s << QJsonObject {{u"path"_s, u"/etc/passwd"_s}} << true
        << u"Invalid relative path"_s;
    QTest::newRow("write without path")
        << allTools << u"write_file"_s << QJsonObject {{u"content"_s, u"x"_s}} << true << path;
    QTest::newRow("write into .git")
        << allTools << u"write_file"_s
        << QJsonObject {{u"path"_s, u".git/config"_s}, {u"content"_s, u"x"_s}} << true
        << u"Git metadata is protected"_s;
    // Content is missing as well, yet the path is reported.
    QTest::newRow("path before content")
        << allTools << u"write_file"_s << QJsonObject {{u"path"_s, u"../x"_s}} << true
        << u"Unsafe path component"_s;
    const QString content = u"content must be a string"_s;
    QTest::newRow("write without content")
        << allTools << u"write_file"_s << QJsonObject {{u"path"_s, u"a.txt"_s}} << true << content;
    QTest::newRow("write with bytes as numbers")
        << allTools << u"write_file"_s
        << QJsonObject {{u"path"_s, u"a.txt"_s}, {u"content"_s, QJsonArray {1, 2}}} << true
        << content;

    const QString permission = u"Permission required for this action"_s;
    QTest::newRow("read without a grant")
        << allTools << u"read_file"_s << read << false << permission;
    QTest::newRow("write without a grant")
        << allTools << u"write_file"_s
        << QJsonObject {{u"path"_s, u"a.txt"_s}, {u"content"_s, u"x"_s}} << false << permission;
    QTest::newRow("command without a grant")
        << allTools << u"run_command"_s << shell(u"true"_s) << false << permission;
    // A malformed call without a grant is told about its arguments, so nobody is asked to approve
    // a call that could not run.
    QTest::newRow("arguments before the grant")
        << allTools << u"run_command"_s << commandWith(u"/bin/sh"_s, 5) << false << array;
}

void TestToolRouter::checksRunInOrderWithTheirMessages()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(bool, granted);
    QFETCH(QString, message);
    if (granted)
        grantAll();
    // Taken before the call and compared at the end: a refusal must not use up a grant.
    const qsizetype grants = permissions->grants.size();

    run(tool, arguments, capabilities);

    // Refused before execute() returned, with one "ToolFinished" and no "ToolCalled".
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    // The exact set of keys: a refused call has an error but no exit_code, stdout or content.
    QCOMPARE(keysOf(result),
        QStringList({u"agent_id"_s, u"arguments"_s, u"duration_ms"_s, u"error"_s, u"id"_s,
            u"started_at"_s, u"success"_s, u"tool"_s}));
    QCOMPARE(result.value(u"error").toString(), message);
    // Compared as a JSON value, because toBool() would also turn a missing key into false.
    QCOMPARE(result.value(u"success"), QJsonValue(false));
    // The default of -1 tells a missing duration apart from a real 0.
    QCOMPARE(result.value(u"duration_ms").toInt(-1), 0);
    QCOMPARE(result.value(u"tool").toString(), tool);
    QCOMPARE(result.value(u"agent_id").toString(), u"agent-1"_s);
    QCOMPARE(result.value(u"arguments").toObject(), arguments);
    QCOMPARE(log, QStringList({u"ToolFinished"_s, u"done"_s}));
    const QJsonObject finished = events.first();
    QCOMPARE(finished.value(u"task_id").toString(), u"t1"_s);
    QCOMPARE(finished.value(u"message").toString(), u"Tool failed"_s);
    QCOMPARE(finished.value(u"data").toObject(), result);
    QCOMPARE(permissions->grants.size(), grants);
}

// The test adds two one-action grants, and "used" says whether the matching one is gone
// afterwards. Once the grant check is passed the grant is spent, even if the work then fails.
void TestToolRouter::oneActionGrantIsUsedUpByTheGrantCheckOnly_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("exitCode");

    // A folder is an absolute path that exists, so it passes the argument checks, but the system
    // cannot execute it. The call thus fails only after its grant was taken.
    const QJsonObject folder {{u"program"_s, u"/tmp"_s}, {u"arguments"_s, QJsonArray()}};
    QTest::newRow("refused before the grant check")
        << QStringList {u"read_file"_s} << u"run_command"_s << folder << false
        << u"Agent does not have this tool capability"_s << 0;
    QTest::newRow("command that cannot start")
        << allTools << u"run_command"_s << folder << true << QString() << -1;
    QTest::newRow("command that succeeds")
        << allTools << u"run_command"_s << shell(u"true"_s) << true << QString() << 0;
    QTest::newRow("read of a missing file")
        << allTools << u"read_file"_s << QJsonObject {{u"path"_s, u"missing.txt"_s}} << true
        << u"Cannot read missing.txt"_s << 0;
    // Nothing has been written to a.txt in this new project, so revision 4 cannot be the current
    // one and the write fails after its grant was taken.
    QTest::newRow("stale write") << allTools << u"write_file"_s
                                 << QJsonObject {{u"path"_s, u"a.txt"_s}, {u"content"_s, u"x"_s},
                                        {u"expected_revision"_s, 4}}
                                 << true << u"Stale revision: a.txt"_s << 0;
}

void TestToolRouter::oneActionGrantIsUsedUpByTheGrantCheckOnly()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(bool, used);
    QFETCH(QString, error);
    QFETCH(int, exitCode);
    // The level must suit the tool, or the grant would be refused for that reason and not for its
    // fingerprint.
    const PermissionLevel level = tool == u"run_command"_s ? PermissionLevel::Execute
        : tool == u"write_file"_s                          ? PermissionLevel::Write
                                                           : PermissionLevel::Read;
    grant(tool, tarq::GrantScope::ThisAction, level, ToolRouter::fingerprint(tool, arguments));
    // Another action's grant is no use to this one.
    grant(tool, tarq::GrantScope::ThisAction, level,
        ToolRouter::fingerprint(tool, QJsonObject {{u"other"_s, true}}));

    run(tool, arguments, capabilities);
    const QJsonObject first = result();
    QCOMPARE(first.value(u"error").toString(), error);
    // Only a command that got past the checks has an exit code; in the other rows the 0 merely
    // fills the column.
    if (tool == u"run_command"_s && used)
        QCOMPARE(first.value(u"exit_code").toInt(), exitCode);
    // Two grants were added, so 1 means that the matching one was taken and the other action's
    // grant was left alone.
    QCOMPARE(permissions->grants.size(), used ? 1 : 2);

    // The same action again has no grant left.
    if (used) {
        // Needed because result() returns the first entry, which would still be that of the first
        // call.
        results.clear();
        run(tool, arguments, capabilities);
        QCOMPARE(result().value(u"error").toString(), u"Permission required for this action"_s);
    }
}

void TestToolRouter::fingerprintNamesOneExactAction()
{
    const QJsonObject call {{u"program"_s, u"/bin/echo"_s}, {u"arguments"_s, QJsonArray {u"ok"_s}},
        {u"timeout_ms"_s, 500}};
    // The fingerprint is the hex SHA-256 of the tool name directly followed by the arguments as
    // compact JSON. QJsonObject sorts its keys, so "arguments" comes before "program" here
    // although the call names them the other way round.
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(
        R"(run_command{"arguments":["ok"],"program":"/bin/echo","timeout_ms":500})"_ba,
        QCryptographicHash::Sha256)
                                                     .toHex());
    QCOMPARE(ToolRouter::fingerprint(u"run_command"_s, call), expected);

    // The same content inserted in another order must give the same fingerprint, or an approved
    // action could fail to match its own grant.
    QJsonObject reordered;
    reordered.insert(u"timeout_ms"_s, 500);
    reordered.insert(u"arguments"_s, QJsonArray {u"ok"_s});
    reordered.insert(u"program"_s, u"/bin/echo"_s);
    QCOMPARE(ToolRouter::fingerprint(u"run_command"_s, reordered), expected);

    // Each variant differs from the approved call in one respect: one more argument, one more key,
    // the case of the tool name, another tool. The additional key counts because the whole object
    // is hashed.
    QJsonObject changed = call;
    changed.insert(u"arguments"_s, QJsonArray {u"ok"_s, u"more"_s});
    QJsonObject added = call;
    added.insert(u"note"_s, u"ignored by the tool, not by the grant"_s);
    const QStringList others = {ToolRouter::fingerprint(u"run_command"_s, changed),
        ToolRouter::fingerprint(u"run_command"_s, added),
        ToolRouter::fingerprint(u"Run_Command"_s, call),
        ToolRouter::fingerprint(u"write_file"_s, call)};
    for (const QString &other : others)
        QVERIFY(other != expected);
    // Non-ASCII text is hashed as UTF-8.
    QCOMPARE(ToolRouter::fingerprint(u"write_file"_s, QJsonObject {{u"path"_s, u"отчёт.md"_s}}),
        QString::fromLatin1(QCryptographicHash::hash(
            QStringLiteral(R"(write_file{"path":"отчёт.md"})").toUtf8(), QCryptographicHash::Sha256)
                                .toHex()));
}

void TestToolRouter::writesLandInTheWorkspaceWithTheirRevision()
{
    grantAll();
    // Revision 0 stands for a file that has no revision yet, so this first write goes through and
    // becomes revision 1.
    const QJsonObject arguments {{u"path"_s, u"src/main.js"_s},
        {u"content"_s, u"console.log('привет');\n"_s}, {u"expected_revision"_s, 0}};
    run(u"write_file"_s, arguments);

    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    QCOMPARE(result.value(u"success"), QJsonValue(true));
    QCOMPARE(result.value(u"duration_ms").toInt(-1), 0);
    QVERIFY(!result.contains(u"error"_s));
    const QJsonObject revision = result.value(u"revision").toObject();
    QCOMPARE(revision, workspace->latest(u"src/main.js"_s));
    QCOMPARE(revision.value(u"revision").toInt(), 1);
    QCOMPARE(revision.value(u"author_agent").toString(), u"agent-1"_s);
    // Read from disk directly, so the check does not depend on the workspace's own account of what
    // it wrote.
    QFile written(dir->filePath(u"project/src/main.js"_s));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), u"console.log('привет');\n"_s.toUtf8());

    QCOMPARE(log, QStringList({u"ToolCalled"_s, u"ToolFinished"_s, u"done"_s}));
    const QJsonObject called = eventsOf(u"ToolCalled"_s).first();
    QCOMPARE(called.value(u"message").toString(), u"write_file"_s);
    QCOMPARE(called.value(u"task_id").toString(), u"t1"_s);
    const QJsonObject started = called.value(u"data").toObject();
    QCOMPARE(keysOf(started),
        QStringList({u"agent_id"_s, u"arguments"_s, u"id"_s, u"started_at"_s, u"tool"_s}));
    // Every field announced in "ToolCalled" comes back unchanged in the result, the id included,
    // so a listener can pair the two events.
    for (const QString &key : keysOf(started))
        QCOMPARE(result.value(key), started.value(key));
    const QJsonObject finished = eventsOf(u"ToolFinished"_s).first();
    QCOMPARE(finished.value(u"message").toString(), u"Tool completed"_s);
    // The event carries the whole content written and the record stored.
    QCOMPARE(finished.value(u"data").toObject(), result);
    QCOMPARE(result.value(u"arguments").toObject(), arguments);

    // The next write sees the revision; an outdated one is refused.
    results.clear();
    QJsonObject second = arguments;
    second.insert(u"content"_s, u"v2"_s);
    // The current revision is 1, so this write succeeds and makes it 2. Sending the same call
    // again still expects 1 and is refused as stale.
    second.insert(u"expected_revision"_s, 1);
    run(u"write_file"_s, second);
    QCOMPARE(results.first().value(u"revision").toObject().value(u"revision").toInt(), 2);
    results.clear();
    run(u"write_file"_s, second);
    QCOMPARE(results.first().value(u"error").toString(), u"Stale revision: src/main.js"_s);
}

// The file is at revision 1 when the write is made. A value that is not a whole number within 32
// bits, or is negative, counts as no expectation and the write goes ahead; 1 and 1.0 match, and 0
// is stale.
void TestToolRouter::expectedRevisionIsAWholeNumberOrAny_data()
{
    QTest::addColumn<QJsonValue>("expected");
    QTest::addColumn<QString>("error");
    const QString stale = u"Stale revision: a.txt"_s;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
    QTest::newRow("fraction") << QJsonValue(1.5) << QString();
    // If the text were converted to 0 the write would be stale, so its success shows that it is
    // not converted. The same goes for false two rows below.
    QTest::newRow("text of a number") << QJsonValue(u"0"_s) << QString();
    QTest::newRow("beyond 32 bits") << QJsonValue(5000000000.0) << QString();
    QTest::newRow("boolean") << QJsonValue(false) << QString();
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
    QTest::newRow("the current revision") << QJsonValue(1) << QString();
    QTest::newRow("the current revision as 1.0") << QJsonValue(1.0) << QString();
    QTest::newRow("an older revision") << QJsonValue(0) << stale;
    QTest::newRow("a negative number") << QJsonValue(-5) << QString();
}

void TestToolRouter::expectedRevisionIsAWholeNumberOrAny()
{
    QFETCH(QJsonValue, expected);
    QFETCH(QString, error);
    grantAll();
    // Creates revision 1 under another agent's name, which the tested write then has to deal with.
    workspace->write(u"a.txt"_s, "one", u"coder"_s, 0);
    QJsonObject arguments {{u"path"_s, u"a.txt"_s}, {u"content"_s, u"two"_s}};
    if (!expected.isUndefined())
        arguments.insert(u"expected_revision"_s, expected);
    run(u"write_file"_s, arguments);
    QCOMPARE(results.first().value(u"error").toString(), error);
    // A write that went through makes revision 2; a refused one must leave revision 1 in place.
    QCOMPARE(workspace->latest(u"a.txt"_s).value(u"revision").toInt(), error.isEmpty() ? 2 : 1);
}

void TestToolRouter::readsGiveTheFileAsText()
{
    grantAll();
    workspace->write(u"notes/план.txt"_s, "строка\n", u"coder"_s, 0);
    // The file was written with a slash and is asked for with a backslash, so both separators must
    // lead to the same file.
    run(u"read_file"_s, QJsonObject {{u"path"_s, u"notes\\план.txt"_s}});
    QCOMPARE(results.size(), 1);
    const QJsonObject result = results.first();
    QCOMPARE(result.value(u"success"), QJsonValue(true));
    QCOMPARE(result.value(u"content").toString(), u"строка\n"_s);
    QCOMPARE(result.value(u"duration_ms").toInt(-1), 0);
    QCOMPARE(log, QStringList({u"ToolCalled"_s, u"ToolFinished"_s, u"done"_s}));
}

void TestToolRouter::workFailuresAreFailedResults_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("read of a missing file")
        << u"read_file"_s << QJsonObject {{u"path"_s, u"missing.txt"_s}}
        << u"Cannot read missing.txt"_s;
    QTest::newRow("write over a file written elsewhere")
        << u"write_file"_s << QJsonObject {{u"path"_s, u"theirs.txt"_s}, {u"content"_s, u"x"_s}}
        << u"Existing/untracked or externally modified file: theirs.txt"_s;
}

void TestToolRouter::workFailuresAreFailedResults()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, error);
    grantAll();
    // Made behind the workspace's back, so there is no revision for it. The write row must be
    // refused instead of overwriting the file; the read row does not touch it.
    QFile theirs(dir->filePath(u"project/theirs.txt"_s));
    QVERIFY(theirs.open(QIODevice::WriteOnly));
    theirs.close();
    run(tool, arguments);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value(u"error").toString(), error);
    QCOMPARE(results.first().value(u"success"), QJsonValue(false));
    // The grant was taken, so the call was announced before its work failed.
    QCOMPARE(log, QStringList({u"ToolCalled"_s, u"ToolFinished"_s, u"done"_s}));
    QCOMPARE(eventsOf(u"ToolFinished"_s).first().value(u"message").toString(), u"Tool failed"_s);
}

// The exit code -2 is a marker for the test, not an expected value: it says that the code is not
// to be compared. In that row $$ is the shell's own process id, so the shell kills itself after
// both outputs.
void TestToolRouter::commandsReportExitCodeAndOutput_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("exit code 0") << u"printf out; printf err >&2"_s << true << 0
                                 << u"Tool completed"_s;
    QTest::newRow("exit code 3") << u"printf out; printf err >&2; exit 3"_s << false << 3
                                 << u"Tool failed"_s;
    // The code of a crash means nothing; only its failure counts.
    QTest::newRow("killed by a signal")
        << u"printf out; printf err >&2; kill -9 $$"_s << false << -2 << u"Tool failed"_s;
}

void TestToolRouter::commandsReportExitCodeAndOutput()
{
    QFETCH(QString, script);
    QFETCH(bool, success);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    grantAll();
    run(u"run_command"_s, shell(script));
    // Started, not finished, when execute() returns.
    QCOMPARE(results.size(), 0);
    // A running command has an entry here, and the entry must be gone once its result has been
    // delivered.
    QCOMPARE(router->processes.size(), 1);

    const QJsonObject result = this->result();
    // There is no "error" key, not even for exit code 3: a command that ran and failed says so
    // through success and exit_code.
    QCOMPARE(keysOf(result),
        QStringList({u"agent_id"_s, u"arguments"_s, u"duration_ms"_s, u"exit_code"_s, u"id"_s,
            u"started_at"_s, u"stderr"_s, u"stdout"_s, u"success"_s, u"timed_out"_s, u"tool"_s}));
    QCOMPARE(result.value(u"success").toBool(), success);
    if (exitCode != -2)
        QCOMPARE(result.value(u"exit_code").toInt(), exitCode);
    QCOMPARE(result.value(u"stdout").toString(), u"out"_s);
    QCOMPARE(result.value(u"stderr").toString(), u"err"_s);
    QCOMPARE(result.value(u"timed_out"), QJsonValue(false));
    QVERIFY(result.value(u"duration_ms").toInt(-1) >= 0);
    QCOMPARE(log, QStringList({u"ToolCalled"_s, u"ToolFinished"_s, u"done"_s}));
    QCOMPARE(eventsOf(u"ToolFinished"_s).first().value(u"message").toString(), message);
    QCOMPARE(eventsOf(u"ToolFinished"_s).first().value(u"data").toObject(), result);
    QVERIFY(router->processes.isEmpty());
}

void TestToolRouter::argumentsReachTheProgramUntouched()
{
    grantAll();
    // No shell sees them: nothing is expanded, split or run.
    const QStringList arguments
        = {u"$HOME"_s, u"a b"_s, u";"_s, u"*"_s, u"$(touch injected)"_s, u"'"_s, u""_s};
    // printf repeats its format for every remaining argument, so the brackets show where each one
    // begins and ends: "a b" stays whole as [a b] and the empty text still appears as [].
    run(u"run_command"_s, command(u"printf"_s, QStringList {u"[%s]"_s} + arguments));
    QCOMPARE(result().value(u"stdout").toString(), u"[$HOME][a b][;][*][$(touch injected)]['][]"_s);
    // A shell would have created this file in the project folder, where commands run.
    QVERIFY(!QFile::exists(dir->filePath(u"project/injected"_s)));
}

void TestToolRouter::commandsRunInTheProjectFolder()
{
    grantAll();
    run(u"run_command"_s, command(u"pwd"_s, {}));
    // pwd runs as a program of its own and prints the working directory it was started in,
    // followed by a line end.
    QCOMPARE(result().value(u"stdout").toString(), workspace->root + u'\n');
}

void TestToolRouter::programThatCannotStartEndsWithExitCodeMinusOne_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("a folder") << u"/tmp"_s;
    // Relative because Qt Test builds the rows before init() makes the folder for the test, which
    // then puts the folder's path in front.
    QTest::newRow("a file that is not executable") << u"project/notes.txt"_s;
}

void TestToolRouter::programThatCannotStartEndsWithExitCodeMinusOne()
{
    QFETCH(QString, program);
    grantAll();
    QFile notes(dir->filePath(u"project/notes.txt"_s));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    // A script that would work but for the missing execute permission. If it were run after all,
    // "ran" would appear in stdout.
    notes.write("#!/bin/sh\necho ran\n");
    notes.close();
    if (program.startsWith(u"project/"_s))
        program = dir->filePath(program);

    run(u"run_command"_s, QJsonObject {{u"program"_s, program}, {u"arguments"_s, QJsonArray()}});
    const QJsonObject result = this->result();
    QCOMPARE(result.value(u"exit_code").toInt(), -1);
    QCOMPARE(result.value(u"success"), QJsonValue(false));
    // A failed start is not an error of the call: it is reported like a finished command, with
    // exit code -1 and empty output.
    QVERIFY(!result.contains(u"error"_s));
    QCOMPARE(result.value(u"stdout").toString(), QString());
    QCOMPARE(result.value(u"stderr").toString(), QString());
    QCOMPARE(result.value(u"timed_out"), QJsonValue(false));
    // QProcess signals a failed start through errorOccurred() and not through finished(), so this
    // makes sure that the call still ends, and ends only once.
    QCOMPARE(eventsOf(u"ToolFinished"_s).size(), 1);
    QCOMPARE(results.size(), 1);
    QVERIFY(router->processes.isEmpty());
}

// The cap is 1048576 bytes per channel. The first two rows write three times that. The last writes
// 1048575 bytes of x and then a three-byte character, so exactly one byte of that character fits
// below the cap.
void TestToolRouter::outputIsCutAtTheCap_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("end");
    // Three mebibytes, far more than a pipe holds: the child only finishes if it is read.
    QTest::newRow("standard output")
        << u"head -c 3145728 /dev/zero | tr '\\0' x"_s << u"stdout"_s << u"x"_s;
    QTest::newRow("standard error")
        << u"head -c 3145728 /dev/zero | tr '\\0' x >&2"_s << u"stderr"_s << u"x"_s;
    // The first byte of a three-byte character is kept alone and cannot be decoded.
    QTest::newRow("a character cut at the cap")
        << u"head -c 1048575 /dev/zero | tr '\\0' x; printf '\\342\\202\\254 more'"_s << u"stdout"_s
        << u"\uFFFD"_s;
}

void TestToolRouter::outputIsCutAtTheCap()
{
    QFETCH(QString, script);
    QFETCH(QString, channel);
    QFETCH(QString, end);
    grantAll();
    run(u"run_command"_s, shell(script, 20000));
    const QJsonObject result = this->result();
    QCOMPARE(result.value(u"success"), QJsonValue(true));
    const QString text = result.value(channel).toString();
    // size() counts characters while the cap counts bytes. The two agree here because each x is
    // one byte and the single stray byte decodes to one replacement character.
    QCOMPARE(text.size(), 1048576);
    QCOMPARE(text.first(1048575), QString(1048575, u'x'));
    QCOMPARE(text.last(1), end);
}

void TestToolRouter::timeOutKillsTheCommandAndWhatItStarted_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    // The shell puts one sleep in the background and waits for the other. Killing the shell alone
    // would leave both sleeps running, so the time-out has to reach the children as well.
    QTest::newRow("a shell and its two sleeps") << shell(u"sleep 100 & sleep 100"_s, 100);
    // Without arguments cat reads its standard input, where nothing arrives, so only the time-out
    // can end it.
    QTest::newRow("a command that waits for input") << command(u"cat"_s, {}, 100);
}

void TestToolRouter::timeOutKillsTheCommandAndWhatItStarted()
{
    QFETCH(QJsonObject, arguments);
    grantAll();
    run(u"run_command"_s, arguments);
    const QJsonObject result = this->result();
    QCOMPARE(result.value(u"timed_out"), QJsonValue(true));
    QCOMPARE(result.value(u"success"), QJsonValue(false));
    QVERIFY(result.value(u"duration_ms").toInt() >= 100);
    QCOMPARE(eventsOf(u"ToolFinished"_s).first().value(u"message").toString(), u"Tool failed"_s);
    // Not one sleep may outlive the time-out.
    QTRY_COMPARE(tarq::test::leftoverProcesses(), QList<qint64>());
}

// Whole numbers are brought into the range 100 to 120000 milliseconds, so 5 becomes 100 and 500000
// becomes 120000. A value that is no whole 32-bit number is not clamped but replaced by the
// default: 5000000000 gives 30000, not 120000.
void TestToolRouter::timeOutIsClampedOrDefaulted_data()
{
    QTest::addColumn<QJsonValue>("timeout");
    QTest::addColumn<int>("interval");
    QTest::newRow("as given") << QJsonValue(2500) << 2500;
    QTest::newRow("below the shortest") << QJsonValue(5) << 100;
    QTest::newRow("negative") << QJsonValue(-1) << 100;
    QTest::newRow("above the longest") << QJsonValue(500000) << 120000;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 30000;
    QTest::newRow("fraction") << QJsonValue(2500.5) << 30000;
    QTest::newRow("beyond 32 bits") << QJsonValue(5000000000.0) << 30000;
    QTest::newRow("text") << QJsonValue(u"2500"_s) << 30000;
}

void TestToolRouter::timeOutIsClampedOrDefaulted()
{
    QFETCH(QJsonValue, timeout);
    QFETCH(int, interval);
    grantAll();
    QJsonObject arguments = command(u"cat"_s, {});
    if (!timeout.isUndefined())
        arguments.insert(u"timeout_ms"_s, timeout);
    run(u"run_command"_s, arguments);
    QCOMPARE(router->processes.size(), 1);
    // The time-out timer is a child of the process object, so its interval can be read at once and
    // no row has to wait for the time to pass.
    const QTimer *timer = router->processes.begin().value()->findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), interval);
    // cat would otherwise go on waiting until its time-out, up to two minutes.
    router->cancelAll();
}

void TestToolRouter::cancelAllReportsNothingAfterwards()
{
    grantAll();
    // The short time-out matters: its timer must not produce a result for a command that has been
    // cancelled.
    run(u"run_command"_s, command(u"cat"_s, {}, 100));
    run(u"run_command"_s, shell(u"sleep 100 & sleep 100"_s));
    QCOMPARE(router->processes.size(), 2);
    // Already includes the "ToolCalled" events of both commands; no event may be added to them by
    // the cancelling.
    const qsizetype eventsBefore = events.size();

    router->cancelAll();
    // The list is empty as soon as cancelAll() returns, whereas the process objects may live on
    // until the event loop has dealt with them.
    QVERIFY(router->processes.isEmpty());
    // Once every process object is gone, nothing is left that could still report.
    QTRY_VERIFY(router->findChildren<QProcess *>().isEmpty());
    QTRY_COMPARE(tarq::test::leftoverProcesses(), QList<qint64>());
    QCOMPARE(results, QList<QJsonObject>());
    QCOMPARE(events.size(), eventsBefore);
    QVERIFY(eventsOf(u"ToolFinished"_s).isEmpty());

    // The router goes on working.
    run(u"run_command"_s, command(u"true"_s, {}));
    QCOMPARE(result().value(u"success"), QJsonValue(true));
}

void TestToolRouter::destroyedRouterLeavesNoProcess()
{
    grantAll();
    run(u"run_command"_s, shell(u"sleep 100 & sleep 100"_s));
    run(u"run_command"_s, command(u"cat"_s, {}));
    // Destroys the router while both commands run. Neither callback may be called for it, and the
    // sleeps started by the shell must end too.
    router.reset();
    QVERIFY(results.isEmpty());
    QVERIFY(eventsOf(u"ToolFinished"_s).isEmpty());
    QTRY_COMPARE(tarq::test::leftoverProcesses(), QList<qint64>());
}

// There is no grant, so the call is refused and the callback runs inside execute(). What it throws
// can therefore travel up through execute() to the code that made the call.
void TestToolRouter::failingCallbackOfARefusalReachesTheCaller()
{
    int calls = 0;
    const QString thrown = tarq::test::thrownMessage([&] {
        router->execute(u"t1"_s, u"agent-1"_s, allTools, u"read_file"_s,
            QJsonObject {{u"path"_s, u"a.txt"_s}}, [&](QJsonObject) {
                ++calls;
                tarq::require(false, u"the caller failed"_s);
            });
    });
    QCOMPARE(thrown, u"the caller failed"_s);
    // Delivered once: the failure is not turned into a second result.
    QCOMPARE(calls, 1);
    // The event goes out before the callback is called, so listeners hear of the refusal even
    // though the callback throws.
    QCOMPARE(eventsOf(u"ToolFinished"_s).size(), 1);
}

// A command's callback runs later from the event loop, where the caller of execute() is no longer
// on the stack to catch anything. The router has to catch the exception itself and log it.
void TestToolRouter::failingCallbackOfACommandStaysInsideTheRouter()
{
    grantAll();
    int calls = 0;
    // Must come before the call. It also acts as a check, since Qt Test fails the test if the
    // announced message never appears.
    QTest::ignoreMessage(QtCriticalMsg, "A tool result was not taken: the caller failed");
    router->execute(u"t1"_s, u"agent-1"_s, allTools, u"run_command"_s, command(u"true"_s, {}),
        [&](QJsonObject) {
            ++calls;
            tarq::require(false, u"the caller failed"_s);
        });
    // The callback holds a reference to the local counter, so the test has to stay here until it
    // has been called.
    QTRY_COMPARE(calls, 1);
    QCOMPARE(eventsOf(u"ToolFinished"_s).size(), 1);
    // The throwing callback must not keep the finished command in the list.
    QVERIFY(router->processes.isEmpty());
}

// Gives the tests a QCoreApplication, whose event loop the processes and timers need, without
// asking for a display.
QTEST_GUILESS_MAIN(TestToolRouter)
#include "test_toolrouter.moc"
