/*
 * Feeds coding agents' answers to the engine and checks what they leave behind: graph nodes,
 * events, stored revisions and files on disk. Most tests put an ExecutionKit into its writing
 * state, load a graph whose node 0 is running and pass an answer straight to writeCodeResult, so
 * the outcome can be compared at once. Two tests send the answer through answerRole instead and
 * then have to wait for the phase to change. The cases run from answers that are asked for again,
 * through answers split over several nodes, to writes that fail the task. Every test builds its
 * own kit, so no graph, store or project folder carries over.
 */
#include "ExecutionKit.h"

#include <QDirIterator>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

using tarq::LLMRequest;
using tarq::Node;
using tarq::test::artifactOf;
using tarq::test::codeStep;
using tarq::test::ExecutionKit;
using tarq::test::FileList;
using tarq::test::filesAnswer;
using tarq::test::filesObject;
using tarq::test::planNode;

namespace {

// The graph of a task whose code node "a" for the path is running, with further code nodes
// for the other paths and research nodes up to the given size.
void runningNode(
    ExecutionKit &kit, const QString &path, const QStringList &others = {}, int size = 0)
{
    // Node "a" has to come first: the tests pass index 0 to writeCodeResult and read the node back
    // from there.
    QJsonArray nodes {codeStep(u"a"_s, path)};
    for (qsizetype other = 0; other < others.size(); ++other)
        nodes.append(codeStep(u"other%1"_s.arg(other), others.at(other)));
    // The size is a total, not a number of fillers. With no other paths and a size of 60, the loop
    // adds filler1 to filler59; a size of 0 adds none.
    while (nodes.size() < size)
        nodes.append(planNode(u"filler%1"_s.arg(nodes.size()), u"research"_s));
    kit.engine.graph.load(nodes);
    // The status can only be set after load, which fills the list that index 0 refers to.
    kit.engine.graph.nodes[0].status = u"RUNNING"_s;
}

// Every entry below the folder, links and hidden entries included.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    // Hidden and System make dot entries and dangling links show up, so a stray file cannot slip
    // past a check for an empty folder. Without FollowSymlinks a linked folder is listed but not
    // entered, which is why hostilePathWritesNothing can expect the single entry "link".
    QDirIterator walk(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (walk.hasNext())
        entries.append(QDir(folder).relativeFilePath(walk.next()));
    // QDirIterator promises no order, so the list is sorted before it is compared.
    entries.sort();
    return entries;
}

// The instruction the engine must send along with a repeated request. It quotes the node's path as
// it stands, so for a path list the whole list appears in the text.
QString correction(const QString &expected)
{
    return u"Верни только полный файл "_s + expected
        + u". Не изменяй пути других узлов. Дополнительные файлы должны иметь уникальные пути "
          u"внутри проекта."_s;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, so the two
// names must stay in step.
class EngineWritesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void asksAgainForAnUnusableAnswer_data();
    void asksAgainForAnUnusableAnswer();
    void failsOnTheFourthUnusableAnswer();
    void splitsExtraFilesIntoNodesOfTheirOwn_data();
    void splitsExtraFilesIntoNodesOfTheirOwn();
    void extraFilesMayFillTheGraphToItsLimit();
    void writesWithTheRevisionLastSeen_data();
    void writesWithTheRevisionLastSeen();
    void refusesToOverwriteChangesItDidNotKnow_data();
    void refusesToOverwriteChangesItDidNotKnow();
    void hostilePathWritesNothing_data();
    void hostilePathWritesNothing();
};

void EngineWritesTest::asksAgainForAnUnusableAnswer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("others");
    // The number of nodes the graph is filled up to before the answer arrives; 0 adds no fillers.
    QTest::addColumn<int>("size");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("fault");

