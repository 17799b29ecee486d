/*
 * Checks how an agent gets its skill, from the link the user enters to the text in the stored
 * preferences. The raw GitHub host is replaced by a loopback server with scripted replies, which
 * lets a test choose sizes, pauses and broken connections. An empty or refused link is settled
 * within the call, while a download is settled when its reply ends, which the tests await through
 * the finished signal of skillNetwork. A failed download keeps the earlier skill, and a later load
 * or clearing makes a running one void. Built-in roles and custom agents store a skill in
 * different places, so the helpers read both.
 */
#include "BackendTestKit.h"

#include "HttpTestServer.h"

#include "backend/SkillLinks.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;

namespace {

// The page the user copies and the path that is requested for it belong together: the "/blob" part
// is dropped and the rest kept. A change to one needs the same change to the other.
const QString pageLink = u"https://github.com/owner/repo/blob/main/docs/SKILL.md"_s;
const QByteArray rawPath = "/owner/repo/main/docs/SKILL.md"_ba;
// Compared word for word with the backend's texts. The second one serves for each kind of failed
// download, be it the size, the HTTP status, a broken connection or the time limit.
const QString loaded = u"Загружен · со следующей задачи"_s;
const QString failed
    = u"Не удалось загрузить skill. Нужен публичный Markdown до 64 КБ; прежний skill сохранён."_s;

// A skill the agents had before the test's download.
const QJsonObject earlierSkill {
    {u"skill_url"_s, u"https://raw.githubusercontent.com/owner/repo/main/OLD.md"_s},
    {u"instructions"_s, u"# Прежний навык"_s},
    {u"status"_s, u"Загружен · со следующей задачи"_s},
};

// Has none of the three skill keys, which is how an agent looks before its first skill;
// withSkill() adds them.
QJsonObject customAgent(const QString &agentId)
{
    return {{u"id"_s, agentId}, {u"name"_s, u"Агент"_s}, {u"parent"_s, QString()},
        {u"mode"_s, u"workflow"_s}, {u"kind"_s, u"specialist"_s}, {u"priority"_s, 50},
        {u"rules"_s, QString()}, {u"enabled"_s, true}};
}

QJsonObject withSkill(QJsonObject agent, const QJsonObject &skill)
{
    // Keys already present are overwritten. The agent is taken by value, so the caller's record
    // stays as it was.
    for (auto it = skill.begin(); it != skill.end(); ++it)
        agent.insert(it.key(), it.value());
    return agent;
}

// The planner and the custom agent "custom_a" both hold the earlier skill.
QJsonObject skilledRoster()
{
    // refusalsChangeNothing() compares the stored settings with this whole object, so it may hold
    // only what the backend leaves unchanged when it opens on it.
    return {
        {u"computer_access"_s, true},
        {u"glass"_s, true},
        {u"animations"_s, true},
        {u"role_skills"_s, QJsonObject {{u"planner"_s, earlierSkill}}},
        {u"custom_agents"_s, QJsonArray {withSkill(customAgent(u"custom_a"_s), earlierSkill)}},
    };
}

QJsonObject roleSkill(const tarq::Backend &backend, const QString &role)
{
    // A role with no entry and a role whose entry was cleared both give an empty object. A test
    // that has to tell them apart must look for the key in role_skills itself.
    return backend.preferences.value(u"role_skills").toObject().value(role).toObject();
}

// The skill keys of the custom agent, as its record holds them (null when cleared).
QJsonObject agentSkill(const tarq::Backend &backend, const QString &agentId)
{
    for (const QJsonValue &agent : backend.preferences.value(u"custom_agents").toArray()) {
        const QJsonObject record = agent.toObject();
        if (record.value(u"id").toString() != agentId)
            continue;
        QJsonObject skill;
        // Copies only the keys that are present, which keeps two states apart: an agent that never
        // had a skill gives an empty object, and a cleared one gives three nulls.
        for (const QString &key : {u"skill_url"_s, u"instructions"_s, u"status"_s}) {
            if (record.contains(key))
                skill.insert(key, record.value(key));
        }
        return skill;
    }
    // An unknown agent gives the same empty object as one without a skill, so tests check
    // separately that the agent exists.
    return {};
}

// Reads the agent as the interface is shown it, which is not the same as its record: the text of
// the skill is left out. An unknown id gives an empty map.
QVariantMap profileOf(const tarq::Backend &backend, const QString &agentId)
{
    for (const QVariant &row : backend.agentProfiles()) {
        if (row.toMap().value(u"id"_s) == agentId)
            return row.toMap();
    }
    return {};
}

QJsonObject storedPreferences(const BackendKit &kit)
{
    // Reads the record from the database file instead of asking the backend, so comparing it with
    // backend.preferences shows that a change was saved and not only made in memory.
    const tarq::test::RawDatabase raw(kit.databasePath());
    return tarq::test::rawBody(raw, u"settings"_s, u"workspace-ui"_s);
}

// The record expected after a successful download: the link as it was given, not the raw address
// it was turned into, and the body decoded from UTF-8.
QJsonObject downloaded(const QString &link, const QByteArray &body)
{
    return {{u"skill_url"_s, link}, {u"instructions"_s, QString::fromUtf8(body)},
        {u"status"_s, loaded}};
}

// Markdown of exactly size bytes, with two-byte letters in it so that the decoding shows.
QByteArray markdownOf(qsizetype size)
{
    // Builds the text too long, cuts it to one byte less than asked and pads it. For 65536 the
    // heading's 13 bytes and 3855 lines of 17 make 65548, which are cut to 65535 and filled up
    // with one dot.
    QByteArray text = "# Навык\n"_ba;
    while (text.size() < size)
        text += "- правило\n"_ba;
    text.truncate(size - 1);
    // The cut may fall inside a two-byte letter and leave its first byte, 0xD0 or 0xD1 for these
    // letters, which would be invalid UTF-8. For 65537 that happens: the text drops from 65536 to
    // 65535 bytes and gets two dots.
    while (text.endsWith('\xd0') || text.endsWith('\xd1'))
        text.chop(1);
    // The text is at least one byte short here, so the result always ends with a dot and has
    // exactly the size asked for.
    return text.leftJustified(size, '.');
}

// A backend on the skilled roster whose raw host is the loopback server.
struct SkillKit
{
    // The order of the members matters: they go in reverse, first the spy, then the kit with its
    // backend, and last the server the backend may still be talking to.
    HttpTestServer server;
    BackendKit kit;
    tarq::Backend *backend = nullptr;
    // One signal per reply of the skill downloads; when it is seen, the reply's own handler
    // has run too.
    std::unique_ptr<QSignalSpy> finished;

