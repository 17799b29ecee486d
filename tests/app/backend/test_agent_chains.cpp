/*
 * Checks the functions that edit a list of agents: finding a linked group, moving it under a
 * stage, adding and removing links, deleting an agent and appending the workflow template. An
 * agent is a JSON object whose "after" array holds the ids it waits for. Accepted edits are
 * compared with whole expected agents, so a stray change to another field fails as well, while
 * refused edits are compared by the exact text they throw. Several tests start from chainOfThree,
 * so a change to that list shifts their expectations together.
 */
#include "backend/AgentChains.h"

#include "JsonText.h"
#include "TestSupport.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;
using tarq::test::arrayFrom;

namespace {

const QString cycle = u"Связь создаёт цикл: агент не может ждать сам себя"_s;

// B waits for A and for M; F stands alone. All work before the planner, in chain mode.
const QString chainOfThree = uR"([
    {"id":"A","parent":"planner","mode":"workflow","kind":"specialist"},
    {"id":"B","parent":"planner","mode":"workflow","kind":"review","after":["A","M"]},
    {"id":"M","parent":"planner","mode":"workflow","kind":"specialist"},
    {"id":"F","parent":"observer","mode":"delegate","kind":"delegate"}])"_s;

// A list written as one text, its entries separated by commas (an entry may be empty).
QStringList listOf(const QString &entries)
{
    // Empty entries are kept: ",A" gives an empty text and "A". An empty text gives one empty
    // entry, not an empty list, which is why refused rows use QStringList() instead.
    return entries.split(u',');
}

// What a refused edit throws, or the empty text.
QString refusalOf(const std::function<void()> &edit)
{
    // Only std::runtime_error counts as a refusal; another kind of exception passes through and
    // fails the test.
    try {
        edit();
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// An index past the end gives an empty object, so a list that came out too short shows up as a
// failed comparison and not as a crash.
QJsonObject agentAt(const QJsonArray &agents, qsizetype index)
{
    return agents.at(index).toObject();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot it is named after, which then runs once per row. QFETCH finds columns by name and type, so
// the two halves must be changed together.
class AgentChainsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linkedGroups_data();
    void linkedGroups();
    void groupUnderStage_data();
    void groupUnderStage();
    void linking_data();
    void linking();
    void unlinkingKeepsStages();
    void removalPrunesLinks();
    void workflowTemplateIsAFiveAgentChain();
    void workflowTemplateNeedsFivePlaces_data();
    void workflowTemplateNeedsFivePlaces();
};

// Links count in both directions here, and the expected groups are written in sorted order because
// the test sorts what it finds.
void AgentChainsTest::linkedGroups_data()
{
    QTest::addColumn<QJsonArray>("agents");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("group");

    const QJsonArray three = arrayFrom(chainOfThree);
    // A has no "after" of its own. B is reached because it waits for A, and M only because B waits
    // for it too.
    QTest::newRow("from the agent waited for") << three << u"A"_s << listOf(u"A,B,M"_s);
    QTest::newRow("from the agent waiting") << three << u"B"_s << listOf(u"A,B,M"_s);
    QTest::newRow("from a second agent waited for") << three << u"M"_s << listOf(u"A,B,M"_s);
    QTest::newRow("an agent without links") << three << u"F"_s << listOf(u"F"_s);
    // An unknown id is not refused; it comes back as a group of one.
    QTest::newRow("an id no agent has") << three << u"ghost"_s << listOf(u"ghost"_s);
    // C's link to B is listed before B's link to A. A single pass that only grew A's group would
    // skip C, since B is not yet in the group at that point, and would end with A and B.
    QTest::newRow("a link met before its ends joined")
        << arrayFrom(uR"([{"id":"C","after":["B"]},{"id":"B","after":["A"]},{"id":"A"}])"_s)
        << u"A"_s << listOf(u"A,B,C"_s);
    QTest::newRow("two chains stay apart")
        << arrayFrom(uR"([{"id":"A"},{"id":"B","after":["A"]},{"id":"C"},
            {"id":"D","after":["C"]}])"_s)
        << u"D"_s << listOf(u"C,D"_s);
    // Z appears only inside a link and no agent carries that id, yet it belongs to the group.
    QTest::newRow("a dangling link brings its id")
        << arrayFrom(uR"([{"id":"B","after":["Z"]}])"_s) << u"B"_s << listOf(u"B,Z"_s);
    // The first agent has no id and so counts under the empty text, as does the link 7. The group
    // of A is therefore the empty text and "A".
    QTest::newRow("a missing id and a numeric link count as empty")
        << arrayFrom(uR"([{"after":["A"]},{"id":"A","after":[7]}])"_s) << u"A"_s << listOf(u",A"_s);
}

void AgentChainsTest::linkedGroups()
{
    QFETCH(QJsonArray, agents);
    QFETCH(QString, id);
    QFETCH(QStringList, group);

    QStringList found = tarq::component(agents, id).values();
    found.sort();
    QCOMPARE(found, group);
}

void AgentChainsTest::groupUnderStage_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("parents"); // of A, B, M, F afterwards

    // M is linked to B alone, so A moves only if the whole group is followed. F stands outside it
    // and keeps observer.
    QTest::newRow("the whole group moves")
        << u"M"_s << u"coding"_s << QString() << listOf(u"coding,coding,coding,observer"_s);
    QTest::newRow("the empty stage detaches the group")
        << u"A"_s << QString() << QString() << listOf(u",,,observer"_s);
    // F leaves observer for planner, where the other three already are, so all four parents read
    // the same.
    QTest::newRow("an agent alone")
        << u"F"_s << u"planner"_s << QString() << listOf(u"planner,planner,planner,planner"_s);
    // The parents column stays empty in refused rows, because the test returns before comparing
    // it.
    QTest::newRow("a role that is no stage")
        << u"A"_s << u"specialist"_s << u"Выберите этап"_s << QStringList();
    QTest::newRow("a stage in another case")
        << u"A"_s << u"Coding"_s << u"Выберите этап"_s << QStringList();
    // Both arguments are bad in this row, so the text that comes back shows which check runs
    // first.
    QTest::newRow("the stage is checked first")
        << u"ghost"_s << u"chat"_s << u"Выберите этап"_s << QStringList();
    QTest::newRow("no such agent")
        << u"ghost"_s << u"coding"_s << u"Агент не найден"_s << QStringList();
    // In the list "planner" occurs only as a parent, never as an id, so the search for an agent
    // does not find it.
    QTest::newRow("a built-in role is no agent")
        << u"planner"_s << u"coding"_s << u"Агент не найден"_s << QStringList();
}

