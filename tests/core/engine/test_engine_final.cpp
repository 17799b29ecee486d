/*
 * Drives the engine's final validation from a graph of finished nodes to the request or failure
 * that follows it. A test fills the graph, calls finalValidation and then answers the agents in
 * turn: the observer, the validator and, after an objection, the coordinator. That order is
 * required, since the validator is asked once the observer has answered and the coordinator once
 * the validator has objected. The outcome is read back from the artifacts sent to the agents, the
 * engine's phase and error, the event log, and the fix counters kept in the spec and in the nodes'
 * input.
 */
#include "ValidationKit.h"

#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

using tarq::Node;
using tarq::test::commandNode;
using tarq::test::reviewAnswer;
using tarq::test::summaryAnswer;
using tarq::test::ValidationKit;

namespace {

// An engine whose every node has run and whose project checks were already added, so that
// the final validation goes straight to its agents.
struct FinalKit : ValidationKit
{
    // Starts in EXECUTION so that a test can see the engine itself move to VALIDATION.
    FinalKit()
        : ValidationKit(u"EXECUTION"_s)
    {
        // This assigns the whole spec. A test that assigns it again, as the first one does, drops
        // both flags and so has the project checks prepared anew.
        engine.spec = {{u"checks_prepared"_s, true}, {u"browser_check_prepared"_s, true}};
    }

    // A missing or non-object artifact comes back as an empty object, so a test fails in its
    // comparison rather than here.
    QJsonObject artifactOf(const QString &role)
    {
        return sent(role).input.value(u"artifact").toObject();
    }

    // Runs the validation up to the validator's objection and lets the coordinator settle
    // it without the user; the final fix cycle then has its turn.
    bool objectTo(const QString &answer)
    {
        // The steps are chained with && in the order in which the agents are asked: the first one
        // that fails ends the chain and makes the result false. Callers wrap the call in QVERIFY,
        // because a test macro used in here could not end the test itself.
        engine.finalValidation();
        // The parameter hides the method of the same name, hence this-> in front of the calls.
        return this->answer(u"observer"_s, summaryAnswer()) && this->answer(u"validator"_s, answer)
            && this->answer(u"coordinator"_s,
                tarq::json({{u"needs_user"_s, false},
                    {u"summary"_s, u"Исправляю по замечаниям проверки"_s}}));
    }
};

// Text of n characters, each two bytes in UTF-8, so that characters and bytes differ.
QByteArray text(int n)
{
    // For example, text(30000) is 60000 bytes but 30000 UTF-16 units, so a limit counted in bytes
    // would show up as a wrong length.
    return QString(n, u'ж').toUtf8();
}

// Fixed start of the error text. The joined issues follow it directly; without issues the error
// ends right after this prefix.
const QString finalFixFailure
    = u"Финальная проверка не пройдена после исправлений. Файлы сохранены. Причина: "_s;

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test: it supplies the rows for the test of the same name and has to keep that
// name when the test is renamed.
class EngineFinalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addedCheckRunsBeforeTheValidation();
    void validationShowsTheObserverNoFileText();
    void validatorReadsFilesWithinTheirAllowance_data();
    void validatorReadsFilesWithinTheirAllowance();
    void cutFileKeepsItsCharactersWhole();
    void unreadableFileStopsTheValidationBeforeTheObserver();
    void resumeFailsTheTaskWhoseFinishedGraphCannotBeValidated();
    void finalFixRewritesTheFileTheVerdictNames_data();
    void finalFixRewritesTheFileTheVerdictNames();
    void finalFixStopsAtItsLimits_data();
    void finalFixStopsAtItsLimits();
    void planWithoutCodeIsPlannedAgain();
};