    // The two paths differ only in letter case and count as one file. The fault names the second
    // one, spelled as in the answer.
    QTest::newRow("the same path twice in other letter case")
        << u"Src/App.js"_s << QStringList() << 0
        << filesObject({{u"Src/App.js"_s, u"a"_s}, {u"src/app.js"_s, u"b"_s}}) << u"Src/App.js"_s
        << u"Повторяющийся путь файла: src/app.js"_s;
    QTest::newRow("a path another node owns, in other letter case")
        << u"src/app.js"_s << QStringList {u"src/util.js"_s} << 0
        << filesObject({{u"src/app.js"_s, u"a"_s}, {u"SRC/Util.js"_s, u"b"_s}}) << u"src/app.js"_s
        << u"Файл уже поручен другому узлу: SRC/Util.js"_s;
    // The upper-case extension shows that the JSON check does not depend on letter case. The
    // content lacks the colon after "name", and the parser's own message ends the fault.
    QTest::newRow("broken JSON") << u"config.JSON"_s << QStringList() << 0
                                 << filesObject(
                                        {{u"config.JSON"_s, u"{\"name\" \"калькулятор\"}"_s}})
                                 << u"config.JSON"_s
                                 << u"Ошибка JSON в config.JSON: missing name separator"_s;
    QTest::newRow("the node's file missing")
        << u"src/app.js"_s << QStringList() << 0 << filesObject({{u"src/other.js"_s, u"a"_s}})
        << u"src/app.js"_s << u"В ответе отсутствует ожидаемый файл: src/app.js"_s;
    QTest::newRow("no files") << u"src/app.js"_s << QStringList() << 0 << filesObject({})
                              << u"src/app.js"_s
                              << u"В ответе отсутствует ожидаемый файл: src/app.js"_s;
    // For a path list, the first file of the answer decides. Here c.js comes first and is not on
    // the list, so the answer is refused although a.js follows.
    QTest::newRow("a path list that does not hold the first file")
        << u"a.js; b.js"_s << QStringList() << 0
        << filesObject({{u"c.js"_s, u"c"_s}, {u"a.js"_s, u"a"_s}}) << u"a.js; b.js"_s
        << u"В ответе отсутствует ожидаемый файл: a.js; b.js"_s;
    // Number 0 gives the node's own file and the other five would become new nodes: 60 + 5 = 65,
    // one more than the 64 reached in extraFilesMayFillTheGraphToItsLimit.
    FileList six;
    for (int number = 0; number < 6; ++number)
        six.append({number ? u"part%1.js"_s.arg(number) : u"src/app.js"_s, u"x"_s});
    QTest::newRow("more files than the graph can take")
        << u"src/app.js"_s << QStringList() << 60 << filesObject(six) << u"src/app.js"_s
        << u"Слишком много файлов в одном этапе"_s;
}

void EngineWritesTest::asksAgainForAnUnusableAnswer()
{
    QFETCH(QString, path);
    QFETCH(QStringList, others);
    QFETCH(int, size);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, expected);
    QFETCH(QString, fault);

    ExecutionKit kit;
    kit.beginWriting();
    runningNode(kit, path, others, size);
    // Taken before the call, so that the comparison below shows that a refused answer adds no
    // nodes.
    const qsizetype nodes = kit.engine.graph.nodes.size();

    kit.engine.writeCodeResult(0, answer);

    QCOMPARE(kit.messagesOf(u"AutomaticCorrection"_s),
        QStringList {u"Уточняю список файлов: "_s + fault});
    const Node &node = kit.engine.graph.nodes.at(0);
    // The node had no such counter before, so the first refusal brings it to 1. The node stays
    // RUNNING because the same node is asked again.
    QCOMPARE(node.input.value(u"output_repairs"), QJsonValue(1));
    QCOMPARE(node.status, u"RUNNING"_s);
    QCOMPARE(kit.engine.graph.nodes.size(), nodes);
    // The repeated request has to tell the agent both what was wrong and what to send instead, in
    // one entry of "fixes".
    const QJsonObject asked = artifactOf(kit.awaitRole(u"coding"_s));
    QCOMPARE(asked.value(u"fixes").toArray(),
        (QJsonArray {QJsonObject {{u"issues"_s, QJsonArray {fault}},
            {u"required_changes"_s, QJsonArray {correction(expected)}}}}));
    // An answer is refused as a whole: even where it holds a usable src/app.js, no revision is
    // stored and no file appears.
    QVERIFY(kit.store.list(u"file_revisions"_s, {}).isEmpty());
    QCOMPARE(entriesBelow(kit.workspace.root), QStringList());
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
}

