/*
 * Exercises the agent roster of tarq::Backend, comparing what it keeps in memory with the
 * workspace-ui row in the database file. The two table-driven tests describe one operation per row
 * as data: perform turns its name into a call and verifyOperation checks the message, the signal
 * count and the stored row. Expected rosters are built by small helpers that copy a JSON object
 * and change one part of it. Preferences are seeded before the backend is opened, because it takes
 * them over when it loads. The remaining tests cover what a row can't express: the key store,
 * download generations, calls through the meta-object and the profile list shown to the interface.
 */
#include "BackendTestKit.h"

#include "JsonText.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;
using tarq::test::arrayFrom;
using tarq::test::BackendKit;
using tarq::test::objectFrom;

namespace {

// What the preference object holds after its first load, besides what a test seeds.
QJsonObject withDefaults(QJsonObject preferences)
{
    // These inserts overwrite, so a test can't seed another value for the three keys through this
    // helper. A seeded object has to hold them already, or the comparison of backend.preferences
    // with the seed after a refusal would fail.
    for (const QString &key : {u"computer_access"_s, u"glass"_s, u"animations"_s})
        preferences.insert(key, true);
    return preferences;
}

// A complete workflow specialist without a stage. It has no "after" key, which matters to tests
// that check when an operation starts writing one.
QJsonObject agentRecord(const QString &agentId)
{
    return {{u"id"_s, agentId}, {u"name"_s, u"Агент "_s + agentId}, {u"parent"_s, QString()},
        {u"mode"_s, u"workflow"_s}, {u"kind"_s, u"specialist"_s}, {u"priority"_s, 50},
        {u"rules"_s, QString()}, {u"enabled"_s, true}};
}

// Ids run from a0 to a(count - 1), so they are unique and a roster of 23 or 24 breaks no rule
// other than the limit under test.
QJsonArray agentsOf(int count)
{
    QJsonArray agents;
    for (int index = 0; index < count; ++index)
        agents.append(agentRecord(u"a%1"_s.arg(index)));
    return agents;
}

QJsonObject rosterOf(const QJsonArray &agents)
{
    return withDefaults({{u"custom_agents"_s, agents}});
}

// Appends at the end, where the backend is expected to put a new agent. A roster without
// "custom_agents" works too, since the missing value reads as an empty array.
QJsonObject withAgent(const QJsonObject &preferences, const QJsonObject &agent)
{
    QJsonObject next = preferences;
    QJsonArray agents = next.value(u"custom_agents").toArray();
    agents.append(agent);
    next.insert(u"custom_agents"_s, agents);
    return next;
}

// Takes the preferences by value, so the caller's object stays as it was and one base roster can
// serve many rows.
QJsonObject withKey(QJsonObject preferences, const QString &key, const QJsonValue &value)
{
    preferences.insert(key, value);
    return preferences;
}

// B waits for A and for M, before the planner; F is a delegate of its own.
const QString chainOfThree = uR"([
    {"id":"A","name":"Аналитик","parent":"planner","mode":"workflow","kind":"specialist",
        "priority":50,"rules":"","enabled":true},
    {"id":"B","name":"Ревьюер","parent":"planner","mode":"workflow","kind":"review",
        "priority":50,"rules":"","enabled":true,"after":["A","M"]},
    {"id":"M","name":"Макет","parent":"planner","mode":"workflow","kind":"specialist",
        "priority":50,"rules":"","enabled":true},
    {"id":"F","name":"Помощник","parent":"","mode":"delegate","kind":"delegate",
        "priority":50,"rules":"","enabled":true}])"_s;

// A is waited for by B only, and M is the second agent B waits for; A, M and F have no "after" key
// at all. Expected results depend on that difference between a missing and an empty list.
QJsonObject chainRoster()
{
    return rosterOf(arrayFrom(chainOfThree));
}

// The roster with agent id changed by edit.
QJsonObject edited(const QJsonObject &preferences, const QString &agentId,
    const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray agents = preferences.value(u"custom_agents").toArray();
    for (qsizetype index = 0; index < agents.size(); ++index) {
        // toObject returns a copy, so the edit has no effect on the array until replace writes it
        // back below.
        QJsonObject agent = agents.at(index).toObject();
        // The loop goes on after a match, so records sharing an id would all be edited. An id that
        // matches nothing gives back an equal roster, which would hide a mistyped id in an
        // expected value.
        if (agent.value(u"id").toString() != agentId)
            continue;
        edit(agent);
        agents.replace(index, agent);
    }
    return withKey(preferences, u"custom_agents"_s, agents);
}

// The expected record of addAgent. The priority and the texts go in as they should be stored,
// already clamped, trimmed or cut, because this helper adjusts nothing. The id is the same text
// that withNewIdNamed writes into the stored roster.
QJsonObject newAgent(const QString &name, const QString &parent, int priority, const QString &rules)
{
    return {{u"id"_s, u"NEW"_s}, {u"name"_s, name}, {u"parent"_s, parent},
        {u"mode"_s, u"workflow"_s}, {u"kind"_s, u"specialist"_s}, {u"priority"_s, priority},
        {u"rules"_s, rules}, {u"enabled"_s, true}};
}

// Compared with the stored rules as a whole, so a change of a single character in the backend's
// text has to be repeated here.
const QString mediaRules
    = u"Проанализируй переданные изображения по запросу пользователя. Опиши наблюдаемые детали, "
      u"текст, композицию и требования для команды. Если пиксели не переданы или модель не "
      u"поддерживает изображения, явно сообщи об этом. Для видео анализируй только "
      u"предоставленные кадры с указанными временами; не утверждай, что слышал звук или видел "
      u"весь ролик. Передай главному агенту подробное описание и требования для плана. Не "
      u"выдумывай содержимое файлов."_s;

