/*
 * Checks how a backend keeps the settings of its workspace: which keys and values it takes, what
 * it stores, and how saved layouts are written, limited and loaded. Most tests build a BackendKit,
 * optionally seed the settings row, open the backend, call one of its operations, and then compare
 * three views: the message, the preferences in memory and the row read back from the database.
 * Seeding comes before opening, because the backend is expected to start from that row. A refusal
 * shows as a non-empty message with both copies unchanged and no preferencesChanged signal.
 */
#include "BackendTestKit.h"

#include "backend/BuiltInRoles.h"

#include <QJSEngine>
#include <QJSValue>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// The name of the index-th saved layout: 60 code units, the longest a name is kept.
QString layoutName(int index)
{
    // Index 3 gives "layout 3", 8 code units, followed by 52 dots. Padding never shortens, and the
    // number keeps the names distinct, so a loop over indexes yields as many layouts as it has
    // steps.
    return (u"layout "_s + QString::number(index)).leftJustified(60, u'.');
}

// The settings body as the database file holds it, read past the backend, so a test can tell a
// change that was stored from one made in memory only. It is read anew at each call.
QJsonObject storedPreferences(const BackendKit &kit)
{
    const tarq::test::RawDatabase raw(kit.databasePath());
    return tarq::test::rawBody(raw, u"settings"_s, u"workspace-ui"_s);
}

} // namespace

class BackendPreferencesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtInRolesInTheirOrder();
    void setPreference_data();
    void setPreference();
    void scriptValuesArriveAsTheirJson();
    void firstSaveStoresTheLoadedDefaults();
    void savedLayouts_data();
    void savedLayouts();
    void aSavedLayoutLoadsBack();
    void aRefusedWriteChangesNothing();
};

void BackendPreferencesTest::builtInRolesInTheirOrder()
{
    // List comparison covers order as well as content, so moving a role fails here just as adding
    // or dropping one does.
    QCOMPARE(tarq::builtInRoles(),
        QStringList({u"orchestrator"_s, u"planner"_s, u"requirements_judge"_s,
            u"architecture_judge"_s, u"risk_judge"_s, u"structure"_s, u"dependency_judge"_s,
            u"maintainability_judge"_s, u"coding"_s, u"correctness_reviewer"_s,
            u"integration_reviewer"_s, u"observer"_s, u"validator"_s, u"coordinator"_s}));
}

// An empty refusal means the change must be accepted. The stored column then holds the JSON
// expected under the key; for a refused row it holds what the key had before, which is Undefined
// when the seeded settings lack it.
void BackendPreferencesTest::setPreference_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QJsonValue>("stored");

    QTest::newRow("glass off") << u"glass"_s << QVariant(false) << QString() << QJsonValue(false);
    // Values are not converted to the type a key usually has: text given for an on/off setting is
    // stored as that text. The list given for blender_path below is kept the same way.
    QTest::newRow("glass as text stays text")
        << u"glass"_s << QVariant(u"нет"_s) << QString() << QJsonValue(u"нет"_s);
    QTest::newRow("animations") << u"animations"_s << QVariant(true) << QString()
                                << QJsonValue(true);
    QTest::newRow("sidebar width")
        << u"sidebar_width"_s << QVariant(312) << QString() << QJsonValue(312);
    QTest::newRow("inspector width")
        << u"inspector_width"_s << QVariant(390.5) << QString() << QJsonValue(390.5);
    QTest::newRow("team on the left")
        << u"team_left"_s << QVariant(true) << QString() << QJsonValue(true);
    QTest::newRow("agent positions as a map")
        << u"agent_positions"_s
        << QVariant(QVariantMap {{u"coding"_s, QVariantMap {{u"x"_s, 0.25}, {u"y"_s, 0.5}}}})
        << QString()
        << QJsonValue(QJsonObject {{u"coding"_s, QJsonObject {{u"x"_s, 0.25}, {u"y"_s, 0.5}}}});
    QTest::newRow("ffmpeg path") << u"ffmpeg_path"_s << QVariant(u"/usr/bin/ffmpeg"_s) << QString()
                                 << QJsonValue(u"/usr/bin/ffmpeg"_s);
    QTest::newRow("blender path as a list")
        << u"blender_path"_s << QVariant(QVariantList {u"a"_s, 2}) << QString()
        << QJsonValue(QJsonArray {u"a"_s, 2});
    QTest::newRow("computer access")
        << u"computer_access"_s << QVariant(false) << QString() << QJsonValue(false);
    QTest::newRow("automatic routing")
        << u"automatic_routing"_s << QVariant(false) << QString() << QJsonValue(false);
    // The two background rows sit on both sides of the limit: 32000 code units are stored, and one
    // more is refused, leaving the seeded text in place.
    QTest::newRow("background of 32000 code units")
        << u"background_js"_s << QVariant(QString(32000, u'x')) << QString()
        << QJsonValue(QString(32000, u'x'));
    QTest::newRow("background of 32001 code units")
        << u"background_js"_s << QVariant(QString(32001, u'x')) << u"Код фона слишком большой"_s
        << QJsonValue(u"старый фон"_s);
    // A real settings key can still be refused here when other operations own it. Undefined is
    // what QJsonObject gives for a missing key, so the row also proves that no entry was created.
    QTest::newRow("custom agents only through their own operations")
        << u"custom_agents"_s << QVariant(QVariantList()) << u"Неизвестная настройка"_s
        << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("layouts only through saveNetwork")
        << u"network_layouts"_s << QVariant(QVariantMap()) << u"Неизвестная настройка"_s
        << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("a key in another case")
        << u"Glass"_s << QVariant(false) << u"Неизвестная настройка"_s
        << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("the unread twelfth key")
        << u"background_opacity"_s << QVariant(0.5) << u"Неизвестная настройка"_s
        << QJsonValue(QJsonValue::Undefined);
}