    SkillKit()
    {
        // The call names no backend, and each kit has a server of its own, so the host is set
        // again for each kit before its backend opens.
        tarq::overrideSkillHostForTests(server.url());
        kit.seed([](tarq::Store &store) {
            store.put(u"settings"_s, u"workspace-ui"_s, {}, skilledRoster());
        });
        backend = &kit.open();
        // Can be made only once the backend is open, since it watches the backend's own network
        // manager.
        finished = std::make_unique<QSignalSpy>(
            &backend->skillNetwork, &QNetworkAccessManager::finished);
    }
};

} // namespace

// The tests see the traffic from two sides. The spy on finished counts the replies that ended at
// the backend, including those it gave up itself, while server.requests() counts what reached the
// loopback server. Both at zero mean that a call was settled without the network.
class BackendSkillsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void downloadsWithinTheLimits_data();
    void downloadsWithinTheLimits();
    void aDownloadTakesNoLongerThanItsLimit_data();
    void aDownloadTakesNoLongerThanItsLimit();
    void customAgentKeepsThePageLink();
    void newAgentStaysWhenItsLinkIsRefused();
    void aRefusedLinkOutlastsTheAddFormsNextCall_data();
    void aRefusedLinkOutlastsTheAddFormsNextCall();
    void emptyLinkClearsAtOnce_data();
    void emptyLinkClearsAtOnce();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void onlyTheLatestLoadCounts_data();
    void onlyTheLatestLoadCounts();
    void emptyLinkOutdatesTheDownload();
    void refusedLinkLeavesTheDownloadValid();
    void removedAgentGetsNoSkill();
    void aBackendGoesWithDownloadsInFlight();
};

