/*
 * Plays the roles of a task with scripted answers and checks what the engine does with the
 * verdicts of two reviewers on a written file. An approval completes the code node, objections
 * become stored fix requests that pass through the coordinator back to coding, and a refusal past
 * the fifth fix fails the task. The tests build an ExecutionKit, load or activate code steps,
 * answer requests by role, and then compare the graph, the store, the events and the requests
 * sent. Answers are handled from the event loop, so most outcomes are awaited, and the order of
 * answers matters where the order of fix requests is checked.
 */
#include "ExecutionKit.h"

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::Node;
using tarq::test::artifactOf;
using tarq::test::codeStep;
using tarq::test::coordinatorAnswer;
using tarq::test::ExecutionKit;
using tarq::test::filesAnswer;
using tarq::test::filesObject;
using tarq::test::verdictAnswer;

namespace {

// Used both to pick the request to answer and to compare the reviewer field of a stored fix, so
// they must match the engine's role names exactly.
const QString correctness = u"correctness_reviewer"_s;
const QString integration = u"integration_reviewer"_s;

// A reduced fix request, with just the fields these tests need. The id is made anew on each call,
// so several rows for one node stay separate in the store.
QJsonObject fixRow(const QString &nodeId, const QString &status)
{
    return {{u"id"_s, tarq::id()}, {u"node_id"_s, nodeId}, {u"file"_s, u"main.py"_s},
        {u"revision"_s, 0}, {u"status"_s, status}};
}

// Code node "a" for main.py is running; its answer is written at once.
QJsonObject writeMain(ExecutionKit &kit, const QString &content = u"print('привет')\n"_s)
{
    kit.engine.graph.load({codeStep(u"a"_s, u"main.py"_s)});
    // The result is handed over directly, with no coding request before it, so the state of a node
    // being written has to be set by hand.
    kit.engine.graph.nodes[0].status = u"RUNNING"_s;
    kit.engine.writeCodeResult(0, filesObject({{u"main.py"_s, content}}));
    // The stored record, not the text passed in: it is what the reviewers and the coordinator
    // later get as the file.
    return kit.workspace.latest(u"main.py"_s);
}

// Answers one request of the role and waits until the review is stored, so that the next
// answer is the next in the round's order.
bool answerInTurn(ExecutionKit &kit, const QString &role, const QString &text)
{
    // Counted before answering: taken afterwards, the count could already include the new review,
    // and the wait below would then run to its timeout.
    const qsizetype stored = kit.store.list(u"reviews"_s, kit.engine.taskId).size();
    // A failed answer ends the expression without waiting. The wait also ends when the engine
    // stops being busy, because the answer may have finished the task; true therefore means that
    // the engine moved on, not that a review was surely stored.
    return kit.answerRole(role, text) && QTest::qWaitFor([&] {
        return kit.store.list(u"reviews"_s, kit.engine.taskId).size() > stored
            || !kit.engine.busy();
    });
}

// Keeps the order of the rows, so a comparison also checks the order in which the fixes were
// stored.
QStringList fixReviewers(const QJsonArray &fixes)
{
    QStringList reviewers;
    for (const QJsonValue &fix : fixes)
        reviewers.append(fix.toObject().value(u"reviewer").toString());
    return reviewers;
}

} // namespace

// Qt Test finds the tests as private slots and feeds each one from the _data slot of the same
// name, if there is one. Every test creates its own kit, so no state passes from one to the next.
class EngineReviewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void approvalCompletesTheNodeAndResolvesItsFixes();
    void objectionsBecomeFixRequests_data();
    void objectionsBecomeFixRequests();
    void givesUpAfterFiveFixRounds();
    void reasonOfGivingUpIsCut_data();
    void reasonOfGivingUpIsCut();
    void refusesAReviewOfAReplacedRevision_data();
    void refusesAReviewOfAReplacedRevision();
    void scriptedTaskWritesItsFilesWithRevisionsAndReview();
    void taskEndedByAnAnnouncementStaysEnded_data();
    void taskEndedByAnAnnouncementStaysEnded();
};