// The project's own checks come first; the validation waits for them and, when they have
// run, goes to its agents without adding them again.
void EngineFinalTest::addedCheckRunsBeforeTheValidation()
{
    const QString nodeProgram = QStandardPaths::findExecutable(u"node"_s);
    if (nodeProgram.isEmpty())
        QSKIP("Node.js is not installed");
    FinalKit kit;
    // Replaces the spec set by FinalKit, so neither flag is present and the engine adds its
    // checks. The path to node lets it build one for the JavaScript file below.
    kit.engine.spec = {{u"available_executables"_s, QJsonObject {{u"node"_s, nodeProgram}}}};
    kit.engine.graph.nodes = {kit.written(u"app"_s, u"app.js"_s, "const a = 1;\n"_ba)};

    kit.engine.finalValidation();

    // The added check waits for approval, and the phase must not move on before it has run.
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    // The written file's node plus one added check.
    QCOMPARE(kit.engine.graph.nodes.size(), 2);
    QCOMPARE(kit.engine.pendingApprovals.size(), 1);
    QVERIFY(tarq::test::settle());
    // No agent may be asked while the check is outstanding, even after the engine has been given
    // time to act.
    QVERIFY(kit.fake.requests.isEmpty());
    QVERIFY(!kit.log.contains(u"PhaseChanged VALIDATION"_s));

    kit.engine.approve(kit.engine.pendingApprovals.keys().first(), true);

    // Approving the check is enough to get here: the test doesn't call finalValidation a second
    // time.
    QCOMPARE(kit.sent(u"observer"_s).role, u"observer"_s);
    QCOMPARE(kit.engine.phase, u"VALIDATION"_s);
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"COMPLETED"_s);
    // Still two nodes: the validation that follows the check adds no second one.
    QCOMPARE(kit.engine.graph.nodes.size(), 2);
    QCOMPARE(kit.fake.requests.size(), 1);
}

void EngineFinalTest::validationShowsTheObserverNoFileText()
{
    FinalKit kit;
    // The page has Cyrillic letters, so its length in characters differs from its length in bytes,
    // and content_chars is compared with the former.
    const QString page = u"<!doctype html><title>Калькулятор</title>"_s;
    Node command = commandNode(u"build"_s);
    command.output.insert(u"stdout"_s, u"сборка прошла"_s);
    // Three kinds of node: a text file, a command without a file, and a file whose bytes are not
    // valid UTF-8 and so can't be carried as plain text.
    kit.engine.graph.nodes = {kit.written(u"page"_s, u"calculator.html"_s, page.toUtf8()), command,
        kit.written(u"logo"_s, u"logo.bin"_s, "\xff\xfe\x00\x01"_ba)};
    kit.engine.budget.used = 1234;

    kit.engine.finalValidation();

    QCOMPARE(kit.engine.phase, u"VALIDATION"_s);
    // The phase change is the first event logged, ahead of anything the agents cause.
    QCOMPARE(kit.log.first(), u"PhaseChanged VALIDATION"_s);
    const QJsonObject artifact = kit.artifactOf(u"observer"_s);
    QCOMPARE(kit.fake.requests.size(), 1);
    QCOMPARE(artifact.value(u"tokens").toInteger(), 1234);
    const QJsonArray graph = artifact.value(u"graph").toArray();
    QCOMPARE(graph.size(), 3);
    // Each node is compared with its full JSON in two parts. Everything outside the output must be
    // equal; the output must differ only by the two content fields being gone and content_chars
    // being added.
    for (qsizetype index = 0; index < graph.size(); ++index) {
        QJsonObject seen = graph.at(index).toObject();
        QJsonObject output = seen.take(u"output").toObject();
        QJsonObject full = kit.engine.graph.nodes.at(index).toJson();
        QJsonObject fullOutput = full.take(u"output").toObject();
        QCOMPARE(seen, full);
        QVERIFY(!output.contains(u"content"));
        QVERIFY(!output.contains(u"content_base64"));
        // A node without text content yields an empty string here, so the expected count is 0, as
        // for the command.
        const qsizetype characters = fullOutput.value(u"content").toString().size();
        // take() also removes the field, which leaves the rest of the output to be compared with
        // the stripped original below.
        QCOMPARE(output.take(u"content_chars").toInteger(), characters);
        fullOutput.remove(u"content"_s);
        fullOutput.remove(u"content_base64"_s);
        QCOMPARE(output, fullOutput);
    }
    QCOMPARE(graph.at(0).toObject().value(u"output").toObject().value(u"content_chars").toInteger(),
        page.size());
    QCOMPARE(
        graph.at(1).toObject().value(u"output").toObject().value(u"content_chars").toInteger(), 0);
}