void BackendSkillsTest::downloadsWithinTheLimits_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QByteArray>("stored"); // empty: the download fails

    // The limit itself is still allowed: 65536 bytes are stored and 65537 are refused.
    const QByteArray limit = markdownOf(65536);
    QTest::newRow("65536 bytes") << HttpReply().body(limit) << limit;
    // Arrives in pieces of 30000 and 35536 bytes, so the limit has to apply to their sum, and the
    // pieces have to be joined unharmed.
    QTest::newRow("65536 bytes streamed")
        << HttpReply().chunk(limit.first(30000)).chunk(limit.sliced(30000)) << limit;
    QTest::newRow("65537 bytes") << HttpReply().body(markdownOf(65537)) << QByteArray();
    // No length is announced, so the excess shows only while reading: the first 65536 bytes are
    // within the limit, and one more byte follows after a pause.
    QTest::newRow("65537 bytes streamed, no length")
        << HttpReply().chunk(limit).pause(20).chunk("."_ba).untilClose() << QByteArray();
    QTest::newRow("a megabyte") << HttpReply().body(markdownOf(1 << 20)) << QByteArray();
    // An empty file counts as a failure and does not clear the earlier skill; only an empty link
    // does that.
    QTest::newRow("empty body") << HttpReply().body({}) << QByteArray();
    // The error page has a readable body here and in the next row, and it must not be taken for
    // the skill.
    QTest::newRow("404") << HttpReply(404).body("# Not found"_ba) << QByteArray();
    QTest::newRow("500") << HttpReply(500).body("# Сбой"_ba) << QByteArray();
    // The place it points to would answer: the redirect is not followed.
    QTest::newRow("302 redirect")
        << HttpReply(302).header("Location"_ba, "/owner/repo/main/MOVED.md"_ba).body({})
        << QByteArray();
    // The part that arrived before the break is dropped rather than stored as a shortened skill.
    QTest::newRow("connection dropped")
        << HttpReply().chunk("# Нав"_ba).dropConnection() << QByteArray();
}

// Run for a built-in role: the planner's earlier skill is replaced or stays.
void BackendSkillsTest::downloadsWithinTheLimits()
{
    QFETCH(HttpReply, reply);
    QFETCH(QByteArray, stored);
    SkillKit skills;
    skills.server.route("GET"_ba, rawPath, {reply});
    // Gives the redirect row a target that would work. Were it followed, the server would see two
    // requests and the skill would change.
    skills.server.route("GET"_ba, "/owner/repo/main/MOVED.md"_ba, {HttpReply().body("# Навык"_ba)});
    QSignalSpy preferencesChanged(skills.backend, &tarq::Backend::preferencesChanged);

    // Returns before any reply is handled, so the two checks that follow see the state during the
    // download.
    skills.backend->setAgentSkill(u"planner"_s, pageLink);
    QCOMPARE(skills.backend->message, QString());
    // Nothing marks the download: the earlier skill stays until it ends.
    QCOMPARE(roleSkill(*skills.backend, u"planner"_s), earlierSkill);
    QTRY_COMPARE(skills.finished->size(), qsizetype(1));

    // Exactly one request in each row: no second try after an error and no step to another
    // address.
    QCOMPARE(skills.server.requests().size(), qsizetype(1));
    const tarq::test::HttpRequest &request = skills.server.requests().first();
    QCOMPARE(request.method, "GET"_ba);
    QCOMPARE(request.path(), rawPath);
    QCOMPARE(request.header("authorization"_ba), QByteArray());
    // An empty "stored" marks a row that has to fail. Success gives exactly one preferencesChanged
    // and no message; failure gives the message and no signal.
    if (!stored.isEmpty()) {
        QCOMPARE(skills.backend->message, QString());
        QCOMPARE(roleSkill(*skills.backend, u"planner"_s), downloaded(pageLink, stored));
        QCOMPARE(preferencesChanged.size(), 1);
    } else {
        QCOMPARE(skills.backend->message, failed);
        QCOMPARE(roleSkill(*skills.backend, u"planner"_s), earlierSkill);
        QCOMPARE(preferencesChanged.size(), 0);
    }
    // Holds for both outcomes: what is in memory is also what is stored.
    QCOMPARE(storedPreferences(skills.kit), skills.backend->preferences);
    // The custom agent's skill is another agent's.
    QCOMPARE(agentSkill(*skills.backend, u"custom_a"_s), earlierSkill);
}

