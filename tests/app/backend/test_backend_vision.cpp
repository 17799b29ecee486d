/*
 * Checks which model connection answers a chat with pictures or video attached. A data row gives
 * the attachment kinds, agents, endpoints, stored keys and main connection, together with who
 * should answer. The test seeds the settings and keys, opens the backend, binds the chat client to
 * the main connection and then calls configureVisionChat(), which may repoint that client and add
 * guidance to the input. It compares the client's fields and the input with their earlier state,
 * then confirms that preferences and keys are unchanged.
 */
#include "BackendTestKit.h"

#include "backend/ProviderPresets.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Has to match the backend's text to the letter, since it is compared with both the thrown message
// and backend.message.
const QString hint
    = u"Для чтения фото нужна модель с поддержкой изображений. Откройте Настройки → Агенты и "
      u"skills → Анализ фото и задайте OpenAI или Gemini с ключом и визуальной моделью. Текущее "
      u"подключение не передаёт изображения."_s;
// Differs from every agent key, so the key found in the client tells which connection it is bound
// to.
const QString mainKey = u"tq-main-vision-2c5e"_s;

// The key stored for an agent's own endpoint in these tests.
QString keyOf(const QString &agent)
{
    // The id is part of the key, so a client holding the right key proves that this very agent's
    // secret was used.
    return u"tq-vision-"_s + agent;
}

// The defaults for rules and skill produce the guidance "Правила\nНавык" that several rows expect:
// rules first, then a line break, then the skill.
QJsonObject customAgent(const QString &id, const QString &mediaAnalysis, bool enabled = true,
    const QString &rules = u"Правила"_s, const QString &skill = u"Навык"_s)
{
    return {{u"id"_s, id}, {u"name"_s, id}, {u"parent"_s, u"orchestrator"_s},
        {u"mode"_s, u"workflow"_s}, {u"media_analysis"_s, mediaAnalysis}, {u"enabled"_s, enabled},
        {u"rules"_s, rules}, {u"instructions"_s, skill}};
}

// The address comes from the same preset lookup that the test uses to save the main connection.
QJsonObject entry(const QString &preset, const QString &model)
{
    return {{u"provider"_s, preset}, {u"model"_s, model}, {u"url"_s, tarq::endpoint(preset)}};
}

// What a chat client is pointed at.
struct Endpoint
{
    QString baseUrl;
    QString model;
    QString key;
    // Whether the client talks to the Responses API; expected only for entries with the OpenAI
    // preset.
    bool responses = false;
    QString projectRoot;

    // Copies the fields out of the client, so the copy taken before the call still holds the old
    // values after the client is repointed.
    static Endpoint of(const tarq::OpenAICompatibleProvider &client)
    {
        return {.baseUrl = client.baseUrl,
            .model = client.model,
            .key = client.apiKey,
            .responses = client.useResponsesApi,
            .projectRoot = client.projectRoot};
    }

    // Compares all members. A member added later joins the comparison by itself, but of() and the
    // expected value have to fill it.
    bool operator==(const Endpoint &) const = default;
};

} // namespace

class BackendVisionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routesChatsWithPicturesOrVideo_data();
    void routesChatsWithPicturesOrVideo();
};

