/*
 * Tests a plan as a graph of nodes, from its JSON form to the choice of what runs next. Rows for
 * TaskGraph::load() go through its full checks, while rows for ready() and complete() build their
 * graphs with graphOf(), which skips those checks so that a node can be as short as an id and a
 * status. Other slots cover the defaults Node::fromJson falls back to, the JSON that toJson()
 * gives back, and reachable(), the walk over links that is tested by itself on plain strings.
 */
#include "model/LinkWalk.h"
#include "model/Node.h"
#include "model/TaskGraph.h"

#include "JsonText.h"
#include "TestSupport.h"

using namespace Qt::StringLiterals;
using tarq::test::arrayFrom;
using tarq::test::objectFrom;

namespace {

// count valid nodes, each depending on the one before it; 64 of them make the deepest walk a
// plan may need.
QJsonArray chainOf(int count)
{
    QJsonArray nodes;
    for (int index = 0; index < count; ++index) {
        QJsonObject node {{u"id"_s, u"n%1"_s.arg(index)}, {u"title"_s, u"Шаг %1"_s.arg(index)},
            {u"kind"_s, u"research"_s}};
        // n0 depends on nothing, so the chain ends there: chainOf(3) gives n0, n1 depending on n0,
        // and n2 depending on n1.
        if (index > 0)
            node.insert(u"dependencies"_s, QJsonArray {u"n%1"_s.arg(index - 1)});
        nodes.append(node);
    }
    return nodes;
}

// Fills the node list directly and does not call load(), so nothing is validated. Missing titles
// and kinds, unknown dependencies and an empty list are all possible here, and several rows below
// rely on that.
tarq::TaskGraph graphOf(const QJsonArray &nodes)
{
    tarq::TaskGraph graph;
    for (const QJsonValue &node : nodes)
        graph.nodes.append(tarq::Node::fromJson(node.toObject()));
    return graph;
}

tarq::TaskGraph graphOf(const QString &nodesText)
{
    return graphOf(arrayFrom(nodesText));
}

} // namespace

class TestTaskGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reachableFollowsEveryLinkOnce_data();
    void reachableFollowsEveryLinkOnce();
    void loadAcceptsSoundPlans_data();
    void loadAcceptsSoundPlans();
    void loadRejectsFaultyPlans_data();
    void loadRejectsFaultyPlans();
    void loadReplacesNodesAndKeepsWhatItReadOnFailure();
    void fromJsonFallsBackToDefaultsOnWrongTypes_data();
    void fromJsonFallsBackToDefaultsOnWrongTypes();
    void defaultNodeHasItsDocumentedJsonForm();
    void graphJsonKeepsPlanOrderAndEveryField();
    void readyNodesStartHighestPriorityFirstInPlanOrder_data();
    void readyNodesStartHighestPriorityFirstInPlanOrder();
    void completeNeedsEveryNodeCompleted_data();
    void completeNeedsEveryNodeCompleted();
};

void TestTaskGraph::loadAcceptsSoundPlans_data()
{
    QTest::addColumn<QJsonArray>("plan");

    QTest::newRow("one node") << arrayFrom(uR"([{"id":"a","title":"A","kind":"code"}])"_s);
    // 64 is the largest plan accepted, and as a single chain it is also the deepest.
    QTest::newRow("64 nodes in one chain") << chainOf(64);
    QTest::newRow("every kind") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code"},
        {"id":"b","title":"B","kind":"tool"},
        {"id":"c","title":"C","kind":"research"},
        {"id":"d","title":"D","kind":"mcp"}])"_s);
    // a is reached through both b and c, which must not be taken for a cycle. The nodes stand
    // before the ones they depend on, so a plan need not be sorted.
    QTest::newRow("diamond of dependencies") << arrayFrom(uR"([
        {"id":"d","title":"D","kind":"code","dependencies":["b","c"]},
        {"id":"b","title":"B","kind":"code","dependencies":["a"]},
        {"id":"c","title":"C","kind":"code","dependencies":["a"]},
        {"id":"a","title":"A","kind":"code"}])"_s);
    QTest::newRow("dependency named twice") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code"},
        {"id":"b","title":"B","kind":"code","dependencies":["a","a"]}])"_s);
    // The limit is inclusive: 60000 passes here and 60001 fails in the table of faulty plans.
    QTest::newRow("min_chars 60000") << arrayFrom(
        uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":60000}}])"_s);
    // In this row and the next two the length is above the limit but is text, a fraction or too
    // large for an int. None of these counts as a whole number, so the limit is not applied to
    // them.
    QTest::newRow("min_chars above the limit as digits") << arrayFrom(
        uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":"90000"}}])"_s);
    QTest::newRow("min_chars above the limit as a fraction") << arrayFrom(
        uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":60000.5}}])"_s);
    QTest::newRow("min_chars beyond the int range")
        << arrayFrom(uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":1e12}}])"_s);
    QTest::newRow("negative min_chars")
        << arrayFrom(uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":-5}}])"_s);
    // load() refuses neither the extra key, nor a status other than QUEUED, nor a priority of 7.
    // The slot compares sizes and ids, so this row shows acceptance and not what becomes of the
    // extra key.
    QTest::newRow("unknown keys and statuses are kept") << arrayFrom(
        uR"([{"id":"a","title":"A","kind":"tool","status":"RUNNING","extra":[1,2],"priority":7}])"_s);
}