void BackendPreferencesTest::setPreference()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, refusal);
    QFETCH(QJsonValue, stored);

    BackendKit kit;
    // The last three keys are those a backend fills in by itself when they are missing. Seeding
    // them keeps the loaded preferences equal to this object, which the refusal branch relies on.
    const QJsonObject before {{u"background_js"_s, u"старый фон"_s}, {u"glass"_s, true},
        {u"animations"_s, true}, {u"computer_access"_s, true}};
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    tarq::Backend &backend = kit.open();
    // Both spies start after opening, so signals sent while the backend loads are not counted.
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.setPreference(key, value);

    QCOMPARE(backend.message, refusal);
    // The spy's wait succeeds only for a signal that arrives during the wait. So changed has to
    // come from the event loop after setPreference has returned, and it has to come for a refusal
    // too, since the message is then new.
    QVERIFY(changed.wait());
    if (!refusal.isEmpty()) {
        QCOMPARE(backend.preferences, before);
        QCOMPARE(storedPreferences(kit), before);
        QCOMPARE(preferencesChanged.size(), 0);
        QCOMPARE(backend.preferences.value(key), stored);
        return;
    }
    // The change must touch its own key alone: "glass off" replaces the seeded true, while
    // "sidebar width" adds a fifth key beside the four seeded ones.
    QJsonObject expected = before;
    expected.insert(key, stored);
    QCOMPARE(backend.preferences, expected);
    QCOMPARE(storedPreferences(kit), expected);
    QCOMPARE(backend.preferencesValue(), expected.toVariantMap());
    QCOMPARE(preferencesChanged.size(), 1);
}

// A script object reaches C++ as a QJSValue wrapped in a QVariant, not as a QVariantMap. The
// backend has to unwrap it before storing, or the positions would not arrive as nested JSON
// objects.
void BackendPreferencesTest::scriptValuesArriveAsTheirJson()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    QJSEngine script;
    const QJSValue positions
        = script.evaluate(u"({orchestrator: {x: 0.5, y: 0.25}, coding: {x: 1, y: 0}})"_s);

    backend.setPreference(u"agent_positions"_s, QVariant::fromValue(positions));

    QCOMPARE(backend.message, QString());
    QCOMPARE(storedPreferences(kit).value(u"agent_positions"),
        QJsonValue(QJsonObject {
            {u"orchestrator"_s, QJsonObject {{u"x"_s, 0.5}, {u"y"_s, 0.25}}},
            {u"coding"_s, QJsonObject {{u"x"_s, 1}, {u"y"_s, 0}}},
        }));
}

