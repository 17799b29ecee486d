/*
 * Tests how the engine extends a finished plan with verification nodes through
 * prepareProjectChecks() and prepareBrowserCheck(). Data rows describe code nodes, files and known
 * executables; helpers turn them into a graph and a workspace, then the test calls the engine and
 * compares the added nodes, the spec flags and the events. Tests of selection pause the task
 * first, while the later ones let Node.js and Chromium really run and follow a failure back to the
 * coding agent. Both engine calls record a flag in the spec, so a second call on the same task
 * adds nothing.
 */
#include "ExecutionKit.h"
#include "Processes.h"

#include "platform/BrowserLocator.h"
#include "platform/ExecutableLocator.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using namespace tarq;
using namespace tarq::test;

// The real checks a task gets once its plan has run: the build of a Node.js project, syntax
// checks of its JavaScript, and its web page in the browser. Where the test is about which
// checks are added the task is paused, so that none of them starts.
class TestEngineChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void addsTheChecksTheProjectCallsFor_data();
    void addsTheChecksTheProjectCallsFor();
    void projectChecksComeOncePerTask();
    void fullPlanTakesOneMoreCheckOnly();
    void browserCheckLoadsTheSitesMainPage_data();
    void browserCheckLoadsTheSitesMainPage();
    void scriptedProviderGetsNoBrowserCheck_data();
    void scriptedProviderGetsNoBrowserCheck();
    void browserCheckIsConsideredOncePerTask();
    void fullPlanHasNoRoomForTheBrowserCheck();
    void browserCheckRunsAfterEveryOtherNode();
    void syntaxCheckRunsNode_data();
    void syntaxCheckRunsNode();
    void browserCheckLoadsThePageInChromium_data();
    void browserCheckLoadsThePageInChromium();
    void buildIsReportedUnverifiedWithoutNodeOnPath();

private:
    // Both paths are found once in initTestCase() and only read afterwards; the tests compare them
    // with the program and arguments of the nodes the engine makes.
    QString m_node;
    QString m_browser;
};

