/*
 * Runs the window's list models over a backend that BackendKit opens. The tests change the
 * conversation through the backend and compare the models' rows, or the signals they send, with
 * what the backend lists. A new chat row does not reach the models at once: it comes with a later
 * refresh, which the tests await through chatChanged, or with an explicit reload. A Told recorder
 * therefore has to be made after the models and after the last refresh that it should not count.
 */
#include "BackendTestKit.h"

#include "backend/InterfaceModels.h"

#include <QAbstractItemModelTester>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;

namespace {

// Reads through the model's role, as a view would. A row without the key gives an empty text, so
// the result has one entry per row and two such lists can be matched by position.
QStringList field(const QAbstractItemModel *model, const QString &key)
{
    QStringList values;
    for (int index = 0; index < model->rowCount(); ++index)
        values.append(
            model->index(index, 0).data(tarq::RowModel::rowRole).toMap().value(key).toString());
    return values;
}

// Every insertion, removal, change and reset a model tells its views, as text.
struct Told
{
    QStringList said;

    // The connections hold the address of this object and end with the model, so a Told must stay
    // in place, uncopied, for as long as the model can send signals.
    explicit Told(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
            [this](const QModelIndex &, int first, int last) { note(u'+', first, last); });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model,
            [this](const QModelIndex &, int first, int last) { note(u'-', first, last); });
        QObject::connect(model, &QAbstractItemModel::dataChanged, model,
            [this](const QModelIndex &first, const QModelIndex &last) {
                note(u'~', first.row(), last.row());
            });
        QObject::connect(
            model, &QAbstractItemModel::modelReset, model, [this] { said.append(u"reset"_s); });
    }

    // Both ends are inclusive and the middle hyphen only separates them: "+5-6" says that rows 5
    // and 6 were inserted in one go.
    void note(QChar what, int first, int last)
    {
        said.append(what + QString::number(first) + u'-' + QString::number(last));
    }
};

} // namespace

// The window's lists as models over a real backend: what each holds, in the window's order,
// and that a refresh tells the views only of the rows that changed.
class InterfaceModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modelsHoldTheBackendsListsInTheWindowsOrder();
    void aRefreshTellsOfTheNewRowsAlone();
    void aConversationOfThousandsTakesInOneRow();
    void chatReloadsBeforeTheRefresh();
};

void InterfaceModelsTest::modelsHoldTheBackendsListsInTheWindowsOrder()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    kit.startTask();
    const QString task = backend.conversationId();
    backend.addChat(task, u"assistant"_s, u"Разбираюсь в задаче."_s, u"progress"_s);
    backend.addChat(task, u"assistant"_s, u"index.html · версия 1."_s, u"file"_s);
    backend.addChat(task, u"assistant"_s, u"Не удалось получить ответ."_s, u"error"_s);
    backend.workspace.write(u"index.html"_s, "<html>", u"coding"_s, -1);

    tarq::InterfaceModels models(backend);
    // The tester also reacts to the model's later signals, and a broken model rule fails the
    // running test.
    QAbstractItemModelTester tester(
        models.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // The engine's own note of its start comes between the request and the notes above.
    const QStringList kinds = field(models.chat(), u"kind"_s);
    // The request, the engine's note and the three notes added above make five.
    QCOMPARE(kinds.size(), 5);
    QCOMPARE(field(models.chat(), u"content"_s).last(), u"Не удалось получить ответ."_s);
    QStringList shown;
    QStringList progress;
    const QStringList contents = field(models.chat(), u"content"_s);
    // Works out by hand how the rows are shared out: messages leaves out progress and file rows,
    // progress takes its own kind alone, and a file row lands in neither. The error stays among
    // the messages.
    for (qsizetype index = 0; index < kinds.size(); ++index) {
        if (kinds.at(index) != u"progress" && kinds.at(index) != u"file")
            shown.append(contents.at(index));
        if (kinds.at(index) == u"progress")
            progress.append(contents.at(index));
    }
    QCOMPARE(shown, (QStringList {u"Сделай страницу"_s, u"Не удалось получить ответ."_s}));
    QCOMPARE(field(models.messages(), u"content"_s), shown);
    QCOMPARE(field(models.progress(), u"content"_s), progress);
    QVERIFY(progress.contains(u"Разбираюсь в задаче."_s));
    QVERIFY(!progress.contains(u"index.html · версия 1."_s));
    QCOMPARE(models.chat()->rows(), backend.chat());
    QCOMPARE(field(models.files(), u"path"_s), QStringList {u"index.html"_s});

    // Tasks and events newest first, as the sidebar and the history list them.
    QVariantList tasks = backend.tasks();
    // The backend's own order is the opposite of the model's, so a reversed copy is what the model
    // must hold.
    std::reverse(tasks.begin(), tasks.end());
    QCOMPARE(models.tasks()->rows(), tasks);
    QVariantList events = backend.events();
    // Without this check, two empty lists would pass the comparison below.
    QVERIFY(!events.isEmpty());
    std::reverse(events.begin(), events.end());
    QCOMPARE(models.events()->rows(), events);
}

