/*
 * Checks what the engine does with the validator's verdict, starting from the observer's answer.
 * The tests call observerAnswered directly, reply to the validator request it sends, and look at
 * the phase, event log, stored runs and final reports. An approval has to pass a series of gates
 * before the task completes, and the first gate that refuses fails it; an objection goes to the
 * coordinator without reaching them. A test must put its faults in place before the validator's
 * reply, since that reply sets the gates off.
 */
#include "ValidationKit.h"

#include <QFile>

using namespace Qt::StringLiterals;

using tarq::Grant;
using tarq::Node;
using tarq::PermissionLevel;
using tarq::test::commandNode;
using tarq::test::ValidationKit;

namespace {

// Both texts contain Cyrillic letters, so the files written, read back and compared hold more than
// ASCII.
const QByteArray page = "<!doctype html><title>Калькулятор</title>"_ba;
const QByteArray guide = "# Калькулятор\n\nОткройте calculator.html.\n"_ba;

} // namespace

class EngineGatesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void observerSummaryIsShownAndTheValidatorAsked_data();
    void observerSummaryIsShownAndTheValidatorAsked();
    void approvedWorkCompletesWithItsFinalReport_data();
    void approvedWorkCompletesWithItsFinalReport();
    void firstFailingGateRefusesTheCompletion_data();
    void firstFailingGateRefusesTheCompletion();
    void objectionGoesToTheCoordinatorWithoutAnyGate_data();
    void objectionGoesToTheCoordinatorWithoutAnyGate();
};

void EngineGatesTest::observerSummaryIsShownAndTheValidatorAsked_data()
{
    QTest::addColumn<QString>("summary");

    QTest::newRow("summary") << u"Повторяющихся циклов не обнаружено."_s;
    // An empty summary is still reported and doesn't stop the validator from being asked.
    QTest::newRow("empty summary") << QString();
}

void EngineGatesTest::observerSummaryIsShownAndTheValidatorAsked()
{
    QFETCH(QString, summary);

    ValidationKit kit;
    // Two fixes of this task and one of another. The list fetched below holds the task's two,
    // whatever their status, and leaves out the third.
    kit.addFix(u"OPEN"_s, kit.engine.taskId);
    kit.addFix(u"RESOLVED"_s, kit.engine.taskId);
    kit.addFix(u"OPEN"_s, tarq::id());
    const QJsonArray fixes = kit.store.list(u"fix_requests"_s, kit.engine.taskId);
    // These lists match no node or file of the engine. Finding them unchanged in the validator's
    // artifact shows that they are passed on and not built again.
    const QJsonArray graphList {QJsonObject {{u"id"_s, u"page"_s}}};
    const QJsonArray files {QJsonObject {{u"path"_s, u"calculator.html"_s}}};

    kit.engine.observerAnswered({{u"summary"_s, summary}}, graphList, files);

    const QList<QJsonObject> reports = kit.eventsOf(u"ObserverReport"_s);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().value(u"message").toString(), summary);
    QCOMPARE(reports.first().value(u"data").toObject(), QJsonObject());
    const tarq::LLMRequest validator = kit.sent(u"validator"_s);
    QCOMPARE(validator.role, u"validator"_s);
    // Compares the whole object, so a field added to the artifact fails this test as well.
    QCOMPARE(validator.input.value(u"artifact").toObject(),
        QJsonObject(
            {{u"graph"_s, graphList}, {u"project_files"_s, files}, {u"open_fixes"_s, fixes}}));
    QCOMPARE(fixes.size(), 2);
    QCOMPARE(kit.engine.phase, u"VALIDATION"_s);
}

void EngineGatesTest::approvedWorkCompletesWithItsFinalReport_data()
{
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<int>("nodes");

    QTest::newRow("code and tool nodes") << true << 3;
    // A graph without files completes too: the file gates then have nothing to check.
    QTest::newRow("tool nodes only") << false << 1;
}