// With no settings row seeded, changing one key must store four: the new one and the three
// defaults the backend had loaded. The first save writes the whole set, not just the difference.
void BackendPreferencesTest::firstSaveStoresTheLoadedDefaults()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    backend.setPreference(u"team_left"_s, true);

    QCOMPARE(storedPreferences(kit),
        QJsonObject({{u"team_left"_s, true}, {u"computer_access"_s, true}, {u"glass"_s, true},
            {u"animations"_s, true}}));
}

// The existing column says how many layouts are stored beforehand, and key is the name the new one
// must end up under. The key is empty for refused rows, where it is not looked at.
void BackendPreferencesTest::savedLayouts_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("key");

    // Exactly 60 code units, ending in a different letter so that a cut one unit short would show.
    // With "-tail" the name has 65 and must come back to these 60.
    const QString sixty = QString(59, u'L') + u'x';
    QTest::newRow("a first layout") << 0 << u"Моя схема"_s << QString() << u"Моя схема"_s;
    QTest::newRow("spaces are kept in the key")
        << 0 << u"  Схема  "_s << QString() << u"  Схема  "_s;
    QTest::newRow("a blank name") << 0 << u"   "_s << u"Введите название схемы"_s << QString();
    QTest::newRow("a long name is cut to 60") << 0 << sixty + u"-tail"_s << QString() << sixty;
    // The emoji takes two UTF-16 code units, so the name has 61. Cutting at 60 would leave half a
    // surrogate pair; the whole character is dropped instead and 59 units remain.
    QTest::newRow("a cut keeps a character whole")
        << 0 << QString(59, u'L') + u"😀"_s << QString() << QString(59, u'L');
    // The limit of 20 counts names, not saves: writing over an existing name passes with 20
    // stored, while a new name needs at most 19.
    QTest::newRow("replacing one of 20") << 20 << layoutName(7) << QString() << layoutName(7);
    QTest::newRow("a 21st layout")
        << 20 << u"новая"_s << u"Можно сохранить до 20 схем"_s << QString();
    // The name is cut before it is looked up. Its 65 units become layoutName(3), which exists, so
    // this is a replacement and not a 21st layout.
    QTest::newRow("a longer name whose first 60 are one of 20")
        << 20 << layoutName(3) + u"-tail"_s << QString() << layoutName(3);
    QTest::newRow("19 leave room") << 19 << u"новая"_s << QString() << u"новая"_s;
}

void BackendPreferencesTest::savedLayouts()
{
    QFETCH(int, existing);
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    QFETCH(QString, key);

    BackendKit kit;
    QJsonObject layouts;
    // Null marks the layouts that were there before. Replacing one must turn its null into the
    // positions, which makes the write visible even though the number of layouts stays at 20.
    for (int index = 0; index < existing; ++index)
        layouts.insert(layoutName(index), QJsonValue::Null);
    const QJsonObject positions {{u"coding"_s, QJsonObject {{u"x"_s, 0.1}, {u"y"_s, 0.2}}}};
    const QJsonObject before {{u"network_layouts"_s, layouts}, {u"agent_positions"_s, positions},
        {u"glass"_s, true}, {u"animations"_s, true}, {u"computer_access"_s, true}};
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    tarq::Backend &backend = kit.open();
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);

    backend.saveNetwork(name);

    QCOMPARE(backend.message, refusal);
    if (!refusal.isEmpty()) {
        QCOMPARE(backend.preferences, before);
        QCOMPARE(storedPreferences(kit), before);
        QCOMPARE(preferencesChanged.size(), 0);
        return;
    }
    // The insertion adds a name or replaces one, just as the backend should. Comparing the whole
    // object also proves that the other layouts kept their nulls.
    layouts.insert(key, positions);
    QCOMPARE(storedPreferences(kit).value(u"network_layouts").toObject(), layouts);
    QCOMPARE(backend.preferences.value(u"network_layouts").toObject(), layouts);
    QCOMPARE(preferencesChanged.size(), 1);
}