// The three rows hang in different ways: data that keeps trickling, a reply that stops after its
// beginning, and a server that never answers.
void BackendSkillsTest::aDownloadTakesNoLongerThanItsLimit_data()
{
    QTest::addColumn<HttpReply>("reply");

    HttpReply trickle;
    // Forty pieces with pauses of 50 ms take about 2000 ms. Something arrives all the time, so a
    // limit on idle time alone would not end this download; the limit has to cover the whole of
    // it.
    for (int piece = 0; piece < 40; ++piece)
        trickle.chunk("- правило\n"_ba).pause(50);
    QTest::newRow("bytes keep coming past the limit") << trickle;
    QTest::newRow("nothing moves after the head") << HttpReply().chunk("# Нав"_ba).stall();
    QTest::newRow("no answer at all") << HttpReply().silent();
}

void BackendSkillsTest::aDownloadTakesNoLongerThanItsLimit()
{
    QFETCH(HttpReply, reply);
    SkillKit skills;
    // Lowered before the download starts, to keep the test short.
    skills.backend->skillLimitMs = 300;
    skills.server.route("GET"_ba, rawPath, {reply});

    QElapsedTimer clock;
    clock.start();
    skills.backend->setAgentSkill(u"planner"_s, pageLink);
    QTRY_COMPARE(skills.finished->size(), qsizetype(1));
    // 1500 ms leaves a loaded machine room above the 300 ms limit and is still below the 2000 ms
    // of the trickling reply, so a download that simply ran to its end would be noticed.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(skills.backend->message, failed);
    QCOMPARE(roleSkill(*skills.backend, u"planner"_s), earlierSkill);
}

// The record keeps the link as the user typed it, less the blanks around it; the
// interface sees the link and the status, never the text.
void BackendSkillsTest::customAgentKeepsThePageLink()
{
    // Builds the server and the backend by itself because it needs no earlier skill. As in
    // SkillKit, the server comes first so that it outlives the backend.
    HttpTestServer server;
    tarq::overrideSkillHostForTests(server.url());
    const QByteArray body = "# Навык ревьюера\nПроверяй всё.\n"_ba;
    server.route("GET"_ba, rawPath, {HttpReply().body(body)});
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QSignalSpy finished(&backend.skillNetwork, &QNetworkAccessManager::finished);

    const QString agentId
        = backend.addAgent(u"Ревьюер"_s, u"coding"_s, u"  "_s + pageLink + u"\t"_s);
    QVERIFY(!agentId.isEmpty());
    // The agent exists as soon as addAgent() returns, but without skill keys; these are added when
    // the download ends.
    QCOMPARE(agentSkill(backend, agentId), QJsonObject());
    QVERIFY(finished.wait());

    QCOMPARE(backend.message, QString());
    QCOMPARE(agentSkill(backend, agentId), downloaded(pageLink, body));
    QCOMPARE(storedPreferences(kit), backend.preferences);
    // The record compared above does hold the instructions, so the check for their absence below
    // concerns what the profile passes on.
    const QVariantMap profile = profileOf(backend, agentId);
    QCOMPARE(profile.value(u"skill_url"_s), QVariant(pageLink));
    QCOMPARE(profile.value(u"status"_s), QVariant(loaded));
    QVERIFY(!profile.contains(u"instructions"_s));
    QCOMPARE(server.requests().size(), qsizetype(1));
    QCOMPARE(server.requests().first().path(), rawPath);
}

// Adding the agent and loading its skill are separate steps: a link to a folder is refused, yet
// the agent is created, stored and returned with its id. Nothing is requested, so no test server
// is needed.
void BackendSkillsTest::newAgentStaysWhenItsLinkIsRefused()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QSignalSpy finished(&backend.skillNetwork, &QNetworkAccessManager::finished);

    const QString agentId = backend.addAgent(
        u"Ревьюер"_s, u"coding"_s, u"https://github.com/owner/repo/tree/main/docs"_s);

    QVERIFY(!agentId.isEmpty());
    QCOMPARE(backend.message, u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s);
    QCOMPARE(storedPreferences(kit).value(u"custom_agents").toArray().size(), qsizetype(1));
    QCOMPARE(agentSkill(backend, agentId), QJsonObject());
    QCOMPARE(finished.size(), qsizetype(0));
}

