/*
 * Checks which conversation the backend shows and how a task is reduced for the interface. The
 * data rows feed hand-built tasks straight to tarq::interfaceState, while the other tests open a
 * BackendKit, set selectedTaskId or drive the engine, and compare selected(), stateValue(),
 * uiState() and conversationId(). A selection resolves to the empty view, a stored row or the
 * engine's live snapshot, and the tests keep an engine task running beside the selection where a
 * wrong fallback would otherwise go unseen.
 */
#include "BackendTestKit.h"

#include "backend/InterfaceState.h"

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Must stay in alphabetical order: QJsonObject::keys() returns sorted keys and the test compares
// the two lists element by element.
const QStringList stateKeys {u"decision"_s, u"error"_s, u"id"_s, u"paused"_s, u"pending"_s,
    u"phase"_s, u"provider"_s, u"runs"_s, u"simulation"_s, u"token_limit"_s, u"tokens"_s};
// Sorted for the same reason. The output key remains in a reduced run, but holds only a summary
// and issues.
const QStringList summaryKeys {u"attempt"_s, u"error"_s, u"finished_at"_s, u"id"_s,
    u"logical_role"_s, u"name"_s, u"output"_s, u"role"_s, u"started_at"_s, u"status"_s};

// Builds a stored run whose model, context, system_prompt and input_tokens have to vanish from the
// reduced run. It has no error, started_at or finished_at, so those come back as null. An
// Undefined output leaves the key out altogether, which differs from a null output.
QJsonObject runWithSummary(const QJsonValue &output)
{
    QJsonObject run {{u"id"_s, u"r1"_s}, {u"name"_s, u"Разработчик"_s}, {u"role"_s, u"coding"_s},
        {u"logical_role"_s, u"coding"_s}, {u"status"_s, u"COMPLETED"_s}, {u"attempt"_s, 2},
        {u"model"_s, u"Fake model"_s}, {u"context"_s, QJsonObject {{u"task"_s, 1}}},
        {u"system_prompt"_s, u"prompt"_s}, {u"input_tokens"_s, 10}};
    if (!output.isUndefined())
        run.insert(u"output"_s, output);
    return run;
}

// The state of a task that keeps everything the interface leaves out.
QJsonObject fullTask(const QJsonArray &runs)
{
    // Of these 16 keys, project_id, spec, graph, reserved_tokens and updated must be dropped,
    // which leaves the 11 in stateKeys.
    return {{u"id"_s, u"t1"_s}, {u"project_id"_s, u"p1"_s}, {u"phase"_s, u"EXECUTION"_s},
        {u"paused"_s, false}, {u"simulation"_s, false}, {u"error"_s, QString()},
        {u"decision"_s, QJsonObject()}, {u"pending"_s, QJsonArray()}, {u"tokens"_s, 120},
        {u"token_limit"_s, 1000000}, {u"provider"_s, u"Fake model"_s},
        {u"spec"_s, QJsonObject {{u"title"_s, u"Калькулятор"_s}}},
        {u"graph"_s, QJsonArray {QJsonObject {{u"id"_s, u"n1"_s}}}}, {u"runs"_s, runs},
        {u"reserved_tokens"_s, 5}, {u"updated"_s, u"2026-01-01T00:00:00.000Z"_s}};
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot with the same
// name plus _data, so both names of a pair have to change together.
class BackendViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interfaceStateKeepsOnlyWhatIsShown_data();
    void interfaceStateKeepsOnlyWhatIsShown();
    void aFreshConversationIsTheEmptyView();
    void aSelectedIdIsAStoredTask_data();
    void aSelectedIdIsAStoredTask();
    void nothingSelectedFollowsTheEngine();
    void anEndedTaskIsShownAsStored();
    void anotherProjectsTaskIsNotShown();
    void withoutAProjectTheFreeChatHasNoProject();
};

