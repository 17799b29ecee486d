/*
 * Checks when PermissionManager lets a tool call through on the grants it holds, and which grants
 * remain after a decision or once a task expires. Small builders make grants and requests with
 * shared defaults, and the data functions combine them into rows. A row's grants go straight into
 * the manager's list, allowed() or expireTask() runs on it, and what is left is compared with the
 * starting grants picked by index. One test without rows asks the same manager repeatedly, because
 * a grant being used up shows only across calls.
 */
#include "tools/PermissionManager.h"

#include "base/Core.h"

#include <QTest>

using namespace Qt::StringLiterals;
using tarq::Grant;
using tarq::PermissionLevel;

namespace {

// Fingerprints as the router makes them: 64 lower-case hexadecimal characters.
const QString actionA = tarq::digest("run_command{\"program\":\"/bin/true\"}"_ba);
// Differs from actionA in the program alone, so a refusal between the two shows that an action
// grant covers one exact command and not the tool.
const QString actionB = tarq::digest("run_command{\"program\":\"/bin/false\"}"_ba);

// The defaults, task t1 and project p1, are the ones Request and its builders use, so a row spells
// out only the ids that matter to it.
Grant grant(const QString &tool, const QString &scope, PermissionLevel level,
    const QString &taskId = u"t1"_s, const QString &projectId = u"p1"_s,
    const QString &fingerprint = {})
{
    // Designated initializers must keep the order in which Grant declares its fields.
    return Grant {.tool = tool,
        .taskId = taskId,
        .projectId = projectId,
        .fingerprint = fingerprint,
        .scope = scope,
        .level = level};
}

Grant action(
    const QString &fingerprint, const QString &taskId = u"t1"_s, const QString &projectId = u"p1"_s)
{
    return grant(u"run_command"_s, u"THIS_ACTION"_s, PermissionLevel::Execute, taskId, projectId,
        fingerprint);
}

// The fingerprint stays empty: a task-wide grant matches without one, even when the request
// carries a fingerprint.
Grant taskWide(const QString &tool, PermissionLevel level, const QString &taskId = u"t1"_s,
    const QString &projectId = u"p1"_s)
{
    return grant(tool, u"CURRENT_TASK"_s, level, taskId, projectId);
}

// The request of one row: the tool, level, task, project and fingerprint asked about.
struct Request
{
    QString tool;
    PermissionLevel level = PermissionLevel::Read;
    QString taskId = u"t1"_s;
    QString projectId = u"p1"_s;
    QString fingerprint;
};

Request command(
    const QString &fingerprint, const QString &taskId = u"t1"_s, const QString &projectId = u"p1"_s)
{
    return Request {.tool = u"run_command"_s,
        .level = PermissionLevel::Execute,
        .taskId = taskId,
        .projectId = projectId,
        .fingerprint = fingerprint};
}

Request call(const QString &tool, PermissionLevel level, const QString &taskId = u"t1"_s,
    const QString &projectId = u"p1"_s)
{
    return Request {
        .tool = tool, .level = level, .taskId = taskId, .projectId = projectId, .fingerprint = {}};
}

// Builds the expected leftovers from the row's own grants, in the order of the indexes, so
// comparing with the result checks both which grants stayed and their order. Each index must exist
// in the list: at() does not accept one out of range.
QList<Grant> pick(const QList<Grant> &grants, const QList<int> &indexes)
{
    QList<Grant> picked;
    for (const int index : indexes)
        picked.append(grants.at(index));
    return picked;
}

} // namespace

// QTest stores column values as metatypes, so both types must be declared, at global scope, before
// addColumn and QFETCH use them. Declaring Grant covers QList<Grant> too.
Q_DECLARE_METATYPE(Grant)
Q_DECLARE_METATYPE(Request)

class TestPermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs a _data slot with its test by name and runs the test once for each row; renaming
    // one means renaming the other.
    void scopedGrantsCoverMatchingRequests_data();
    void scopedGrantsCoverMatchingRequests();
    void oneActionGrantServesExactlyOneCall();
    void expiringATaskDropsOnlyItsTaskAndActionGrants_data();
    void expiringATaskDropsOnlyItsTaskAndActionGrants();
};