void EngineReviewsTest::approvalCompletesTheNodeAndResolvesItsFixes()
{
    ExecutionKit kit;
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    // Set to something non-empty so that the comparison with the reviewers' context below has a
    // value to find.
    kit.engine.structure = {{u"items"_s, QJsonArray {u"main.py"_s}}};
    // Three rows show the limits of resolving: the open one of node a must change, the one already
    // resolved must not gain a resolved_revision, and the open one of node b must stay as it is.
    const QJsonObject open = fixRow(u"a"_s, u"OPEN"_s);
    const QJsonObject resolved = fixRow(u"a"_s, u"RESOLVED"_s);
    const QJsonObject elsewhere = fixRow(u"b"_s, u"OPEN"_s);
    for (const QJsonObject &row : {open, resolved, elsewhere})
        kit.store.put(u"fix_requests"_s, row.value(u"id").toString(), kit.engine.taskId, row);
    // Node b depends on a, so a coding request for b is the sign that a was really completed.
    kit.activate({codeStep(u"a"_s, u"main.py"_s), codeStep(u"b"_s, u"util.py"_s, {u"a"_s})});
    QVERIFY(kit.answerRole(u"coding"_s, filesAnswer({{u"main.py"_s, u"print(1)\n"_s}})));

    const LLMRequest asked = kit.awaitRole(correctness);
    const QJsonObject record = kit.workspace.latest(u"main.py"_s);
    QJsonObject node = kit.nodeOf(u"a"_s).toJson();
    // Reviewers get the node without its output; the written file reaches them once, under "file".
    // Leaving the key in here would make the comparison of the nodes fail.
    node.remove(u"output"_s);
    QCOMPARE(node.value(u"status").toString(), u"REVIEWING"_s);
    QJsonObject context = artifactOf(asked);
    QCOMPARE(context.value(u"file").toObject(), record);
    QCOMPARE(context.value(u"file").toObject().value(u"content").toString(), u"print(1)\n"_s);
    QCOMPARE(context.value(u"node").toObject(), node);
    QCOMPARE(context.value(u"structure").toObject(), kit.engine.structure);
    // Both reviewers must judge the same material, so the second artifact is compared with the
    // whole of the first.
    QCOMPARE(artifactOf(kit.awaitRole(integration)), context);
    QVERIFY(kit.review(u"APPROVE"_s));

    QTRY_COMPARE(kit.nodeOf(u"a"_s).status, u"COMPLETED"_s);
    QJsonObject expectedOpen = open;
    expectedOpen.insert(u"status"_s, u"RESOLVED"_s);
    // The number is the revision that was approved, 1 for the first write, and not the 0 that the
    // fix request itself carries.
    expectedOpen.insert(u"resolved_revision"_s, 1);
    const QString table = u"fix_requests"_s;
    QCOMPARE(kit.store.get(table, open.value(u"id").toString()), expectedOpen);
    QCOMPARE(kit.store.get(table, resolved.value(u"id").toString()), resolved);
    QCOMPARE(kit.store.get(table, elsewhere.value(u"id").toString()), elsewhere);
    const LLMRequest next = kit.awaitRole(u"coding"_s);
    QCOMPARE(artifactOf(next).value(u"node").toObject().value(u"id").toString(), u"b"_s);
    // A dependent node receives the full file record of what it depends on, not just its path.
    QCOMPARE(artifactOf(next).value(u"dependencies").toArray(), QJsonArray {record});
    QVERIFY(kit.eventsOf(u"FixRequested"_s).isEmpty());
}