void TestTaskGraph::loadAcceptsSoundPlans()
{
    QFETCH(QJsonArray, plan);
    tarq::TaskGraph graph;
    QCOMPARE(tarq::test::thrownMessage([&] { graph.load(plan); }), QString());
    // The sizes are compared first, and a mismatch leaves the slot, so the loop below cannot index
    // past the end of graph.nodes.
    QCOMPARE(graph.nodes.size(), plan.size());
    for (qsizetype index = 0; index < plan.size(); ++index)
        QCOMPARE(graph.nodes.at(index).id, plan.at(index)[u"id"].toString());
}

void TestTaskGraph::loadRejectsFaultyPlans_data()
{
    QTest::addColumn<QJsonArray>("plan");
    QTest::addColumn<QString>("message");

    // 70 nodes are too many and entry 40 is a number, so two faults compete. The non-object must
    // win, which means that entries are converted before they are counted.
    QJsonArray tooManyWithANumber = chainOf(70);
    tooManyWithANumber.replace(40, 7);

    QTest::newRow("no nodes") << QJsonArray() << u"Graph requires 1..64 nodes"_s;
    QTest::newRow("65 nodes") << chainOf(65) << u"Graph requires 1..64 nodes"_s;
    // A chain this long has to be turned away by its count, with the same message as 65 nodes.
    QTest::newRow("10000 nodes") << chainOf(10000) << u"Graph requires 1..64 nodes"_s;
    QTest::newRow("a number among the nodes")
        << arrayFrom(uR"([{"id":"a","title":"A","kind":"code"}, 3])"_s) << u"Node must be object"_s;
    QTest::newRow("a non-object outranks the node count")
        << tooManyWithANumber << u"Node must be object"_s;
    QTest::newRow("an array as a node") << arrayFrom(uR"([[]])"_s) << u"Node must be object"_s;
    QTest::newRow("second node repeats the first id") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code"},
        {"id":"a","title":"B","kind":"code"}])"_s) << u"Duplicate/empty node ID"_s;
    QTest::newRow("empty id") << arrayFrom(uR"([{"id":"","title":"A","kind":"code"}])"_s)
                              << u"Duplicate/empty node ID"_s;
    QTest::newRow("numeric id") << arrayFrom(uR"([{"id":1,"title":"A","kind":"code"}])"_s)
                                << u"Duplicate/empty node ID"_s;
    QTest::newRow("kind with a capital letter")
        << arrayFrom(uR"([{"id":"a","title":"A","kind":"Code"}])"_s) << u"Unsupported node kind"_s;
    QTest::newRow("no kind") << arrayFrom(uR"([{"id":"a","title":"A"}])"_s)
                             << u"Unsupported node kind"_s;
    QTest::newRow("empty title") << arrayFrom(uR"([{"id":"a","title":"","kind":"code"}])"_s)
                                 << u"Node needs title"_s;
    QTest::newRow("min_chars 60001")
        << arrayFrom(uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":60001}}])"_s)
        << u"Split long documents into chapters of at most 60000 characters each"_s;
    // 6.0001e4 is 60001, so a whole number in exponent form falls under the limit like any other.
    QTest::newRow("min_chars 60001 written as a whole double")
        << arrayFrom(
               uR"([{"id":"a","title":"A","kind":"research","input":{"min_chars":6.0001e4}}])"_s)
        << u"Split long documents into chapters of at most 60000 characters each"_s;
    // This row and the next two fix the order of checks within one node: id, kind, title, length.
    // Each row holds the faults that come later in that order as well.
    QTest::newRow("id fault before kind fault on one node")
        << arrayFrom(uR"([{"id":"","title":"","kind":"bad"}])"_s) << u"Duplicate/empty node ID"_s;
    QTest::newRow("kind fault before title fault on one node")
        << arrayFrom(uR"([{"id":"a","title":"","kind":"bad"}])"_s) << u"Unsupported node kind"_s;
    QTest::newRow("title fault before length fault on one node")
        << arrayFrom(uR"([{"id":"a","title":"","kind":"code","input":{"min_chars":70000}}])"_s)
        << u"Node needs title"_s;
    // Nodes are checked one after the other. The missing title of the first is reported before the
    // id that the second repeats.
    QTest::newRow("earlier node's fault first") << arrayFrom(uR"([
        {"id":"a","title":"","kind":"code"},
        {"id":"a","title":"B","kind":"code"}])"_s)
                                                << u"Node needs title"_s;
    // The first node names an unknown dependency, yet the bad kind of the third is reported,
    // because dependencies are looked at after all nodes have passed their own checks.
    QTest::newRow("node faults before dependency faults") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code","dependencies":["ghost"]},
        {"id":"b","title":"B","kind":"code"},
        {"id":"c","title":"C","kind":"script"}])"_s) << u"Unsupported node kind"_s;
    QTest::newRow("unknown dependency") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code","dependencies":["ghost"]}])"_s)
                                        << u"Missing dependency: ghost"_s;
    // The 5 is read as an empty id, which no node has, so the message ends after the colon and a
    // space.
    QTest::newRow("numeric dependency becomes empty") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code"},
        {"id":"b","title":"B","kind":"code","dependencies":["a", 5]}])"_s)
                                                      << u"Missing dependency: "_s;
    QTest::newRow("two nodes waiting for each other") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code","dependencies":["b"]},
        {"id":"b","title":"B","kind":"code","dependencies":["a"]}])"_s)
                                                      << u"Dependency cycle"_s;
    QTest::newRow("node depending on itself") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code","dependencies":["a"]}])"_s)
                                              << u"Dependency cycle"_s;
    // a waits for c, c for b, and b for a. root is sound and comes first both in the plan and in
    // a's dependencies, so the search has to go on past it to find the ring.
    QTest::newRow("cycle of three behind a sound node") << arrayFrom(uR"([
        {"id":"root","title":"R","kind":"code"},
        {"id":"a","title":"A","kind":"code","dependencies":["root","c"]},
        {"id":"b","title":"B","kind":"code","dependencies":["a"]},
        {"id":"c","title":"C","kind":"code","dependencies":["b"]}])"_s)
                                                        << u"Dependency cycle"_s;
    // Dependencies are followed in the order written. From a the walk meets "ghost" first and
    // stops before it gets to b, which would lead back to a.
    QTest::newRow("missing dependency met before the cycle") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code","dependencies":["ghost","b"]},
        {"id":"b","title":"B","kind":"code","dependencies":["a"]}])"_s)
                                                             << u"Missing dependency: ghost"_s;
    // The same plan with a's dependencies swapped: the walk goes into b, returns to a and reports
    // the cycle before it sees "ghost".
    QTest::newRow("cycle met before the missing dependency") << arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code","dependencies":["b","ghost"]},
        {"id":"b","title":"B","kind":"code","dependencies":["a"]}])"_s)
                                                             << u"Dependency cycle"_s;
}