// The expected record of addMediaAgent: it hangs under the orchestrator with priority 80, and its
// only task is the same word as its media type.
QJsonObject mediaAgent(const QString &name, const QString &type)
{
    return {{u"id"_s, u"NEW"_s}, {u"name"_s, name}, {u"parent"_s, u"orchestrator"_s},
        {u"mode"_s, u"workflow"_s}, {u"kind"_s, u"specialist"_s}, {u"media_analysis"_s, type},
        {u"tasks"_s, QJsonArray {type}}, {u"priority"_s, 80}, {u"enabled"_s, true},
        {u"rules"_s, mediaRules}};
}

// Every column of the stored preference row, as the database file holds it.
QList<QVariantList> settingsRow(const BackendKit &kit)
{
    // Reads the file through its own connection, not through the backend, so it shows what was
    // really written. The "updated" column is included so that a changed time shows even if the
    // body is the same.
    const tarq::test::RawDatabase raw(kit.databasePath());
    return raw.rows(u"SELECT id, task, body, updated FROM settings WHERE id='workspace-ui'"_s);
}

QJsonObject storedPreferences(const BackendKit &kit)
{
    const tarq::test::RawDatabase raw(kit.databasePath());
    return tarq::test::rawBody(raw, u"settings"_s, u"workspace-ui"_s);
}

// The object with the new agent's id written as "NEW", so a row can expect it.
QJsonObject withNewIdNamed(const QJsonObject &object, const QString &agentId)
{
    // Replacing in the serialized text reaches the id wherever it stands, in nested links as well
    // as in the record itself. The quotes around it limit the match to whole strings, so an id
    // that is only part of a longer text is left alone.
    QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    text.replace(u'"' + agentId + u'"', u"\"NEW\""_s);
    return objectFrom(text);
}

// One operation of the roster by the name of its invokable; the result of the ones that
// return the new agent's id, else the empty text.
QString perform(tarq::Backend &backend, const QString &operation, const QStringList &arguments)
{
    // QStringList::value gives an empty text past the end, so a row may leave out trailing
    // arguments. A missing priority then becomes 0 through toInt: the row that adds only a name
    // expects priority 0, not the default of 50.
    const auto argument = [&arguments](qsizetype index) { return arguments.value(index); };
    if (operation == u"addAgent")
        return backend.addAgent(
            argument(0), argument(1), argument(2), argument(3).toInt(), argument(4));
    if (operation == u"addMediaAgent")
        return backend.addMediaAgent(argument(0));
    // From here on the operations return nothing, so control falls through to the empty text at
    // the end. Only "true" switches an agent on; any other text means off. For setAgentTasks the
    // first argument is the agent and all the rest are tasks.
    if (operation == u"configureAgent")
        backend.configureAgent(argument(0), argument(1), argument(2).toInt(), argument(3));
    else if (operation == u"setAgentEnabled")
        backend.setAgentEnabled(argument(0), argument(1) == u"true");
    else if (operation == u"setAgentTasks")
        backend.setAgentTasks(argument(0), arguments.mid(1));
    else if (operation == u"removeAgent")
        backend.removeAgent(argument(0));
    else if (operation == u"linkAgent")
        backend.linkAgent(argument(0), argument(1));
    else if (operation == u"connectAgents")
        backend.connectAgents(argument(0), argument(1));
    else if (operation == u"unlinkAgents")
        backend.unlinkAgents(argument(0), argument(1));
    else if (operation == u"addWorkflowTemplate")
        backend.addWorkflowTemplate();
    else
        qFatal("unknown operation %s", qPrintable(operation));
    // verifyOperation leaves the id check out for addWorkflowTemplate because its result is this
    // empty text too.
    return QString();
}

// Shared by both data functions. Every row must stream its values in this order and with these
// exact types, as QTest checks the type of each value against its column. The names must match the
// QFETCH lines in verifyOperation.
void operationColumns()
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QJsonObject>("after"); // the new agent's id written as "NEW"
}

// Runs the row's operation on a backend whose stored preferences are the row's `before`.
// A refusal must leave the stored row byte for byte as it was, and the object in memory too.
void verifyOperation(BackendKit &kit)
{
    QFETCH(QJsonObject, before);
    QFETCH(QString, operation);
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QFETCH(QJsonObject, after);

    // Seeding comes before open, so the backend loads this object instead of starting from a fresh
    // one.
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    tarq::Backend &backend = kit.open();
    const QList<QVariantList> rowBefore = settingsRow(kit);
    // Without this check, two empty results would compare equal later and a refusal would seem to
    // keep a row that was never there.
    QCOMPARE(rowBefore.size(), 1);
    // The spy is attached after open, so signals sent while loading don't count towards the
    // operation.
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);

    const QString result = perform(backend, operation, arguments);

    // For a row that should succeed the refusal is empty, so this one comparison also proves that
    // no message was left behind.
    QCOMPARE(backend.message, refusal);
    if (!refusal.isEmpty()) {
        QCOMPARE(result, QString());
        QCOMPARE(settingsRow(kit), rowBefore);
        QCOMPARE(backend.preferences, before);
        QCOMPARE(preferencesChanged.size(), 0);
        // The "after" column is not read for a refusal, which is why those rows pass an empty
        // object.
        return;
    }
    // Exactly one signal means that an operation touching several agents, such as a removal that
    // also drops links, still announces itself as one change.
    QCOMPARE(preferencesChanged.size(), 1);
    // Memory and file must agree before the expected value is looked at, so the comparison below
    // speaks for both.
    QCOMPARE(storedPreferences(kit), backend.preferences);
    QJsonObject stored = storedPreferences(kit);
    if (operation.startsWith(u"add"_s) && operation != u"addWorkflowTemplate") {
        // The prefix has 7 characters, which leaves 36 for the unique part of the id. The id is
        // random to the test, so only its shape can be checked before it is replaced by the fixed
        // text.
        QVERIFY2(result.startsWith(u"custom_"_s) && result.size() == 43, qPrintable(result));
        stored = withNewIdNamed(stored, result);
    }
    QCOMPARE(stored, after);
}

} // namespace