// Each row names who answers first, both verdicts, and the reviewers whose fix requests must
// result. An approving reviewer leaves none, even when the other one objects.
void EngineReviewsTest::objectionsBecomeFixRequests_data()
{
    QTest::addColumn<QString>("firstRole");
    QTest::addColumn<QString>("firstVerdict");
    QTest::addColumn<QString>("secondVerdict");
    QTest::addColumn<QStringList>("reviewers"); // of the fix requests, in order

    QTest::newRow("one of two objects")
        << correctness << u"REVISE"_s << u"APPROVE"_s << QStringList {correctness};
    QTest::newRow("both object, in the order they answered")
        << correctness << u"REJECT"_s << u"REVISE"_s << QStringList {correctness, integration};
    // The order of the fixes follows the answers: here integration comes first although the other
    // rows start with correctness.
    QTest::newRow("the later reviewer answers first")
        << integration << u"REVISE"_s << u"REJECT"_s << QStringList {integration, correctness};
}

void EngineReviewsTest::objectionsBecomeFixRequests()
{
    QFETCH(QString, firstRole);
    QFETCH(QString, firstVerdict);
    QFETCH(QString, secondVerdict);
    QFETCH(QStringList, reviewers);

    ExecutionKit kit;
    kit.beginWriting();
    const QJsonObject record = writeMain(kit);
    const QString secondRole = firstRole == correctness ? integration : correctness;
    const QHash<QString, QString> verdicts {{firstRole, firstVerdict}, {secondRole, secondVerdict}};
    // The texts carry the role's name, so a fix request holding the other reviewer's issues or
    // changes would be noticed.
    const auto issuesOf = [](const QString &role) { return QStringList {u"Замечание "_s + role}; };
    const auto changesOf = [](const QString &role) { return QStringList {u"Исправить "_s + role}; };
    // Each reviewer answers twice with the same verdict before the fixes appear. With two
    // objectors that makes four reviews but only two fix requests, so the repeated answer adds no
    // second row.
    for (int round = 0; round < 2; ++round) {
        for (const QString &role : {firstRole, secondRole}) {
            const QString verdict = verdicts.value(role);
            const QStringList issues = verdict == u"APPROVE" ? QStringList() : issuesOf(role);
            const QStringList changes = verdict == u"APPROVE" ? QStringList() : changesOf(role);
            QVERIFY(answerInTurn(kit, role, verdictAnswer(verdict, issues, changes)));
        }
    }

    // Waiting for the coordinator gives a fixed point: the fixes are stored and announced by then,
    // and coding has not yet been asked.
    const LLMRequest consulted = kit.awaitRole(u"coordinator"_s);
    const QJsonArray rows = kit.store.list(u"fix_requests"_s, kit.engine.taskId);
    QCOMPARE(fixReviewers(rows), reviewers);
    QJsonArray fixes;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const QJsonObject fix = rows.at(index).toObject();
        const QString role = reviewers.at(index);
        // The id is new on every run, so it is copied from the row itself and only its length is
        // checked. The other fields must match exactly, and an unexpected extra field fails the
        // comparison too.
        QCOMPARE(fix,
            (QJsonObject {{u"id"_s, fix.value(u"id")}, {u"node_id"_s, u"a"_s},
                {u"file"_s, u"main.py"_s}, {u"revision"_s, 1}, {u"severity"_s, u"ERROR"_s},
                {u"reviewer"_s, role},
                {u"description"_s, QJsonArray::fromStringList(issuesOf(role))},
                {u"proposed_solution"_s, QJsonArray::fromStringList(changesOf(role))},
                {u"status"_s, u"OPEN"_s}}));
        QCOMPARE(fix.value(u"id").toString().size(), 36);
        fixes.append(fix);
    }
    const QList<QJsonObject> requested = kit.eventsOf(u"FixRequested"_s);
    QCOMPARE(requested.size(), reviewers.size());
    for (qsizetype index = 0; index < requested.size(); ++index) {
        QCOMPARE(requested.at(index).value(u"message").toString(), u"Revision-bound fix queued"_s);
        // The event carries the whole stored row, so a listener needs no second look into the
        // store.
        QCOMPARE(requested.at(index).value(u"data").toObject(), fixes.at(index).toObject());
    }
    const Node &node = kit.engine.graph.nodes.at(0);
    QCOMPARE(node.status, u"REVISION_REQUIRED"_s);
    // The attempt is counted when the refusal is recorded, before the coordinator or coding has
    // answered.
    QCOMPARE(node.input.value(u"fix_attempts"), QJsonValue(1));
    // Exact comparison of the artifact: the coordinator sees the refused record, all fixes of the
    // round and the topic, and nothing else.
    QCOMPARE(artifactOf(consulted),
        (QJsonObject {{u"file"_s, record}, {u"fixes"_s, fixes}, {u"topic"_s, u"code"_s}}));

    // The coordinator's answer is what releases the node from REVISION_REQUIRED; only then is
    // coding asked, with the same fixes and the refused revision as its starting point.
    QVERIFY(kit.fake.replyText(consulted.id, coordinatorAnswer(u"Исправим сами"_s)));
    const LLMRequest coding = kit.awaitRole(u"coding"_s);
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"RUNNING"_s);
    QCOMPARE(artifactOf(coding).value(u"fixes").toArray(), fixes);
    QCOMPARE(
        artifactOf(coding).value(u"previous_file").toObject().value(u"revision"), QJsonValue(1));
}