void TestTaskGraph::loadRejectsFaultyPlans()
{
    QFETCH(QJsonArray, plan);
    QFETCH(QString, message);
    tarq::TaskGraph graph;
    TARQ_VERIFY_THROWS(graph.load(plan), message);
}

void TestTaskGraph::loadReplacesNodesAndKeepsWhatItReadOnFailure()
{
    tarq::TaskGraph graph;
    graph.load(chainOf(3));
    // The second load must replace the three nodes of the first, not add to them.
    graph.load(arrayFrom(uR"([{"id":"x","title":"X","kind":"mcp"}])"_s));
    QCOMPARE(graph.nodes.size(), 1);
    QCOMPARE(graph.nodes.first().id, u"x"_s);

    // Reading stops at the text "b". By then x is gone and a has been stored, while c is not
    // reached, so one node remains.
    TARQ_VERIFY_THROWS(graph.load(arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code"}, "b", {"id":"c","title":"C","kind":"code"}])"_s)),
        u"Node must be object"_s);
    QCOMPARE(graph.nodes.size(), 1);
    QCOMPARE(graph.nodes.first().id, u"a"_s);

    // Both entries are objects, so both are stored before the kind of the second is refused. A
    // graph whose load() threw therefore holds neither its old nodes nor a valid plan.
    TARQ_VERIFY_THROWS(graph.load(arrayFrom(uR"([
        {"id":"a","title":"A","kind":"code"}, {"id":"b","title":"B","kind":"Tool"}])"_s)),
        u"Unsupported node kind"_s);
    QCOMPARE(graph.nodes.size(), 2);
    // validate() can be called again on what was kept and finds the same fault.
    TARQ_VERIFY_THROWS(graph.validate(), u"Unsupported node kind"_s);
}