// QTest pairs a slot with the slot of the same name ending in _data and runs it once per row. Each
// test body makes its own BackendKit, so nothing carries over from one row or test to the next.
class BackendRosterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void customAgentOperations_data();
    void customAgentOperations();
    void chainOperations_data();
    void chainOperations();
    void shorterFormsOfAddAgent();
    void removalTakesTheAgentsKeyAlong();
    void removalOutdatesSkillDownloadsOnlyWhenItTookPlace();
    void workflowTemplateAppendsFiveAgents();
    void aFreshRosterShowsTheBuiltInRoles();
    void profilesJoinSwitchesSkillsAndEndpoints();
    void profilesShowTheKeysOperationsWrote();
};

void BackendRosterTest::customAgentOperations_data()
{
    operationColumns();
    // No "custom_agents" key at all, so the add rows also show that the first agent creates the
    // list.
    const QJsonObject none = withDefaults({});
    const QJsonObject chain = chainRoster();
    const QString limit = u"Можно добавить до 24 ролей, одновременно работают до 8"_s;
    // Exactly the longest rules that are kept whole; rows add characters to it to step over the
    // limit.
    const QString longRules = QString(8000, u'п');

    // addAgent
    QTest::newRow("add: the name is trimmed, the rules are not, 150 is 100")
        << none << u"addAgent"_s
        << QStringList {u"  Аналитик  "_s, u"planner"_s, QString(), u"150"_s, u"  правила  "_s}
        << QString()
        << withAgent(none, newAgent(u"Аналитик"_s, u"planner"_s, 100, u"  правила  "_s));
    // Priority -5 is raised to 0, the counterpart of 150 being lowered to 100 above. An empty
    // parent is accepted and stored as an empty text.
    QTest::newRow("add: a negative priority is 0, no stage is a choice")
        << none << u"addAgent"_s
        << QStringList {u"Тестировщик"_s, QString(), QString(), u"-5"_s, QString()} << QString()
        << withAgent(none, newAgent(u"Тестировщик"_s, QString(), 0, QString()));
    // 70 characters of name become 60, and 8000 + 5 characters of rules become 8000. addAgent cuts
    // silently here, while configureAgent refuses rules that are too long.
    QTest::newRow("add: a long name and long rules are cut")
        << none << u"addAgent"_s
        << QStringList {QString(70, u'Н'), u"coding"_s, QString(), u"50"_s, longRules + u"хвост"_s}
        << QString() << withAgent(none, newAgent(QString(60, u'Н'), u"coding"_s, 50, longRules));
    QTest::newRow("add: a blank name")
        << none << u"addAgent"_s << QStringList {u" \t "_s, u"planner"_s} << u"Введите имя агента"_s
        << QJsonObject();
    // 23 agents plus this one reach the limit of 24 and must still pass; the next row starts at 24
    // and must not.
    QTest::newRow("add: the 24th agent")
        << rosterOf(agentsOf(23)) << u"addAgent"_s << QStringList {u"Ещё"_s} << QString()
        << withAgent(rosterOf(agentsOf(23)), newAgent(u"Ещё"_s, QString(), 0, QString()));
    QTest::newRow("add: a 25th agent") << rosterOf(agentsOf(24)) << u"addAgent"_s
                                       << QStringList {u"Ещё"_s} << limit << QJsonObject();
    // Both the name and the count are wrong here, so the message shows which check comes first.
    QTest::newRow("add: the name is checked before the count")
        << rosterOf(agentsOf(24)) << u"addAgent"_s << QStringList {QString()}
        << u"Введите имя агента"_s << QJsonObject();
    // "specialist" is a kind of agent, not a stage an agent can hang under, so it is refused as a
    // parent.
    QTest::newRow("add: a role that is no stage")
        << none << u"addAgent"_s << QStringList {u"Агент"_s, u"specialist"_s}
        << u"Неизвестная родительская роль"_s << QJsonObject();
    QTest::newRow("add: a stage in another case")
        << none << u"addAgent"_s << QStringList {u"Агент"_s, u"Planner"_s}
        << u"Неизвестная родительская роль"_s << QJsonObject();

    // addMediaAgent
    QTest::newRow("media: photo") << none << u"addMediaAgent"_s << QStringList {u"photo"_s}
                                  << QString()
                                  << withAgent(none, mediaAgent(u"Анализ фото"_s, u"photo"_s));
    // Media agents count towards the same 24 places as agents added by hand, so the 24th still
    // fits.
    QTest::newRow("media: video, the 24th agent")
        << rosterOf(agentsOf(23)) << u"addMediaAgent"_s << QStringList {u"video"_s} << QString()
        << withAgent(rosterOf(agentsOf(23)), mediaAgent(u"Анализ кадров видео"_s, u"video"_s));
    QTest::newRow("media: a 25th agent has the shorter text")
        << rosterOf(agentsOf(24)) << u"addMediaAgent"_s << QStringList {u"photo"_s}
        << u"Можно добавить до 24 ролей"_s << QJsonObject();
    QTest::newRow("media: another type") << none << u"addMediaAgent"_s << QStringList {u"audio"_s}
                                         << u"Неизвестный тип анализа"_s << QJsonObject();
    QTest::newRow("media: a type in another case")
        << none << u"addMediaAgent"_s << QStringList {u"Photo"_s} << u"Неизвестный тип анализа"_s
        << QJsonObject();

    // configureAgent
    QTest::newRow("configure: 8000 characters of rules as they are, 101 is 100")
        << chain << u"configureAgent"_s
        << QStringList {u"M"_s, u" "_s + QString(7998, u'п') + u" "_s, u"101"_s, u"review"_s}
        << QString() << edited(chain, u"M"_s, [](QJsonObject &agent) {
               agent.insert(u"rules"_s, u" "_s + QString(7998, u'п') + u" "_s);
               agent.insert(u"priority"_s, 100);
               agent.insert(u"kind"_s, u"review"_s);
           });
    // F is a delegate with that mode already, so the expected edit changes only the rules and the
    // priority, with -3 raised to 0.
    QTest::newRow("configure: a delegate leaves the chains")
        << chain << u"configureAgent"_s
        << QStringList {u"F"_s, u"Помогай"_s, u"-3"_s, u"delegate"_s} << QString()
        << edited(chain, u"F"_s, [](QJsonObject &agent) {
               agent.insert(u"rules"_s, u"Помогай"_s);
               agent.insert(u"priority"_s, 0);
           });
    // The mode follows the kind: nothing in the arguments names "workflow", yet it has to change
    // together with the kind.
    QTest::newRow("configure: a delegate back to a specialist joins the chain mode")
        << chain << u"configureAgent"_s << QStringList {u"F"_s, QString(), u"40"_s, u"specialist"_s}
        << QString() << edited(chain, u"F"_s, [](QJsonObject &agent) {
               agent.insert(u"priority"_s, 40);
               agent.insert(u"kind"_s, u"specialist"_s);
               agent.insert(u"mode"_s, u"workflow"_s);
           });
    // 8001 characters, one over the limit. The stored rules of A must stay untouched and not
    // become a shortened text.
    QTest::newRow("configure: rules over 8000 are refused, not cut")
        << chain << u"configureAgent"_s
        << QStringList {u"A"_s, longRules + u"х"_s, u"50"_s, u"specialist"_s}
        << u"Правила: до 8000 символов"_s << QJsonObject();
    QTest::newRow("configure: a kind in another case")
        << chain << u"configureAgent"_s << QStringList {u"A"_s, QString(), u"50"_s, u"Review"_s}
        << u"Неизвестный режим агента"_s << QJsonObject();
    QTest::newRow("configure: no such agent")
        << chain << u"configureAgent"_s << QStringList {u"ghost"_s, QString(), u"50"_s, u"review"_s}
        << u"Агент не найден"_s << QJsonObject();
    QTest::newRow("configure: a built-in role is no custom agent")
        << chain << u"configureAgent"_s
        << QStringList {u"planner"_s, QString(), u"50"_s, u"review"_s} << u"Агент не найден"_s
        << QJsonObject();
    // B lists A in "after", and a delegate can't be part of a chain. The caller has to remove the
    // link first.
    QTest::newRow("configure: an agent waited for cannot be a delegate")
        << chain << u"configureAgent"_s << QStringList {u"A"_s, QString(), u"50"_s, u"delegate"_s}
        << u"Связи между агентами требуют режима цепочки"_s << QJsonObject();

    // setAgentEnabled
    QTest::newRow("switch: a built-in role off")
        << none << u"setAgentEnabled"_s << QStringList {u"planner"_s, u"false"_s} << QString()
        << withKey(none, u"disabled_agents"_s, QJsonArray {u"planner"_s});
    // The expected list holds the role once and moves it to the end, so [planner, observer]
    // becomes [observer, planner]. Code that relies on the order of this list would see the
    // change.
    QTest::newRow("switch: off again is once, and last")
        << withKey(none, u"disabled_agents"_s, QJsonArray {u"planner"_s, u"observer"_s})
        << u"setAgentEnabled"_s << QStringList {u"planner"_s, u"false"_s} << QString()
        << withKey(none, u"disabled_agents"_s, QJsonArray {u"observer"_s, u"planner"_s});
    QTest::newRow("switch: a built-in role on")
        << withKey(none, u"disabled_agents"_s, QJsonArray {u"planner"_s, u"observer"_s})
        << u"setAgentEnabled"_s << QStringList {u"planner"_s, u"true"_s} << QString()
        << withKey(none, u"disabled_agents"_s, QJsonArray {u"observer"_s});
    QTest::newRow("switch: a custom agent off")
        << chain << u"setAgentEnabled"_s << QStringList {u"M"_s, u"false"_s} << QString()
        << edited(chain, u"M"_s, [](QJsonObject &agent) { agent.insert(u"enabled"_s, false); });
    // An unknown id is not refused: the save and its signal still happen, but the roster is equal
    // to the one before and "ghost" doesn't enter "disabled_agents".
    QTest::newRow("switch: no such agent still saves")
        << chain << u"setAgentEnabled"_s << QStringList {u"ghost"_s, u"false"_s} << QString()
        << chain;

    // setAgentTasks
    const auto tasked = [&chain](const QStringList &tasks, const QString &media) {
        return edited(chain, u"A"_s, [&](QJsonObject &agent) {
            agent.insert(u"tasks"_s, QJsonArray::fromStringList(tasks));
            agent.insert(u"media_analysis"_s, media);
        });
    };
    // The input ocr, video, ocr is stored as ocr, video: the first place of a repeated task is
    // kept.
    QTest::newRow("tasks: repeats are dropped, ocr and video are both")
        << chain << u"setAgentTasks"_s << QStringList {u"A"_s, u"ocr"_s, u"video"_s, u"ocr"_s}
        << QString() << tasked({u"ocr"_s, u"video"_s}, u"both"_s);
    QTest::newRow("tasks: photo alone")
        << chain << u"setAgentTasks"_s << QStringList {u"A"_s, u"photo"_s} << QString()
        << tasked({u"photo"_s}, u"photo"_s);
    // "docs" takes no part in the media type, so ocr decides it and the result is "photo".
    QTest::newRow("tasks: ocr is a picture task")
        << chain << u"setAgentTasks"_s << QStringList {u"A"_s, u"docs"_s, u"ocr"_s} << QString()
        << tasked({u"docs"_s, u"ocr"_s}, u"photo"_s);
    QTest::newRow("tasks: video and docs")
        << chain << u"setAgentTasks"_s << QStringList {u"A"_s, u"video"_s, u"docs"_s} << QString()
        << tasked({u"video"_s, u"docs"_s}, u"video"_s);
    // Only the agent's id is passed, so mid(1) hands over an empty list. Both keys are still
    // written, as an empty array and an empty text.
    QTest::newRow("tasks: none") << chain << u"setAgentTasks"_s << QStringList {u"A"_s} << QString()
                                 << tasked({}, QString());
    // "code" is valid and only the second task is not. The whole list is refused, with nothing of
    // it stored.
    QTest::newRow("tasks: a task in another case")
        << chain << u"setAgentTasks"_s << QStringList {u"A"_s, u"code"_s, u"Photo"_s}
        << u"Неизвестная задача агента"_s << QJsonObject();
    QTest::newRow("tasks: a built-in role has none")
        << chain << u"setAgentTasks"_s << QStringList {u"orchestrator"_s, u"photo"_s}
        << u"Выберите своего агента"_s << QJsonObject();
    // Neither the agent nor the task exists, and the message about the task shows which check
    // comes first.
    QTest::newRow("tasks: the tasks are checked before the agent")
        << chain << u"setAgentTasks"_s << QStringList {u"ghost"_s, u"sound"_s}
        << u"Неизвестная задача агента"_s << QJsonObject();

    // removeAgent
    QTest::newRow("remove: links to the agent go in the same save")
        << chain << u"removeAgent"_s << QStringList {u"A"_s} << QString()
        << rosterOf(arrayFrom(uR"([
            {"id":"B","name":"Ревьюер","parent":"planner","mode":"workflow","kind":"review",
                "priority":50,"rules":"","enabled":true,"after":["M"]},
            {"id":"M","name":"Макет","parent":"planner","mode":"workflow","kind":"specialist",
                "priority":50,"rules":"","enabled":true,"after":[]},
            {"id":"F","name":"Помощник","parent":"","mode":"delegate","kind":"delegate",
                "priority":50,"rules":"","enabled":true,"after":[]}])"_s));
    // A removal that finds nobody still adds an empty "after" to A, M and F. B is left out of the
    // loop because it already has a list, and both agents in it still exist.
    QJsonObject nobodyRemoved = chain;
    for (const QString &agentId : {u"A"_s, u"M"_s, u"F"_s}) {
        nobodyRemoved = edited(nobodyRemoved, agentId,
            [](QJsonObject &agent) { agent.insert(u"after"_s, QJsonArray()); });
    }
    QTest::newRow("remove: no such agent still saves")
        << chain << u"removeAgent"_s << QStringList {u"ghost"_s} << QString() << nobodyRemoved;
}