// Each round rewrites the file and is refused again; the sixth refusal ends the task.
void EngineReviewsTest::givesUpAfterFiveFixRounds()
{
    ExecutionKit kit;
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    kit.activate({codeStep(u"a"_s, u"main.py"_s)});

    for (int round = 1; round <= 6; ++round) {
        // The round number goes into the content, so the file left on disk at the end shows which
        // write was the last.
        QVERIFY(kit.answerRole(
            u"coding"_s, filesAnswer({{u"main.py"_s, u"print(%1)\n"_s.arg(round)}})));
        for (int judged = 0; judged < 2; ++judged) {
            QVERIFY(answerInTurn(
                kit, correctness, verdictAnswer(u"REVISE"_s, {u"Ошибка %1"_s.arg(round)})));
            QVERIFY(answerInTurn(kit, integration,
                verdictAnswer(u"REJECT"_s, {u"Связь %1"_s.arg(round), u"Имена %1"_s.arg(round)})));
        }
        // The sixth refusal finds the attempts used up, so there is no coordinator request to
        // answer and the counter stays at 5.
        if (round < 6) {
            QVERIFY(kit.answerRole(u"coordinator"_s, coordinatorAnswer()));
            QTRY_COMPARE(
                kit.engine.graph.nodes.at(0).input.value(u"fix_attempts"), QJsonValue(round));
        }
    }

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    // The reason is built from the last round alone: the issues of both reviewers in the order
    // they answered, joined by "; ". Each reviewer gave them twice, yet they appear once.
    QCOMPARE(kit.engine.error,
        u"Не удалось устранить замечания к main.py после пяти исправлений. Файлы сохранены. "
        u"Причина: Ошибка 6; Связь 6; Имена 6"_s);
    // Giving up keeps the last write: six rounds leave revision 6 in the project.
    QCOMPARE(tarq::test::readFile(kit.inProject(u"main.py"_s)), QByteArray("print(6)\n"));
    QCOMPARE(kit.workspace.latest(u"main.py"_s).value(u"revision"), QJsonValue(6));
    const QJsonArray rows = kit.store.list(u"fix_requests"_s, kit.engine.taskId);
    // Five rounds with two objecting reviewers make 10 rows. The sixth adds none, and without an
    // approval all of them stay open.
    QCOMPARE(rows.size(), 10);
    for (const QJsonValue &row : rows)
        QCOMPARE(row.toObject().value(u"status").toString(), u"OPEN"_s);
    QCOMPARE(kit.eventsOf(u"FixRequested"_s).size(), 10);
    QCOMPARE(kit.requestsOf(u"coding"_s), 6);
    QCOMPARE(kit.requestsOf(u"coordinator"_s), 5);
    QCOMPARE(kit.engine.graph.nodes.at(0).input.value(u"fix_attempts"), QJsonValue(5));
}