void BackendSkillsTest::aRefusedLinkOutlastsTheAddFormsNextCall_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("laterTurn"); // the task is set after the event loop turned once

    // The first three rows are refused for different reasons: the scheme, a page that is not a
    // file, and the host. The last repeats the folder link and differs only in when the task is
    // set.
    QTest::newRow("plain http") << u"http://github.com/owner/repo/blob/main/SKILL.md"_s
                                << u"Нужна HTTPS-ссылка на файл SKILL.md в GitHub"_s << false;
    QTest::newRow("a folder page") << u"https://github.com/owner/repo/tree/main/docs"_s
                                   << u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s
                                   << false;
    QTest::newRow("another host") << u"https://example.com/SKILL.md"_s
                                  << u"Поддерживается Markdown-файл GitHub"_s << false;
    QTest::newRow("a folder page, the task a turn later")
        << u"https://github.com/owner/repo/tree/main/docs"_s
        << u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s << true;
}

// The settings panel adds an agent and then sets the task chosen for it. A refusal of the
// agent's skill link must still be what the user reads after that, not the empty notice of
// the task call, whether or not the event loop turned in between; the call after that clears
// it as usual, a second task call included.
void BackendSkillsTest::aRefusedLinkOutlastsTheAddFormsNextCall()
{
    QFETCH(QString, link);
    QFETCH(QString, refusal);
    QFETCH(bool, laterTurn);
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    const QString agentId = backend.addAgent(u"Дизайнер"_s, u"orchestrator"_s, link, 50, QString());
    QVERIFY(!agentId.isEmpty());
    // Lets work queued by addAgent() run first, so the refusal cannot depend on both calls falling
    // into the same turn of the event loop.
    if (laterTurn)
        QCoreApplication::processEvents();
    backend.setAgentTasks(agentId, {u"ui"_s});
    // The task itself has to be stored: keeping the refusal on show must not mean that the call
    // was ignored.
    QCOMPARE(backend.preferences[u"custom_agents"][0][u"tasks"].toArray(), QJsonArray {u"ui"_s});

    QCOMPARE(backend.message, refusal);
    // Another turn of the loop, in case something queued by the calls would clear the message
    // afterwards.
    QCoreApplication::processEvents();
    QCOMPARE(backend.message, refusal);
    QCOMPARE(agentSkill(backend, agentId), QJsonObject());
    QCOMPARE(storedPreferences(kit), backend.preferences);

    // The refusal outlasts one call only. The second task call clears it, and nothing brings it
    // back in the calls and the turn that follow.
    backend.setAgentTasks(agentId, {u"ui"_s, u"code"_s});
    QCOMPARE(backend.message, QString());
    backend.setAgentEnabled(agentId, false);
    QCOMPARE(backend.message, QString());
    QCoreApplication::processEvents();
    QCOMPARE(backend.message, QString());
}

void BackendSkillsTest::emptyLinkClearsAtOnce_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("link");

    QTest::newRow("built-in role, empty link") << u"planner"_s << QString();
    // Blanks are trimmed before the link is looked at, so this is a clearing and not a refused
    // link.
    QTest::newRow("built-in role, blanks") << u"planner"_s << u" \t "_s;
    QTest::newRow("custom agent, empty link") << u"custom_a"_s << QString();
}

void BackendSkillsTest::emptyLinkClearsAtOnce()
{
    QFETCH(QString, agent);
    QFETCH(QString, link);
    SkillKit skills;
    tarq::Backend &backend = *skills.backend;
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);

    // The event loop does not run between this call and the checks, so the clearing has to be
    // complete, stored and signalled when it returns.
    backend.setAgentSkill(agent, link);

    QCOMPARE(backend.message, QString());
    QCOMPARE(preferencesChanged.size(), 1);
    QCOMPARE(storedPreferences(skills.kit), backend.preferences);
    // The cleared state differs by kind of agent: a role keeps its entry in role_skills as an
    // empty object, while a custom agent's record keeps the three keys with null. In each case the
    // other agent's skill must stay.
    if (agent == u"planner") {
        // Needed besides the next line, which would also pass if the entry had been removed.
        QVERIFY(backend.preferences.value(u"role_skills").toObject().contains(agent));
        QCOMPARE(roleSkill(backend, agent), QJsonObject());
        QCOMPARE(agentSkill(backend, u"custom_a"_s), earlierSkill);
    } else {
        const QJsonObject cleared {{u"skill_url"_s, QJsonValue::Null},
            {u"instructions"_s, QJsonValue::Null}, {u"status"_s, QJsonValue::Null}};
        QCOMPARE(agentSkill(backend, agent), cleared);
        QCOMPARE(roleSkill(backend, u"planner"_s), earlierSkill);
    }
    // The two stored forms look the same from outside: link and status read as empty text for
    // both.
    const QVariantMap profile = profileOf(backend, agent);
    QVERIFY(profile.value(u"skill_url"_s).toString().isEmpty());
    QVERIFY(profile.value(u"status"_s).toString().isEmpty());
    QVERIFY(skills.server.requests().isEmpty());
    QCOMPARE(skills.finished->size(), qsizetype(0));
}