void BackendRosterTest::customAgentOperations()
{
    BackendKit kit;
    verifyOperation(kit);
}

void BackendRosterTest::chainOperations_data()
{
    operationColumns();
    const QJsonObject chain = chainRoster();
    // A, B and M form one group through B's links and must share a stage, so they move together. F
    // has no link to them and keeps its empty parent.
    const auto underStage = [&chain](const QString &stage) {
        QJsonObject moved = chain;
        for (const QString &agentId : {u"A"_s, u"B"_s, u"M"_s}) {
            moved = edited(
                moved, agentId, [&stage](QJsonObject &agent) { agent.insert(u"parent"_s, stage); });
        }
        return moved;
    };

    // M is named, but A moves as well: the group is followed from M to B, which waits for it, and
    // from there to A.
    QTest::newRow("link: the group moves to a stage")
        << chain << u"linkAgent"_s << QStringList {u"M"_s, u"coding"_s} << QString()
        << underStage(u"coding"_s);
    QTest::newRow("link: the empty stage detaches the group")
        << chain << u"linkAgent"_s << QStringList {u"A"_s, QString()} << QString()
        << underStage(QString());
    QTest::newRow("link: a role that is no stage")
        << chain << u"linkAgent"_s << QStringList {u"A"_s, u"specialist"_s} << u"Выберите этап"_s
        << QJsonObject();
    QTest::newRow("link: no such agent")
        << chain << u"linkAgent"_s << QStringList {u"ghost"_s, u"coding"_s} << u"Агент не найден"_s
        << QJsonObject();
    // With a stage on either side, connectAgents sets the parent of the group and adds no entry to
    // any "after" list. This row and the next give the stage second and first.
    QTest::newRow("connect: onto a stage moves the group, links stay")
        << chain << u"connectAgents"_s << QStringList {u"A"_s, u"observer"_s} << QString()
        << underStage(u"observer"_s);
    QTest::newRow("connect: from a stage moves the group, links stay")
        << chain << u"connectAgents"_s << QStringList {u"observer"_s, u"B"_s} << QString()
        << underStage(u"observer"_s);
    // One side has to be a custom agent; two stages leave nothing whose parent could change.
    QTest::newRow("connect: two stages")
        << chain << u"connectAgents"_s << QStringList {u"planner"_s, u"coding"_s}
        << u"Агент не найден"_s << QJsonObject();
    QTest::newRow("connect: a stage and no agent")
        << chain << u"connectAgents"_s << QStringList {u"ghost"_s, u"coding"_s}
        << u"Агент не найден"_s << QJsonObject();
    // The first argument is the agent waited for and the second is the one that waits, so F goes
    // into M's list. F also takes over M's stage, planner, and stops being a delegate, since links
    // are only allowed between chain agents.
    QTest::newRow("connect: a delegate joins the chain as a specialist")
        << chain << u"connectAgents"_s << QStringList {u"F"_s, u"M"_s} << QString()
        << edited(edited(chain, u"F"_s,
                      [](QJsonObject &agent) {
                          agent.insert(u"parent"_s, u"planner"_s);
                          agent.insert(u"mode"_s, u"workflow"_s);
                          agent.insert(u"kind"_s, u"specialist"_s);
                      }),
               u"M"_s, [](QJsonObject &agent) { agent.insert(u"after"_s, QJsonArray {u"F"_s}); });
    // B already waits for A, so the result equals the starting roster, though it still counts as
    // one save.
    QTest::newRow("connect: twice keeps one link")
        << chain << u"connectAgents"_s << QStringList {u"A"_s, u"B"_s} << QString() << chain;
    // A would wait for B while B waits for A, so neither could start.
    QTest::newRow("connect: the way back is a cycle")
        << chain << u"connectAgents"_s << QStringList {u"B"_s, u"A"_s}
        << u"Связь создаёт цикл: агент не может ждать сам себя"_s << QJsonObject();
    QTest::newRow("connect: an agent with itself")
        << chain << u"connectAgents"_s << QStringList {u"A"_s, u"A"_s}
        << u"Выберите двух разных агентов"_s << QJsonObject();
    QTest::newRow("connect: an agent with no agent")
        << chain << u"connectAgents"_s << QStringList {u"A"_s, u"ghost"_s}
        << u"Выберите двух разных агентов"_s << QJsonObject();
    // B keeps its other link to M, and A stays under the planner even though nothing waits for it
    // any more.
    QTest::newRow("unlink: the link goes, the stage stays")
        << chain << u"unlinkAgents"_s << QStringList {u"A"_s, u"B"_s} << QString()
        << edited(chain, u"B"_s,
               [](QJsonObject &agent) { agent.insert(u"after"_s, QJsonArray {u"M"_s}); });
    QTest::newRow("unlink: a link that does not exist still saves")
        << chain << u"unlinkAgents"_s << QStringList {u"F"_s, u"ghost"_s} << QString() << chain;
    // 20 agents plus 5 would make 25, one more than the limit. The template is added whole or not
    // at all.
    QTest::newRow("template: four places are too few")
        << rosterOf(agentsOf(20)) << u"addWorkflowTemplate"_s << QStringList()
        << u"Для шаблона нужно 5 свободных мест"_s << QJsonObject();
    // There is plenty of room with three agents, so the refusal comes from the id a0 standing
    // twice. The rules are checked over the whole roster, not only over the agents being added.
    QTest::newRow("template: a roster that already breaks a chain rule")
        << rosterOf(QJsonArray {agentRecord(u"a0"_s), agentRecord(u"a1"_s), agentRecord(u"a0"_s)})
        << u"addWorkflowTemplate"_s << QStringList() << u"Повторный ID агента"_s << QJsonObject();
}