void EngineReviewsTest::reasonOfGivingUpIsCut_data()
{
    QTest::addColumn<QStringList>("issues");
    QTest::addColumn<QString>("reason");

    const QString half = QString(1000, u'ж');
    // Both reviewers are given the same issues, and equal texts are not merged, so the pair
    // appears twice.
    QTest::newRow("short issues") << QStringList {u"Нет проверки"_s, u"Нет тестов"_s}
                                  << u"Нет проверки; Нет тестов; Нет проверки; Нет тестов"_s;
    // The joined text has 1000 + 2 + 1000 = 2002 characters. Cut to 1800, it keeps the first
    // issue, the separator and 798 characters of the second.
    QTest::newRow("long issues") << QStringList {half} << (half + u"; "_s + half).left(1800);
}

void EngineReviewsTest::reasonOfGivingUpIsCut()
{
    QFETCH(QStringList, issues);
    QFETCH(QString, reason);

    ExecutionKit kit;
    kit.beginWriting();
    kit.engine.graph.load({codeStep(u"a"_s, u"main.py"_s)});
    kit.engine.graph.nodes[0].status = u"RUNNING"_s;
    // Starts with all five attempts spent, so the first refusal already ends the task and no
    // earlier rounds need to be played.
    kit.engine.graph.nodes[0].input.insert(u"fix_attempts"_s, 5);
    kit.engine.writeCodeResult(0, filesObject({{u"main.py"_s, u"print(1)\n"_s}}));

    QVERIFY(kit.review(u"REVISE"_s, issues));

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    // The limit applies to the reason only; the sentence before it stays whole and is not counted
    // in the 1800 characters.
    QCOMPARE(kit.engine.error,
        u"Не удалось устранить замечания к main.py после пяти исправлений. Файлы сохранены. "
        u"Причина: "_s
            + reason);
    // The refusal that ends the task leaves no fix request, asks no coordinator and does not raise
    // the counter.
    QVERIFY(kit.store.list(u"fix_requests"_s, kit.engine.taskId).isEmpty());
    QCOMPARE(kit.requestsOf(u"coordinator"_s), 0);
    QCOMPARE(kit.engine.graph.nodes.at(0).input.value(u"fix_attempts"), QJsonValue(5));
}

// Both verdicts are tried because each has its own effect to prevent: an approval must not
// complete the node, and an objection must not queue fixes for text that is already gone.
void EngineReviewsTest::refusesAReviewOfAReplacedRevision_data()
{
    QTest::addColumn<QString>("verdict");

    QTest::newRow("approval") << u"APPROVE"_s;
    QTest::newRow("objection") << u"REVISE"_s;
}

void EngineReviewsTest::refusesAReviewOfAReplacedRevision()
{
    QFETCH(QString, verdict);

    ExecutionKit kit;
    kit.beginWriting();
    writeMain(kit);
    // The request must exist before the file is replaced; otherwise the reviewer could be shown
    // the new revision and nothing would be stale.
    QVERIFY(!kit.awaitRole(correctness).id.isEmpty());
    // Writes to the workspace behind the engine's back, on top of revision 1, so the node still
    // refers to the text the reviewers were shown.
    kit.workspace.write(u"main.py"_s, "print('снова')\n", u"coding"_s, 1);

    QVERIFY(kit.review(verdict, verdict == u"APPROVE" ? QStringList() : QStringList {u"Ошибка"_s}));

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, u"Stale review rejected"_s);
    // The same message must reach the task and the run whose answer was refused, so the run does
    // not look successful.
    QCOMPARE(kit.engine.runs.last().value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(kit.engine.runs.last().value(u"error").toString(), u"Stale review rejected"_s);
    QVERIFY(kit.store.list(u"fix_requests"_s, kit.engine.taskId).isEmpty());
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"FAILED"_s);
}

