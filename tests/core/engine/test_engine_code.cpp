/*
 * Checks what the engine sends to the coding role for a code node, and how it handles the replies
 * when a long document is written in parts. Tests load a plan into engine.graph and start a node
 * through the kit, through scheduleNodes(), or by calling codeNode() or documentPart() with the
 * node's index. The request is then caught with awaitRole() and its JSON artifact compared key by
 * key or as a whole. Accepted parts of a document gather in a draft artifact in the store, and the
 * project file is written once the target length is reached.
 */
#include "ExecutionKit.h"

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::Node;
using tarq::test::artifactOf;
using tarq::test::codeStep;
using tarq::test::ExecutionKit;
using tarq::test::filesAnswer;
using tarq::test::planNode;

namespace {

// Looked for as a substring of the system prompt: it is there when a document is written in parts
// and absent for an ordinary file.
const QString segmentNote = u"SEGMENT MODE: Return only NEW continuation text"_s;

// The step is an ordinary code node. What can switch it to writing in parts is min_chars together
// with the extension of the path.
QJsonObject documentStep(const QString &id, const QString &path, int minChars)
{
    return planNode(id, u"code"_s, {{u"path"_s, path}, {u"min_chars"_s, minChars}});
}

// Gives an empty object if the artifact has no segment, so a missing one shows up as a failed
// comparison.
QJsonObject segmentOf(const LLMRequest &request)
{
    return artifactOf(request).value(u"segment").toObject();
}

// Text of the given length whose every position is told apart by its neighbours.
QString prose(int length, QChar letter = u'а')
{
    QString text;
    text.reserve(length);
    // Spaces fall at positions 25, 75, 125 and so on, so the texts used here begin and end with a
    // letter: 6000 characters end at position 5999, and 5999 % 50 is 49. Stripping outer
    // whitespace therefore cannot change their length.
    for (int position = 0; position < length; ++position)
        text.append(position % 50 == 25 ? QChar(u' ') : letter);
    return text;
}

} // namespace

class EngineCodeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsTheCodingAgentAboutTheNode();
    void cutsLongDependencyContent_data();
    void cutsLongDependencyContent();
    void sendsThePreviousFileOnlyWhileItExists_data();
    void sendsThePreviousFileOnlyWhileItExists();
    void handsRecoveryFixesOverOnce();
    void fixesPutVerificationStepsBackInLine_data();
    void fixesPutVerificationStepsBackInLine();
    void choosesDocumentModeByLengthAndExtension_data();
    void choosesDocumentModeByLengthAndExtension();
    void describesEachSegment_data();
    void describesEachSegment();
    void writesALongDocumentInParts();
    void refusesUnusableDocumentParts_data();
    void refusesUnusableDocumentParts();
    void documentTimerAfterCancelRequestsNothing();
};

void EngineCodeTest::tellsTheCodingAgentAboutTheNode()
{
    ExecutionKit kit;
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    kit.engine.structure = {{u"items"_s, QJsonArray {u"main.py"_s}}};
    kit.activate({codeStep(u"a"_s, u"main.py"_s)});

    const LLMRequest request = kit.awaitRole(u"coding"_s);
    const QJsonObject artifact = artifactOf(request);
    // The expected node is taken from the graph after the request was made, so it already has the
    // RUNNING status. Its output is removed because the agent is not sent that key.
    QJsonObject node = kit.engine.graph.nodes.at(0).toJson();
    node.remove(u"output"_s);
    QCOMPARE(node.value(u"status").toString(), u"RUNNING"_s);
    // Comparing the whole object also proves that a first run carries no previous_file, fixes or
    // segment key.
    QCOMPARE(artifact,
        (QJsonObject {{u"node"_s, node}, {u"structure"_s, kit.engine.structure},
            {u"dependencies"_s, QJsonArray()}}));
    QVERIFY(!request.system.contains(segmentNote));
    QCOMPARE(request.maxTokens, 8192);
}