void BackendRosterTest::chainOperations()
{
    BackendKit kit;
    // This has to stay the last statement: a failed QCOMPARE returns only from verifyOperation,
    // and lines after this call would still run.
    verifyOperation(kit);
}

// The interface reaches the shorter forms of addAgent through the meta-object, as QML does.
void BackendRosterTest::shorterFormsOfAddAgent()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    QString three;
    // invokeMethod finds a method by its name and argument types and returns false if no form
    // takes exactly these three texts. That makes this check a test of the callable signature as
    // well.
    QVERIFY(QMetaObject::invokeMethod(&backend, "addAgent", Q_RETURN_ARG(QString, three),
        Q_ARG(QString, u"Три"_s), Q_ARG(QString, u"coding"_s), Q_ARG(QString, QString())));
    QString four;
    QVERIFY(QMetaObject::invokeMethod(&backend, "addAgent", Q_RETURN_ARG(QString, four),
        Q_ARG(QString, u"Четыре"_s), Q_ARG(QString, u"coding"_s), Q_ARG(QString, QString()),
        Q_ARG(int, 7)));

    const QJsonArray agents = storedPreferences(kit).value(u"custom_agents").toArray();
    // Both agents are stored in the order they were added. The shorter form gives priority 50, and
    // the one with a number keeps its 7.
    QCOMPARE(agents.size(), 2);
    QCOMPARE(withNewIdNamed(agents.at(0).toObject(), three),
        newAgent(u"Три"_s, u"coding"_s, 50, QString()));
    QCOMPARE(withNewIdNamed(agents.at(1).toObject(), four),
        newAgent(u"Четыре"_s, u"coding"_s, 7, QString()));
}