void BackendVisionTest::routesChatsWithPicturesOrVideo_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QJsonArray>("agents");
    QTest::addColumn<QJsonObject>("endpoints");
    QTest::addColumn<QStringList>("keyed"); // agents with a stored key
    QTest::addColumn<QString>("main"); // the main connection's preset, or "demo"
    QTest::addColumn<QString>("answers"); // "" nothing to see, "main", "hint", or an agent
    QTest::addColumn<QString>("guidance"); // null: none added

    // A usable endpoint for the photo agent, shared by several rows; the key comes from each row's
    // keyed list.
    const QJsonObject photoOnOpenAi {{u"custom_photo"_s, entry(u"OpenAI"_s, u"gpt-4o"_s)}};
    // Text and 3d attachments need no vision, so neither the ready photo agent nor the demo mode
    // comes into play: no rerouting and no refusal.
    QTest::newRow("only text attachments, even in demo mode")
        << QStringList {u"text"_s, u"3d"_s}
        << QJsonArray {customAgent(u"custom_photo"_s, u"photo"_s)} << photoOnOpenAi
        << QStringList {u"custom_photo"_s} << u"demo"_s << QString() << QString();
    QTest::newRow("no attachments") << QStringList() << QJsonArray() << QJsonObject()
                                    << QStringList() << u"Tesk Plus"_s << QString() << QString();
    // The photo agent comes first and has both endpoint and key, yet it cannot take the video. One
    // agent must cover all visual kinds; the work is not split.
    QTest::newRow("image and video: the photo agent is passed over for the both agent")
        << QStringList {u"image"_s, u"video"_s}
        << QJsonArray {customAgent(u"custom_photo"_s, u"photo"_s),
               customAgent(u"custom_both"_s, u"both"_s)}
        << QJsonObject {{u"custom_photo"_s, entry(u"OpenAI"_s, u"gpt-4o"_s)},
               {u"custom_both"_s, entry(u"Gemini"_s, u"gemini-2.0-flash"_s)}}
        << QStringList {u"custom_photo"_s, u"custom_both"_s} << u"Tesk Plus"_s << u"custom_both"_s
        << u"Правила\nНавык"_s;
    // Both agents have an endpoint and a key, so only the disabled flag and the empty media
    // analysis rule them out. The orchestrator's entry then serves as the fallback and brings no
    // guidance.
    QTest::newRow("a disabled agent and one without media analysis are never chosen")
        << QStringList {u"image"_s}
        << QJsonArray {customAgent(u"custom_off"_s, u"both"_s, false),
               customAgent(u"custom_plain"_s, QString())}
        << QJsonObject {{u"custom_off"_s, entry(u"OpenAI"_s, u"gpt-4o"_s)},
               {u"custom_plain"_s, entry(u"OpenAI"_s, u"gpt-4o"_s)},
               {u"orchestrator"_s, entry(u"Gemini"_s, u"gemini-2.5-pro"_s)}}
        << QStringList {u"custom_off"_s, u"custom_plain"_s, u"orchestrator"_s} << u"Tesk Plus"_s
        << u"orchestrator"_s << QString();
    // Each agent fails for one reason: the first has a key but a Tesk Plus endpoint, the second a
    // Gemini endpoint but no key in the keyed list.
    QTest::newRow("a Tesk Plus entry and a missing key are passed over for the orchestrator")
        << QStringList {u"image"_s}
        << QJsonArray {customAgent(u"custom_tesk"_s, u"photo"_s),
               customAgent(u"custom_keyless"_s, u"photo"_s)}
        << QJsonObject {{u"custom_tesk"_s, entry(u"Tesk Plus"_s, u"qwen3-8"_s)},
               {u"custom_keyless"_s, entry(u"Gemini"_s, u"gemini-2.0-flash"_s)},
               {u"orchestrator"_s, entry(u"OpenAI"_s, u"gpt-5"_s)}}
        << QStringList {u"custom_tesk"_s, u"orchestrator"_s} << u"Tesk Plus"_s << u"orchestrator"_s
        << QString();
    // Rules are cut to 8000 characters and the skill to 16000, each on its own; with the line
    // break that makes 8000 + 1 + 16000 = 24001. The main connection is Gemini, which could answer
    // by itself, so the row also shows that a suitable agent goes first.
    QTest::newRow("guidance of 9000 rules and 20000 skill characters is 24001 long")
        << QStringList {u"image"_s}
        << QJsonArray {customAgent(
               u"custom_photo"_s, u"photo"_s, true, QString(9000, u'r'), QString(20000, u's'))}
        << photoOnOpenAi << QStringList {u"custom_photo"_s} << u"Gemini"_s << u"custom_photo"_s
        << QString(8000, u'r') + u'\n' + QString(16000, u's');
    // The file is not a visual kind and so does not rule out an agent that handles video only.
    QTest::newRow("a video agent reads a video beside a file")
        << QStringList {u"video"_s, u"file"_s}
        << QJsonArray {customAgent(u"custom_video"_s, u"video"_s)}
        << QJsonObject {{u"custom_video"_s, entry(u"Gemini"_s, u"gemini-2.0-flash"_s)}}
        << QStringList {u"custom_video"_s} << u"Tesk Plus"_s << u"custom_video"_s
        << u"Правила\nНавык"_s;
    // The agent's key is stored, but its Tesk Plus entry is no use for pictures and demo mode
    // offers no main connection to fall back on.
    QTest::newRow("demo mode without a usable endpoint refuses")
        << QStringList {u"image"_s} << QJsonArray {customAgent(u"custom_tesk"_s, u"photo"_s)}
        << QJsonObject {{u"custom_tesk"_s, entry(u"Tesk Plus"_s, u"qwen3-8"_s)}}
        << QStringList {u"custom_tesk"_s} << u"demo"_s << u"hint"_s << QString();
    // Demo mode concerns the main connection only; an agent with its own endpoint and key still
    // answers.
    QTest::newRow("demo mode with an agent endpoint")
        << QStringList {u"image"_s} << QJsonArray {customAgent(u"custom_photo"_s, u"photo"_s)}
        << photoOnOpenAi << QStringList {u"custom_photo"_s} << u"demo"_s << u"custom_photo"_s
        << u"Правила\nНавык"_s;
    // With no agents and no orchestrator entry, the main connection is what remains, and the
    // client stays as it was bound.
    QTest::newRow("the main connection on Gemini")
        << QStringList {u"image"_s} << QJsonArray() << QJsonObject() << QStringList() << u"Gemini"_s
        << u"main"_s << QString();
    QTest::newRow("the main connection on the Responses API")
        << QStringList {u"video"_s} << QJsonArray() << QJsonObject() << QStringList() << u"OpenAI"_s
        << u"main"_s << QString();
    // The same empty roster as in the two rows above, so the refusal depends on the main preset
    // alone.
    QTest::newRow("the main connection on Tesk Plus refuses")
        << QStringList {u"image"_s} << QJsonArray() << QJsonObject() << QStringList()
        << u"Tesk Plus"_s << u"hint"_s << QString();
}

