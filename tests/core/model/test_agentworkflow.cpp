/*
 * Runs tarq::validateAgentWorkflow over a table of agent rosters and pins down both which rosters
 * it accepts and which fault it names first. The data slot builds each roster, in code for the
 * long ones and from JSON text for the small ones, and pairs it with the message expected. Rows
 * with two faults at once fix the order of the checks: roster size, then ids, then links between
 * agents, where a differing stage outranks a missing chain mode.
 */
#include "model/AgentWorkflow.h"

#include "JsonText.h"
#include "TestSupport.h"

using namespace Qt::StringLiterals;
using tarq::test::arrayFrom;

namespace {

// count chain agents before the planner, each waiting for the one before it.
QJsonArray rosterOf(int count)
{
    QJsonArray agents;
    for (int index = 0; index < count; ++index) {
        QJsonObject agent {{u"id"_s, u"agent%1"_s.arg(index)},
            {u"name"_s, u"Агент %1"_s.arg(index)}, {u"parent"_s, u"planner"_s},
            {u"mode"_s, u"workflow"_s}};
        // Agent 0 gets no "after" key, so the chain has an open end: rosterOf(3) gives agent0,
        // agent1 waiting for agent0, and agent2 waiting for agent1.
        if (index > 0)
            agent.insert(u"after"_s, QJsonArray {u"agent%1"_s.arg(index - 1)});
        agents.append(agent);
    }
    return agents;
}

} // namespace

class TestAgentWorkflow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rosterRules_data();
    void rosterRules();
};