void BackendViewTest::interfaceStateKeepsOnlyWhatIsShown_data()
{
    QTest::addColumn<QJsonObject>("task");
    QTest::addColumn<QJsonArray>("runs");

    const QString long2000(2000, u'a');
    // The expected reduced form of runWithSummary(): the same identifying values, null for the
    // three fields that run never sets, and an output cut down to two keys.
    const auto summary = [](const QJsonValue &text, const QJsonValue &issues) {
        QJsonObject run {{u"id"_s, u"r1"_s}, {u"name"_s, u"Разработчик"_s},
            {u"role"_s, u"coding"_s}, {u"logical_role"_s, u"coding"_s},
            {u"status"_s, u"COMPLETED"_s}, {u"error"_s, QJsonValue::Null}, {u"attempt"_s, 2},
            {u"started_at"_s, QJsonValue::Null}, {u"finished_at"_s, QJsonValue::Null}};
        run.insert(u"output"_s, QJsonObject {{u"summary"_s, text}, {u"issues"_s, issues}});
        return run;
    };

    // 2000 letters a plus one b: the b is cut off, the issues pass through and the files key
    // disappears.
    QTest::newRow("summary of 2001 characters is cut to 2000")
        << fullTask({runWithSummary(QJsonObject {{u"summary"_s, long2000 + u'b'},
               {u"issues"_s, QJsonArray {u"x"_s}}, {u"files"_s, QJsonArray()}})})
        << QJsonArray {summary(long2000, QJsonArray {u"x"_s})};
    // The limit itself is allowed. The output has no issues here, so null is expected in their
    // place.
    QTest::newRow("summary of exactly 2000 stays whole")
        << fullTask({runWithSummary(QJsonObject {{u"summary"_s, long2000}})})
        << QJsonArray {summary(long2000, QJsonValue::Null)};
    // The emoji takes two UTF-16 units, so the text is 1999 + 2 = 2001 units long. A plain cut at
    // 2000 would keep half of the pair, hence the expected 1999.
    QTest::newRow("a cut keeps a character whole")
        << fullTask({runWithSummary(QJsonObject {{u"summary"_s, QString(1999, u'a') + u"😀"_s}})})
        << QJsonArray {summary(QString(1999, u'a'), QJsonValue::Null)};
    // Even without an output the reduced run has an output object, with an empty summary and null
    // issues.
    QTest::newRow("no output") << fullTask({runWithSummary(QJsonValue::Undefined)})
                               << QJsonArray {summary(QString(), QJsonValue::Null)};
    // A number in place of the summary becomes empty text, whereas issues are handed on whatever
    // their type, here false.
    QTest::newRow("a summary that is not text")
        << fullTask({runWithSummary(QJsonObject {{u"summary"_s, 5}, {u"issues"_s, false}})})
        << QJsonArray {summary(QString(), false)};
    QJsonObject textRuns = fullTask({});
    textRuns.insert(u"runs"_s, u"many"_s);
    QTest::newRow("runs given as text") << textRuns << QJsonArray();
    QJsonObject blank;
    // A run that is no object still gives an entry with the full set of keys, so whoever reads the
    // list finds the same shape in it.
    for (const QString &key : {u"id"_s, u"name"_s, u"role"_s, u"logical_role"_s, u"status"_s,
             u"error"_s, u"attempt"_s, u"started_at"_s, u"finished_at"_s})
        blank.insert(key, QJsonValue::Null);
    blank.insert(
        u"output"_s, QJsonObject {{u"summary"_s, QString()}, {u"issues"_s, QJsonValue::Null}});
    // The number 7 stands where a run should be. It is not skipped: one run in, one blank run out.
    QTest::newRow("a run that is not an object") << fullTask({7}) << QJsonArray {blank};
    // With nothing to copy, the state still has its full key set, null except for the runs.
    QTest::newRow("an empty task") << QJsonObject() << QJsonArray();
}

void BackendViewTest::interfaceStateKeepsOnlyWhatIsShown()
{
    QFETCH(QJsonObject, task);
    QFETCH(QJsonArray, runs);

    const QJsonObject state = tarq::interfaceState(task);

    // The key set does not depend on the task: a key the task lacks must be present as null, which
    // the loop below checks value by value.
    QCOMPARE(state.keys(), stateKeys);
    for (const QString &key : stateKeys) {
        if (key != u"runs")
            QCOMPARE(state.value(key), task.contains(key) ? task.value(key) : QJsonValue());
    }
    // Runs are compared apart from the other keys because they are reduced rather than copied.
    QCOMPARE(state.value(u"runs").toArray(), runs);
    // Walks the expected runs, which the comparison above has just shown to equal the actual ones,
    // so this pins the key set of both.
    for (const QJsonValue &run : runs)
        QCOMPARE(run.toObject().keys(), summaryKeys);
}

void BackendViewTest::aFreshConversationIsTheEmptyView()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    // The word "new" is a selection of its own and not a task id: it asks for an empty
    // conversation.
    backend.selectedTaskId = u"new"_s;

    // Even while the engine works for this very project.
    QVERIFY(backend.engine.busy());
    // stateValue() gives only these three keys, whereas uiState() below fills up the whole
    // interface key set.
    QCOMPARE(backend.stateValue(),
        QVariantMap(
            {{u"phase"_s, u"IDLE"_s}, {u"runs"_s, QVariantList()}, {u"graph"_s, QVariantList()}}));
    const QVariantMap state = backend.uiState();
    QCOMPARE(state.value(u"phase"_s), QVariant(u"IDLE"_s));
    QCOMPARE(state.value(u"runs"_s), QVariant(QVariantList()));
    for (const QString &key : stateKeys) {
        // contains() is needed beside isNull(), since value() on a missing key also returns a null
        // QVariant.
        if (key != u"phase" && key != u"runs")
            QVERIFY2(state.contains(key) && state.value(key).isNull(), qPrintable(key));
    }
    // A conversation without a task is identified by its project.
    QCOMPARE(backend.conversationId(), u"chat:"_s + backend.workspace.projectId);
}