void AgentChainsTest::groupUnderStage()
{
    QFETCH(QString, id);
    QFETCH(QString, parent);
    QFETCH(QString, refusal);
    QFETCH(QStringList, parents);

    const QJsonArray before = arrayFrom(chainOfThree);
    QJsonArray after;
    // When the edit throws, the assignment never happens and after stays empty, so there is
    // nothing further to compare in a refused row.
    QCOMPARE(refusalOf([&] { after = tarq::withGroupUnder(before, id, parent); }), refusal);
    if (!refusal.isEmpty())
        return;
    QStringList found;
    for (qsizetype index = 0; index < after.size(); ++index) {
        QJsonObject agent = agentAt(after, index);
        found.append(agent.value(u"parent").toString());
        // Only the stage moves: links, modes and kinds stay.
        agent.insert(u"parent"_s, agentAt(before, index).value(u"parent"));
        QCOMPARE(agent, agentAt(before, index));
    }
    // The loop covers only the agents that came back; comparing with the four expected parents
    // also catches a missing one.
    QCOMPARE(found, parents);
}

// A row reads as "to waits for from": the link is stored as from's id in to's "after" array.
void AgentChainsTest::linking_data()
{
    QTest::addColumn<QJsonArray>("agents");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QJsonArray>("expected");

    const QJsonArray three = arrayFrom(chainOfThree);
    // The two start under different stages, and it is A that moves, from coding to planner,
    // because the stage of the waiting agent wins.
    QTest::newRow("to waits for from, under to's stage")
        << arrayFrom(uR"([{"id":"A","parent":"coding","mode":"workflow","kind":"specialist"},
            {"id":"B","parent":"planner","mode":"workflow","kind":"specialist"}])"_s)
        << u"A"_s << u"B"_s << QString()
        << arrayFrom(uR"([{"id":"A","parent":"planner","mode":"workflow","kind":"specialist"},
            {"id":"B","parent":"planner","mode":"workflow","kind":"specialist","after":["A"]}])"_s);
    // B already waits for A, so the list must come back unchanged, without a second "A" in B's
    // links.
    QTest::newRow("a link made twice is kept once")
        << three << u"A"_s << u"B"_s << QString() << three;
    // B already waits for A, so letting A wait for B would leave each waiting for the other.
    QTest::newRow("the way back closes a cycle")
        << three << u"B"_s << u"A"_s << cycle << QJsonArray();
    // F changes in three fields: its parent becomes planner, its mode workflow and its kind
    // specialist. B keeps the kind review, and the new link goes after the existing A and M.
    QTest::newRow("a delegate joins as a specialist, a reviewer stays one")
        << three << u"F"_s << u"B"_s << QString() << arrayFrom(uR"([
            {"id":"A","parent":"planner","mode":"workflow","kind":"specialist"},
            {"id":"B","parent":"planner","mode":"workflow","kind":"review",
                "after":["A","M","F"]},
            {"id":"M","parent":"planner","mode":"workflow","kind":"specialist"},
            {"id":"F","parent":"planner","mode":"workflow","kind":"specialist"}])"_s);
    QTest::newRow("to without a stage takes from's")
        << arrayFrom(uR"([{"id":"A","parent":"planner","mode":"workflow"},
            {"id":"B","parent":"","mode":"workflow"}])"_s)
        << u"A"_s << u"B"_s << QString()
        << arrayFrom(uR"([{"id":"A","parent":"planner","mode":"workflow"},
            {"id":"B","parent":"planner","mode":"workflow","after":["A"]}])"_s);
    // An empty parent that is written out is a valid value meaning no stage, so it is kept. The
    // next row differs in that the parent is absent or not a text.
    QTest::newRow("both without a stage stay without one")
        << arrayFrom(uR"([{"id":"A","parent":"","mode":"workflow"},
            {"id":"B","parent":"","mode":"workflow"}])"_s)
        << u"A"_s << u"B"_s << QString() << arrayFrom(uR"([{"id":"A","parent":"","mode":"workflow"},
            {"id":"B","parent":"","mode":"workflow","after":["A"]}])"_s);
    // A has no parent and B has a number there; both count as missing and become coding. The mode
    // is written as well, but no kind is added to agents that had none.
    QTest::newRow("neither with a parent goes before coding")
        << arrayFrom(uR"([{"id":"A"},{"id":"B","parent":7}])"_s) << u"A"_s << u"B"_s << QString()
        << arrayFrom(uR"([{"id":"A","parent":"coding","mode":"workflow"},
            {"id":"B","parent":"coding","mode":"workflow","after":["A"]}])"_s);
    // Linking B to C joins A-B with C-D. A is not named in the call but moves to observer along
    // with B, and the links that existed before stay.
    QTest::newRow("two groups merge under to's stage")
        << arrayFrom(uR"([{"id":"A","parent":"planner","mode":"workflow"},
            {"id":"B","parent":"planner","mode":"workflow","after":["A"]},
            {"id":"C","parent":"observer","mode":"workflow"},
            {"id":"D","parent":"observer","mode":"workflow","after":["C"]}])"_s)
        << u"B"_s << u"C"_s << QString()
        << arrayFrom(uR"([{"id":"A","parent":"observer","mode":"workflow"},
            {"id":"B","parent":"observer","mode":"workflow","after":["A"]},
            {"id":"C","parent":"observer","mode":"workflow","after":["B"]},
            {"id":"D","parent":"observer","mode":"workflow","after":["C"]}])"_s);
    // This row and the next two share one refusal text: the same id twice, an unknown to and an
    // unknown from are not told apart.
    QTest::newRow("an agent with itself")
        << three << u"A"_s << u"A"_s << u"Выберите двух разных агентов"_s << QJsonArray();
    QTest::newRow("an agent with no agent")
        << three << u"A"_s << u"ghost"_s << u"Выберите двух разных агентов"_s << QJsonArray();
    QTest::newRow("no agent with an agent")
        << three << u"ghost"_s << u"A"_s << u"Выберите двух разных агентов"_s << QJsonArray();
}