void BackendRosterTest::removalTakesTheAgentsKeyAlong()
{
    BackendKit kit;
    const QJsonObject endpoint {{u"provider"_s, u"OpenAI"_s}, {u"model"_s, u"gpt-5-mini"_s},
        {u"url"_s, u"https://api.openai.com/v1"_s}};
    const QJsonObject before = withKey(
        chainRoster(), u"agent_api"_s, QJsonObject {{u"A"_s, endpoint}, {u"M"_s, endpoint}});
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    // The key store names an entry by a fixed prefix and the agent's id, so the secret is found
    // without anything about it in the preferences.
    kit.keys.secrets.insert(u"TARQ:agent:A"_s, u"sk-agent-a"_s);
    kit.keys.secrets.insert(u"TARQ:agent:M"_s, u"sk-agent-m"_s);
    tarq::Backend &backend = kit.open();

    // A key store that does not answer keeps the agent, its endpoint and its key.
    kit.keys.reachable = false;
    const QList<QVariantList> rowBefore = settingsRow(kit);
    // The key has to go before the agent does. If the roster were saved first, a failed deletion
    // would leave a key that belongs to no agent.
    backend.removeAgent(u"A"_s);
    QCOMPARE(backend.message, u"Не удалось удалить ключ агента"_s);
    QCOMPARE(settingsRow(kit), rowBefore);
    QCOMPARE(backend.preferences, before);

    kit.keys.reachable = true;
    // The same call works on the second try, which shows that the failed one left no state behind
    // that blocks it.
    backend.removeAgent(u"A"_s);
    QCOMPARE(backend.message, QString());
    const QJsonObject stored = storedPreferences(kit);
    // Only A's endpoint is dropped from "agent_api", and M's stays as it was, matching the key
    // store two lines below.
    QCOMPARE(stored.value(u"agent_api"), QJsonValue(QJsonObject {{u"M"_s, endpoint}}));
    QCOMPARE(stored.value(u"custom_agents").toArray().size(), 3);
    QCOMPARE(kit.keys.secrets, (QHash<QString, QString> {{u"TARQ:agent:M"_s, u"sk-agent-m"_s}}));

    // A key already gone counts as deleted.
    kit.keys.secrets.clear();
    backend.removeAgent(u"M"_s);
    QCOMPARE(backend.message, QString());
    // After the last endpoint goes, "agent_api" remains as an empty object and is not removed from
    // the preferences.
    QCOMPARE(storedPreferences(kit).value(u"agent_api"), QJsonValue(QJsonObject()));
}