namespace {

// These two paths need not exist: they are only used in tests that pause the task, so nothing
// tries to start them.
const QString nodePath = u"/opt/node/bin/node"_s;
const QString npmPath = u"/opt/node/lib/node_modules/npm/bin/npm-cli.js"_s;
// The messages below are compared word for word with the engine's events, so a change of wording
// there has to be repeated here.
const QString limitation = u"Node.js/npm не найдены: сборка package.json не выполнена."_s;
const QString checksAdded
    = u"Добавил реальные проверки проекта. Команды требуют разрешения в приложении."_s;
const QString browserAnnounced
    = u"Проверяю загрузку сайта, ошибки JavaScript и отображение на двух размерах экрана."_s;

// Makes a completed node whose input holds the path of the file it wrote. The engine picks its
// checks from such paths.
Node written(const QString &id, const QString &path)
{
    Node made = node(id, u"COMPLETED"_s);
    made.input = QJsonObject {{u"path"_s, path}};
    return made;
}

// Makes a completed tool node. It has no path in its input unless the caller gives one, so it
// fills up a plan without calling for a syntax check.
Node command(const QString &id, const QJsonObject &input)
{
    Node made = node(id, u"COMPLETED"_s);
    made.kind = u"tool"_s;
    made.input = input;
    return made;
}

// Numbers the ids from zero in list order, so {"a.js", "b.js"} becomes code-0 and code-1. A path
// listed twice gives two nodes with different ids, which the duplicate-file row relies on.
QList<Node> codeNodes(const QStringList &paths)
{
    QList<Node> nodes;
    for (const QString &path : paths)
        nodes.append(written(u"code-%1"_s.arg(nodes.size()), path));
    return nodes;
}

// Keeps the order of the nodes, because the tests compare dependency lists element by element.
QStringList idsOf(const QList<Node> &nodes)
{
    QStringList ids;
    for (const Node &each : nodes)
        ids.append(each.id);
    return ids;
}

// Puts the task in the execution phase with the given nodes, then pauses it so that a check added
// later stays queued.
void startPaused(EngineKit &kit, const QList<Node> &nodes, const QJsonObject &executables)
{
    kit.begin(u"EXECUTION"_s);
    kit.engine.graph.nodes = nodes;
    // The checks take Node.js and npm from this spec entry, so a test can pretend that either is
    // missing whatever the machine has.
    kit.engine.spec.insert(u"available_executables"_s, executables);
    kit.engine.pause();
    // Clearing comes last, so that events from starting and pausing do not count and a test can
    // require that the list is empty.
    kit.events.clear();
}

// Goes round the workspace, which therefore has no record of the file. The parent folder must
// exist already, as QFile does not create it. A failed QVERIFY here only leaves this helper: the
// test is marked as failed but its body goes on.
void writeOnDisk(const EngineKit &kit, const QString &path, const QByteArray &content)
{
    QFile file(kit.workspace.root + u'/' + path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Each path is written through the workspace, except:
//   a null content: written, then taken away by a rollback, so that the workspace records it
//   as deleted;
//   "disk:" before the path: written to the folder only, as if by hand, after the others;
//   a path ending in "/": a folder made on disk.
void prepareFiles(EngineKit &kit, const QJsonObject &files)
{
    // Taken before the first write, so that a rollback to it finds package.json not yet there.
    const QJsonObject before = kit.workspace.checkpoint(kit.engine.taskId, {});
    bool rollBack = false;
    for (auto entry = files.begin(); entry != files.end(); ++entry) {
        if (entry.key().endsWith(u'/') || entry.key().startsWith(u"disk:"))
            continue;
        // A null value turns into an empty string, so the file is first written empty and only
        // then removed by the rollback.
        kit.workspace.write(entry.key(), entry.value().toString().toUtf8(), u"coding"_s, -1);
        rollBack = rollBack || entry.value().isNull();
    }
    if (rollBack)
        kit.workspace.rollback(before.value(u"id").toString());
    // A second pass is needed because QJsonObject iterates in key order: "disk:package.json" comes
    // before "package.json", so in a single pass the hand-made file would be written first and
    // then caught up in the workspace write and the rollback.
    for (auto entry = files.begin(); entry != files.end(); ++entry) {
        if (entry.key().endsWith(u'/'))
            QVERIFY(QDir(kit.workspace.root).mkpath(entry.key()));
        else if (entry.key().startsWith(u"disk:"))
            writeOnDisk(kit, entry.key().mid(5), entry.value().toString().toUtf8());
    }
}

// Gives the package as text, since a file's content in the "files" column is a JSON string and not
// a nested object.
QString packageJson(const QJsonObject &package)
{
    return json(package);
}

// Describes an expected node in short form. The title, arguments and verification are compared
// with the real node; after_install never appears in the node's input and only tells the test to
// expect the install among the dependencies.
QJsonObject check(
    const QString &title, const QJsonArray &arguments, bool verification, bool afterInstall = false)
{
    return QJsonObject {
        {u"title"_s, title},
        {u"arguments"_s, arguments},
        {u"verification"_s, verification},
        {u"after_install"_s, afterInstall},
    };
}

const QJsonObject both {{u"node"_s, nodePath}, {u"npm_cli"_s, npmPath}};

} // namespace

// When one of these checks fails, Qt Test skips the test functions altogether, so a machine
// without the programs gives one clear message instead of many odd failures.
void TestEngineChecks::initTestCase()
{
    // The browser check is only added where it can run, so its tests need both for real.
    m_node = QStandardPaths::findExecutable(u"node"_s);
    m_browser = BrowserLocator::find();
    QVERIFY2(!m_node.isEmpty(), "Node.js must be on PATH");
    QVERIFY2(!m_browser.isEmpty(), "Chromium must be on PATH");
}

// Qt Test calls this after each test function and each data row, so a process left running is
// blamed on the row that started it.
void TestEngineChecks::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void TestEngineChecks::addsTheChecksTheProjectCallsFor_data()
{
    QTest::addColumn<QStringList>("code"); // paths of the plan's code nodes
    QTest::addColumn<QJsonObject>("files"); // see prepareFiles
    QTest::addColumn<QJsonObject>("executables");
    QTest::addColumn<bool>("plannedBuild"); // the plan already runs the build itself
    QTest::addColumn<QJsonArray>("expected");
    QTest::addColumn<bool>("limited");

    // The script only has to be named "build" here; with the task paused, vite is never called.
    const QJsonObject buildScript {{u"build"_s, u"vite build"_s}};
    const QString withDependencies = packageJson(
        {{u"scripts"_s, buildScript}, {u"dependencies"_s, QJsonObject {{u"vite"_s, u"^5.0.0"_s}}}});
    const QStringList site {u"package.json"_s, u"src/main.js"_s};
    const QJsonObject install = check(u"Установить зависимости проекта"_s,
        {npmPath, u"install"_s, u"--no-audit"_s, u"--no-fund"_s}, false);
    const QJsonObject build
        = check(u"Проверить сборку проекта"_s, {npmPath, u"run"_s, u"build"_s}, true);
    // The same build, except that it must also wait for the install node. The install has to stand
    // before it in the expected array, because the test learns its id on the way.
    QJsonObject buildAfterInstall = build;
    buildAfterInstall.insert(u"after_install"_s, true);
    const auto syntax = [](const QString &path) {
        return check(u"Проверить синтаксис "_s + path, {u"--check"_s, path}, true);
    };

    // src/main.js gets no syntax check of its own here: when the engine adds a build, the build
    // stands in for them.
    QTest::newRow("install and build when the dependencies are missing")
        << site << QJsonObject {{u"package.json"_s, withDependencies}} << both << false
        << QJsonArray {install, buildAfterInstall} << false;
    // The folder is made on disk only, so this row also shows that node_modules is looked up in
    // the project folder and not in the workspace's records.
    QTest::newRow("build only when node_modules is there")
        << site << QJsonObject {{u"package.json"_s, withDependencies}, {u"node_modules/"_s, true}}
        << both << false << QJsonArray {build} << false;
    // Empty dependency objects count as no dependencies, so there is nothing to install.
    QTest::newRow("build only without dependencies")
        << site
        << QJsonObject {{u"package.json"_s,
               packageJson({{u"scripts"_s, buildScript}, {u"dependencies"_s, QJsonObject()},
                   {u"devDependencies"_s, QJsonObject()}})}}
        << both << false << QJsonArray {build} << false;
    QTest::newRow("dev dependencies alone need the install")
        << site
        << QJsonObject {{u"package.json"_s,
               packageJson({{u"scripts"_s, buildScript},
                   {u"devDependencies"_s, QJsonObject {{u"eslint"_s, u"9"_s}}}})}}
        << both << false << QJsonArray {install, buildAfterInstall} << false;
    // The plan's own build is not added a second time, and the JavaScript file then falls back to
    // a syntax check.
    QTest::newRow("a planned build leaves the syntax checks")
        << site << QJsonObject {{u"package.json"_s, packageJson({{u"scripts"_s, buildScript}})}}
        << both << true << QJsonArray {syntax(u"src/main.js"_s)} << false;
    // Suffixes are matched with regard to case: of the five paths, index.html and APP.JS are
    // passed over and three checks remain, in the order of the code nodes.
    QTest::newRow("each JavaScript file gets a syntax check")
        << QStringList {u"app.js"_s, u"lib/util.mjs"_s, u"index.html"_s, u"server.cjs"_s,
               u"APP.JS"_s}
        << QJsonObject() << both << false
        << QJsonArray {syntax(u"app.js"_s), syntax(u"lib/util.mjs"_s), syntax(u"server.cjs"_s)}
        << false;
    // Node.js would read a bare "--require=app.js" as an option, so the argument gets "./" in
    // front while the title keeps the path as written.
    QTest::newRow("a file named like an option stays a file")
        << QStringList {u"--require=app.js"_s} << QJsonObject() << both << false
        << QJsonArray {check(u"Проверить синтаксис --require=app.js"_s,
               {u"--check"_s, u"./--require=app.js"_s}, true)}
        << false;
    QTest::newRow("a file written twice is checked once")
        << QStringList {u"app.js"_s, u"app.js"_s} << QJsonObject() << both << false
        << QJsonArray {syntax(u"app.js"_s)} << false;
    QTest::newRow("a package without a build script")
        << QStringList {u"package.json"_s, u"app.js"_s}
        << QJsonObject {{u"package.json"_s,
               packageJson({{u"scripts"_s, QJsonObject {{u"test"_s, u"node test.js"_s}}}})}}
        << both << false << QJsonArray {syntax(u"app.js"_s)} << false;
    // Broken JSON counts as a package without a build script: no error is raised and the syntax
    // check is still added.
    QTest::newRow("a package that does not parse")
        << QStringList {u"package.json"_s, u"app.js"_s}
        << QJsonObject {{u"package.json"_s, u"{\"scripts\": {\"build\": "_s}} << both << false
        << QJsonArray {syntax(u"app.js"_s)} << false;
    // The file is on disk again after the rollback, with a build script in it, yet no build is
    // expected: the workspace's record decides, not the folder.
    QTest::newRow("a package taken away by a rollback")
        << QStringList {u"app.js"_s}
        << QJsonObject {{u"package.json"_s, QJsonValue()},
               {u"disk:package.json"_s, withDependencies}}
        << both << false << QJsonArray {syntax(u"app.js"_s)} << false;
    QTest::newRow("a package the task never wrote")
        << QStringList {u"app.js"_s} << QJsonObject {{u"disk:package.json"_s, withDependencies}}
        << both << false << QJsonArray {syntax(u"app.js"_s)} << false;
    // The limitation is reported and checks are added in the same call, so the two results do not
    // exclude each other.
    QTest::newRow("no npm: the build is not verified, the syntax is")
        << QStringList {u"package.json"_s, u"app.js"_s}
        << QJsonObject {{u"package.json"_s, withDependencies}}
        << QJsonObject {{u"node"_s, nodePath}} << false << QJsonArray {syntax(u"app.js"_s)} << true;
    QTest::newRow("no Node.js: nothing is verified")
        << QStringList {u"package.json"_s, u"app.js"_s}
        << QJsonObject {{u"package.json"_s, withDependencies}} << QJsonObject() << false
        << QJsonArray() << true;
    // A limitation is only reported for a build that could not be run; a skipped syntax check
    // passes silently.
    QTest::newRow("no Node.js and no build: nothing to say")
        << QStringList {u"app.js"_s} << QJsonObject() << QJsonObject() << false << QJsonArray()
        << false;
    QTest::newRow("no code nodes")
        << QStringList() << QJsonObject() << both << false << QJsonArray() << false;
}

void TestEngineChecks::addsTheChecksTheProjectCallsFor()
{
    QFETCH(QStringList, code);
    QFETCH(QJsonObject, files);
    QFETCH(QJsonObject, executables);
    QFETCH(bool, plannedBuild);
    QFETCH(QJsonArray, expected);
    QFETCH(bool, limited);

    EngineKit kit;
    QList<Node> nodes = codeNodes(code);
    // Taken before the planned build is appended, because the added checks depend on the code
    // nodes only and not on that build.
    const QStringList codeIds = idsOf(nodes);
    if (plannedBuild)
        nodes.append(command(u"planned-build"_s,
            {{u"program"_s, nodePath}, {u"arguments"_s, QJsonArray {npmPath, u"run"_s, u"build"_s}},
                {u"verification"_s, true}}));
    startPaused(kit, nodes, executables);
    prepareFiles(kit, files);
    kit.engine.plan = QJsonObject {{u"nodes"_s, TaskGraph {nodes}.toJson()}};

    const bool added = kit.engine.prepareProjectChecks();

    QCOMPARE(added, !expected.isEmpty());
    // The flag is expected in every row, including those where nothing is added.
    QCOMPARE(kit.engine.spec.value(u"checks_prepared"), QJsonValue(true));
    // New nodes go to the end of the graph, so the one at nodes.size() + index matches expected
    // element index. With two code nodes, the install is at 2 and the build at 3.
    QCOMPARE(kit.engine.graph.nodes.size(), nodes.size() + expected.size());
    QString installId;
    for (qsizetype index = 0; index < expected.size(); ++index) {
        const QJsonObject wanted = expected.at(index).toObject();
        const Node &made = kit.engine.graph.nodes.at(nodes.size() + index);
        QCOMPARE(made.title, wanted.value(u"title").toString());
        QCOMPARE(made.kind, u"tool"_s);
        QCOMPARE(made.status, u"QUEUED"_s);
        QCOMPARE(made.agent, QString());
        QCOMPARE(made.priority, 1);
        QCOMPARE(made.revision, 0);
        QCOMPARE(made.output, QJsonObject());
        // The whole input is compared, so an extra key fails too. The program is Node.js even for
        // npm, whose script comes as the first argument.
        QCOMPARE(made.input,
            (QJsonObject {{u"program"_s, executables.value(u"node")},
                {u"arguments"_s, wanted.value(u"arguments")},
                {u"verification"_s, wanted.value(u"verification")}, {u"timeout_ms"_s, 120000}}));
        // For the install and build row, the install waits for code-0 and code-1, and the build
        // for code-0, code-1 and the install's id.
        QStringList dependencies = codeIds;
        if (wanted.value(u"after_install").toBool())
            dependencies.append(installId);
        QCOMPARE(made.dependencies, dependencies);
        if (made.title == u"Установить зависимости проекта")
            installId = made.id;
    }

    QCOMPARE(kit.engine.spec.contains(u"verification_limitation"), limited);
    const QList<QJsonObject> unavailable = kit.eventsOf(u"VerificationUnavailable"_s);
    QCOMPARE(unavailable.size(), limited ? 1 : 0);
    if (limited) {
        QCOMPARE(kit.engine.spec.value(u"verification_limitation").toString(), limitation);
        QCOMPARE(unavailable.at(0).value(u"message").toString(), limitation);
    }
    const QList<QJsonObject> corrections = kit.eventsOf(u"AutomaticCorrection"_s);
    QCOMPARE(corrections.size(), added ? 1 : 0);
    if (!added)
        return;
    QCOMPARE(corrections.at(0).value(u"message").toString(), checksAdded);
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    // The plan is expected to hold the same nodes as the graph but without their output, whereas
    // the stored graph below keeps it.
    QJsonArray planned = kit.engine.graph.toJson();
    for (QJsonValueRef entry : planned) {
        QJsonObject each = entry.toObject();
        each.remove(u"output"_s);
        // toObject() gives a copy, so the shortened object has to be put back into the array
        // through the reference.
        entry = each;
    }
    QCOMPARE(kit.engine.plan.value(u"nodes").toArray(), planned);
    QCOMPARE(kit.storedTask().value(u"graph").toArray(), kit.engine.graph.toJson());
    // Nothing runs while the task is paused.
    QVERIFY(settle());
    QVERIFY(!kit.eventTypes().contains(u"ToolCalled"_s));
}

// A first call that finds no code still uses up the task's one chance, and the flag must reach the
// stored task as well as the one in memory.
void TestEngineChecks::projectChecksComeOncePerTask()
{
    EngineKit kit;
    startPaused(kit, {}, both);
    kit.engine.graph.nodes = {command(u"setup"_s, {{u"program"_s, u"/bin/true"_s}})};

    QVERIFY(!kit.engine.prepareProjectChecks());
    QCOMPARE(kit.engine.spec.value(u"checks_prepared"), QJsonValue(true));
    QCOMPARE(kit.storedTask().value(u"spec")[u"checks_prepared"], QJsonValue(true));

    // Code written later in the same task gets no checks either.
    kit.engine.graph.nodes.append(written(u"app"_s, u"app.js"_s));
    QVERIFY(!kit.engine.prepareProjectChecks());
    QCOMPARE(kit.engine.graph.nodes.size(), 2);
    QVERIFY(kit.events.isEmpty());
}

void TestEngineChecks::fullPlanTakesOneMoreCheckOnly()
{
    EngineKit kit;
    QList<Node> nodes = codeNodes({u"a.js"_s, u"b.js"_s});
    // Fills the plan to 63 nodes, one below the limit of 64: the check of a.js takes the last
    // place and the check of b.js has none.
    while (nodes.size() < 63)
        nodes.append(command(u"step-%1"_s.arg(nodes.size()), {{u"program"_s, u"/bin/true"_s}}));
    startPaused(kit, nodes, both);

    TARQ_VERIFY_THROWS(kit.engine.prepareProjectChecks(),
        u"Для проверок не осталось места в плане; разделите проект на этапы"_s);

    // The node added before the exception stays in the graph; it is not taken back.
    QCOMPARE(kit.engine.graph.nodes.size(), 64);
    QCOMPARE(kit.engine.graph.nodes.last().title, u"Проверить синтаксис a.js"_s);
    QVERIFY(!kit.eventTypes().contains(u"AutomaticCorrection"_s));
    // The flag survives the exception, so a second call returns false instead of throwing again.
    QVERIFY(!kit.engine.prepareProjectChecks());
}

void TestEngineChecks::browserCheckLoadsTheSitesMainPage_data()
{
    QTest::addColumn<QStringList>("code");
    QTest::addColumn<bool>("built"); // dist/index.html is on disk
    QTest::addColumn<QString>("page"); // empty: no check

    // An index.html at the top of the project wins wherever it stands in the list; without one,
    // the first page in node order is taken.
    QTest::newRow("index.html over an earlier page")
        << QStringList {u"about.html"_s, u"index.html"_s} << false << u"index.html"_s;
    QTest::newRow("the first page without index.html")
        << QStringList {u"about.html"_s, u"contact.html"_s} << false << u"about.html"_s;
    QTest::newRow("a nested index.html is any page")
        << QStringList {u"about.html"_s, u"docs/index.html"_s} << false << u"about.html"_s;
    QTest::newRow("index.html after a nested one") << QStringList {u"docs/index.html"_s,
        u"app.js"_s, u"index.html"_s} << false << u"index.html"_s;
    // The built page replaces the source page only when the code nodes include a page at all, as
    // the row with a built site alone shows.
    QTest::newRow("a built site wins over its sources")
        << QStringList {u"index.html"_s, u"src/main.js"_s} << true << u"dist/index.html"_s;
    QTest::newRow("no page") << QStringList {u"app.js"_s, u"style.css"_s} << false << QString();
    QTest::newRow("a built site alone is no page")
        << QStringList {u"src/main.js"_s} << true << QString();
    QTest::newRow("the suffix in other case")
        << QStringList {u"INDEX.HTML"_s} << false << QString();
}

void TestEngineChecks::browserCheckLoadsTheSitesMainPage()
{
    QFETCH(QStringList, code);
    QFETCH(bool, built);
    QFETCH(QString, page);

    EngineKit kit;
    const QList<Node> nodes = codeNodes(code);
    startPaused(kit, nodes, {{u"node"_s, m_node}});
    if (built) {
        // The folder has to come first, since writeOnDisk() cannot create it.
        QVERIFY(QDir(kit.workspace.root).mkpath(u"dist"_s));
        writeOnDisk(kit, u"dist/index.html"_s, "<!doctype html><p>built</p>");
    }
    const QJsonArray plan = TaskGraph {nodes}.toJson();
    kit.engine.plan = QJsonObject {{u"nodes"_s, plan}};

    const bool added = kit.engine.prepareBrowserCheck();

    QCOMPARE(added, !page.isEmpty());
    QCOMPARE(kit.engine.spec.value(u"browser_check_prepared"), QJsonValue(true));
    QCOMPARE(kit.engine.graph.nodes.size(), nodes.size() + (added ? 1 : 0));
    if (!added) {
        QVERIFY(kit.events.isEmpty());
        return;
    }
    // The new node depends on everything that was in the graph before it, so its expected
    // dependencies are the ids of the original nodes.
    const Node &made = kit.engine.graph.nodes.last();
    QCOMPARE(made.title, u"Проверить сайт в браузере"_s);
    QCOMPARE(made.kind, u"tool"_s);
    QCOMPARE(made.status, u"QUEUED"_s);
    QCOMPARE(made.dependencies, idsOf(nodes));
    QCOMPARE(made.priority, 1);
    // The script is looked for in a tools folder beside the test program, so the build must put it
    // there. Its arguments are the browser and the absolute path of the page.
    QCOMPARE(made.input,
        (QJsonObject {
            {u"program"_s, m_node},
            {u"arguments"_s,
                QJsonArray {QCoreApplication::applicationDirPath() + u"/tools/browser-check.mjs"_s,
                    m_browser, kit.workspace.root + u'/' + page}},
            {u"verification"_s, true},
            {u"timeout_ms"_s, 35000},
        }));
    // value(0) gives an empty object when no such event was sent, so the comparison fails cleanly
    // instead of reading past the end of the list.
    QCOMPARE(kit.eventsOf(u"AutomaticCorrection"_s).value(0).value(u"message").toString(),
        browserAnnounced);
    QCOMPARE(kit.engine.phase, u"EXECUTION"_s);
    // The plan itself is left as it was.
    QCOMPARE(kit.engine.plan.value(u"nodes").toArray(), plan);
}

void TestEngineChecks::scriptedProviderGetsNoBrowserCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checked");

    // Any name containing "Mock" with a capital M turns the check off, even as part of a real
    // model's name; "mockingbird-2" does not match.
    QTest::newRow("the demo provider") << u"Mock / deterministic"_s << false;
    QTest::newRow("a model named Mock") << u"acme-Mock-7b"_s << false;
    QTest::newRow("a model named mock in small letters") << u"mockingbird-2"_s << true;
}

void TestEngineChecks::scriptedProviderGetsNoBrowserCheck()
{
    QFETCH(QString, name);
    QFETCH(bool, checked);

    EngineKit kit;
    kit.fake.setName(name);
    startPaused(kit, codeNodes({u"index.html"_s}), {{u"node"_s, m_node}});

    QCOMPARE(kit.engine.prepareBrowserCheck(), checked);

    // Unlike a missing Node.js, a scripted provider leaves the flag unset, so the question stays
    // open for the task.
    QCOMPARE(kit.engine.spec.contains(u"browser_check_prepared"), checked);
}

void TestEngineChecks::browserCheckIsConsideredOncePerTask()
{
    EngineKit kit;
    startPaused(kit, codeNodes({u"index.html"_s}), {});

    // Without Node.js it cannot run, and the task does not ask again once Node.js is known.
    QVERIFY(!kit.engine.prepareBrowserCheck());
    QCOMPARE(kit.engine.spec.value(u"browser_check_prepared"), QJsonValue(true));
    QCOMPARE(kit.storedTask().value(u"spec")[u"browser_check_prepared"], QJsonValue(true));
    kit.engine.spec.insert(u"available_executables"_s, QJsonObject {{u"node"_s, m_node}});
    QVERIFY(!kit.engine.prepareBrowserCheck());
    QCOMPARE(kit.engine.graph.nodes.size(), 1);
    QVERIFY(kit.events.isEmpty());
}

void TestEngineChecks::fullPlanHasNoRoomForTheBrowserCheck()
{
    EngineKit kit;
    QList<Node> nodes = codeNodes({u"index.html"_s});
    // Starts from a plan already at the limit of 64, so unlike the project checks nothing is added
    // before the exception. The flag is set all the same.
    while (nodes.size() < 64)
        nodes.append(command(u"step-%1"_s.arg(nodes.size()), {{u"program"_s, u"/bin/true"_s}}));
    startPaused(kit, nodes, {{u"node"_s, m_node}});

    TARQ_VERIFY_THROWS(kit.engine.prepareBrowserCheck(), u"Нет места для браузерной проверки"_s);

    QCOMPARE(kit.engine.graph.nodes.size(), 64);
    QCOMPARE(kit.engine.spec.value(u"browser_check_prepared"), QJsonValue(true));
    QVERIFY(kit.events.isEmpty());
}

void TestEngineChecks::browserCheckRunsAfterEveryOtherNode()
{
    EngineKit kit;
    startPaused(kit, codeNodes({u"index.html"_s, u"game.js"_s}), {{u"node"_s, m_node}});
    QVERIFY(kit.engine.prepareProjectChecks());
    // game.js calls for one syntax check, which is the last node at this point. Its id must be
    // read before the browser check is added behind it.
    const QString syntaxCheck = kit.engine.graph.nodes.last().id;

    QVERIFY(kit.engine.prepareBrowserCheck());

    QCOMPARE(kit.engine.graph.nodes.last().dependencies,
        (QStringList {u"code-0"_s, u"code-1"_s, syntaxCheck}));
}

namespace {

// A running task whose code nodes have written these files, with this machine's programs and
// computer access on, so that the checks run at once.
void startWritten(ExecutionKit &kit, const FileList &files)
{
    kit.engine.computerAccess = true;
    kit.beginWriting();
    kit.engine.spec.insert(u"available_executables"_s, ExecutableLocator::available());
    for (const auto &[path, content] : files) {
        kit.workspace.write(path, content.toUtf8(), u"coding"_s, 0);
        kit.engine.graph.nodes.append(
            written(u"code-%1"_s.arg(kit.engine.graph.nodes.size()), path));
    }
}

// The first fix that the check's failure sent back to the coding agent.
QJsonObject fixSentBack(ExecutionKit &kit)
{
    const LLMRequest coding = kit.awaitRole(u"coding"_s);
    return artifactOf(coding).value(u"fixes").toArray().at(0).toObject();
}

// Reads the files directly in the folder, sorted by name, and leaves out subfolders. The content
// passes through a QString as UTF-8, so a fixture has to be text.
FileList fixture(const QString &name)
{
    FileList files;
    const QDir folder(dataPath(u"browser-check/"_s + name));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString &file : names)
        files.append({file, QString::fromUtf8(readFile(folder.filePath(file)))});
    return files;
}

} // namespace