void BackendPreferencesTest::aSavedLayoutLoadsBack()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    // Nothing was moved yet: the layout remembers that with null.
    backend.saveNetwork(u"Исходная"_s);
    // A missing key would read as Undefined, so comparing with Null proves that the layout was
    // saved and not skipped.
    QCOMPARE(backend.preferences.value(u"network_layouts").toObject().value(u"Исходная"),
        QJsonValue(QJsonValue::Null));
    const QJsonObject moved {{u"planner"_s, QJsonObject {{u"x"_s, 0.75}, {u"y"_s, 0.5}}}};
    backend.setPreference(u"agent_positions"_s, moved.toVariantMap());
    backend.saveNetwork(u"Сдвинутая"_s);
    // Emptied after saving, so the load below has something to change and cannot pass on positions
    // left from before.
    backend.setPreference(u"agent_positions"_s, QVariantMap());

    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);
    backend.loadNetwork(u"Сдвинутая"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(storedPreferences(kit).value(u"agent_positions"), QJsonValue(moved));
    QCOMPARE(preferencesChanged.size(), 1);

    // Loading the null layout writes null over the positions. The key itself stays in the row,
    // which the contains check confirms.
    backend.loadNetwork(u"Исходная"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(storedPreferences(kit).value(u"agent_positions"), QJsonValue(QJsonValue::Null));
    QVERIFY(storedPreferences(kit).contains(u"agent_positions"));

    // Loading takes the name exactly as it was saved.
    const QJsonObject before = storedPreferences(kit);
    // The first name differs in case, the second has a leading space, and the third was never
    // saved. None may match, and none may write anything.
    for (const QString &name : {u"сдвинутая"_s, u" Сдвинутая"_s, u"Нет такой"_s}) {
        backend.loadNetwork(name);
        QCOMPARE(backend.message, u"Схема не найдена"_s);
    }
    QCOMPARE(storedPreferences(kit), before);
    QCOMPARE(backend.preferences, before);
}

void BackendPreferencesTest::aRefusedWriteChangesNothing()
{
    BackendKit kit;
    // Layout "a" has to exist, otherwise loadNetwork would stop at its lookup and never reach the
    // write that is to be refused.
    const QJsonObject before {{u"glass"_s, true}, {u"animations"_s, true},
        {u"computer_access"_s, true}, {u"network_layouts"_s, QJsonObject {{u"a"_s, 1}}}};
    kit.seed([&](tarq::Store &store) { store.put(u"settings"_s, u"workspace-ui"_s, {}, before); });
    tarq::Backend &backend = kit.open();
    const tarq::test::RawDatabase raw(kit.databasePath());
    // The triggers come after seeding and opening, which may themselves write settings. There is
    // one for each kind of statement, so a write is refused whether it is made as an update or an
    // insert.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings "
                    u"BEGIN SELECT RAISE(ABORT, 'settings refused'); END"_s));
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_new_settings BEFORE INSERT ON settings "
                    u"BEGIN SELECT RAISE(ABORT, 'settings refused'); END"_s));
    QSignalSpy preferencesChanged(&backend, &tarq::Backend::preferencesChanged);

    // The three operations fail in turn, and the database's own text must reach the message each
    // time. None may leave a trace that the next one could store.
    backend.setPreference(u"glass"_s, false);
    QVERIFY2(backend.message.contains(u"settings refused"_s), qPrintable(backend.message));
    backend.saveNetwork(u"b"_s);
    QVERIFY2(backend.message.contains(u"settings refused"_s), qPrintable(backend.message));
    backend.loadNetwork(u"a"_s);
    QVERIFY2(backend.message.contains(u"settings refused"_s), qPrintable(backend.message));

    // Memory and the stored row never part ways.
    QCOMPARE(backend.preferences, before);
    QCOMPARE(backend.preferencesValue(), before.toVariantMap());
    QCOMPARE(storedPreferences(kit), before);
    QCOMPARE(preferencesChanged.size(), 0);

    // Once the database takes writes again, the next change stores everything.
    QVERIFY(raw.run(u"DROP TRIGGER refuse_settings"_s));
    QVERIFY(raw.run(u"DROP TRIGGER refuse_new_settings"_s));
    backend.setPreference(u"glass"_s, false);
    QCOMPARE(backend.message, QString());
    // Only glass differs from the seeded row. A layout "b" or positions taken from layout "a"
    // would show that a refused change had stayed in memory and was stored by this save.
    QJsonObject after = before;
    after.insert(u"glass"_s, false);
    QCOMPARE(storedPreferences(kit), after);
}

// No windows are needed, but the core application it creates supplies the event loop that the wait
// in setPreference depends on.
QTEST_GUILESS_MAIN(BackendPreferencesTest)
#include "test_backend_preferences.moc"