void BackendRosterTest::removalOutdatesSkillDownloadsOnlyWhenItTookPlace()
{
    BackendKit kit;
    const QJsonObject before = withKey(chainRoster(), u"agent_api"_s,
        QJsonObject {{u"A"_s, QJsonObject {{u"provider"_s, u"Gemini"_s}}}});
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    tarq::Backend &backend = kit.open();
    // Starts from 3 instead of leaving the entry out, so an unchanged counter can be told from one
    // that was never set.
    backend.skillGeneration.insert(u"A"_s, 3);

    kit.keys.reachable = false;
    backend.removeAgent(u"A"_s);
    QCOMPARE(backend.message, u"Не удалось удалить ключ агента"_s);
    // The agent stays, and the download it waits for still counts.
    QCOMPARE(backend.skillGeneration.value(u"A"_s), 3);

    kit.keys.reachable = true;
    backend.removeAgent(u"A"_s);
    QCOMPARE(backend.message, QString());
    // Raised from 3 to 4, so a download started under generation 3 no longer matches the agent.
    QCOMPARE(backend.skillGeneration.value(u"A"_s), 4);
    backend.removeAgent(u"M"_s);
    // M had no entry, which counts as 0, so its removal makes it 1. The counter goes up even for
    // an agent with no endpoint.
    QCOMPARE(backend.skillGeneration.value(u"M"_s), 1);
}

void BackendRosterTest::workflowTemplateAppendsFiveAgents()
{
    BackendKit kit;
    // 19 + 5 = 24, the largest roster that the template still fits into.
    const QJsonObject before = rosterOf(agentsOf(19));
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    tarq::Backend &backend = kit.open();
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);

    backend.addWorkflowTemplate();

    QCOMPARE(backend.message, QString());
    QCOMPARE(preferencesChanged.size(), 1);
    const QJsonArray agents = storedPreferences(kit).value(u"custom_agents").toArray();
    QCOMPARE(agents.size(), 24);
    QStringList names;
    // The seeded agents take the places 0 to 18, so the first agent of the template stands at 19.
    for (qsizetype index = 19; index < agents.size(); ++index)
        names.append(agents.at(index)[u"name"].toString());
    QCOMPARE(names,
        QStringList(
            {u"Дизайн"_s, u"Фронтенд"_s, u"Бэкенд"_s, u"Объединение"_s, u"Проверка проекта"_s}));
    // Place 22 is the fourth agent of the template, and it waits for the second and third, at 20
    // and 21. The links have to use the ids created in this call, so they are read back from the
    // roster.
    QCOMPARE(agents.at(22)[u"after"].toArray(),
        QJsonArray({agents.at(20)[u"id"], agents.at(21)[u"id"]}));

    // The roster is full now.
    const QList<QVariantList> rowBefore = settingsRow(kit);
    backend.addWorkflowTemplate();
    QCOMPARE(backend.message, u"Для шаблона нужно 5 свободных мест"_s);
    QCOMPARE(settingsRow(kit), rowBefore);
}

void BackendRosterTest::aFreshRosterShowsTheBuiltInRoles()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    // Goes through the property system, as the interface does, so a missing or renamed property
    // gives an empty list and fails the next check.
    const QVariantList rows = backend.property("agentProfiles").toList();

    QCOMPARE(rows.size(), 14);
    const QStringList order {u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s,
        u"architecture_judge"_s, u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s,
        u"maintainability_judge"_s, u"coding"_s, u"correctness_reviewer"_s,
        u"integration_reviewer"_s, u"observer"_s, u"validator"_s, u"coordinator"_s};
    QSet<QString> names;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const QVariantMap row = rows.at(index).toMap();
        // QVariantMap keeps its keys sorted, so the expected names are in alphabetical order.
        // Comparing the whole list also proves that no skill key appears on a role without a
        // skill.
        QCOMPARE(row.keys(),
            QStringList({u"api"_s, u"custom"_s, u"enabled"_s, u"id"_s, u"name"_s, u"parent"_s}));
        QCOMPARE(row.value(u"id"_s).toString(), order.at(index));
        QCOMPARE(row.value(u"enabled"_s), QVariant(true));
        QCOMPARE(row.value(u"custom"_s), QVariant(false));
        QCOMPARE(row.value(u"parent"_s), QVariant(QString()));
        // The key "api" is present even without an endpoint and holds null, so a reader can test
        // the value without looking for the key.
        QVERIFY(row.value(u"api"_s).isNull());
        names.insert(row.value(u"name"_s).toString());
    }
    QCOMPARE(rows.first().toMap().value(u"name"_s).toString(), u"Главный агент"_s);
    QCOMPARE(rows.last().toMap().value(u"name"_s).toString(), u"Главный агент"_s);
    // The first and last roles, orchestrator and coordinator, share one shown name, so 14 rows
    // give 13 different names.
    QCOMPARE(names.size(), 13);
}