void EngineGatesTest::approvedWorkCompletesWithItsFinalReport()
{
    QFETCH(bool, withFiles);
    QFETCH(int, nodes);

    ValidationKit kit;
    const QString taskId = kit.engine.taskId;
    if (withFiles) {
        kit.engine.graph.nodes.append(kit.written(u"page"_s, u"calculator.html"_s, page));
        kit.engine.graph.nodes.append(kit.written(u"guide"_s, u"docs/README.md"_s, guide));
    }
    kit.engine.graph.nodes.append(commandNode(u"build"_s));
    // Fixes that were resolved do not hold the task back.
    kit.addFix(u"RESOLVED"_s, taskId);
    // Two grants with different scopes: completion must take away the one for the current task and
    // keep the one for the session.
    const Grant session {.tool = u"read_file"_s,
        .taskId = {},
        .projectId = kit.projectId,
        .fingerprint = {},
        .scope = u"SESSION"_s,
        .level = PermissionLevel::Read};
    kit.permissions.grants = {
        Grant {.tool = u"write_file"_s,
            .taskId = taskId,
            .projectId = kit.projectId,
            .fingerprint = {},
            .scope = u"CURRENT_TASK"_s,
            .level = PermissionLevel::Write},
        session,
    };

    // The artifact lists may be empty, as the gates look at the engine's own graph and not at what
    // the validator was shown.
    kit.engine.observerAnswered({{u"summary"_s, u"Циклов нет"_s}}, {}, {});
    const tarq::LLMRequest validator = kit.sent(u"validator"_s);
    // The reply reports 300 and 40 tokens, which gives the total of 340 expected in the event and
    // in the report.
    QVERIFY(kit.fake.replyText(validator.id, tarq::test::reviewAnswer(u"APPROVE"_s), 300, 40));

    QTRY_COMPARE(kit.engine.phase, u"COMPLETED"_s);
    QCOMPARE(kit.log.mid(kit.log.size() - 3),
        QStringList({u"PhaseChanged COMPLETED"_s,
            u"TaskCompleted Acceptance review and core completion gates passed"_s,
            u"finished COMPLETED"_s}));
    QCOMPARE(kit.log.count(u"finished COMPLETED"_s), 1);
    // There is one run, the validator's: observerAnswered was called directly, so no observer run
    // was recorded.
    QCOMPARE(kit.eventsOf(u"TaskCompleted"_s).first().value(u"data").toObject(),
        QJsonObject({{u"tokens"_s, 340}, {u"runs"_s, 1}, {u"nodes"_s, nodes}}));
    const QList<QJsonObject> reports = kit.finalReports();
    QCOMPARE(reports.size(), 1);
    // The report carries the complete graph, with its file contents, in contrast to the list that
    // agents are given.
    QCOMPARE(reports.first(),
        QJsonObject({{u"type"_s, u"FinalReport"_s}, {u"version"_s, 1},
            {u"nodes"_s, kit.engine.graph.toJson()}, {u"tokens"_s, 340}, {u"runs"_s, 1}}));
    QCOMPARE(kit.permissions.grants.size(), 1);
    QCOMPARE(kit.permissions.grants.first().scope, u"SESSION"_s);
    QCOMPARE(kit.storedTask().value(u"phase").toString(), u"COMPLETED"_s);
    QCOMPARE(kit.runOf(u"validator"_s).value(u"status").toString(), u"COMPLETED"_s);
}

void EngineGatesTest::firstFailingGateRefusesTheCompletion_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");

    // A graph without nodes counts as incomplete, so a task can't complete with nothing done.
    QTest::newRow("empty graph") << u"empty graph"_s << u"Final gate: graph incomplete"_s;
    QTest::newRow("node still in review")
        << u"node still in review"_s << u"Final gate: graph incomplete"_s;
    QTest::newRow("command awaiting approval")
        << u"command awaiting approval"_s << u"Final gate: permissions pending"_s;
    QTest::newRow("open fix request") << u"open fix request"_s << u"Final gate: unresolved fixes"_s;
    // With both faults present the message names the approval, which fixes the order of these two
    // gates.
    QTest::newRow("approval before fixes")
        << u"approval and open fix"_s << u"Final gate: permissions pending"_s;
    QTest::newRow("file rewritten after review")
        << u"file rewritten after review"_s << u"Final gate: stale file revision"_s;
    QTest::newRow("file edited by hand")
        << u"file edited by hand"_s << u"Final gate: external file change"_s;
    // The first file fails the content check and the second the revision check. The message names
    // the content check, so each node gets both checks before the next node is looked at; a
    // revision pass over all nodes first would report the stale revision.
    QTest::newRow("both checks of a node before the next node")
        << u"first edited, second rewritten"_s << u"Final gate: external file change"_s;
    // Here the read error itself becomes the failure message, without the prefix of the gates.
    QTest::newRow("file removed") << u"file removed"_s << u"Cannot read calculator.html"_s;
}