void AgentChainsTest::linking()
{
    QFETCH(QJsonArray, agents);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, refusal);
    QFETCH(QJsonArray, expected);

    QJsonArray after;
    QCOMPARE(refusalOf([&] { after = tarq::withLink(agents, from, to); }), refusal);
    // A refused row leaves expected empty and is judged by its text alone.
    if (refusal.isEmpty())
        QCOMPARE(after, expected);
}

void AgentChainsTest::unlinkingKeepsStages()
{
    const QJsonArray three = arrayFrom(chainOfThree);

    // B no longer waits for A; A keeps the stage it had in the group.
    QCOMPARE(tarq::withoutLink(three, u"A"_s, u"B"_s), arrayFrom(uR"([
        {"id":"A","parent":"planner","mode":"workflow","kind":"specialist"},
        {"id":"B","parent":"planner","mode":"workflow","kind":"review","after":["M"]},
        {"id":"M","parent":"planner","mode":"workflow","kind":"specialist"},
        {"id":"F","parent":"observer","mode":"delegate","kind":"delegate"}])"_s));
    // A link that does not exist leaves the links as they are; an agent without links gets
    // an empty array.
    QJsonArray missing = tarq::withoutLink(three, u"B"_s, u"A"_s);
    QCOMPARE(agentAt(missing, 0).value(u"after"), QJsonValue(QJsonArray()));
    // The added empty array is the only difference allowed: once the first agent is put back, the
    // rest must equal the original list.
    missing.replace(0, agentAt(three, 0));
    QCOMPARE(missing, three);
    // When the waiting agent does not exist, no agent is rewritten, so not even an empty "after"
    // is added.
    QCOMPARE(tarq::withoutLink(three, u"A"_s, u"ghost"_s), three);
}