void TestEngineChecks::syntaxCheckRunsNode_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error"); // in the output sent back; empty when it passes

    QTest::newRow("good file") << u"export const add = (a, b) => a + b;\n"_s << QString();
    // The parenthesis after "b" is never closed, so the file fails at parsing, which is all that
    // --check does; it does not run the code.
    QTest::newRow("broken file") << u"function add(a, b {\n  return a + b;\n}\n"_s
                                 << u"SyntaxError"_s;
}

void TestEngineChecks::syntaxCheckRunsNode()
{
    QFETCH(QString, content);
    QFETCH(QString, error);

    ExecutionKit kit;
    // The .mjs suffix makes Node.js read the file as an ES module, which the export in the good
    // row needs.
    startWritten(kit, {{u"add.mjs"_s, content}});
    // Marks the browser check as already considered, so that only the syntax check takes part in
    // this run.
    kit.engine.spec.insert(u"browser_check_prepared"_s, true);

    QVERIFY(kit.engine.prepareProjectChecks());

    const Node &check = kit.engine.graph.nodes.at(1);
    QCOMPARE(check.input.value(u"program").toString(), m_node);
    QCOMPARE(check.input.value(u"arguments").toArray(), (QJsonArray {u"--check"_s, u"add.mjs"_s}));
    if (error.isEmpty()) {
        // The node is fetched by index again rather than through the reference above, because the
        // graph may change while the event loop runs and leave that reference dangling.
        QTRY_COMPARE(kit.engine.graph.nodes.at(1).status, u"COMPLETED"_s);
        QCOMPARE(kit.engine.graph.nodes.at(1).output.value(u"exit_code"), QJsonValue(0));
        return;
    }
    const QJsonObject fix = fixSentBack(kit);
    QVERIFY2(fix.value(u"stderr").toString().contains(error), qPrintable(json(fix)));
    QVERIFY(fix.value(u"stderr").toString().contains(u"add.mjs"));
    // A failed check is queued again to run after the correction, and its input counts the
    // attempt.
    QCOMPARE(kit.engine.graph.nodes.at(1).status, u"QUEUED"_s);
    QCOMPARE(kit.engine.graph.nodes.at(1).input.value(u"recovery_attempts"), QJsonValue(1));
}