void EngineCodeTest::cutsLongDependencyContent_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("truncated");

    // The limit of 12000 is inclusive: one character more is cut off and flagged, while exactly
    // 12000 pass without a flag.
    QTest::newRow("12001 characters are cut") << 12001 << 12000 << true;
    QTest::newRow("12000 characters pass whole") << 12000 << 12000 << false;
    QTest::newRow("short content") << 10 << 10 << false;
}

void EngineCodeTest::cutsLongDependencyContent()
{
    QFETCH(int, length);
    QFETCH(int, sent);
    QFETCH(bool, truncated);

    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    // Node a is at index 3 and lists dep before late, the reverse of the plan. Node other has an
    // output too but is not a dependency, so it must not be sent.
    kit.engine.graph.load({codeStep(u"late"_s, u"late.py"_s), codeStep(u"dep"_s, u"dep.py"_s),
        codeStep(u"other"_s, u"other.py"_s), codeStep(u"a"_s, u"a.py"_s, {u"dep"_s, u"late"_s})});
    const QString content = prose(length);
    // This output has no content, so it must pass through unchanged, with no flag added.
    kit.engine.graph.nodes[0].output = {{u"path"_s, u"late.py"_s}, {u"revision"_s, 3}};
    kit.engine.graph.nodes[1].output = {{u"path"_s, u"dep.py"_s}, {u"content"_s, content}};
    kit.engine.graph.nodes[2].output = {{u"path"_s, u"other.py"_s}};

    kit.engine.codeNode(3, {});

    const QJsonArray dependencies
        = artifactOf(kit.awaitRole(u"coding"_s)).value(u"dependencies").toArray();
    QCOMPARE(dependencies.size(), 2);
    // In plan order, not in the order the node lists them.
    QCOMPARE(dependencies.at(0).toObject(), kit.engine.graph.nodes.at(0).output);
    const QJsonObject entry = dependencies.at(1).toObject();
    QCOMPARE(entry.value(u"content").toString(), content.left(sent));
    // The flag is left out altogether when nothing was cut; it is not sent as false.
    QCOMPARE(entry.contains(u"content_truncated"), truncated);
    if (truncated)
        QCOMPARE(entry.value(u"content_truncated"), QJsonValue(true));
    // The cut applies to the copy in the request. The node keeps its full output.
    QCOMPARE(kit.engine.graph.nodes.at(1).output.value(u"content").toString(), content);
}

void EngineCodeTest::sendsThePreviousFileOnlyWhileItExists_data()
{
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("rolledBack");

    QTest::newRow("never written") << false << false;
    QTest::newRow("written") << true << false;
    QTest::newRow("rolled back") << true << true;
}

// The previous file is sent if the workspace still has it. A file that was written and then rolled
// back counts as missing, just like one that never existed.
void EngineCodeTest::sendsThePreviousFileOnlyWhileItExists()
{
    QFETCH(bool, written);
    QFETCH(bool, rolledBack);

    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    // Taken before the write, so rolling back to it returns the project to a state without the
    // file.
    const QJsonObject before = kit.workspace.checkpoint(kit.engine.taskId, {});
    QJsonObject record;
    if (written)
        record = kit.workspace.write(u"src/main.py"_s, "print('старое')\n", u"coding"_s, 0);
    if (rolledBack)
        kit.workspace.rollback(before.value(u"id").toString());
    kit.engine.graph.load({codeStep(u"a"_s, u"src/main.py"_s)});

    kit.engine.codeNode(0, {});

    const QJsonObject artifact = artifactOf(kit.awaitRole(u"coding"_s));
    QCOMPARE(artifact.contains(u"previous_file"), written && !rolledBack);
    if (!artifact.contains(u"previous_file"))
        return;
    // The first write of a path gets revision 1, and the id must match the record that write()
    // returned.
    const QJsonObject previous = artifact.value(u"previous_file").toObject();
    QCOMPARE(previous.value(u"revision"), QJsonValue(1));
    QCOMPARE(previous.value(u"id"), record.value(u"id"));
    QCOMPARE(previous.value(u"content").toString(), u"print('старое')\n"_s);
}