// Three corrections are allowed for a node. The same wrong answer is given four times: the first
// three each lead to another request, the fourth fails the task with the last fault in its error.
void EngineWritesTest::failsOnTheFourthUnusableAnswer()
{
    ExecutionKit kit;
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    kit.activate({codeStep(u"a"_s, u"src/app.js"_s)});
    const QString wrong = filesAnswer({{u"src/other.js"_s, u"x"_s}});

    for (int answer = 0; answer < 4; ++answer)
        QVERIFY(kit.answerRole(u"coding"_s, wrong));

    // The answers are handled through the event loop, so the phase is polled instead of compared
    // at once.
    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error,
        u"Не удалось исправить формат файлов после трёх попыток: В ответе отсутствует ожидаемый "
        u"файл: src/app.js"_s);
    // Three corrections go with four requests, since the first request is not a correction.
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).size(), 3);
    QCOMPARE(kit.requestsOf(u"coding"_s), 4);
    QVERIFY(kit.store.list(u"file_revisions"_s, {}).isEmpty());
}

void EngineWritesTest::splitsExtraFilesIntoNodesOfTheirOwn_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("answer");
    // The path the answering node is left with; it differs from "path" when that was a list.
    QTest::addColumn<QString>("adopted");
    QTest::addColumn<QStringList>("written"); // FileModified messages in order

    const FileList three {{u"a.js"_s, u"A"_s}, {u"b.js"_s, u"B"_s}, {u"c.js"_s, u"C"_s}};
    // The node takes a.js, the first file, as its own. The list names two paths but the answer has
    // three files, so c.js gets a node as well. The companions are written before the node's own
    // file.
    QTest::newRow("a path list takes the first file")
        << u"a.js, b.js"_s << filesObject(three) << u"a.js"_s
        << QStringList {u"b.js rev1"_s, u"c.js rev1"_s, u"a.js rev1"_s};
    // The node's file stands second in the answer and still stays with the node; b.js and c.js
    // keep their order from the answer.
    QTest::newRow("a single path keeps its file")
        << u"a.js"_s << filesObject({three.at(1), three.at(0), three.at(2)}) << u"a.js"_s
        << QStringList {u"b.js rev1"_s, u"c.js rev1"_s, u"a.js rev1"_s};
    QTest::newRow("one file is written without a split")
        << u"a.js"_s << filesObject({three.at(0)}) << u"a.js"_s << QStringList {u"a.js rev1"_s};
}