void TestEngineChecks::browserCheckLoadsThePageInChromium_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("error"); // in the output sent back; empty when it passes

    QTest::newRow("a working page") << u"good"_s << QString();
    QTest::newRow("a page that throws")
        << u"throws"_s << u"uncaught exception: TypeError: Level map is missing for level 7"_s;
}

void TestEngineChecks::browserCheckLoadsThePageInChromium()
{
    QFETCH(QString, page);
    QFETCH(QString, error);

    ExecutionKit kit;
    startWritten(kit, fixture(page));
    // The reverse of the syntax test: the project checks are marked as done, so that the browser
    // check is the only one added.
    kit.engine.spec.insert(u"checks_prepared"_s, true);

    QVERIFY(kit.engine.prepareBrowserCheck());

    // An index is kept instead of a reference, since the engine works on the graph during the wait
    // below.
    const int check = int(kit.engine.graph.nodes.size()) - 1;
    QCOMPARE(kit.engine.graph.nodes.at(check).input.value(u"arguments").toArray().at(2),
        QJsonValue(kit.workspace.root + u"/index.html"_s));
    // The script keeps to its own deadline, well within the node's 35 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!kit.store.list(u"tool_calls"_s, kit.engine.taskId).isEmpty(), 40000);
    // The test waits up to 40 seconds against the node's 35, so even a check that is stopped for
    // taking too long can be recorded before the test gives up.
    const QJsonObject result = kit.store.list(u"tool_calls"_s, kit.engine.taskId).at(0).toObject();
    if (error.isEmpty()) {
        QVERIFY2(result.value(u"success").toBool(), qPrintable(json(result)));
        QVERIFY(result.value(u"stdout").toString().contains(u"Result: passed"));
        QCOMPARE(kit.engine.graph.nodes.at(check).status, u"COMPLETED"_s);
        return;
    }
    // Exit code 1 comes from the script itself when the page fails; the reason is in its standard
    // output, not in stderr as with the syntax check.
    QCOMPARE(result.value(u"exit_code"), QJsonValue(1));
    const QJsonObject fix = fixSentBack(kit);
    QVERIFY2(fix.value(u"stdout").toString().contains(error), qPrintable(json(fix)));
    QCOMPARE(kit.engine.graph.nodes.at(check).status, u"QUEUED"_s);
}