void BackendSkillsTest::refusalsChangeNothing_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("refusal");

    const QString missing = u"Агент не найден"_s;
    QTest::newRow("no such agent") << u"custom_x"_s << pageLink << missing;
    // The agent is looked up before the link is considered, so even a clearing is refused for an
    // unknown id. The next row shows that ids are compared with their case.
    QTest::newRow("no such agent, empty link") << u"custom_x"_s << QString() << missing;
    QTest::newRow("a role in capitals") << u"Planner"_s << QString() << missing;
    QTest::newRow("a role that cannot be switched off") << u"chat"_s << pageLink << missing;
    QTest::newRow("plain http") << u"planner"_s
                                << u"http://raw.githubusercontent.com/owner/repo/main/SKILL.md"_s
                                << u"Нужна HTTPS-ссылка на файл SKILL.md в GitHub"_s;
    QTest::newRow("folder page") << u"custom_a"_s
                                 << u"https://github.com/owner/repo/tree/main/docs"_s
                                 << u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s;
    QTest::newRow("another host") << u"planner"_s << u"https://example.com/SKILL.md"_s
                                  << u"Поддерживается Markdown-файл GitHub"_s;
}

void BackendSkillsTest::refusalsChangeNothing()
{
    QFETCH(QString, agent);
    QFETCH(QString, link);
    QFETCH(QString, refusal);
    SkillKit skills;
    tarq::Backend &backend = *skills.backend;
    // A copy taken before the call, so a change made in place would show in the comparison.
    const QJsonObject before = backend.preferences;
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);

    backend.setAgentSkill(agent, link);

    QCOMPARE(backend.message, refusal);
    QCOMPARE(backend.preferences, before);
    QCOMPARE(storedPreferences(skills.kit), skilledRoster());
    QCOMPARE(preferencesChanged.size(), 0);
    // A refused call must leave no trace here: a new generation for the agent would make a
    // download that is still running count as outdated.
    QVERIFY(backend.skillGeneration.isEmpty());
    QCOMPARE(skills.finished->size(), qsizetype(0));
    QVERIFY(skills.server.requests().isEmpty());
}

void BackendSkillsTest::onlyTheLatestLoadCounts_data()
{
    QTest::addColumn<int>("firstPauseMs");
    QTest::addColumn<int>("secondPauseMs");

    // The outdated text arrives about 300 ms after the wanted one, so storing whichever reply came
    // last would keep the wrong skill. The second row turns the order round.
    QTest::newRow("the first reply ends last") << 300 << 0;
    QTest::newRow("the first reply ends first") << 0 << 300;
}

void BackendSkillsTest::onlyTheLatestLoadCounts()
{
    QFETCH(int, firstPauseMs);
    QFETCH(int, secondPauseMs);
    SkillKit skills;
    tarq::Backend &backend = *skills.backend;
    skills.server.route("GET"_ba, "/owner/repo/main/first.md"_ba,
        {HttpReply().pause(firstPauseMs).chunk("# Первый"_ba)});
    skills.server.route("GET"_ba, "/owner/repo/main/second.md"_ba,
        {HttpReply().pause(secondPauseMs).chunk("# Второй"_ba)});
    const QString first = u"https://raw.githubusercontent.com/owner/repo/main/first.md"_s;
    const QString second = u"https://raw.githubusercontent.com/owner/repo/main/second.md"_s;

    // Both calls are made before the loop turns, so the first download is still open when the
    // second one makes it void.
    backend.setAgentSkill(u"planner"_s, first);
    backend.setAgentSkill(u"planner"_s, second);
    QTRY_COMPARE(skills.finished->size(), qsizetype(2));

    // Neither reply was cut short: both were served in full.
    QCOMPARE(skills.server.requests().size(), qsizetype(2));
    QCOMPARE(backend.message, QString());
    QCOMPARE(roleSkill(backend, u"planner"_s), downloaded(second, "# Второй"_ba));
    QCOMPARE(storedPreferences(skills.kit), backend.preferences);
}