void EngineFinalTest::validatorReadsFilesWithinTheirAllowance_data()
{
    // Row by row: sizes are the characters written to each file, shown the characters the
    // validator gets, and truncated whether something was left out.
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<bool>>("truncated");

    QTest::newRow("short file") << QList<int> {100} << QList<int> {100} << QList<bool> {false};
    // The limit is inclusive: 12000 characters are shown whole and not marked as cut.
    QTest::newRow("file of exactly the cap")
        << QList<int> {12000} << QList<int> {12000} << QList<bool> {false};
    QTest::newRow("three large files")
        << QList<int> {30000, 30000, 30000} << QList<int> {12000, 12000, 12000}
        << QList<bool> {true, true, true};
    // All files share 64000 characters. Five files take 12000 each, 60000 together, which leaves
    // 4000 for the sixth.
    QTest::newRow("sixth large file gets what is left")
        << QList<int>(6, 30000) << QList<int> {12000, 12000, 12000, 12000, 12000, 4000}
        << QList<bool>(6, true);
    // With the allowance spent, a file still gets its entry, with empty content and the truncated
    // mark, so the validator knows that it exists.
    QTest::newRow("seventh large file gets an empty entry")
        << QList<int>(7, 30000) << QList<int> {12000, 12000, 12000, 12000, 12000, 4000, 0}
        << QList<bool>(7, true);
    // An empty file loses nothing, so it isn't marked as cut even when no allowance is left. The
    // mark depends on what was left out, not on the content being empty.
    QTest::newRow("empty file after the allowance")
        << QList<int> {30000, 30000, 30000, 30000, 30000, 30000, 0}
        << QList<int> {12000, 12000, 12000, 12000, 12000, 4000, 0}
        << QList<bool> {true, true, true, true, true, true, false};
}

void EngineFinalTest::validatorReadsFilesWithinTheirAllowance()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, shown);
    QFETCH(QList<bool>, truncated);

    FinalKit kit;
    // Only code nodes have files to show.
    kit.engine.graph.nodes.append(commandNode(u"build"_s));
    // The command sits at index 0 of the graph, so file number index is node index + 1, and
    // nodes[1] below is part0.
    for (qsizetype index = 0; index < sizes.size(); ++index) {
        const QString path = u"src/part%1.txt"_s.arg(index);
        kit.engine.graph.nodes.append(
            kit.written(u"part%1"_s.arg(index), path, text(sizes.at(index))));
    }
    // The first file was rewritten once: the validator is told the revision it judges.
    kit.engine.graph.nodes[1] = kit.written(u"part0"_s, u"src/part0.txt"_s, text(sizes.at(0)));

    kit.engine.finalValidation();
    QVERIFY(kit.answer(u"observer"_s, summaryAnswer()));

    const QJsonArray files = kit.artifactOf(u"validator"_s).value(u"project_files").toArray();
    // One entry per file, in graph order; the command adds none.
    QCOMPARE(files.size(), sizes.size());
    for (qsizetype index = 0; index < files.size(); ++index) {
        const QJsonObject file = files.at(index).toObject();
        QCOMPARE(file.value(u"path").toString(), u"src/part%1.txt"_s.arg(index));
        QCOMPARE(file.value(u"content").toString(), QString(shown.at(index), u'ж'));
        QCOMPARE(file.value(u"truncated").toBool(), truncated.at(index));
        // The first file was written twice and is at revision 2, the others were written once.
        QCOMPARE(file.value(u"revision").toInt(), index == 0 ? 2 : 1);
    }
}

void EngineFinalTest::cutFileKeepsItsCharactersWhole()
{
    FinalKit kit;
    // The twelve-thousandth unit is the first half of a pair that makes one character.
    const QString page = QString(11999, u'a') + u"😀"_s + QString(10, u'b');
    // The page has 11999 + 2 + 10 = 12011 UTF-16 units. A plain cut at 12000 would leave half of
    // the surrogate pair at the end, so the cut has to fall one unit earlier, at 11999.
    kit.engine.graph.nodes = {kit.written(u"page"_s, u"page.html"_s, page.toUtf8())};

    kit.engine.finalValidation();
    QVERIFY(kit.answer(u"observer"_s, summaryAnswer()));

    const QJsonObject file
        = kit.artifactOf(u"validator"_s).value(u"project_files").toArray().first().toObject();
    QCOMPARE(file.value(u"content").toString(), QString(11999, u'a'));
    QCOMPARE(file.value(u"truncated").toBool(), true);
}

void EngineFinalTest::unreadableFileStopsTheValidationBeforeTheObserver()
{
    FinalKit kit;
    kit.engine.graph.nodes = {kit.written(u"page"_s, u"calculator.html"_s, "<p>1</p>"_ba)};
    // Deleted behind the workspace's back: the node still says COMPLETED, but its file can't be
    // read.
    QVERIFY(QFile::remove(kit.workspace.resolve(u"calculator.html"_s)));

    TARQ_VERIFY_THROWS(kit.engine.finalValidation(), u"Cannot read calculator.html"_s);

    // The phase is changed before the files are read, so the exception leaves the engine in
    // VALIDATION. A caller has to turn it into a failure, as the next test shows for resume.
    QCOMPARE(kit.engine.phase, u"VALIDATION"_s);
    QVERIFY(tarq::test::settle());
    QVERIFY(kit.fake.requests.isEmpty());
}