// Fixes left in a node's input are moved into the request and removed from the node. If they
// stayed, a later run of the same node would be given them again.
void EngineCodeTest::handsRecoveryFixesOverOnce()
{
    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    const QJsonArray fixes {QJsonObject {{u"stderr"_s, u"SyntaxError"_s}}};
    QJsonObject step = codeStep(u"a"_s, u"main.py"_s);
    QJsonObject input = step.value(u"input").toObject();
    input.insert(u"recovery_fixes"_s, fixes);
    step.insert(u"input"_s, input);
    kit.engine.graph.load({step});

    // Started by the scheduler because a direct codeNode() call would take the fixes as its second
    // argument and pass over the node's input.
    kit.engine.scheduleNodes();

    const QJsonObject artifact = artifactOf(kit.awaitRole(u"coding"_s));
    QCOMPARE(artifact.value(u"fixes").toArray(), fixes);
    QVERIFY(!kit.engine.graph.nodes.at(0).input.contains(u"recovery_fixes"));
    QVERIFY(
        !artifact.value(u"node").toObject().value(u"input").toObject().contains(u"recovery_fixes"));
}

// Running a code node again with fixes makes its earlier verification out of date. Of the four
// tool nodes, check alone goes back to QUEUED: plain has no verification key, failed is not
// COMPLETED, and text holds the string "true", not the boolean.
void EngineCodeTest::fixesPutVerificationStepsBackInLine_data()
{
    QTest::addColumn<QJsonArray>("fixes");
    QTest::addColumn<QStringList>("statuses"); // of the four tool nodes afterwards

    QTest::newRow("a repeat with fixes")
        << QJsonArray {QJsonObject {{u"issues"_s, QJsonArray {u"Ошибка"_s}}}}
        << QStringList {u"QUEUED"_s, u"COMPLETED"_s, u"FAILED"_s, u"COMPLETED"_s};
    QTest::newRow("a first run") << QJsonArray()
                                 << QStringList {u"COMPLETED"_s, u"COMPLETED"_s, u"FAILED"_s,
                                        u"COMPLETED"_s};
}

void EngineCodeTest::fixesPutVerificationStepsBackInLine()
{
    QFETCH(QJsonArray, fixes);
    QFETCH(QStringList, statuses);

    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    // An undefined value leaves the key out of the input altogether, which differs from storing
    // false or null. The tools made here depend on node a.
    const auto tool = [](const QString &id, const QJsonValue &verification) {
        QJsonObject input {{u"program"_s, u"/usr/bin/make"_s}};
        if (!verification.isUndefined())
            input.insert(u"verification"_s, verification);
        return planNode(id, u"tool"_s, input, {u"a"_s});
    };
    kit.engine.graph.load({codeStep(u"a"_s, u"main.py"_s), tool(u"check"_s, true),
        tool(u"plain"_s, QJsonValue::Undefined), tool(u"failed"_s, true),
        tool(u"text"_s, u"true"_s)});
    const QStringList before {u"COMPLETED"_s, u"COMPLETED"_s, u"FAILED"_s, u"COMPLETED"_s};
    // Index 0 is the code node, so the tools at 1 to 4 take the statuses at 0 to 3. The same
    // output everywhere lets the checks below see whose result was cleared.
    for (int index = 1; index < 5; ++index) {
        kit.engine.graph.nodes[index].status = before.at(index - 1);
        kit.engine.graph.nodes[index].output = {{u"exit_code"_s, 0}};
    }

    kit.engine.codeNode(0, fixes);

    QStringList after;
    for (int index = 1; index < 5; ++index)
        after.append(kit.engine.graph.nodes.at(index).status);
    QCOMPARE(after, statuses);
    const bool requeued = statuses.first() == u"QUEUED";
    // The old result has to go together with the status, or a queued check would still show the
    // exit code of its last run.
    QCOMPARE(kit.engine.graph.nodes.at(1).output.isEmpty(), requeued);
    QCOMPARE(kit.engine.graph.nodes.at(2).output, (QJsonObject {{u"exit_code"_s, 0}}));
    const QJsonObject artifact = artifactOf(kit.awaitRole(u"coding"_s));
    QCOMPARE(artifact.contains(u"fixes"), !fixes.isEmpty());
    if (!fixes.isEmpty())
        QCOMPARE(artifact.value(u"fixes").toArray(), fixes);
}