void TestTaskGraph::fromJsonFallsBackToDefaultsOnWrongTypes_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("expected");

    // What a node becomes when nothing usable is given. The defaults that are not empty or zero
    // are the status QUEUED and the priority 1.
    const QString defaults = uR"({"id":"","title":"","kind":"","agent":"","status":"QUEUED",
        "dependencies":[],"input":{},"output":{},"priority":1,"revision":0})"_s;

    QTest::newRow("empty object") << u"{}"_s << defaults;
    // Nothing is converted from one type to another: the priority "2" gives 1, not 2, and a
    // dependency given as text gives an empty list.
    QTest::newRow("every key of the wrong type") << uR"({"id":1,"title":true,"kind":null,
        "agent":[],"status":3,"dependencies":"a","input":[1],"output":"x","priority":"2",
        "revision":false})"_s << defaults;
    QTest::newRow("whole fields are taken as they are") << uR"({"id":"a","title":"Экран",
        "kind":"code","agent":"coding","status":"RUNNING","dependencies":["b","c"],
        "input":{"path":"index.html"},"output":{"content":"x"},"priority":2,"revision":4})"_s
                                                        << uR"({"id":"a","title":"Экран",
        "kind":"code","agent":"coding","status":"RUNNING","dependencies":["b","c"],
        "input":{"path":"index.html"},"output":{"content":"x"},"priority":2,"revision":4})"_s;
    // The default status applies when the key is missing or not a string. An empty string is a
    // string and is kept.
    QTest::newRow("empty status stays empty")
        << uR"({"status":""})"_s << uR"({"id":"","title":"","kind":"","agent":"",
        "status":"","dependencies":[],"input":{},"output":{},"priority":1,"revision":0})"_s;
    // Entries that are not strings keep their place as empty ids and are not dropped. That is what
    // lets load() report them as a missing dependency.
    QTest::newRow("non-string dependencies become empty ids")
        << uR"({"dependencies":["a",5,null,{"id":"b"}]})"_s << uR"({"id":"","title":"","kind":"",
        "agent":"","status":"QUEUED","dependencies":["a","","",""],"input":{},"output":{},
        "priority":1,"revision":0})"_s;
    // 2.5 is not rounded to 2 or 3, nor 0.1 to 0; both fields take their defaults.
    QTest::newRow("fractional numbers fall back")
        << uR"({"priority":2.5,"revision":0.1})"_s << defaults;
    // The values are one above the largest int and one below the smallest. The next row has the
    // extremes themselves, which are kept unchanged.
    QTest::newRow("numbers beyond int fall back")
        << uR"({"priority":2147483648,"revision":-2147483649})"_s << defaults;
    QTest::newRow("int extremes and no clamping")
        << uR"({"priority":2147483647,"revision":-2147483648})"_s
        << uR"({"id":"","title":"","kind":"","agent":"","status":"QUEUED","dependencies":[],
        "input":{},"output":{},"priority":2147483647,"revision":-2147483648})"_s;
    // JSON has one number type, so 3.0 and 1e3 count as the whole numbers 3 and 1000.
    QTest::newRow("whole doubles are whole numbers")
        << uR"({"priority":3.0,"revision":1e3})"_s << uR"({"id":"","title":"","kind":"",
        "agent":"","status":"QUEUED","dependencies":[],"input":{},"output":{},"priority":3,
        "revision":1000})"_s;
    // Converting a double this large to int is undefined in C++, so the range has to be checked
    // before any cast.
    QTest::newRow("huge numbers fall back")
        << uR"({"priority":1e300,"revision":-1e300})"_s << defaults;
}