// The last node completed while the task was paused, so the validation starts on resume;
// when it cannot even read the files, the task fails instead of waiting forever in
// VALIDATION with nothing queued.
void EngineFinalTest::resumeFailsTheTaskWhoseFinishedGraphCannotBeValidated()
{
    FinalKit kit;
    kit.engine.graph.nodes = {kit.written(u"page"_s, u"calculator.html"_s, "<p>1</p>"_ba)};
    // Pausing comes first, so that resume is the call that finds the graph finished.
    kit.engine.pause();
    QVERIFY(QFile::remove(kit.workspace.resolve(u"calculator.html"_s)));

    kit.engine.resume();

    // Unlike the direct call to finalValidation above, resume lets no exception out: the message
    // ends up in the engine's error.
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, u"Cannot read calculator.html"_s);
    QVERIFY(tarq::test::settle());
    QVERIFY(kit.fake.requests.isEmpty());
}

void EngineFinalTest::finalFixRewritesTheFileTheVerdictNames_data()
{
    QTest::addColumn<QJsonArray>("issues");
    QTest::addColumn<QString>("target");

    // The path is found inside the sentence of the issue, and the second code node is picked
    // although another one precedes it.
    QTest::newRow("issues name the second file")
        << QJsonArray {u"В src/game.js не обработан ввод"_s} << u"game"_s;
    // When no issue names a file, the first code node is rewritten.
    QTest::newRow("no file named") << QJsonArray {u"Не обработано деление на ноль"_s} << u"page"_s;
}

void EngineFinalTest::finalFixRewritesTheFileTheVerdictNames()
{
    QFETCH(QJsonArray, issues);
    QFETCH(QString, target);

    FinalKit kit;
    // A command that names the path is no code node and gets nothing to rewrite.
    Node command = commandNode(u"build"_s);
    command.input.insert(u"path"_s, u"src/game.js"_s);
    kit.engine.graph.nodes = {command, kit.written(u"page"_s, u"calculator.html"_s, "<p>1</p>"_ba),
        kit.written(u"game"_s, u"src/game.js"_s, "let a = 1;\n"_ba)};
    const QString objection = reviewAnswer(u"REVISE"_s, issues);

    // On return the coordinator has been answered without needing the user, so the coding request
    // is the next one to expect.
    QVERIFY(kit.objectTo(objection));

    const QJsonObject artifact = kit.artifactOf(u"coding"_s);
    QCOMPARE(artifact.value(u"node").toObject().value(u"id").toString(), target);
    // The coder receives the validator's whole answer as one fix, not just its list of issues.
    QCOMPARE(artifact.value(u"fixes").toArray(), QJsonArray {tarq::parseObject(objection)});
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    QCOMPARE(kit.engine.spec.value(u"final_fix_cycles").toInt(), 1);
    // Only the chosen node may be charged with an attempt and reopened; the others, the command
    // included, stay completed with no attempt counted.
    for (const Node &node : std::as_const(kit.engine.graph.nodes)) {
        QCOMPARE(node.input.value(u"fix_attempts").toInt(), node.id == target ? 1 : 0);
        if (node.id != target)
            QCOMPARE(node.status, u"COMPLETED"_s);
    }
    const qsizetype validation = kit.log.indexOf(u"PhaseChanged VALIDATION"_s);
    QVERIFY(validation >= 0);
    // The search starts at the validation entry, so an earlier return to EXECUTION can't satisfy
    // it; if there is none, indexOf gives -1 and the comparison fails.
    QCOMPARE(kit.log.indexOf(u"PhaseChanged EXECUTION"_s, validation) > validation, true);
}