void BackendRosterTest::profilesJoinSwitchesSkillsAndEndpoints()
{
    BackendKit kit;
    const QString secret = u"sk-never-shown"_s;
    const QJsonObject endpoint {{u"provider"_s, u"Gemini"_s}, {u"model"_s, u"gemini-2.5-flash"_s},
        {u"url"_s, u"https://generativelanguage.googleapis.com/v1beta/openai"_s}};
    // Has no "enabled", "parent" or other usual keys, to show that a custom row passes on what the
    // record holds and fills in nothing but "custom" and "api".
    const QJsonObject skilled {{u"id"_s, u"custom_s"_s}, {u"name"_s, u"Со скиллом"_s},
        {u"skill_url"_s, u"https://github.com/o/r/blob/main/SKILL.md"_s},
        {u"instructions"_s, u"# Длинный текст"_s},
        {u"status"_s, u"Загружен · со следующей задачи"_s}};
    // The planner's skill carries an "id" of its own to prove that it can't replace the role's id.
    // The text in the agent list stands for damaged data: it is no object, yet it still gets a
    // row.
    const QJsonObject before = withDefaults({
        {u"disabled_agents"_s, QJsonArray {u"observer"_s}},
        {u"role_skills"_s,
            QJsonObject {{u"planner"_s,
                QJsonObject {{u"skill_url"_s, u"https://raw.githubusercontent.com/o/r/m/a.md"_s},
                    {u"instructions"_s, u"# План"_s}, {u"status"_s, u"Загружен"_s},
                    {u"id"_s, u"не тот"_s}}}}},
        {u"agent_api"_s, QJsonObject {{u"planner"_s, endpoint}, {u"custom_s"_s, endpoint}}},
        {u"custom_agents"_s, QJsonArray {agentRecord(u"custom_p"_s), skilled, u"не агент"_s}},
    });
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    kit.keys.secrets.insert(u"TARQ:agent:custom_s"_s, secret);
    tarq::Backend &backend = kit.open();
    const QList<QVariantList> rowBefore = settingsRow(kit);

    const QVariantList rows = backend.agentProfiles();

    // 14 built-in roles come first, followed by the 3 entries of "custom_agents" in their stored
    // order.
    QCOMPARE(rows.size(), 17);
    for (qsizetype index = 0; index < 14; ++index) {
        const QVariantMap row = rows.at(index).toMap();
        // Only observer is in "disabled_agents", so the other 13 roles must stay on.
        QCOMPARE(row.value(u"enabled"_s).toBool(), row.value(u"id"_s) != u"observer"_s);
    }
    const QVariantMap planner = rows.at(1).toMap();
    QCOMPARE(planner.value(u"id"_s), QVariant(u"planner"_s));
    QCOMPARE(
        planner.value(u"skill_url"_s), QVariant(u"https://raw.githubusercontent.com/o/r/m/a.md"_s));
    QCOMPARE(planner.value(u"status"_s), QVariant(u"Загружен"_s));
    QCOMPARE(planner.value(u"api"_s).toMap(), endpoint.toVariantMap());

    QVariantMap plain = agentRecord(u"custom_p"_s).toVariantMap();
    plain.insert(u"custom"_s, true);
    plain.insert(u"api"_s, QVariant::fromValue(nullptr));
    QCOMPARE(rows.at(14).toMap(), plain);
    QVariantMap withSkill = skilled.toVariantMap();
    // The skill's text is the one key of the record that is held back; its address and status are
    // shown.
    withSkill.remove(u"instructions"_s);
    withSkill.insert(u"custom"_s, true);
    withSkill.insert(u"api"_s, endpoint.toVariantMap());
    QCOMPARE(rows.at(15).toMap(), withSkill);
    // An entry that is no object reads as an empty record, so its row has just the two added keys
    // and no id.
    QCOMPARE(rows.at(16).toMap(),
        (QVariantMap {{u"custom"_s, true}, {u"api"_s, QVariant::fromValue(nullptr)}}));

    // Neither a skill text nor a key reaches the interface.
    const QString shown = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromVariantList(rows)).toJson(QJsonDocument::Compact));
    QVERIFY(!shown.contains(u"instructions"_s));
    QVERIFY(!shown.contains(secret));
    // Reading is no change.
    QCOMPARE(settingsRow(kit), rowBefore);
    // Building the rows must work on copies: adding "api" or leaving out the skill text must not
    // reach the preferences they were read from.
    QCOMPARE(backend.preferences, before);
}

void BackendRosterTest::profilesShowTheKeysOperationsWrote()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);
    const QString plain = backend.addAgent(u"Простой"_s, u"coding"_s, QString());
    const QString media = backend.addMediaAgent(u"video"_s);

    // Asks for the profiles again on each call, so it shows the state after the latest operation.
    // An unknown id gives an empty list, which fails the comparison.
    const auto keysOf = [&backend](const QString &agentId) {
        for (const QVariant &row : backend.agentProfiles()) {
            if (row.toMap().value(u"id"_s) == agentId)
                return row.toMap().keys();
        }
        return QStringList();
    };
    // Written in alphabetical order because QVariantMap returns its keys sorted. There is no
    // "after" key, since adding an agent doesn't write one.
    const QStringList created {u"api"_s, u"custom"_s, u"enabled"_s, u"id"_s, u"kind"_s, u"mode"_s,
        u"name"_s, u"parent"_s, u"priority"_s, u"rules"_s};
    QCOMPARE(keysOf(plain), created);
    QStringList withTasks = created + QStringList {u"media_analysis"_s, u"tasks"_s};
    // The two extra keys were appended at the end and have to be sorted in to match the order of
    // the map. The same holds for "after" below.
    withTasks.sort();
    QCOMPARE(keysOf(media), withTasks);

    // Removing another agent writes out the links of every agent it keeps.
    backend.removeAgent(media);
    QStringList withLinks = created + QStringList {u"after"_s};
    withLinks.sort();
    QCOMPARE(keysOf(plain), withLinks);
    // Two additions and one removal make 3 signals; reading the profiles in between must add none.
    QCOMPARE(preferencesChanged.size(), 3);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file included below is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(BackendRosterTest)
#include "test_backend_roster.moc"