void EngineGatesTest::firstFailingGateRefusesTheCompletion()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);

    ValidationKit kit;
    // A reference, so the faults set below change the engine's own graph.
    QList<Node> &nodes = kit.engine.graph.nodes;
    nodes = {kit.written(u"page"_s, u"calculator.html"_s, page),
        kit.written(u"guide"_s, u"README.md"_s, guide), commandNode(u"build"_s)};
    const QString pagePath = kit.workspace.resolve(u"calculator.html"_s);
    // Writes past the workspace, so the content changes while the recorded revision stays. The
    // QFile is closed when the lambda returns, so the new bytes are on disk before the gates read
    // them. It returns a bool for the caller to verify.
    const auto editByHand = [&pagePath] {
        QFile file(pagePath);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write("<p>переписано вручную</p>") > 0;
    };
    if (fault == u"empty graph") {
        nodes.clear();
    } else if (fault == u"node still in review") {
        nodes[1].status = u"REVIEWING"_s;
    } else if (fault == u"command awaiting approval") {
        kit.engine.pendingApprovals.insert(u"build:f"_s, 2);
    } else if (fault == u"open fix request") {
        // The resolved fix comes first, so the gate has to look beyond it to find the open one.
        kit.addFix(u"RESOLVED"_s, kit.engine.taskId);
        kit.addFix(u"OPEN"_s, kit.engine.taskId);
    } else if (fault == u"approval and open fix") {
        kit.addFix(u"OPEN"_s, kit.engine.taskId);
        kit.engine.pendingApprovals.insert(u"build:f"_s, 2);
    } else if (fault == u"file rewritten after review") {
        // Written through the workspace, so the file gets a newer revision than the one the
        // completed node refers to.
        kit.workspace.write(u"README.md"_s, "# Новое\n"_ba, u"coding"_s, 1);
    } else if (fault == u"file edited by hand") {
        QVERIFY(editByHand());
    } else if (fault == u"first edited, second rewritten") {
        QVERIFY(editByHand());
        kit.workspace.write(u"README.md"_s, "# Новое\n"_ba, u"coding"_s, 1);
    } else if (fault == u"file removed") {
        QVERIFY(QFile::remove(pagePath));
    }

    kit.engine.observerAnswered({{u"summary"_s, u"Циклов нет"_s}}, {}, {});
    const tarq::LLMRequest validator = kit.sent(u"validator"_s);
    QVERIFY(kit.fake.replyText(validator.id, tarq::test::reviewAnswer(u"APPROVE"_s)));

    // The refusal happens while the reply is being handled, so the test waits for the phase
    // instead of reading it at once.
    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, message);
    QCOMPARE(kit.log.mid(kit.log.size() - 3),
        QStringList({u"PhaseChanged FAILED"_s, u"TaskFailed "_s + message, u"finished FAILED"_s}));
    const QJsonObject run = kit.runOf(u"validator"_s);
    // The validator did answer, but its run is closed as an error with the message of the gate,
    // not as completed.
    QCOMPARE(run.value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(run.value(u"error").toString(), message);
    QVERIFY(kit.finalReports().isEmpty());
    QVERIFY(kit.eventsOf(u"TaskCompleted"_s).isEmpty());
}

void EngineGatesTest::objectionGoesToTheCoordinatorWithoutAnyGate_data()
{
    QTest::addColumn<QString>("decision");

    QTest::newRow("revise") << u"REVISE"_s;
    QTest::newRow("reject") << u"REJECT"_s;
}

void EngineGatesTest::objectionGoesToTheCoordinatorWithoutAnyGate()
{
    QFETCH(QString, decision);

    ValidationKit kit;
    // Every gate would refuse this task; none of them may run.
    Node unfinished = kit.written(u"page"_s, u"calculator.html"_s, page);
    // Together with the approval and the open fix below, this sets up three refusals; a gate that
    // ran would end the task as FAILED.
    unfinished.status = u"REVIEWING"_s;
    kit.engine.graph.nodes = {unfinished};
    kit.engine.pendingApprovals.insert(u"build:f"_s, 0);
    kit.addFix(u"OPEN"_s, kit.engine.taskId);
    const QJsonArray graphList {QJsonObject {{u"id"_s, u"page"_s}}};

    kit.engine.observerAnswered({{u"summary"_s, u"Циклов нет"_s}}, graphList, {});
    const tarq::LLMRequest validator = kit.sent(u"validator"_s);
    const QString answer = tarq::test::reviewAnswer(decision, {u"Не обработано деление на ноль"_s});
    QVERIFY(kit.fake.replyText(validator.id, answer));

    const tarq::LLMRequest coordinator = kit.sent(u"coordinator"_s);
    QCOMPARE(coordinator.role, u"coordinator"_s);
    // The coordinator gets the validator's parsed answer and the same graph list that was handed
    // to observerAnswered; the topic tells it that the objection concerns the final validation.
    QCOMPARE(coordinator.input.value(u"artifact").toObject(),
        QJsonObject({{u"review"_s, tarq::parseObject(answer)}, {u"graph"_s, graphList},
            {u"topic"_s, u"final"_s}}));
    QCOMPARE(kit.engine.phase, u"VALIDATION"_s);
    // An objection is a valid answer, so the validator's run ends as completed and the task stays
    // in VALIDATION until the coordinator replies.
    QCOMPARE(kit.runOf(u"validator"_s).value(u"status").toString(), u"COMPLETED"_s);
    QVERIFY(kit.eventsOf(u"TaskFailed"_s).isEmpty());
    QVERIFY(kit.finalReports().isEmpty());
}

QTEST_GUILESS_MAIN(EngineGatesTest)
#include "test_engine_gates.moc"