void TestPermissions::scopedGrantsCoverMatchingRequests_data()
{
    // The values streamed into a row below must follow these columns in order and type.
    QTest::addColumn<QList<Grant>>("grants");
    QTest::addColumn<Request>("request");
    QTest::addColumn<bool>("consume");
    QTest::addColumn<bool>("allowed");
    // The grants left afterwards, as indexes into the grants of the row.
    QTest::addColumn<QList<int>>("kept");

    // Task and project both differ from those asked about, so only the scope can make this grant
    // match.
    const Grant sessionRead
        = grant(u"read_file"_s, u"SESSION"_s, PermissionLevel::Read, u"other"_s, u"other"_s);
    // The task is foreign and the project is the default p1, so a match rests on the project
    // alone.
    const Grant projectWrite
        = grant(u"write_file"_s, u"CURRENT_PROJECT"_s, PermissionLevel::Write, u"other"_s, u"p1"_s);
    const Grant taskWrite = taskWide(u"write_file"_s, PermissionLevel::Write);

    QTest::newRow("no grants") << QList<Grant> {} << call(u"read_file"_s, PermissionLevel::Read)
                               << true << false << QList<int> {};
    QTest::newRow("session: any task and project")
        << QList<Grant> {sessionRead}
        << call(u"read_file"_s, PermissionLevel::Read, u"t9"_s, u"p9"_s) << true << true
        << QList<int> {0};
    QTest::newRow("project: same project, any task")
        << QList<Grant> {projectWrite} << call(u"write_file"_s, PermissionLevel::Write, u"t9"_s)
        << true << true << QList<int> {0};
    // The task asked about equals the grant's own, which leaves project p2 as the sole reason for
    // the refusal.
    QTest::newRow("project: other project")
        << QList<Grant> {projectWrite}
        << call(u"write_file"_s, PermissionLevel::Write, u"other"_s, u"p2"_s) << true << false
        << QList<int> {0};
    QTest::newRow("task: same task and project")
        << QList<Grant> {taskWrite} << call(u"write_file"_s, PermissionLevel::Write) << true << true
        << QList<int> {0};
    QTest::newRow("task: same task under another project")
        << QList<Grant> {taskWrite}
        << call(u"write_file"_s, PermissionLevel::Write, u"t1"_s, u"p2"_s) << true << false
        << QList<int> {0};
    QTest::newRow("task: other task")
        << QList<Grant> {taskWrite} << call(u"write_file"_s, PermissionLevel::Write, u"t2"_s)
        << true << false << QList<int> {0};
    QTest::newRow("action: exact fingerprint, used up")
        << QList<Grant> {action(actionA)} << command(actionA) << true << true << QList<int> {};
    // Asking without consuming gives the same answer but leaves the grant for the real call.
    QTest::newRow("action: checked without consuming stays")
        << QList<Grant> {action(actionA)} << command(actionA) << false << true << QList<int> {0};
    QTest::newRow("action: other fingerprint")
        << QList<Grant> {action(actionA)} << command(actionB) << true << false << QList<int> {0};
    QTest::newRow("action: other task")
        << QList<Grant> {action(actionA)} << command(actionA, u"t2"_s) << true << false
        << QList<int> {0};
    QTest::newRow("action: other project")
        << QList<Grant> {action(actionA)} << command(actionA, u"t1"_s, u"p2"_s) << true << false
        << QList<int> {0};
    QTest::newRow("action: empty fingerprint never matches a call")
        << QList<Grant> {action({})} << command(actionA) << true << false << QList<int> {0};
    // The grant has the right tool, task and project and a level above the one asked, so the
    // refusal comes from the scope.
    QTest::newRow("unknown scope")
        << QList<Grant> {grant(u"read_file"_s, u"GLOBAL"_s, PermissionLevel::Execute)}
        << call(u"read_file"_s, PermissionLevel::Read) << true << false << QList<int> {0};
    QTest::newRow("scope codes are upper case")
        << QList<Grant> {grant(u"read_file"_s, u"session"_s, PermissionLevel::Execute)}
        << call(u"read_file"_s, PermissionLevel::Read) << true << false << QList<int> {0};
    QTest::newRow("higher level covers a lower one of the same tool")
        << QList<Grant> {taskWrite} << call(u"write_file"_s, PermissionLevel::Read) << true << true
        << QList<int> {0};
    QTest::newRow("lower level does not cover a higher one")
        << QList<Grant> {taskWide(u"run_command"_s, PermissionLevel::Write)}
        << call(u"run_command"_s, PermissionLevel::Execute) << true << false << QList<int> {0};
    QTest::newRow("write grant does not cover a read")
        << QList<Grant> {taskWrite} << call(u"read_file"_s, PermissionLevel::Read) << true << false
        << QList<int> {0};
    // Only the tool's spelling changes; level, ids and fingerprint still fit the grant.
    Request otherCase = command(actionA);
    otherCase.tool = u"Run_Command"_s;
    QTest::newRow("tool names are case-sensitive")
        << QList<Grant> {action(actionA)} << otherCase << true << false << QList<int> {0};
    QTest::newRow("empty ids equal only empty ids")
        << QList<Grant> {taskWide(u"read_file"_s, PermissionLevel::Read, {}, {})}
        << call(u"read_file"_s, PermissionLevel::Read, {}, {}) << true << true << QList<int> {0};
    // One call takes one action grant: index 0 is for another tool and stays, and one of the two
    // equal actions remains.
    QTest::newRow("two identical actions: the first is used up")
        << QList<Grant> {taskWrite, action(actionA), action(actionA)} << command(actionA) << true
        << true << QList<int> {0, 2};
    // List order decides. Here the task-wide grant matches first, so the action is not spent; in
    // the next row the action comes first and goes, leaving index 1.
    QTest::newRow("task-wide grant before an action decides and keeps the action")
        << QList<Grant> {taskWide(u"run_command"_s, PermissionLevel::Execute), action(actionA)}
        << command(actionA) << true << true << QList<int> {0, 1};
    QTest::newRow("action before a task-wide grant is the one used up")
        << QList<Grant> {action(actionA), taskWide(u"run_command"_s, PermissionLevel::Execute)}
        << command(actionA) << true << true << QList<int> {1};
    // Each grant misses for a different reason: another fingerprint, another tool, another task.
    QTest::newRow("a refused check changes nothing")
        << QList<Grant> {action(actionA), taskWrite, action(actionB, u"t2"_s)} << command(actionB)
        << true << false << QList<int> {0, 1, 2};
}