// Writing in parts needs both at least 12000 characters and an .md or .txt extension in upper or
// lower case. The last two rows miss one condition each: 11999 is one short, and .rst does not
// count however long the text.
void EngineCodeTest::choosesDocumentModeByLengthAndExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("minChars");
    QTest::addColumn<bool>("document");

    QTest::newRow("markdown in capitals") << u"docs/GUIDE.MD"_s << 12000 << true;
    QTest::newRow("text file") << u"docs/guide.txt"_s << 20000 << true;
    QTest::newRow("one character short") << u"docs/guide.md"_s << 11999 << false;
    QTest::newRow("other extension") << u"docs/guide.rst"_s << 20000 << false;
}

void EngineCodeTest::choosesDocumentModeByLengthAndExtension()
{
    QFETCH(QString, path);
    QFETCH(int, minChars);
    QFETCH(bool, document);

    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    // An earlier version exists in every row, so a missing previous_file can come from nothing but
    // the document mode, which starts the text afresh.
    kit.workspace.write(path, "# Старая версия\n", u"coding"_s, 0);
    kit.engine.graph.load({documentStep(u"doc"_s, path, minChars)});

    kit.engine.codeNode(0, {});

    const LLMRequest request = kit.awaitRole(u"coding"_s);
    const QJsonObject artifact = artifactOf(request);
    QCOMPARE(artifact.contains(u"segment"), document);
    QCOMPARE(request.system.contains(segmentNote), document);
    QCOMPARE(artifact.contains(u"previous_file"), !document);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"RUNNING"_s);
    if (document) {
        QCOMPARE(segmentOf(request),
            (QJsonObject {{u"index"_s, 1}, {u"current_chars"_s, 0}, {u"target_chars"_s, minChars},
                {u"minimum_new_chars"_s, 6000}, {u"previous_tail"_s, QString()},
                {u"final_segment"_s, false}}));
    }
}

// With missing = target - accepted, the minimum is the smaller of 6000 and missing, the tail is at
// most the last 6000 characters, and the part is final if missing is 6000 or less. For 15000 of
// 20000, missing is 5000, so the minimum is 5000, the tail 6000 and the part final. In the last
// row missing is exactly 6000, which still counts as final.
void EngineCodeTest::describesEachSegment_data()
{
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("minimumNew");
    QTest::addColumn<int>("tail");
    QTest::addColumn<bool>("final");

    QTest::newRow("first part") << 0 << 20000 << 1 << 6000 << 0 << false;
    QTest::newRow("short text so far") << 3000 << 20000 << 2 << 6000 << 3000 << false;
    QTest::newRow("close to the target") << 15000 << 20000 << 4 << 5000 << 6000 << true;
    QTest::newRow("exactly one part missing") << 6000 << 12000 << 2 << 6000 << 6000 << true;
}

void EngineCodeTest::describesEachSegment()
{
    QFETCH(int, accepted);
    QFETCH(int, target);
    QFETCH(int, part);
    QFETCH(int, minimumNew);
    QFETCH(int, tail);
    QFETCH(bool, final);

    ExecutionKit kit;
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.load({documentStep(u"doc"_s, u"guide.md"_s, target)});
    // The closing letter differs from the rest, so a tail taken from the wrong place would not
    // match. prose() gets one character less to keep the total at accepted, and zero is handled
    // apart to avoid a length of -1.
    const QString text = accepted ? prose(accepted - 1, u'б') + u'я' : QString();
    // Carries the segment of the part before, as a repeated call would. It must be replaced by the
    // new description, while the node is passed on untouched.
    const QJsonObject context {{u"segment"_s, QJsonObject {{u"index"_s, part - 1}}},
        {u"node"_s, QJsonObject {{u"id"_s, u"doc"_s}}}};

    kit.engine.documentPart(0, context, text, target, part);

    const LLMRequest request = kit.awaitRole(u"coding"_s);
    QCOMPARE(artifactOf(request).value(u"node").toObject(), context.value(u"node").toObject());
    QCOMPARE(segmentOf(request),
        (QJsonObject {{u"index"_s, part}, {u"current_chars"_s, accepted},
            {u"target_chars"_s, target}, {u"minimum_new_chars"_s, minimumNew},
            {u"previous_tail"_s, text.right(tail)}, {u"final_segment"_s, final}}));
}