void EngineWritesTest::splitsExtraFilesIntoNodesOfTheirOwn()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, answer);
    QFETCH(QString, adopted);
    QFETCH(QStringList, written);

    ExecutionKit kit;
    kit.beginWriting();
    // The node is given values that show what a companion inherits. Agent, dependencies, priority
    // and instructions are copied; the two counters are not, so a new node starts without used-up
    // attempts.
    QJsonObject answering = planNode(u"a"_s, u"code"_s,
        {{u"path"_s, path}, {u"instructions"_s, u"Калькулятор"_s}, {u"output_repairs"_s, 1},
            {u"fix_attempts"_s, 2}},
        {u"r"_s}, 2);
    answering.insert(u"agent"_s, u"coder"_s);
    // "after" depends on "a" directly and "later" only through "after", so the checks below can
    // tell that just the direct dependent is rewired.
    kit.engine.graph.load(
        {answering, planNode(u"r"_s, u"research"_s), codeStep(u"after"_s, u"after.js"_s, {u"a"_s}),
            planNode(u"later"_s, u"research"_s, {}, {u"after"_s})});
    kit.engine.graph.nodes[0].status = u"RUNNING"_s;
    kit.engine.graph.nodes[1].status = u"COMPLETED"_s;

    kit.engine.writeCodeResult(0, answer);

    const QList<Node> &graph = kit.engine.graph.nodes;
    // The written list includes the node's own file, so there is one companion fewer. For the
    // single-file row this is 0 and the loop below does not run.
    const qsizetype companions = written.size() - 1;
    QCOMPARE(graph.size(), 4 + companions);
    QCOMPARE(graph.at(0).input.value(u"path").toString(), adopted);
    QCOMPARE(kit.messagesOf(u"FileModified"_s), written);
    QStringList added;
    // New nodes are appended behind the four loaded ones in the order they were written: index 4
    // belongs to b.js and index 5 to c.js. The section call cuts "b.js" out of "b.js rev1".
    for (qsizetype index = 4; index < graph.size(); ++index) {
        const Node &companion = graph.at(index);
        const QString file = written.at(index - 4).section(u' ', 0, 0);
        // The ids are not known beforehand, so they are collected here for the dependency check
        // after the loop.
        added.append(companion.id);
        QCOMPARE(companion.title, u"Создать "_s + file);
        QCOMPARE(companion.kind, u"code"_s);
        QCOMPARE(companion.agent, u"coder"_s);
        QCOMPARE(companion.dependencies, QStringList {u"r"_s});
        QCOMPARE(companion.priority, 2);
        QCOMPARE(companion.input,
            (QJsonObject {{u"path"_s, file}, {u"instructions"_s, u"Калькулятор"_s}}));
        QCOMPARE(companion.status, u"REVIEWING"_s);
        QCOMPARE(companion.revision, 1);
        QCOMPARE(companion.id.size(), 36);
    }
    QCOMPARE(graph.at(0).input.value(u"fix_attempts"), QJsonValue(2));
    QCOMPARE(graph.at(0).status, u"REVIEWING"_s);
    // Whatever waited for the node must now wait for its companions too, otherwise it could start
    // before their files are accepted.
    QCOMPARE(kit.nodeOf(u"after"_s).dependencies, QStringList {u"a"_s} + added);
    QCOMPARE(kit.nodeOf(u"later"_s).dependencies, QStringList {u"after"_s});
    // Each written file is reviewed on its own by both reviewers: three requests per reviewer
    // after a split, one without.
    QTRY_COMPARE(kit.requestsOf(u"correctness_reviewer"_s), written.size());
    QCOMPARE(kit.requestsOf(u"integration_reviewer"_s), written.size());
    for (const QString &entry : written) {
        const QString file = entry.section(u' ', 0, 0);
        QCOMPARE(tarq::test::readFile(kit.inProject(file)),
            QByteArray(file == u"a.js" ? "A"
                    : file == u"b.js"  ? "B"
                                       : "C"));
    }
    const QList<QJsonObject> notes = kit.eventsOf(u"AutomaticCorrection"_s);
    // Without a split the plan is left alone, and the checks below would have nothing to look at.
    if (companions == 0) {
        QVERIFY(notes.isEmpty());
        QVERIFY(!kit.engine.plan.contains(u"nodes"));
        return;
    }
    // The count in the text is fixed because both rows that get this far answer with three files.
    QCOMPARE(kit.messagesOf(u"AutomaticCorrection"_s),
        QStringList {u"Разделил ответ на 3 файлов. Каждый будет проверен отдельно."_s});
    QCOMPARE(notes.first().value(u"data").toObject(), QJsonObject());
    // After a split the plan is rebuilt from the graph in the same order, without the nodes'
    // outputs, and the stored task gets the longer plan too.
    const QJsonArray planned = kit.engine.plan.value(u"nodes").toArray();
    QCOMPARE(planned.size(), graph.size());
    for (qsizetype index = 0; index < planned.size(); ++index) {
        QCOMPARE(planned.at(index).toObject().value(u"id").toString(), graph.at(index).id);
        QVERIFY(!planned.at(index).toObject().contains(u"output"));
    }
    QCOMPARE(
        kit.storedTask().value(u"plan").toObject().value(u"nodes").toArray().size(), graph.size());
}

void EngineWritesTest::extraFilesMayFillTheGraphToItsLimit()
{
    ExecutionKit kit;
    kit.beginWriting();
    // One of the five files belongs to the running node, so four nodes are added: 60 + 4 = 64,
    // which is still accepted.
    runningNode(kit, u"src/app.js"_s, {}, 60);
    FileList five;
    for (int number = 0; number < 5; ++number)
        five.append({number ? u"part%1.js"_s.arg(number) : u"src/app.js"_s, u"x"_s});

    kit.engine.writeCodeResult(0, filesObject(five));

    QCOMPARE(kit.engine.graph.nodes.size(), 64);
    QCOMPARE(kit.eventsOf(u"FileModified"_s).size(), 5);
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
}

void EngineWritesTest::writesWithTheRevisionLastSeen_data()
{
    QTest::addColumn<int>("earlierWrites");

    QTest::newRow("a new file") << 0;
    QTest::newRow("a file written twice before") << 2;
}