void TestPermissions::scopedGrantsCoverMatchingRequests()
{
    QFETCH(QList<Grant>, grants);
    QFETCH(Request, request);
    QFETCH(bool, consume);
    QFETCH(bool, allowed);
    QFETCH(QList<int>, kept);

    tarq::PermissionManager permissions;
    permissions.grants = grants;
    QCOMPARE(permissions.allowed(request.tool, request.level, request.taskId, request.projectId,
                 request.fingerprint, consume),
        allowed);
    // Compared with the row's list, which the manager's changes do not reach.
    QCOMPARE(permissions.grants, pick(grants, kept));
}

void TestPermissions::oneActionGrantServesExactlyOneCall()
{
    tarq::PermissionManager permissions;
    permissions.grants = {action(actionA)};
    const auto ask = [&](bool consume) {
        return permissions.allowed(
            u"run_command"_s, PermissionLevel::Execute, u"t1"_s, u"p1"_s, actionA, consume);
    };
    // Two checks without consuming come first, to show that they do not wear the grant out before
    // the third call spends it.
    QVERIFY(ask(false));
    QVERIFY(ask(false));
    QVERIFY(ask(true));
    QVERIFY(!ask(true));
    // Once spent, the grant no longer answers a plain check either.
    QVERIFY(!ask(false));
    QVERIFY(permissions.grants.isEmpty());
}

void TestPermissions::expiringATaskDropsOnlyItsTaskAndActionGrants_data()
{
    QTest::addColumn<QList<Grant>>("grants");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QList<int>>("kept");

    // Session, project and unknown-scope grants also carry t1, so expiring t1 shows that the scope
    // matters as well as the task id.
    const QList<Grant> mixed {
        taskWide(u"read_file"_s, PermissionLevel::Read, u"t1"_s),
        taskWide(u"read_file"_s, PermissionLevel::Read, u"t2"_s),
        grant(u"read_file"_s, u"SESSION"_s, PermissionLevel::Read, u"t1"_s),
        action(actionA, u"t1"_s),
        grant(u"write_file"_s, u"CURRENT_PROJECT"_s, PermissionLevel::Write, u"t1"_s),
        action(actionB, u"t2"_s),
        taskWide(u"write_file"_s, PermissionLevel::Write, u"t1"_s),
        grant(u"run_command"_s, u"OTHER"_s, PermissionLevel::Execute, u"t1"_s),
    };
    // For t1, indexes 0, 3 and 6 go: two task-wide grants and one action. Indexes 1 and 5 belong
    // to t2, and 2, 4 and 7 have scopes that expiry leaves alone.
    QTest::newRow("task and action grants of the task go, the rest keeps its order")
        << mixed << u"t1"_s << QList<int> {1, 2, 4, 5, 7};
    QTest::newRow("the other task") << mixed << u"t2"_s << QList<int> {0, 2, 3, 4, 6, 7};
    QTest::newRow("a task without grants")
        << mixed << u"t3"_s << QList<int> {0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("ids are compared exactly")
        << mixed << u"T1"_s << QList<int> {0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("no grants") << QList<Grant> {} << u"t1"_s << QList<int> {};
}

void TestPermissions::expiringATaskDropsOnlyItsTaskAndActionGrants()
{
    QFETCH(QList<Grant>, grants);
    QFETCH(QString, task);
    QFETCH(QList<int>, kept);

    tarq::PermissionManager permissions;
    permissions.grants = grants;
    permissions.expireTask(task);
    QCOMPARE(permissions.grants, pick(grants, kept));
}

QTEST_GUILESS_MAIN(TestPermissions)
#include "test_permissions.moc"