void AgentChainsTest::removalPrunesLinks()
{
    const QJsonArray three = arrayFrom(chainOfThree);

    // B loses only the link to A and still waits for M. The agents left behind keep their stage,
    // mode and kind, even though the group shrank.
    QCOMPARE(tarq::withoutAgent(three, u"A"_s), arrayFrom(uR"([
        {"id":"B","parent":"planner","mode":"workflow","kind":"review","after":["M"]},
        {"id":"M","parent":"planner","mode":"workflow","kind":"specialist","after":[]},
        {"id":"F","parent":"observer","mode":"delegate","kind":"delegate","after":[]}])"_s));
    // Removing nobody keeps every agent, each with its links written out.
    const QJsonArray nobody = tarq::withoutAgent(three, u"ghost"_s);
    QCOMPARE(nobody.size(), three.size());
    for (qsizetype index = 0; index < nobody.size(); ++index) {
        QJsonObject agent = agentAt(three, index);
        // A missing "after" reads as an empty array, so A, M and F are expected to gain one, while
        // B keeps A and M.
        agent.insert(u"after"_s, agent.value(u"after").toArray());
        QCOMPARE(agentAt(nobody, index), agent);
    }
    // Every agent of a repeated id goes.
    QCOMPARE(tarq::withoutAgent(arrayFrom(uR"([{"id":"X"},{"id":"Y"},{"id":"X"}])"_s), u"X"_s),
        arrayFrom(uR"([{"id":"Y","after":[]}])"_s));
}