void BackendVisionTest::routesChatsWithPicturesOrVideo()
{
    QFETCH(QStringList, kinds);
    QFETCH(QJsonArray, agents);
    QFETCH(QJsonObject, endpoints);
    QFETCH(QStringList, keyed);
    QFETCH(QString, main);
    QFETCH(QString, answers);
    QFETCH(QString, guidance);

    // Set up before the kit, so the log is captured from the opening of the backend onwards.
    tarq::test::LogCapture log;
    BackendKit kit;
    kit.seedProject(u"Проект"_s);
    // Agents, endpoints and keys are put in place before kit.open(), as a restart of the
    // application would find them.
    kit.seed([&](tarq::Store &store) {
        store.put(u"settings"_s, u"workspace-ui"_s, QString(),
            {{u"custom_agents"_s, agents}, {u"agent_api"_s, endpoints}});
    });
    for (const QString &agent : std::as_const(keyed))
        kit.keys.secrets.insert(u"TARQ:agent:"_s + agent, keyOf(agent));
    tarq::Backend &backend = kit.open();
    // In a demo row nothing is saved, and the backend stays in the mock mode it opens with.
    if (main != u"demo") {
        const QString model = main == u"OpenAI" ? u"gpt-5"_s : u"main-model"_s;
        // Saved without a probe: nothing in this test is sent anywhere.
        backend.saveSettings(false, tarq::endpoint(main), model, mainKey, 8);
        // Stops the row here if saving did not succeed; the routing checks below would otherwise
        // run against the wrong main connection.
        QCOMPARE(
            backend.message, u"Настройки сохранены. Подключение можно проверить кнопкой ниже."_s);
    }
    QCOMPARE(backend.settings.value(u"mock").toBool(), main == u"demo");
    // Taken after the settings are saved, so that only changes made while routing the chat count
    // as differences at the end.
    const QHash<QString, QString> keys = kit.keys.secrets;
    const QJsonObject preferences = backend.preferences;

    // The chat answer binds the chat client to the main connection first.
    backend.configureClient(backend.chatClient);
    const Endpoint before = Endpoint::of(backend.chatClient);
    // An empty root would make the later check that rerouting keeps the project root meaningless.
    QVERIFY(!before.projectRoot.isEmpty());
    QJsonArray attachments;
    for (const QString &kind : std::as_const(kinds))
        attachments.append(QJsonObject {{u"kind"_s, kind}, {u"path"_s, u"assets/a/file"_s}});
    const QJsonObject chatInput {{u"message"_s, u"Что на фото?"_s}, {u"media"_s, attachments}};
    // A separate copy, because the call may add guidance to it while chatInput stays as the
    // reference.
    QJsonObject input = chatInput;

    if (answers == u"hint") {
        TARQ_VERIFY_THROWS(backend.configureVisionChat(attachments, input), hint);
        // Inside the guard of the chat answer, the hint is what the user reads.
        backend.guard([&] { backend.configureVisionChat(attachments, input); });
        QCOMPARE(backend.message, hint);
        // A refusal leaves no trace: the input and the client are the same as before both
        // attempts.
        QCOMPARE(input, chatInput);
        QVERIFY(Endpoint::of(backend.chatClient) == before);
    } else if (answers.isEmpty() || answers == u"main") {
        // Both outcomes leave the client alone; the return value tells them apart, true when the
        // main connection will see the pictures and false when there is nothing to see.
        QCOMPARE(backend.configureVisionChat(attachments, input), answers == u"main");
        QCOMPARE(input, chatInput);
        QVERIFY(Endpoint::of(backend.chatClient) == before);
    } else {
        QVERIFY(backend.configureVisionChat(attachments, input));
        // The orchestrator's entry lies in the same object as the agents' entries, so one lookup
        // serves both.
        const QJsonObject chosen = endpoints.value(answers).toObject();
        // Address, model, key and API kind all switch to the chosen entry, while the project root
        // stays that of the open project.
        const Endpoint expected {.baseUrl = chosen.value(u"url").toString(),
            .model = chosen.value(u"model").toString(),
            .key = keyOf(answers),
            .responses = chosen.value(u"provider") == u"OpenAI"_s,
            .projectRoot = before.projectRoot};
        QVERIFY(Endpoint::of(backend.chatClient) == expected);
        QJsonObject guided = chatInput;
        // A null guidance means the key must be absent from the input, not present with empty
        // text.
        if (!guidance.isNull())
            guided.insert(u"visual_agent_guidance"_s, guidance);
        QCOMPARE(input, guided);
    }

    // Only read: the roster and the keys stay, and no key reaches the database or the log.
    QCOMPARE(backend.preferences, preferences);
    QCOMPARE(kit.keys.secrets, keys);
    // The main key is looked for in demo rows too, although it was never saved there.
    QStringList secrets {mainKey};
    for (const QString &agent : std::as_const(keyed))
        secrets.append(keyOf(agent));
    tarq::test::verifyKeysUnexposed(kit, log, secrets);
}

// Starts the test with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(BackendVisionTest)
#include "test_backend_vision.moc"
