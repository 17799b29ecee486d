/*
 * Checks the agents that tarq::AgentFactory::create makes from a role, a name, capabilities and
 * tools, and their JSON form. One data-driven test covers the roles with a prompt of their own and
 * two without, taking the expected text from the compiled-in resource. The others check that given
 * tools and names are kept, that two calls give different ids and that the JSON has an exact set
 * of keys. The tests share no state, so their order does not matter.
 */
#include "agents/AgentFactory.h"
#include "agents/PromptManager.h"

#include "PromptResources.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Accepts only a random (version 4) UUID in lower case without braces: the third group must start
// with 4 and the fourth with 8, 9, a or b.
bool isUuid(const QString &text)
{
    static const QRegularExpression uuid(
        u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
    return uuid.match(text).hasMatch();
}

} // namespace

class TestAgentFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makesAnAgentForEveryRole_data();
    void makesAnAgentForEveryRole();
    void codingAgentKeepsItsToolsAndGetsFreshIds();
    void namedAgentKeepsItsNameAndGetsSpecialistPrompt();
    void jsonFormCarriesEveryField();
};

void TestAgentFactory::makesAnAgentForEveryRole_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("promptOf");

    for (const QString &role : tarq::test::promptRoles())
        QTest::newRow(qPrintable(role)) << role << role;
    // Neither of these two is in promptRoles(), so the specialist text is expected while the role
    // itself must stay as given.
    QTest::newRow("terminal") << u"terminal"_s << u"specialist"_s;
    QTest::newRow("custom agent id") << u"agent-7f3e"_s << u"specialist"_s;
}

void TestAgentFactory::makesAnAgentForEveryRole()
{
    QFETCH(QString, role);
    QFETCH(QString, promptOf);

    const tarq::Agent agent = tarq::AgentFactory::create(role, QString());
    QVERIFY(isUuid(agent.id));
    // The name was passed empty, so the role takes its place.
    QCOMPARE(agent.name, role);
    QCOMPARE(agent.role, role);
    // A missing resource reads as a null string, which equals an empty prompt; without this check
    // the next comparison could pass on two empty texts.
    QVERIFY(!agent.systemPrompt.isEmpty());
    QCOMPARE(agent.systemPrompt, tarq::test::promptResource(promptOf));
    QVERIFY(agent.capabilities.isEmpty());
    QVERIFY(agent.allowedTools.isEmpty());
    QCOMPARE(agent.tokenBudget, 16000);
}

void TestAgentFactory::codingAgentKeepsItsToolsAndGetsFreshIds()
{
    // Not in alphabetical order, so a factory that sorted the tools would fail the comparison
    // below.
    const QStringList tools = {u"write_file"_s, u"read_file"_s};
    const tarq::Agent first = tarq::AgentFactory::create(u"coding"_s, QString(), {}, tools);
    const tarq::Agent second = tarq::AgentFactory::create(u"coding"_s, QString(), {}, tools);

    QCOMPARE(first.name, u"coding"_s);
    QCOMPARE(first.allowedTools, tools);
    QVERIFY(first.systemPrompt.contains(u"Return files:array of {path:string,content:string}."_s));
    QCOMPARE(first.tokenBudget, 16000);
    QVERIFY(isUuid(first.id));
    QVERIFY(isUuid(second.id));
    QVERIFY(first.id != second.id);
}

void TestAgentFactory::namedAgentKeepsItsNameAndGetsSpecialistPrompt()
{
    const tarq::Agent agent = tarq::AgentFactory::create(
        u"terminal"_s, u"Terminal Agent"_s, {u"process"_s}, {u"run_command"_s});

    QCOMPARE(agent.name, u"Terminal Agent"_s);
    QCOMPARE(agent.role, u"terminal"_s);
    QCOMPARE(agent.capabilities, QStringList {u"process"_s});
    QCOMPARE(agent.allowedTools, QStringList {u"run_command"_s});
    QCOMPARE(agent.systemPrompt, tarq::PromptManager::get(u"specialist"_s));
}

void TestAgentFactory::jsonFormCarriesEveryField()
{
    const tarq::Agent agent = tarq::AgentFactory::create(
        u"coding"_s, u"Кодер"_s, {}, {u"write_file"_s, u"read_file"_s});
    const QJsonObject json = agent.toJson();

    QStringList keys = json.keys();
    keys.sort();
    // The whole list is compared, so an extra field fails here just as a missing one does.
    QCOMPARE(keys,
        QStringList({u"allowed_tools"_s, u"capabilities"_s, u"id"_s, u"name"_s, u"role"_s,
            u"system_prompt"_s, u"token_budget"_s}));
    QCOMPARE(json.value(u"id").toString(), agent.id);
    QCOMPARE(json.value(u"name").toString(), u"Кодер"_s);
    QCOMPARE(json.value(u"role").toString(), u"coding"_s);
    QCOMPARE(json.value(u"system_prompt").toString(), agent.systemPrompt);
    // toArray() gives an empty array for a missing or wrongly typed value too, so the type is
    // checked before the emptiness.
    QVERIFY(json.value(u"capabilities").isArray());
    QVERIFY(json.value(u"capabilities").toArray().isEmpty());
    QCOMPARE(json.value(u"allowed_tools").toArray(), QJsonArray({u"write_file"_s, u"read_file"_s}));
    QVERIFY(json.value(u"token_budget").isDouble());
    QCOMPARE(json.value(u"token_budget").toInt(), 16000);
}

QTEST_GUILESS_MAIN(TestAgentFactory)
#include "test_agentfactory.moc"