void TestAgentWorkflow::rosterRules_data()
{
    QTest::addColumn<QJsonArray>("agents");
    QTest::addColumn<QString>("message"); // null: the roster passes

    // The texts are compared with what the validator throws, so a change of wording there has to
    // be repeated here.
    const QString tooMany = u"Можно добавить до 24 агентов"_s;
    const QString badId = u"Повторный ID агента"_s;
    const QString notFound = u"Связанный агент не найден"_s;
    const QString otherStage = u"Связанные агенты должны работать перед одним этапом"_s;
    const QString notChained = u"Связи между агентами требуют режима цепочки"_s;
    const QString cycle = u"Связь создаёт цикл: агент не может ждать сам себя"_s;

    // Entry 3 becomes a copy of entry 2, so agent2 appears twice and agent4 waits for an agent3
    // that is gone. With 25 entries the size message must still win over both faults.
    QJsonArray tooManyAndRepeated = rosterOf(25);
    tooManyAndRepeated.replace(3, tooManyAndRepeated.at(2));
    // Agent 0 is made to wait for agent 23, which closes the chain into a ring of the largest size
    // allowed. The value from at() is a copy, so the changed object has to be put back with
    // replace().
    QJsonArray longCycle = rosterOf(24);
    QJsonObject first = longCycle.at(0).toObject();
    first.insert(u"after"_s, QJsonArray {u"agent23"_s});
    longCycle.replace(0, first);

    QTest::newRow("no agents") << QJsonArray() << QString();
    QTest::newRow("24 chained agents") << rosterOf(24) << QString();
    QTest::newRow("25 agents") << rosterOf(25) << tooMany;
    QTest::newRow("5000 agents") << rosterOf(5000) << tooMany;
    QTest::newRow("count before ids") << tooManyAndRepeated << tooMany;
    QTest::newRow("cycle through all 24") << longCycle << cycle;

    // The rows down to "non-object agent" share one message although only the first repeats an id:
    // an id that is empty, absent or not a string is refused in the same way as a duplicate.
    QTest::newRow("repeated id") << arrayFrom(uR"([{"id":"a"},{"id":"b"},{"id":"a"}])"_s) << badId;
    QTest::newRow("empty id") << arrayFrom(uR"([{"id":""}])"_s) << badId;
    QTest::newRow("missing id") << arrayFrom(uR"([{"name":"Без ID"}])"_s) << badId;
    QTest::newRow("numeric id") << arrayFrom(uR"([{"id":5}])"_s) << badId;
    QTest::newRow("non-object agent") << arrayFrom(uR"([{"id":"a"},"b"])"_s) << badId;
    // The first agent also waits for an unknown "ghost", yet the repeated id is what must be
    // reported.
    QTest::newRow("ids before links") << arrayFrom(uR"([
        {"id":"a","after":["ghost"],"mode":"workflow"},{"id":"a"}])"_s)
                                      << badId;

    QTest::newRow("waits for an unknown agent")
        << arrayFrom(uR"([{"id":"a","after":["ghost"],"mode":"workflow"}])"_s) << notFound;
    // "planner" is the stage the agent works before, not an id in the roster, so it cannot be
    // waited for.
    QTest::newRow("waits for a built-in role") << arrayFrom(uR"([
        {"id":"a","after":["planner"],"parent":"planner","mode":"workflow"}])"_s)
                                               << notFound;
    // The number 1 must not be matched with the agent whose id is the text "1".
    QTest::newRow("numeric link") << arrayFrom(uR"([
        {"id":"a","after":[1],"mode":"workflow"},{"id":"1","mode":"workflow"}])"_s)
                                  << notFound;

    QTest::newRow("linked before different stages") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"coding","mode":"workflow"},
        {"id":"b","parent":"planner","mode":"workflow"}])"_s)
                                                    << otherStage;
    // An absent parent and an empty one count as different stages, whereas the rows below show
    // that absent matches absent and absent matches null.
    QTest::newRow("absent parent and empty parent") << arrayFrom(uR"([
        {"id":"a","after":["b"],"mode":"workflow"},
        {"id":"b","parent":"","mode":"workflow"}])"_s)
                                                    << otherStage;
    // Both the stages and the modes are wrong here, and the stage message takes precedence.
    QTest::newRow("stage checked before mode") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"coding","mode":"delegate"},
        {"id":"b","parent":"planner"}])"_s) << otherStage;
    QTest::newRow("both parents absent") << arrayFrom(uR"([
        {"id":"a","after":["b"],"mode":"workflow"},{"id":"b","mode":"workflow"}])"_s)
                                         << QString();
    QTest::newRow("absent parent and null parent") << arrayFrom(uR"([
        {"id":"a","after":["b"],"mode":"workflow"},
        {"id":"b","parent":null,"mode":"workflow"}])"_s)
                                                   << QString();

    // The waiting agent is in workflow mode, but the one it waits for is not: both ends of a link
    // need the mode.
    QTest::newRow("linked agent delegates") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"coding","mode":"workflow"},
        {"id":"b","parent":"coding","mode":"delegate"}])"_s)
                                            << notChained;
    QTest::newRow("waiting agent without a mode") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"coding"},
        {"id":"b","parent":"coding","mode":"workflow"}])"_s)
                                                  << notChained;
    QTest::newRow("mode in the wrong case") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"coding","mode":"Workflow"},
        {"id":"b","parent":"coding","mode":"workflow"}])"_s)
                                            << notChained;

    QTest::newRow("two agents waiting for each other") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"coding","mode":"workflow"},
        {"id":"b","after":["a"],"parent":"coding","mode":"workflow"}])"_s)
                                                       << cycle;
    QTest::newRow("agent waiting for itself") << arrayFrom(uR"([
        {"id":"a","after":["a"],"parent":"coding","mode":"workflow"}])"_s)
                                              << cycle;

    QTest::newRow("chain of three") << arrayFrom(uR"([
        {"id":"a","after":["b"],"parent":"structure","mode":"workflow"},
        {"id":"b","after":["c"],"parent":"structure","mode":"workflow"},
        {"id":"c","parent":"structure","mode":"workflow"}])"_s)
                                    << QString();
    // c is reached from b directly and again through a. A walk that took every second visit for a
    // cycle would wrongly refuse this roster.
    QTest::newRow("shared predecessor is no cycle") << arrayFrom(uR"([
        {"id":"a","after":["c"],"mode":"workflow"},{"id":"b","after":["c","a"],"mode":"workflow"},
        {"id":"c","mode":"workflow"}])"_s) << QString();
    // Without links neither mode nor parent matters, not even a numeric parent. An empty "after"
    // list and an "after" given as text both count as no link.
    QTest::newRow("unlinked agents of any mode and stage") << arrayFrom(uR"([
        {"id":"a","parent":"coding","mode":"delegate"},{"id":"b","parent":7},
        {"id":"c","mode":"workflow","after":[]},{"id":"d","after":"a"}])"_s)
                                                           << QString();
}

void TestAgentWorkflow::rosterRules()
{
    QFETCH(QJsonArray, agents);
    QFETCH(QString, message);
    // The test is for null, not for empty, so a passing row must carry QString() and not an empty
    // literal.
    if (message.isNull())
        QCOMPARE(
            tarq::test::thrownMessage([&] { tarq::validateAgentWorkflow(agents); }), QString());
    else
        TARQ_VERIFY_THROWS(tarq::validateAgentWorkflow(agents), message);
}

// The guiless main creates no GUI application, so the test runs without a display. The moc output
// is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAgentWorkflow)
#include "test_agentworkflow.moc"