void InterfaceModelsTest::aRefreshTellsOfTheNewRowsAlone()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QString conversation = backend.conversationId();
    for (int index = 0; index < 5; ++index)
        backend.addChat(
            conversation, u"user"_s, u"Сообщение "_s + QString::number(index), u"message"_s);
    tarq::InterfaceModels models(backend);
    QSignalSpy refreshed(&backend, &tarq::Backend::chatChanged);
    // The refresh for the five messages has to be over before the recorders are made, or its
    // signals would be counted with those of the next one.
    QVERIFY(refreshed.wait());

    const Told chat(models.chat());
    const Told messages(models.messages());
    const Told tasks(models.tasks());
    const Told files(models.files());
    // Both rows are added before the wait, so one refresh brings them as a single insertion at 5
    // and 6. The messages model leaves out the progress row and tells of row 5 only.
    backend.addChat(conversation, u"assistant"_s, u"Ответ"_s, u"message"_s);
    backend.addChat(conversation, u"assistant"_s, u"Заметка"_s, u"progress"_s);
    QVERIFY(refreshed.wait());

    QCOMPARE(chat.said, QStringList {u"+5-6"_s});
    QCOMPARE(messages.said, QStringList {u"+5-5"_s});
    QCOMPARE(tasks.said, QStringList());
    QCOMPARE(files.said, QStringList());
    QCOMPARE(models.progress()->count(), 1);
}

// The rows the backend keeps from read to read go to the model as they are, so a long
// conversation costs the model what changed.
void InterfaceModelsTest::aConversationOfThousandsTakesInOneRow()
{
    BackendKit kit;
    const QString projectId = kit.seedProject(u"Длинная история"_s);
    // The rows are written before the backend opens, so the models hold them from the start and no
    // refresh is needed. The count of 3000 below also shows that this is the conversation the
    // backend opens with.
    kit.seed([&](tarq::Store &store) {
        store.atomic([&] {
            for (int index = 0; index < 3000; ++index) {
                const QString rowId = tarq::id();
                store.put(u"messages"_s, rowId, u"chat:"_s + projectId,
                    QJsonObject {{u"id"_s, rowId}, {u"role"_s, u"assistant"_s},
                        {u"content"_s, u"Шаг "_s + QString::number(index)},
                        {u"kind"_s, u"message"_s}, {u"time"_s, tarq::now()}});
            }
        });
    });
    tarq::Backend &backend = kit.open();
    tarq::InterfaceModels models(backend);
    QCOMPARE(models.messages()->count(), 3000);
    // Keeping this value also keeps the row's shared data alive, so the check at the end compares
    // with data that still exists.
    const QVariant first = models.chat()->get(0).value(u"row"_s);

    const Told chat(models.chat());
    QSignalSpy refreshed(&backend, &tarq::Backend::chatChanged);
    backend.addChat(backend.conversationId(), u"user"_s, u"Ещё"_s, u"message"_s);
    QVERIFY(refreshed.wait());
    // The old rows have the indexes 0 to 2999, so the new one is 3000. A model that loaded
    // everything again would have said "reset" or listed more rows.
    QCOMPARE(chat.said, QStringList {u"+3000-3000"_s});
    // The first row is the very row the model held, not one built again.
    const QVariantMap kept = models.chat()->get(0).value(u"row"_s).toMap();
    // This compares the shared data and not the contents, so an equal row built anew would fail.
    QVERIFY(kept.isSharedWith(first.toMap()));
}

// The composer asks, right after sending, how many rows the conversation has; the refresh
// is still to come.
void InterfaceModelsTest::chatReloadsBeforeTheRefresh()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    tarq::InterfaceModels models(backend);
    QCOMPARE(models.chat()->count(), 0);
    backend.addChat(backend.conversationId(), u"user"_s, u"Привет"_s, u"message"_s);
    // Still zero, because adding a chat row does not change the model by itself.
    QCOMPARE(models.chat()->count(), 0);
    // Reloading the chat model is enough: the messages model follows it without a call of its own.
    models.chat()->reload();
    QCOMPARE(models.chat()->count(), 1);
    QCOMPARE(models.messages()->count(), 1);
}

// This main function creates an application object, and with it the event loop that
// QSignalSpy::wait() needs.
QTEST_MAIN(InterfaceModelsTest)
#include "test_interfacemodels.moc"