void TestEngineChecks::buildIsReportedUnverifiedWithoutNodeOnPath()
{
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    // PATH points to an empty folder just for the lookup and is restored before the first QVERIFY,
    // which could otherwise leave the function early and spoil PATH for the rest of the program.
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    const QJsonObject executables = ExecutableLocator::available();
    qputenv("PATH", path);
    QVERIFY(!executables.contains(u"node"));

    EngineKit kit;
    startPaused(kit, codeNodes({u"package.json"_s, u"src/main.js"_s}), executables);
    kit.workspace.write(u"package.json"_s,
        packageJson({{u"scripts"_s, QJsonObject {{u"build"_s, u"vite build"_s}}}}).toUtf8(),
        u"coding"_s, 0);

    QVERIFY(!kit.engine.prepareProjectChecks());

    // src/main.js gets no syntax check either, because that needs Node.js too, so the graph keeps
    // its two code nodes.
    QCOMPARE(kit.engine.graph.nodes.size(), 2);
    QCOMPARE(kit.engine.spec.value(u"verification_limitation").toString(), limitation);
    QCOMPARE(kit.eventsOf(u"VerificationUnavailable"_s).size(), 1);
    QCOMPARE(
        kit.eventsOf(u"VerificationUnavailable"_s).at(0).value(u"message").toString(), limitation);
    // The limitation has to be in the stored task too, not only in the event and the spec in
    // memory.
    QCOMPARE(kit.storedTask().value(u"spec").toObject().value(u"verification_limitation"),
        QJsonValue(limitation));
}

// Creates a QCoreApplication without a GUI, which gives the waits an event loop and lets
// applicationDirPath() find the tools folder.
QTEST_GUILESS_MAIN(TestEngineChecks)
#include "test_engine_checks.moc"