void EngineFinalTest::finalFixStopsAtItsLimits_data()
{
    QTest::addColumn<int>("cycles"); // -1: not counted yet
    QTest::addColumn<int>("attempts"); // -1: not counted yet
    QTest::addColumn<QJsonArray>("issues");
    QTest::addColumn<QString>("failure"); // empty: a fix cycle runs

    const QJsonArray issue {u"Не обработано деление на ноль"_s};
    QTest::newRow("first cycle") << -1 << -1 << issue << QString();
    // Both limits are checked before counting: five cycles done allow a sixth, and six done refuse
    // a seventh. In the same way a file with four fixes gets a fifth, and one with five gets no
    // sixth.
    QTest::newRow("sixth cycle") << 5 << 0 << issue << QString();
    QTest::newRow("seventh cycle")
        << 6 << 0 << issue << finalFixFailure + u"Не обработано деление на ноль"_s;
    QTest::newRow("fifth fix of the file") << 0 << 4 << issue << QString();
    QTest::newRow("sixth fix of the file")
        << 0 << 5 << issue << finalFixFailure + u"Не обработано деление на ноль"_s;
    // The number 3 is not a string and becomes an empty one, but it keeps its place in the list,
    // hence the two separators in a row.
    QTest::newRow("issues joined") << 6 << 0 << QJsonArray {u"нет проверки"_s, 3, u"нет теста"_s}
                                   << finalFixFailure + u"нет проверки; ; нет теста"_s;
    // Here the limit is hit by the file's attempts, with nothing to report after the prefix.
    QTest::newRow("no issues") << 0 << 5 << QJsonArray() << finalFixFailure;
    // The joined issues are cut to 1800 characters, not counting the prefix: 1000 + 2 for the
    // separator + 798 of the second issue.
    QTest::newRow("long issues cut")
        << 6 << 0 << QJsonArray {QString(1000, u'а'), QString(1000, u'б')}
        << finalFixFailure + QString(1000, u'а') + u"; "_s + QString(798, u'б');
}

void EngineFinalTest::finalFixStopsAtItsLimits()
{
    QFETCH(int, cycles);
    QFETCH(int, attempts);
    QFETCH(QJsonArray, issues);
    QFETCH(QString, failure);

    FinalKit kit;
    Node page = kit.written(u"page"_s, u"calculator.html"_s, "<p>1</p>"_ba);
    // With -1 the key is left out altogether, which tests that the engine treats a missing counter
    // as zero.
    if (attempts >= 0)
        page.input.insert(u"fix_attempts"_s, attempts);
    if (cycles >= 0)
        kit.engine.spec.insert(u"final_fix_cycles"_s, cycles);
    kit.engine.graph.nodes = {page};

    kit.engine.finalValidation();
    QVERIFY(kit.answer(u"observer"_s, summaryAnswer()));
    QVERIFY(kit.answer(u"validator"_s, reviewAnswer(u"REJECT"_s, issues)));
    QVERIFY(kit.answer(
        u"coordinator"_s, tarq::json({{u"needs_user"_s, false}, {u"summary"_s, u"Исправляю"_s}})));

    if (failure.isEmpty()) {
        QCOMPARE(kit.sent(u"coding"_s).role, u"coding"_s);
        // A missing counter (-1) counts as 0 and becomes 1; 5 becomes 6.
        QCOMPARE(kit.engine.spec.value(u"final_fix_cycles").toInt(), std::max(cycles, 0) + 1);
        QCOMPARE(kit.engine.graph.nodes.first().input.value(u"fix_attempts").toInt(),
            std::max(attempts, 0) + 1);
        QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    } else {
        QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
        QCOMPARE(kit.engine.error, failure);
        // The failure is logged before the task is reported finished, and nothing may follow these
        // two entries.
        QCOMPARE(kit.log.mid(kit.log.size() - 2),
            QStringList({u"TaskFailed "_s + failure, u"finished FAILED"_s}));
        QVERIFY(tarq::test::settle());
        QVERIFY(std::none_of(kit.fake.requests.cbegin(), kit.fake.requests.cend(),
            [](const tarq::LLMRequest &request) { return request.role == u"coding"; }));
        // The counters tell how far the task got, not one cycle more.
        QCOMPARE(kit.engine.spec.value(u"final_fix_cycles").toInt(), std::max(cycles, 0));
    }
}

void EngineFinalTest::planWithoutCodeIsPlannedAgain()
{
    FinalKit kit;
    // The graph holds just a command, so there is no file that a fix could rewrite; the engine
    // needs a plan to send back to the planner.
    kit.engine.plan
        = {{u"nodes"_s, QJsonArray {commandNode(u"build"_s).toJson()}}, {u"revision"_s, 1}};
    kit.engine.planRevisions = 1;
    kit.engine.graph.nodes = {commandNode(u"build"_s)};

    QVERIFY(kit.objectTo(reviewAnswer(u"REJECT"_s, {u"Сборка не проверяет страницу"_s})));

    const QJsonObject artifact = kit.artifactOf(u"planner"_s);
    // The old plan is still in place while the planner's answer is awaited.
    QCOMPARE(artifact.value(u"previous_plan").toObject(), kit.engine.plan);
    QCOMPARE(kit.engine.planRevisions, 2);
    QCOMPARE(kit.engine.phase, u"PLANNING"_s);
    // Planning again is counted in planRevisions and uses up no fix cycle.
    QVERIFY(!kit.engine.spec.contains(u"final_fix_cycles"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file must be included
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(EngineFinalTest)
#include "test_engine_final.moc"