// Clears the skill while a download for the same agent is running. The reply ends about 200 ms
// later with a usable text, which must neither bring a skill back nor show a message.
void BackendSkillsTest::emptyLinkOutdatesTheDownload()
{
    SkillKit skills;
    tarq::Backend &backend = *skills.backend;
    skills.server.route("GET"_ba, rawPath, {HttpReply().pause(200).chunk("# Поздний"_ba)});

    backend.setAgentSkill(u"custom_a"_s, pageLink);
    backend.setAgentSkill(u"custom_a"_s, QString());
    const QJsonObject cleared {{u"skill_url"_s, QJsonValue::Null},
        {u"instructions"_s, QJsonValue::Null}, {u"status"_s, QJsonValue::Null}};
    QCOMPARE(agentSkill(backend, u"custom_a"_s), cleared);
    // Made after the clearing, whose own signal is therefore not counted: the zero below speaks of
    // the late reply alone.
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);
    QTRY_COMPARE(skills.finished->size(), qsizetype(1));

    QCOMPARE(skills.server.requests().size(), qsizetype(1));
    QCOMPARE(backend.message, QString());
    QCOMPARE(agentSkill(backend, u"custom_a"_s), cleared);
    QCOMPARE(preferencesChanged.size(), 0);
}

// The counterpart of the test above: a refused link does not replace the running download, whose
// text is still stored.
void BackendSkillsTest::refusedLinkLeavesTheDownloadValid()
{
    SkillKit skills;
    tarq::Backend &backend = *skills.backend;
    skills.server.route("GET"_ba, rawPath, {HttpReply().pause(200).chunk("# Навык"_ba)});

    backend.setAgentSkill(u"planner"_s, pageLink);
    // The address ends at the branch and names no file, so it is refused before any request is
    // made.
    backend.setAgentSkill(u"planner"_s, u"https://github.com/owner/repo/blob/main"_s);
    QCOMPARE(backend.message, u"Откройте SKILL.md в GitHub и скопируйте ссылку на файл"_s);
    QTRY_COMPARE(skills.finished->size(), qsizetype(1));

    // The refusal was on show while the download ran, and its success clears it.
    QCOMPARE(backend.message, QString());
    QCOMPARE(roleSkill(backend, u"planner"_s), downloaded(pageLink, "# Навык"_ba));
}

void BackendSkillsTest::removedAgentGetsNoSkill()
{
    SkillKit skills;
    tarq::Backend &backend = *skills.backend;
    skills.server.route("GET"_ba, rawPath, {HttpReply().pause(200).chunk("# Навык"_ba)});

    backend.setAgentSkill(u"custom_a"_s, pageLink);
    backend.removeAgent(u"custom_a"_s);
    QCOMPARE(backend.message, QString());
    // Taken after the removal, so the late reply is measured against a roster without the agent:
    // it must not bring the record back, and the missing agent must not be reported as an error.
    const QJsonObject removed = backend.preferences;
    QTRY_COMPARE(skills.finished->size(), qsizetype(1));

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.preferences, removed);
    QCOMPARE(backend.preferences.value(u"custom_agents").toArray(), QJsonArray());
}

// A download still running when the backend goes must not reach the parts it leaves behind.
void BackendSkillsTest::aBackendGoesWithDownloadsInFlight()
{
    SkillKit skills;
    // Sends the beginning of a reply and then nothing more, so the download is certain to be open
    // when the backend goes.
    skills.server.route("GET"_ba, rawPath, {HttpReply().chunk("# Нав"_ba).stall()});
    skills.backend->setAgentSkill(u"planner"_s, pageLink);
    // Waits for the request to reach the server; without this the backend might be destroyed
    // before the download had really begun.
    QTRY_COMPARE(skills.server.requests().size(), qsizetype(1));
    // The spy watches a member of the backend, so it goes first and does not listen while the
    // backend is being taken down.
    skills.finished.reset();
    // Nothing is compared after this: the test passes if the destruction ends without a crash or a
    // sanitizer report. The kit's plain backend pointer is dangling from here on and must not be
    // used.
    skills.kit.backend.reset();
}

// Supplies the event loop that the downloads and the waiting macros depend on, without a graphical
// application.
QTEST_GUILESS_MAIN(BackendSkillsTest)
#include "test_backend_skills.moc"