void BackendViewTest::aSelectedIdIsAStoredTask_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("found");

    QTest::newRow("a stored task") << u"t1"_s << true;
    // The match with "new" is case-sensitive, so this counts as an ordinary id that no task has.
    QTest::newRow("new with a capital letter") << u"New"_s << false;
    QTest::newRow("an unknown id") << u"no-such-task"_s << false;
}

void BackendViewTest::aSelectedIdIsAStoredTask()
{
    QFETCH(QString, selected);
    QFETCH(bool, found);

    BackendKit kit;
    // Ended, so that the start-up sweep leaves it as it is.
    QJsonObject stored = fullTask({runWithSummary(QJsonObject {{u"summary"_s, u"ok"_s}})});
    stored.insert(u"phase"_s, u"COMPLETED"_s);
    // Seeded before the backend opens, so the row already exists at start-up.
    kit.seed([&](tarq::Store &store) { store.put(u"tasks"_s, u"t1"_s, u"p1"_s, stored); });
    tarq::Backend &backend = kit.openWithProject();
    // Gives the engine a task of its own, so that falling back to it for an unknown id would show
    // up below.
    kit.startTask();
    backend.selectedTaskId = selected;

    // An unknown id yields an empty object, neither the engine's task nor the three-key empty
    // view.
    QCOMPARE(backend.selected(), found ? stored : QJsonObject());
    QCOMPARE(
        backend.uiState(), tarq::interfaceState(found ? stored : QJsonObject()).toVariantMap());
    // Only a task that was found lends its id to the conversation; otherwise the project's chat is
    // used.
    QCOMPARE(backend.conversationId(), found ? u"t1"_s : u"chat:"_s + backend.workspace.projectId);
}

void BackendViewTest::nothingSelectedFollowsTheEngine()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Both sides pass through withoutStamp(), as selected() and snapshot() are separate calls.
    QCOMPARE(tarq::test::withoutStamp(backend.selected()),
        tarq::test::withoutStamp(backend.engine.snapshot()));
    QCOMPARE(backend.conversationId(), u"chat:"_s + backend.workspace.projectId);

    kit.startTask();

    QCOMPARE(tarq::test::withoutStamp(backend.selected()),
        tarq::test::withoutStamp(backend.engine.snapshot()));
    // The conversation moves from the project's chat to the task as soon as the engine has one,
    // with no selection made.
    QCOMPARE(backend.conversationId(), backend.engine.state().taskId);
    // The live state follows every persist.
    backend.engine.pause();
    // The pause shows at once in both views although nothing was selected again.
    QCOMPARE(backend.stateValue().value(u"paused"_s), QVariant(true));
    QCOMPARE(backend.uiState().value(u"paused"_s), QVariant(true));
    // The engine's own task chosen explicitly is followed the same way.
    backend.selectedTaskId = backend.engine.state().taskId;
    QCOMPARE(tarq::test::withoutStamp(backend.selected()),
        tarq::test::withoutStamp(backend.engine.snapshot()));
}

void BackendViewTest::anEndedTaskIsShownAsStored()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();

    backend.engine.cancel();

    // The engine still knows the task id after the cancel, which makes it possible to look up the
    // row.
    const QJsonObject stored = backend.store.get(u"tasks"_s, backend.engine.state().taskId);
    QCOMPARE(stored.value(u"phase").toString(), u"CANCELLED"_s);
    QCOMPARE(backend.selected(), stored);
    // The stored row, not the snapshot: its runs carry no context.
    const QJsonObject run = backend.selected().value(u"runs").toArray().first().toObject();
    QVERIFY(!run.contains(u"context"));
    // The snapshot does carry the context, so the check above really tells the two sources apart.
    QVERIFY(backend.engine.snapshot()[u"runs"][0].toObject().contains(u"context"));
    QCOMPARE(backend.conversationId(), backend.engine.state().taskId);
}

void BackendViewTest::anotherProjectsTaskIsNotShown()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    // A fresh id makes the opened project differ from the one the running task belongs to.
    const QString other = tarq::id();

    backend.workspace.open(kit.projects.filePath(u"Другой"_s), other);

    // Opening another project does not stop the task, so the empty view below comes from the
    // project mismatch and not from an idle engine.
    QVERIFY(backend.engine.busy());
    QCOMPARE(backend.selected(), tarq::emptyView());
    QCOMPARE(backend.conversationId(), u"chat:"_s + other);
}

void BackendViewTest::withoutAProjectTheFreeChatHasNoProject()
{
    BackendKit kit;
    tarq::Backend &backend = kit.open();

    // With no project the id after the colon is empty, and selecting "new" makes no difference.
    QCOMPARE(backend.conversationId(), u"chat:"_s);
    backend.selectedTaskId = u"new"_s;
    QCOMPARE(backend.conversationId(), u"chat:"_s);
}

QTEST_GUILESS_MAIN(BackendViewTest)
#include "test_backend_view.moc"