// Three replies of 6000, 6000 and 3000 characters reach the target of 15000. The third is
// announced as final because 3000 are missing after the second, less than a full part. The file is
// written and sent to review after that.
void EngineCodeTest::writesALongDocumentInParts()
{
    ExecutionKit kit;
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    kit.activate({documentStep(u"doc"_s, u"guide.md"_s, 15000)});
    // A different letter for each part makes a lost, repeated or swapped part visible in the
    // joined text.
    const QStringList parts {prose(6000, u'а'), prose(6000, u'б'), prose(3000, u'в')};
    // The draft's key is built from task and node, so the parts of one document share a row that
    // grows with each of them.
    const QString draftId = kit.engine.taskId + u":doc:draft"_s;

    for (int part = 0; part < parts.size(); ++part) {
        const LLMRequest request = kit.awaitRole(u"coding"_s);
        QCOMPARE(segmentOf(request).value(u"index"), QJsonValue(part + 1));
        QCOMPARE(segmentOf(request).value(u"final_segment"), QJsonValue(part == 2));
        QVERIFY(kit.fake.replyText(request.id, filesAnswer({{u"guide.md"_s, parts.at(part)}})));
        // Waits until this reply has been stored, so that the next round does not begin before the
        // engine has moved on.
        QTRY_COMPARE(kit.store.get(u"artifacts"_s, draftId).value(u"part"), QJsonValue(part + 1));
    }
    const QString whole = parts.join(QString());
    // The parts are joined with nothing between them, and the draft remains in the store after the
    // file is written.
    QCOMPARE(kit.store.get(u"artifacts"_s, draftId),
        (QJsonObject {{u"type"_s, u"DocumentDraft"_s}, {u"path"_s, u"guide.md"_s},
            {u"content"_s, whole}, {u"part"_s, 3}}));
    QTRY_COMPARE(kit.requestsOf(u"correctness_reviewer"_s), 1);
    QCOMPARE(QString::fromUtf8(tarq::test::readFile(kit.inProject(u"guide.md"_s))), whole);
    QCOMPARE(kit.requestsOf(u"coding"_s), 3);
    QCOMPARE(kit.messagesOf(u"AutomaticCorrection"_s),
        (QStringList {u"Документ: подготовлено 6000 из 15000 символов"_s,
            u"Документ: подготовлено 12000 из 15000 символов"_s,
            u"Документ: подготовлено 15000 из 15000 символов"_s}));
    // Three parts still make one change to the project: the first two went to the draft alone.
    QCOMPARE(kit.eventsOf(u"FileModified"_s).size(), 1);
    QCOMPARE(kit.engine.graph.nodes.at(0).status, u"REVIEWING"_s);
}

// A part must hold one file under the exact path of the node, and enough text unless it closes the
// gap. Refused answers leave no draft, whereas reaching the limit of parts keeps the text gathered
// so far.
void EngineCodeTest::refusesUnusableDocumentParts_data()
{
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("failure"); // empty: the part is accepted
    QTest::addColumn<int>("draft"); // characters in the draft afterwards; -1: no draft

    const QString guide = u"guide.md"_s;
    QTest::newRow("two files") << 0 << 1
                               << filesAnswer({{guide, prose(6000)}, {u"extra.md"_s, u"x"_s}})
                               << u"Для части документа нужен один файл"_s << -1;
    QTest::newRow("another path") << 0 << 1 << filesAnswer({{u"Guide.md"_s, prose(6000)}})
                                  << u"Часть документа изменила путь файла"_s << -1;
    // Without the outer whitespace 200 characters remain, far too few while 30000 are missing.
    QTest::newRow("too little while much is missing")
        << 0 << 1 << filesAnswer({{guide, u"   "_s + prose(200) + u"\n\n\n"_s}})
        << u"Модель не добавила содержательную часть документа"_s << -1;
    // Shorter than the 200 characters refused above, yet accepted, because exactly 150 are
    // missing: 29850 + 150 = 30000.
    QTest::newRow("the last few missing characters")
        << 29850 << 6 << filesAnswer({{guide, prose(150)}}) << QString() << 30000;
    // The part itself is taken, so the draft grows to 1000 + 400 = 1400 characters. That is still
    // below the target and no further part is allowed, so the task fails.
    QTest::newRow("the fiftieth part still short")
        << 1000 << 50 << filesAnswer({{guide, prose(400)}})
        << u"Документ сохранён в черновиках: достигнут предел частей"_s << 1400;
}