void TestTaskGraph::fromJsonFallsBackToDefaultsOnWrongTypes()
{
    QFETCH(QString, node);
    QFETCH(QString, expected);
    // The comparison goes through toJson(), so all the fields it writes are compared at once. The
    // order of keys in the expected text does not matter.
    QCOMPARE(tarq::Node::fromJson(objectFrom(node)).toJson(), objectFrom(expected));
}

void TestTaskGraph::defaultNodeHasItsDocumentedJsonForm()
{
    QCOMPARE(tarq::Node().toJson(), objectFrom(uR"({"id":"","title":"","kind":"","agent":"",
        "status":"QUEUED","dependencies":[],"input":{},"output":{},"priority":1,"revision":0})"_s));
}

void TestTaskGraph::graphJsonKeepsPlanOrderAndEveryField()
{
    // Every key a node writes is spelled out, since toJson() would add a missing one with its
    // default and the arrays would differ. z stands before a, so sorting by id would be noticed.
    const QJsonArray plan = arrayFrom(uR"([
        {"id":"z","title":"Z","kind":"tool","agent":"terminal","status":"QUEUED",
         "dependencies":[],"input":{"program":"/bin/sh","arguments":["-c","true"]},
         "output":{},"priority":0,"revision":0},
        {"id":"a","title":"A","kind":"code","agent":"","status":"COMPLETED",
         "dependencies":["z"],"input":{"path":"a.txt"},"output":{"ok":true},
         "priority":2,"revision":3}])"_s);
    tarq::TaskGraph graph;
    graph.load(plan);
    QCOMPARE(graph.toJson(), plan);
    // An empty graph can be written out even though load() would refuse the empty array.
    QCOMPARE(tarq::TaskGraph().toJson(), QJsonArray());
}

void TestTaskGraph::readyNodesStartHighestPriorityFirstInPlanOrder_data()
{
    QTest::addColumn<QJsonArray>("nodes");
    // The expected numbers are positions in the node list, not ids or priorities.
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("no nodes") << arrayFrom(u"[]"_s) << QList<int>();
    QTest::newRow("priorities 1, 2, 1") << arrayFrom(uR"([{"id":"a","priority":1},
        {"id":"b","priority":2},{"id":"c","priority":1}])"_s)
                                        << QList<int> {1, 0, 2};
    // The priorities are 0, 2, 1, 2, 0, 1. Positions 1 and 3 have priority 2, positions 2 and 5
    // have 1, and positions 0 and 4 have 0, which gives 1, 3, 2, 5, 0, 4.
    QTest::newRow("stable among equals") << arrayFrom(uR"([{"id":"a","priority":0},
        {"id":"b","priority":2},{"id":"c","priority":1},{"id":"d","priority":2},
        {"id":"e","priority":0},{"id":"f","priority":1}])"_s)
                                         << QList<int> {1, 3, 2, 5, 0, 4};
    // Long enough that an unstable sort would reorder equals; the expectation is written from
    // the rule itself: every priority 2 node in plan order, then every 1, then every 0.
    QJsonArray many;
    QList<int> byPriority;
    // The priorities run 0, 1, 2 and repeat, since 7 leaves a remainder of 1 when divided by 3.
    // The expected list therefore starts with 2, 5, 8.
    for (int index = 0; index < 40; ++index)
        many.append(QJsonObject {{u"id"_s, u"n%1"_s.arg(index)}, {u"priority"_s, (index * 7) % 3}});
    for (const int priority : {2, 1, 0}) {
        for (int index = 0; index < 40; ++index) {
            if ((index * 7) % 3 == priority)
                byPriority.append(index);
        }
    }
    QTest::newRow("stable among 40 nodes") << many << byPriority;
    QTest::newRow("priorities outside 0..2 still order")
        << arrayFrom(uR"([{"id":"a","priority":-3},{"id":"b","priority":9}])"_s)
        << QList<int> {1, 0};
    // e has no status and gets the default QUEUED, so it is the one node that can start. The
    // lower-case "queued" of d is not recognised.
    QTest::newRow("running, empty and completed statuses never run") << arrayFrom(uR"([
        {"id":"a","status":"RUNNING"},{"id":"b","status":""},{"id":"c","status":"COMPLETED"},
        {"id":"d","status":"queued"},{"id":"e"}])"_s) << QList<int> {4};
    QTest::newRow("ready node whose dependencies are completed") << arrayFrom(uR"([
        {"id":"a","status":"COMPLETED"},{"id":"b","status":"COMPLETED"},
        {"id":"c","status":"READY","dependencies":["a","b"]}])"_s)
                                                                 << QList<int> {2};
    // c needs a and b, and b is still running. d needs a alone, so it starts in spite of its lower
    // priority.
    QTest::newRow("waits while one dependency is open") << arrayFrom(uR"([
        {"id":"a","status":"COMPLETED"},{"id":"b","status":"RUNNING"},
        {"id":"c","dependencies":["a","b"]},{"id":"d","dependencies":["a"],"priority":0}])"_s)
                                                        << QList<int> {3};
    QTest::newRow("lower-case completed does not unblock") << arrayFrom(uR"([
        {"id":"a","status":"completed"},{"id":"b","dependencies":["a"]}])"_s)
                                                           << QList<int>();
    // load() would refuse this plan, but graphOf() lets it through. The node with the unknown
    // dependency simply stays out of the result, and b can still start.
    QTest::newRow("unknown dependency never unblocks")
        << arrayFrom(uR"([{"id":"a","dependencies":["ghost"]},{"id":"b"}])"_s) << QList<int> {1};
}