void AgentChainsTest::workflowTemplateIsAFiveAgentChain()
{
    const QJsonArray existing = arrayFrom(chainOfThree);
    const QJsonArray agents = tarq::withWorkflowTemplate(existing);

    QCOMPARE(agents.size(), existing.size() + 5);
    // The template is appended: the agents that were there keep their places and their content.
    for (qsizetype index = 0; index < existing.size(); ++index)
        QCOMPARE(agentAt(agents, index), agentAt(existing, index));
    QStringList ids;
    for (qsizetype index = existing.size(); index < agents.size(); ++index) {
        const QString agentId = agentAt(agents, index).value(u"id").toString();
        // The ids are generated, so only their form can be checked: the prefix takes 7 of the 43
        // characters and leaves 36.
        QVERIFY2(agentId.startsWith(u"custom_"_s) && agentId.size() == 43, qPrintable(agentId));
        QVERIFY(!ids.contains(agentId));
        ids.append(agentId);
    }
    // Builds the whole expected agent from the ids just collected, since the links name ids that
    // are known only after the call. Its index counts from the template's first agent, 0 to 4,
    // while agentAt() needs the place in the full list.
    const auto expected = [&ids](qsizetype index, const QString &name, const QJsonArray &after,
                              int priority, const QString &kind, const QString &rules) {
        return QJsonObject {{u"id"_s, ids.at(index)}, {u"name"_s, name}, {u"rules"_s, rules},
            {u"after"_s, after}, {u"priority"_s, priority}, {u"kind"_s, kind},
            {u"mode"_s, u"workflow"_s}, {u"parent"_s, u"coding"_s}, {u"enabled"_s, true}};
    };
    const qsizetype first = existing.size();
    // The empty braces become an empty array, so the first agent must carry an "after" field even
    // though it waits for nobody.
    QCOMPARE(agentAt(agents, first + 0),
        expected(0, u"Дизайн"_s, {}, 100, u"specialist"_s,
            u"Подготовь дизайн интерфейса: структура экранов, состояния, визуальный стиль и "
            u"доступность. Передай конкретные решения команде."_s));
    QCOMPARE(agentAt(agents, first + 1),
        expected(1, u"Фронтенд"_s, {ids.at(0)}, 80, u"specialist"_s,
            u"На основе дизайна подготовь компоненты, взаимодействия, адаптивность и контракт "
            u"API. Опиши требования к реализации."_s));
    // This agent waits for the first one, not for the second, so the chain forks here into two
    // branches that do not depend on each other.
    QCOMPARE(agentAt(agents, first + 2),
        expected(2, u"Бэкенд"_s, {ids.at(0)}, 70, u"specialist"_s,
            u"На основе дизайна подготовь данные, API и обработку ошибок. Если сервер не нужен, "
            u"явно предложи локальное решение."_s));
    // Both branches meet again here: this agent waits for the second and the third. Priorities
    // fall along the template as 100, 80, 70, 60 and 50.
    QCOMPARE(agentAt(agents, first + 3),
        expected(3, u"Объединение"_s, {ids.at(1), ids.at(2)}, 60, u"specialist"_s,
            u"Сопоставь результаты фронтенда и бэкенда, согласуй интерфейсы и собери единую "
            u"инструкцию для разработчика."_s));
    // The last agent waits only for the one that joins the branches, and is the only one in the
    // template of kind review.
    QCOMPARE(agentAt(agents, first + 4),
        expected(4, u"Проверка проекта"_s, {ids.at(3)}, 50, u"review"_s,
            u"Проверь согласованность проекта и требования пользователя до написания кода. Не "
            u"требуй готовые файлы на этапе проектирования."_s));

    // A second template is a chain of its own, beside the first.
    const QJsonArray twice = tarq::withWorkflowTemplate(agents);
    // The counts go from 4 to 9 to 14, so the second template's first agent sits at index 9, which
    // is agents.size().
    QCOMPARE(twice.size(), agents.size() + 5);
    QVERIFY(!ids.contains(agentAt(twice, agents.size()).value(u"id").toString()));
    // A group of exactly five shows that the copy's links name its own ids; a link into the first
    // template would join the two and give ten.
    QCOMPARE(
        tarq::component(twice, agentAt(twice, agents.size()).value(u"id").toString()).size(), 5);
}

// The two rows pin the limit from both sides: 19 and 5 make 24, which is accepted, while 20 and 5
// would make 25.
void AgentChainsTest::workflowTemplateNeedsFivePlaces_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("19 agents leave five places") << 19 << QString();
    QTest::newRow("20 agents leave four") << 20 << u"Для шаблона нужно 5 свободных мест"_s;
}

void AgentChainsTest::workflowTemplateNeedsFivePlaces()
{
    QFETCH(int, existing);
    QFETCH(QString, refusal);

    // The agents carry nothing but distinct ids, since only their number matters here.
    QJsonArray agents;
    for (int index = 0; index < existing; ++index)
        agents.append(QJsonObject {{u"id"_s, u"agent%1"_s.arg(index)}});
    QJsonArray after;
    QCOMPARE(refusalOf([&] { after = tarq::withWorkflowTemplate(agents); }), refusal);
    // The fixed 24 fits the one accepted row, 19 existing agents and 5 new ones; another accepted
    // row would need its own total.
    if (refusal.isEmpty())
        QCOMPARE(after.size(), 24);
}

// Supplies a main() without a GUI application. The include below it brings in the generated
// meta-object code, which a Q_OBJECT class defined in a source file needs.
QTEST_GUILESS_MAIN(AgentChainsTest)
#include "test_agent_chains.moc"