void EngineWritesTest::writesWithTheRevisionLastSeen()
{
    QFETCH(int, earlierWrites);

    ExecutionKit kit;
    kit.beginWriting();
    // The last argument follows the revision already reached: 0 for the first write, 1 for the
    // second. Two writes leave the file at revision 2.
    for (int write = 0; write < earlierWrites; ++write)
        kit.workspace.write(u"src/app.js"_s, QByteArray::number(write), u"coding"_s, write);
    runningNode(kit, u"src/app.js"_s);

    kit.engine.writeCodeResult(0, filesObject({{u"src/app.js"_s, u"console.log('новое')"_s}}));

    const tarq::Agent coder = kit.engine.agents.value(u"coding"_s);
    const QList<QJsonObject> called = kit.eventsOf(u"ToolCalled"_s);
    QCOMPARE(called.size(), 1);
    const QJsonObject call = called.first().value(u"data").toObject();
    QCOMPARE(call.value(u"tool").toString(), u"write_file"_s);
    QCOMPARE(call.value(u"agent_id").toString(), coder.id);
    // The engine passes on the latest revision it finds. After two earlier writes it expects 2 and
    // the file becomes revision 3; for a new file it expects 0 and gets 1.
    QCOMPARE(call.value(u"arguments").toObject(),
        (QJsonObject {{u"path"_s, u"src/app.js"_s}, {u"content"_s, u"console.log('новое')"_s},
            {u"expected_revision"_s, earlierWrites}}));
    const QJsonObject latest = kit.workspace.latest(u"src/app.js"_s);
    QCOMPARE(latest.value(u"revision"), QJsonValue(earlierWrites + 1));
    // The author is recorded by the agent's id, whereas the earlier writes of this test used the
    // role name.
    QCOMPARE(latest.value(u"author_agent").toString(), coder.id);
    const QList<QJsonObject> modified = kit.eventsOf(u"FileModified"_s);
    QCOMPARE(modified.size(), 1);
    QCOMPARE(modified.first().value(u"message").toString(),
        u"src/app.js rev%1"_s.arg(earlierWrites + 1));
    // The event, the node's output and the workspace must all show the same record.
    QCOMPARE(modified.first().value(u"data").toObject(), latest);
    const Node &node = kit.engine.graph.nodes.at(0);
    QCOMPARE(node.output, latest);
    QCOMPARE(node.revision, earlierWrites + 1);
    QCOMPARE(node.status, u"REVIEWING"_s);
    QCOMPARE(
        tarq::test::readFile(kit.inProject(u"src/app.js"_s)), u"console.log('новое')"_s.toUtf8());
}

void EngineWritesTest::refusesToOverwriteChangesItDidNotKnow_data()
{
    QTest::addColumn<bool>("tracked");
    QTest::addColumn<QByteArray>("onDisk"); // empty: no file on disk
    QTest::addColumn<QString>("failure");

    QTest::newRow("changed on disk since its last write")
        << true << QByteArray("изменено вручную")
        << u"Existing/untracked or externally modified file: src/app.js"_s;
    QTest::newRow("never written through the project")
        << false << QByteArray("чужой файл")
        << u"Existing/untracked or externally modified file: src/app.js"_s;
    QTest::newRow("removed from disk since its last write")
        << true << QByteArray() << u"Tracked file removed externally: src/app.js"_s;
}

void EngineWritesTest::refusesToOverwriteChangesItDidNotKnow()
{
    QFETCH(bool, tracked);
    QFETCH(QByteArray, onDisk);
    QFETCH(QString, failure);

    ExecutionKit kit;
    kit.beginWriting();
    const QString file = kit.inProject(u"src/app.js"_s);
    // The file goes through the workspace first and is changed behind its back afterwards, so the
    // stored revision and the disk disagree.
    if (tracked)
        kit.workspace.write(u"src/app.js"_s, "первая версия", u"coding"_s, 0);
    // For an untracked file nothing has created the folder yet; mkpath also succeeds when it
    // exists.
    QVERIFY(QDir().mkpath(kit.inProject(u"src"_s)));
    // Removing requires that the file was written before, so a row with empty content has to be a
    // tracked one.
    if (onDisk.isEmpty())
        QVERIFY(QFile::remove(file));
    else
        QVERIFY(tarq::test::writeFile(file, onDisk));
    runningNode(kit, u"src/app.js"_s);

    kit.engine.writeCodeResult(0, filesObject({{u"src/app.js"_s, u"ответ модели"_s}}));

    // Such a conflict fails the task at once; asking the agent again could not settle it.
    QCOMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, failure);
    // Checked apart from the content, since an empty file and a missing one could both read as
    // empty.
    QCOMPARE(QFile::exists(file), !onDisk.isEmpty());
    QCOMPARE(tarq::test::readFile(file), onDisk);
    QCOMPARE(kit.store.list(u"file_revisions"_s, {}).size(), tracked ? 1 : 0);
    QVERIFY(kit.eventsOf(u"FileModified"_s).isEmpty());
    // Gives queued work a chance to run first, so that the count of 0 also rules out a request
    // sent a little later.
    QVERIFY(tarq::test::settle());
    QCOMPARE(kit.fake.requests.size(), 0);
}