void TestTaskGraph::readyNodesStartHighestPriorityFirstInPlanOrder()
{
    QFETCH(QJsonArray, nodes);
    QFETCH(QList<int>, expected);
    QCOMPARE(graphOf(nodes).ready(), expected);
}

void TestTaskGraph::completeNeedsEveryNodeCompleted_data()
{
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<bool>("expected");

    // A graph without nodes does not count as complete, although no node in it is unfinished.
    QTest::newRow("no nodes") << u"[]"_s << false;
    QTest::newRow("one completed node") << uR"([{"id":"a","status":"COMPLETED"}])"_s << true;
    QTest::newRow("lower-case completed") << uR"([{"id":"a","status":"completed"}])"_s << false;
    QTest::newRow("one node still running")
        << uR"([{"id":"a","status":"COMPLETED"},{"id":"b","status":"RUNNING"}])"_s << false;
    QTest::newRow("all completed")
        << uR"([{"id":"a","status":"COMPLETED"},{"id":"b","status":"COMPLETED"}])"_s << true;
}

void TestTaskGraph::completeNeedsEveryNodeCompleted()
{
    QFETCH(QString, nodes);
    QFETCH(bool, expected);
    QCOMPARE(graphOf(nodes).complete(), expected);
}

void TestTaskGraph::reachableFollowsEveryLinkOnce_data()
{
    // Each link is "from>to".
    QTest::addColumn<QStringList>("links");
    // The ids reached from "a", in the order in which the walk finds them.
    QTest::addColumn<QStringList>("reached");
    QTest::newRow("no links") << QStringList() << QStringList();
    QTest::newRow("a chain") << QStringList {u"a>b"_s, u"b>c"_s} << QStringList {u"b"_s, u"c"_s};
    // b and c are one step from a and come first. d is found through b, is skipped when c names it
    // again, and then leads to e.
    QTest::newRow("nearest first, shared ones once") << QStringList {u"a>b"_s, u"a>c"_s, u"b>d"_s,
        u"c>d"_s, u"d>e"_s} << QStringList {u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    // b links back to a, but the start itself does not appear in the result.
    QTest::newRow("a cycle back to the start")
        << QStringList {u"a>b"_s, u"b>a"_s, u"b>c"_s} << QStringList {u"b"_s, u"c"_s};
    QTest::newRow("what leads to the start is not reached")
        << QStringList {u"x>a"_s, u"a>b"_s} << QStringList {u"b"_s};
}

void TestTaskGraph::reachableFollowsEveryLinkOnce()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, reached);
    // Gives the targets of all links that start at the id, in the order of the list. For "a>b",
    // section 0 is "a" and the rest after the ">" is "b". An id without links gives an empty list,
    // which ends that branch of the walk.
    const auto linksOf = [&links](const QString &id) {
        QStringList to;
        for (const QString &link : links) {
            if (link.section(u'>', 0, 0) == id)
                to.append(link.section(u'>', 1));
        }
        return to;
    };
    // Every row starts from "a", so its links have to be written around that id.
    QCOMPARE(tarq::reachable(u"a"_s, linksOf), reached);
}

QTEST_GUILESS_MAIN(TestTaskGraph)
#include "test_taskgraph.moc"