void EngineCodeTest::refusesUnusableDocumentParts()
{
    QFETCH(int, accepted);
    QFETCH(int, part);
    QFETCH(QString, answer);
    QFETCH(QString, failure);
    QFETCH(int, draft);

    ExecutionKit kit;
    kit.beginWriting(u"EXECUTION"_s);
    const int target = part == 50 ? 60000 : 30000;
    kit.engine.graph.load({documentStep(u"doc"_s, u"guide.md"_s, target)});
    // codeNode() would have set this status. Calling documentPart() directly skips that step, so
    // it is done by hand.
    kit.engine.graph.nodes[0].status = u"RUNNING"_s;

    // Starts in the middle of a document without playing through the earlier parts: accepted gives
    // the length of the text so far, and part the number to ask for.
    kit.engine.documentPart(0, {}, prose(accepted), target, part);
    QVERIFY(kit.answerRole(u"coding"_s, answer));

    const QString draftId = kit.engine.taskId + u":doc:draft"_s;
    if (failure.isEmpty()) {
        QTRY_COMPARE(kit.eventsOf(u"FileModified"_s).size(), 1);
        QCOMPARE(kit.store.get(u"artifacts"_s, draftId).value(u"content").toString().size(), draft);
        QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
        return;
    }
    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, failure);
    QCOMPARE(kit.engine.runs.last().value(u"status").toString(), u"ERROR"_s);
    const QJsonObject stored = kit.store.get(u"artifacts"_s, draftId);
    QCOMPARE(stored.isEmpty(), draft < 0);
    if (draft >= 0) {
        QCOMPARE(stored.value(u"content").toString().size(), draft);
        QCOMPARE(stored.value(u"part"), QJsonValue(part));
    }
    // Whatever the reason for the failure, the project stays untouched: no revision is recorded
    // and no file appears, even if a draft was kept.
    QVERIFY(kit.store.list(u"file_revisions"_s, {}).isEmpty());
    QVERIFY(!QFile::exists(kit.inProject(u"guide.md"_s)));
}

// Cancelling between two parts must stop the document, although the timer for the next part is
// already running.
void EngineCodeTest::documentTimerAfterCancelRequestsNothing()
{
    ExecutionKit kit;
    kit.beginWriting(u"EXECUTION"_s);
    kit.engine.graph.load({documentStep(u"doc"_s, u"guide.md"_s, 20000)});
    kit.engine.codeNode(0, {});
    // Queued, so that it runs after the part's handler has started the timer for the next
    // part and before that timer fires.
    QObject::connect(
        &kit.bus, &tarq::EventBus::event, &kit.engine,
        [&kit](const QJsonObject &event) {
            // This event is sent when a part has been accepted, so the cancel lands between the
            // first part and the request for the second.
            if (event.value(u"type").toString() == u"AutomaticCorrection")
                kit.engine.cancel();
        },
        Qt::QueuedConnection);

    // 6000 of 20000 characters leave more to write, so without the cancel a second request would
    // follow.
    QVERIFY(kit.answerRole(u"coding"_s, filesAnswer({{u"guide.md"_s, prose(6000)}})));

    QTRY_COMPARE(kit.engine.phase, u"CANCELLED"_s);
    // Gives the pending timer time to fire. The counts below would otherwise pass merely because
    // it had not fired yet.
    QVERIFY(tarq::test::settle());
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.requestsOf(u"coding"_s), 1);
    QCOMPARE(kit.fake.pendingCount(), 0);
}

QTEST_GUILESS_MAIN(EngineCodeTest)
#include "test_engine_code.moc"