void EngineWritesTest::hostilePathWritesNothing_data()
{
    // "{outside}" stands for the folder outside the project, "{lone}" for a surrogate without
    // its pair, which the answer sends as the escape \uD800.
    QTest::addColumn<QString>("path");
    // When set, the bad path is the only file and the expected main.py is missing. The failure
    // still names the path problem, so paths are checked before the expected file is looked for.
    QTest::addColumn<bool>("alone");
    QTest::addColumn<QString>("failure");

    QTest::newRow("parent folder")
        << u"../outside/evil.txt"_s << false << u"Unsafe path component"_s;
    // Backslashes count as separators on every platform, so the ".." parts are found here too.
    QTest::newRow("parent folder with backslashes")
        << u"src\\..\\..\\evil.txt"_s << false << u"Unsafe path component"_s;
    QTest::newRow("absolute path")
        << u"{outside}/evil.txt"_s << false << u"Invalid relative path"_s;
    QTest::newRow("drive letter") << u"C:/evil.txt"_s << true << u"Invalid relative path"_s;
    QTest::newRow("through a link")
        << u"link/evil.txt"_s << false << u"Symlink paths are not allowed"_s;
    QTest::newRow("git metadata") << u".git/hooks/pre-commit"_s << true
                                  << u"Git metadata is protected"_s;
    QTest::newRow("a name that is not valid Unicode")
        << u"y{lone}.txt"_s << false << u"Invalid filename"_s;
}

// The coding agent's answer arrives through the job queue, as it does in a task.
void EngineWritesTest::hostilePathWritesNothing()
{
    QFETCH(QString, path);
    QFETCH(bool, alone);
    QFETCH(QString, failure);

    ExecutionKit kit;
    QTemporaryDir outside;
    // The link must exist before the answer arrives, as the "through a link" row writes by way of
    // it. It is also the one entry the project may hold at the end.
    QVERIFY(QFile::link(outside.path(), kit.inProject(u"link"_s)));
    path.replace(u"{outside}"_s, outside.path());
    kit.beginWriting(u"STRUCTURE_REVIEW"_s);
    kit.activate({codeStep(u"a"_s, u"main.py"_s)});
    const FileList files = alone ? FileList {{path, u"злой код"_s}}
                                 : FileList {{u"main.py"_s, u"print(1)"_s}, {path, u"злой код"_s}};

    // The escape is put into the finished JSON text, as six plain characters, so that it is the
    // engine's parser that turns it into the lone surrogate.
    QVERIFY(kit.answerRole(u"coding"_s, filesAnswer(files).replace(u"{lone}"_s, u"\\uD800"_s)));

    QTRY_COMPARE(kit.engine.phase, u"FAILED"_s);
    QCOMPARE(kit.engine.error, failure);
    // The run that delivered the answer is marked as failed along with the task.
    QCOMPARE(kit.engine.runs.last().value(u"status").toString(), u"ERROR"_s);
    QCOMPARE(entriesBelow(outside.path()), QStringList());
    // Not even the harmless main.py is written: one bad path stops the answer before the first
    // file.
    QCOMPARE(entriesBelow(kit.workspace.root), QStringList {u"link"_s});
    QVERIFY(kit.store.list(u"file_revisions"_s, {}).isEmpty());
    QVERIFY(kit.eventsOf(u"ToolCalled"_s).isEmpty());
    QCOMPARE(kit.engine.graph.nodes.size(), 1);
}

QTEST_GUILESS_MAIN(EngineWritesTest)
#include "test_engine_writes.moc"