// A task of two files: the second is refused once, fixed and written again over the revision
// the engine saw, and the task goes on to its validation once both are approved.
void EngineReviewsTest::scriptedTaskWritesItsFilesWithRevisionsAndReview()
{
    ExecutionKit kit;
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    kit.activate(
        {codeStep(u"core"_s, u"main.py"_s), codeStep(u"docs"_s, u"README.md"_s, {u"core"_s})});

    QVERIFY(
        kit.answerRole(u"coding"_s, filesAnswer({{u"main.py"_s, u"print('калькулятор')\n"_s}})));
    QVERIFY(kit.review(u"APPROVE"_s));
    // README.md depends on main.py, so this request comes only after the approval above and must
    // carry the finished main.py.
    const LLMRequest docs = kit.awaitRole(u"coding"_s);
    QCOMPARE(artifactOf(docs).value(u"dependencies").toArray(),
        QJsonArray {kit.workspace.latest(u"main.py"_s)});
    QVERIFY(kit.fake.replyText(docs.id, filesAnswer({{u"README.md"_s, u"# Калькулятор\n"_s}})));
    QVERIFY(kit.review(u"REVISE"_s, {u"Нет примера запуска"_s}));
    QVERIFY(kit.answerRole(u"coordinator"_s, coordinatorAnswer()));
    const LLMRequest fix = kit.awaitRole(u"coding"_s);
    QCOMPARE(artifactOf(fix).value(u"previous_file").toObject().value(u"content").toString(),
        u"# Калькулятор\n"_s);
    QVERIFY(kit.fake.replyText(
        fix.id, filesAnswer({{u"README.md"_s, u"# Калькулятор\n\npython3 main.py\n"_s}})));
    QVERIFY(kit.review(u"APPROVE"_s));

    QTRY_COMPARE(kit.engine.phase, u"VALIDATION"_s);
    QCOMPARE(
        tarq::test::readFile(kit.inProject(u"main.py"_s)), u"print('калькулятор')\n"_s.toUtf8());
    QCOMPARE(tarq::test::readFile(kit.inProject(u"README.md"_s)),
        u"# Калькулятор\n\npython3 main.py\n"_s.toUtf8());
    // Collects each write as path@expected revision. A file not yet written expects 0, and the
    // corrected README.md expects 1, the revision that was refused.
    QStringList writes;
    for (const QJsonObject &event : kit.eventsOf(u"ToolCalled"_s)) {
        const QJsonObject call = event.value(u"data").toObject();
        QCOMPARE(call.value(u"tool").toString(), u"write_file"_s);
        QCOMPARE(call.value(u"agent_id").toString(), kit.engine.agents.value(u"coding"_s).id);
        const QJsonObject arguments = call.value(u"arguments").toObject();
        writes.append(arguments.value(u"path").toString() + u'@'
            + QString::number(arguments.value(u"expected_revision").toInt()));
    }
    QCOMPARE(writes, (QStringList {u"main.py@0"_s, u"README.md@0"_s, u"README.md@1"_s}));
    // Each write yields the revision after the one it expected: README.md@1 above becomes rev2
    // here.
    QCOMPARE(kit.messagesOf(u"FileModified"_s),
        (QStringList {u"main.py rev1"_s, u"README.md rev1"_s, u"README.md rev2"_s}));
    // Revisions are listed by project, while fix requests are listed by task.
    QCOMPARE(kit.store.list(u"file_revisions"_s, kit.projectId).size(), 3);
    const QJsonArray fixes = kit.store.list(u"fix_requests"_s, kit.engine.taskId);
    QCOMPARE(fixes.size(), 2);
    for (const QJsonValue &row : fixes) {
        QCOMPARE(row.toObject().value(u"status").toString(), u"RESOLVED"_s);
        // The request keeps the revision it was raised against, 1, and separately names the one
        // that settled it, 2.
        QCOMPARE(row.toObject().value(u"revision"), QJsonValue(1));
        QCOMPARE(row.toObject().value(u"resolved_revision"), QJsonValue(2));
    }
    // Reads the saved task instead of the engine's memory, so it shows that the final state of
    // both nodes was also written to the store.
    const QJsonArray stored = kit.storedTask().value(u"graph").toArray();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).toObject().value(u"status").toString(), u"COMPLETED"_s);
    QCOMPARE(stored.at(1).toObject().value(u"status").toString(), u"COMPLETED"_s);
    QCOMPARE(stored.at(1).toObject().value(u"revision"), QJsonValue(2));
    QCOMPARE(
        stored.at(1).toObject().value(u"output").toObject(), kit.workspace.latest(u"README.md"_s));
    QCOMPARE(kit.store.list(u"checkpoints"_s, {}).size(), 1);
}

// A listener of the announcement of a fix stops the task: its code node keeps the end
// status, and nobody is asked for the fix.
void EngineReviewsTest::taskEndedByAnAnnouncementStaysEnded_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("a fix request") << u"FixRequested"_s;
    QTest::newRow("a correction of the file list") << u"AutomaticCorrection"_s;
}

void EngineReviewsTest::taskEndedByAnAnnouncementStaysEnded()
{
    QFETCH(QString, event);

    ExecutionKit kit;
    kit.beginWriting();
    QJsonObject atTheEnd;
    // -1 means that the announcement has not come yet. The listener uses it to act once, and the
    // check after settling uses it to prove that the listener ran at all.
    qsizetype requestsAtTheEnd = -1;
    // Sender and context are the same object, so an event sent from its own thread runs this
    // listener inside the emit. The task thus ends in the middle of the engine step that made the
    // announcement, and that step must notice it on return.
    QObject::connect(&kit.bus, &tarq::EventBus::event, &kit.bus, [&](const QJsonObject &sent) {
        if (sent.value(u"type").toString() != event || requestsAtTheEnd >= 0)
            return;
        kit.engine.cancel();
        // Taken right after cancelling, while the interrupted step has not resumed; any later
        // change by that step shows up as a difference at the end.
        atTheEnd = tarq::test::stableSnapshot(kit.engine);
        requestsAtTheEnd = kit.fake.requests.size();
    });

    if (event == u"FixRequested") {
        writeMain(kit);
        // The cancellation can come during any of these answers. The busy checks stop the loops
        // then, since no request would be left to answer.
        for (int round = 0; round < 2 && kit.engine.busy(); ++round) {
            for (const QString &role : {correctness, integration}) {
                if (kit.engine.busy())
                    QVERIFY(answerInTurn(kit, role, verdictAnswer(u"REVISE"_s, {u"Ошибка"_s})));
            }
        }
    } else {
        kit.engine.graph.load({codeStep(u"a"_s, u"main.py"_s)});
        kit.engine.graph.nodes[0].status = u"RUNNING"_s;
        // The node promises main.py but the answer holds other.py; this mismatch is what triggers
        // the correction of the file list.
        kit.engine.writeCodeResult(0, filesObject({{u"other.py"_s, u"x"_s}}));
    }
    // Lets work already queued in the event loop run, so that a late request or status change
    // would be seen below.
    QVERIFY(tarq::test::settle());

    QVERIFY(requestsAtTheEnd >= 0);
    QCOMPARE(kit.engine.phase, u"CANCELLED"_s);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"CANCELLED"_s);
    const QJsonArray stored = kit.storedTask().value(u"graph").toArray();
    QCOMPARE(stored.at(0).toObject().value(u"status").toString(), u"CANCELLED"_s);
    QCOMPARE(tarq::test::stableSnapshot(kit.engine), atTheEnd);
    QCOMPARE(kit.fake.requests.size(), requestsAtTheEnd);
}

// Needs no GUI: QCoreApplication supplies the event loop that the waits depend on. The .moc file
// is included because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(EngineReviewsTest)
#include "test_engine_reviews.moc"
