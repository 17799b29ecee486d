/*
 * Checks the functions that turn stored JSON records into the rows an interface shows, and the
 * ShownLists object that keeps such rows from one read to the next. Most tests are table driven: a
 * slot ending in _data fills columns, and the slot of the same name fetches them by name, so names
 * and types must agree in both. The builders in the anonymous namespace make the input records and
 * the expected rows. The last test joins the two halves, since it requires the kept lists to equal
 * what the plain functions build from the same records at every step.
 */
#include "backend/InterfaceLists.h"

#include "engine/Narrator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// The space and the Cyrillic letters make the preview links depend on how a path is turned into a
// URL. The tests create nothing at this path.
const QString root = u"/home/user/TARQ Projects/Игра-1a2b3c4d"_s;

// Ids run e0, e1 and so on in stored order while the other fields are equal, so the id alone tells
// which events a list kept. A longer result begins with exactly the rows of a shorter one, which
// ListMarks takes as growth.
QJsonArray numberedEvents(int count)
{
    QJsonArray events;
    for (int index = 0; index < count; ++index) {
        events.append(QJsonObject {{u"id"_s, u"e"_s + QString::number(index)},
            {u"task_id"_s, u"t1"_s}, {u"type"_s, u"FileModified"_s},
            {u"message"_s, u"index.html"_s}, {u"time"_s, u"2026-01-01T00:00:00.000Z"_s},
            {u"data"_s, QJsonObject {{u"path"_s, u"index.html"_s}}}});
    }
    return events;
}

// The id is taken from the first eight characters of the content, so two rows whose texts begin
// alike would share an id.
QJsonObject chatRow(const QString &role, const QString &content, const QString &kind)
{
    return {{u"id"_s, u"m-"_s + content.left(8)}, {u"role"_s, role}, {u"content"_s, content},
        {u"kind"_s, kind}, {u"time"_s, u"2026-01-01T00:00:00.000Z"_s}};
}

QJsonObject mediaRecord(const QString &path, const QString &preview)
{
    QJsonObject record {{u"id"_s, u"a-"_s + path}, {u"type"_s, u"media"_s}, {u"path"_s, path},
        {u"kind"_s, u"image"_s}, {u"excerpt"_s, u"текст"_s}};
    // An empty preview leaves the key out instead of storing an empty text. listed() tests for the
    // key, so it expects no link for such a record.
    if (!preview.isEmpty())
        record.insert(u"preview"_s, preview);
    return record;
}

// The record as a user row lists it: with the file URL of its preview, when it has one.
QVariantMap listed(const QJsonObject &record)
{
    // The excerpt stays in, unlike in the media rows of fileRows(), which must lose it.
    QVariantMap shown = record.toVariantMap();
    if (record.contains(u"preview"))
        shown.insert(u"url"_s,
            QUrl::fromLocalFile(root + u'/' + record.value(u"preview").toString()).toString());
    return shown;
}

// QJsonValue::Undefined stands for a key that is absent, which is a different case from false or
// null. The project_id and runs keys are there to be dropped: taskRow() has neither, so a row that
// kept them would fail the comparison.
QJsonObject taskRecord(const QJsonValue &archived, const QJsonValue &spec)
{
    QJsonObject task {{u"id"_s, u"t1"_s}, {u"project_id"_s, u"p1"_s}, {u"phase"_s, u"COMPLETED"_s},
        {u"runs"_s, QJsonArray {QJsonObject {{u"id"_s, u"r1"_s}}}}};
    if (!archived.isUndefined())
        task.insert(u"archived"_s, archived);
    if (!spec.isUndefined())
        task.insert(u"spec"_s, spec);
    return task;
}

// The title is a QVariant because a missing one is expected as a null value, while a missing
// request is expected as an empty text.
QVariantMap taskRow(const QVariant &title, const QString &request)
{
    return {{u"id"_s, u"t1"_s}, {u"phase"_s, u"COMPLETED"_s},
        {u"spec"_s, QVariantMap {{u"title"_s, title}, {u"original_request"_s, request}}}};
}

// The marks the store gives one list over its reads: the same while the list only grew at its
// end, a new one as soon as a row left it or changed.
struct ListMarks
{
    // The rows of the previous call, compared one by one and by their whole content.
    QJsonArray last;
    // Zero means that no list was seen yet. The first call raises it to 1, so of() never returns
    // 0, the value the last test passes for a read without marks.
    qint64 mark = 0;

    qint64 of(const QJsonArray &rows)
    {
        // An equal or longer list counts as grown if every earlier row is unchanged in its place.
        // Going from 150 to 199 numbered events keeps the mark, while going from 260 to 10 fails
        // on the size alone and raises it.
        bool grew = mark != 0 && rows.size() >= last.size();
        for (qsizetype index = 0; grew && index < last.size(); ++index)
            grew = rows.at(index) == last.at(index);
        if (!grew)
            ++mark;
        // Stored whether the mark changed or not, so the next call compares with this read and not
        // with the one that last raised the mark.
        last = rows;
        return mark;
    }
};

} // namespace

// Qt Test calls a _data slot before the slot it is named after and then runs that slot once for
// each row, so the pairs of names must stay in step.
class InterfaceListsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eventsKeepTheLast200_data();
    void eventsKeepTheLast200();
    void eventDataIsCutToItsPath_data();
    void eventDataIsCutToItsPath();
    void tasksAreCutToWhatTheSidebarShows_data();
    void tasksAreCutToWhatTheSidebarShows();
    void filesComeBeforeMediaWithoutTheirTexts();
    void reportRowFollowsAnEndedTask_data();
    void reportRowFollowsAnEndedTask();
    void userRowsListTheMediaTheyName_data();
    void userRowsListTheMediaTheyName();
    void pendingRowComesLastWithItsAttachments();
    void listsKeptFromReadToReadMatchListsBuiltAnew();
};

void InterfaceListsTest::eventsKeepTheLast200_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("first");

    // Up to 200 events come back whole, and a longer list loses its oldest. With 1000 stored, the
    // first one kept has the index 1000 - 200 = 800 and so the id e800.
    QTest::newRow("199: all") << 199 << 0;
    QTest::newRow("200: all") << 200 << 0;
    QTest::newRow("201: from the second") << 201 << 1;
    QTest::newRow("1000: the last 200") << 1000 << 800;
    QTest::newRow("none") << 0 << 0;
}

void InterfaceListsTest::eventsKeepTheLast200()
{
    QFETCH(int, stored);
    QFETCH(int, first);

    const QVariantList rows = tarq::eventRows(numberedEvents(stored));

    // Checked before the loop, because the loop would pass without a single comparison on a list
    // that came back empty. A failing QCOMPARE leaves the slot.
    QCOMPARE(rows.size(), qsizetype(std::min(stored, 200)));
    for (qsizetype index = 0; index < rows.size(); ++index)
        QCOMPARE(rows.at(index).toMap().value(u"id"_s).toString(),
            u"e"_s + QString::number(first + index));
}

void InterfaceListsTest::eventDataIsCutToItsPath_data()
{
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<QVariant>("path");

    // This is what a JSON null becomes as a QVariant. It differs from an invalid QVariant, so the
    // rows below expect the path key to be present with a null value.
    const QVariant null = QVariant::fromValue(nullptr);
    QTest::newRow("a path and a revision")
        << QJsonValue(QJsonObject {{u"path"_s, u"src/app.js"_s}, {u"revision"_s, 3}})
        << QVariant(u"src/app.js"_s);
    QTest::newRow("empty data") << QJsonValue(QJsonObject()) << null;
    // A bare text is not taken for the path, even when it looks like one.
    QTest::newRow("data that is not an object") << QJsonValue(u"src/app.js"_s) << null;
    QTest::newRow("no data") << QJsonValue(QJsonValue::Undefined) << null;
    // The path is passed on with its own type: the number 7 stays a number and becomes neither
    // text nor null.
    QTest::newRow("a path that is not text")
        << QJsonValue(QJsonObject {{u"path"_s, 7}}) << QVariant(7.0);
}

void InterfaceListsTest::eventDataIsCutToItsPath()
{
    QFETCH(QJsonValue, data);
    QFETCH(QVariant, path);

    QJsonObject event {{u"id"_s, u"e1"_s}, {u"task_id"_s, u"t1"_s}, {u"type"_s, u"FileModified"_s},
        {u"message"_s, u"Файл записан"_s}, {u"time"_s, u"2026-01-01T00:00:00.000Z"_s}};
    if (!data.isUndefined())
        event.insert(u"data"_s, data);

    const QVariantList rows = tarq::eventRows({event});

    QCOMPARE(rows.size(), 1);
    // The expected row starts from the event itself, so the other fields must come through
    // unchanged. The insert then replaces the whole data value: a revision must be gone, and an
    // event without data still gets a map with a null path.
    QVariantMap expected = event.toVariantMap();
    expected.insert(u"data"_s, QVariantMap {{u"path"_s, path}});
    QCOMPARE(rows.first().toMap(), expected);
}

void InterfaceListsTest::tasksAreCutToWhatTheSidebarShows_data()
{
    QTest::addColumn<QJsonObject>("task");
    QTest::addColumn<QVariantList>("rows");

    // The media key is there to be dropped, as the expected row holds only the title and the
    // request.
    const QJsonObject spec {{u"title"_s, u"Калькулятор"_s}, {u"original_request"_s, u"Сделай"_s},
        {u"media"_s, QJsonArray {1}}};
    const QVariantMap shown = taskRow(u"Калькулятор"_s, u"Сделай"_s);
    const QString request200(200, u'ж');
    const auto withRequest = [](const QString &request) {
        return QJsonObject {{u"title"_s, u"T"_s}, {u"original_request"_s, request}};
    };

    QTest::newRow("not archived") << taskRecord(QJsonValue::Undefined, spec)
                                  << QVariantList {shown};
    // Only the JSON value true takes a task off the list. The text "true" and the value false both
    // leave it there.
    QTest::newRow("archived true") << taskRecord(true, spec) << QVariantList();
    QTest::newRow("archived as the text true")
        << taskRecord(u"true"_s, spec) << QVariantList {shown};
    QTest::newRow("archived false") << taskRecord(false, spec) << QVariantList {shown};
    // The 201st character differs from the 200 before it, so the expected text shows that the end
    // was cut and not some other place.
    QTest::newRow("a request of 201 characters is cut to 200") << taskRecord(QJsonValue::Undefined,
        withRequest(request200 + u'я')) << QVariantList {taskRow(u"T"_s, request200)};
    QTest::newRow("a request of 200 characters stays whole") << taskRecord(QJsonValue::Undefined,
        withRequest(request200)) << QVariantList {taskRow(u"T"_s, request200)};
    // The emoji takes two UTF-16 units, so this request is 199 + 2 = 201 units long. A plain cut
    // at 200 would leave half of the pair at the end, so the expected text stops at 199.
    QTest::newRow("a cut keeps a character whole")
        << taskRecord(QJsonValue::Undefined, withRequest(QString(199, u'a') + u"😀"_s))
        << QVariantList {taskRow(u"T"_s, QString(199, u'a'))};
    QTest::newRow("a request that is not text") << taskRecord(
        QJsonValue::Undefined, QJsonObject {{u"title"_s, u"T"_s}, {u"original_request"_s, 5}})
                                                << QVariantList {taskRow(u"T"_s, QString())};
    // Without a usable spec the row still has a spec map with both keys, so a reader of the rows
    // finds the same shape for every task.
    QTest::newRow("no spec") << taskRecord(QJsonValue::Undefined, QJsonValue::Undefined)
                             << QVariantList {taskRow(QVariant::fromValue(nullptr), QString())};
    QTest::newRow("a spec that is not an object") << taskRecord(QJsonValue::Undefined,
        u"Калькулятор"_s) << QVariantList {taskRow(QVariant::fromValue(nullptr), QString())};
    // A missing id or phase appears as a null value under its key, and the task is listed all the
    // same.
    QTest::newRow("no id or phase")
        << QJsonObject {{u"spec"_s, spec}}
        << QVariantList {QVariantMap {{u"id"_s, QVariant::fromValue(nullptr)},
               {u"phase"_s, QVariant::fromValue(nullptr)}, {u"spec"_s, shown.value(u"spec"_s)}}};
}

void InterfaceListsTest::tasksAreCutToWhatTheSidebarShows()
{
    QFETCH(QJsonObject, task);
    QFETCH(QVariantList, rows);

    QCOMPARE(tarq::taskRows({task}), rows);
}

void InterfaceListsTest::filesComeBeforeMediaWithoutTheirTexts()
{
    // The content text must not reach the rows, while the hash, the revision and the deletion mark
    // must.
    const auto file = [](const QString &path, bool deleted) {
        QJsonObject record {{u"id"_s, u"f-"_s + path}, {u"project_id"_s, u"p1"_s},
            {u"path"_s, path}, {u"revision"_s, 2}, {u"hash"_s, u"ab"_s},
            {u"content"_s, u"<html>"_s}, {u"status"_s, u"WRITTEN"_s}};
        if (deleted) {
            record.insert(u"deleted"_s, true);
            record.insert(u"status"_s, u"ROLLED_BACK"_s);
        }
        return record;
    };
    const QJsonArray files {file(u"index.html"_s, false), file(u"old.js"_s, true)};
    const QJsonArray media {mediaRecord(u"assets/logo.png"_s, u"assets/logo-preview.png"_s)};

    const QVariantList rows = tarq::fileRows(files, media);

    QCOMPARE(rows.size(), 3);
    // Files come first and in stored order. The expected row is the record less one key, so a lost
    // or added field fails as well. The single medium therefore sits at index 2.
    for (qsizetype index = 0; index < 2; ++index) {
        QJsonObject expected = files.at(index).toObject();
        expected.remove(u"content"_s);
        QCOMPARE(rows.at(index).toMap(), expected.toVariantMap());
    }
    // A file that a rollback removed is listed like the others.
    QCOMPARE(rows.at(1).toMap().value(u"deleted"_s), QVariant(true));
    // A medium in the file list loses its excerpt and gets no url, unlike the attachments of a
    // chat row.
    QJsonObject image = media.first().toObject();
    image.remove(u"excerpt"_s);
    QCOMPARE(rows.at(2).toMap(), image.toVariantMap());
}

void InterfaceListsTest::reportRowFollowsAnEndedTask_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("reportStored");
    QTest::addColumn<bool>("reported");

    // These four phases end a task and call for a report row, as long as the conversation holds no
    // stored one. The phase is matched exactly, so "completed" in lower case adds nothing.
    QTest::newRow("failed without a stored report") << u"FAILED"_s << false << true;
    QTest::newRow("completed") << u"COMPLETED"_s << false << true;
    QTest::newRow("cancelled") << u"CANCELLED"_s << false << true;
    QTest::newRow("interrupted") << u"INTERRUPTED"_s << false << true;
    QTest::newRow("a report is stored") << u"FAILED"_s << true << false;
    QTest::newRow("idle") << u"IDLE"_s << false << false;
    QTest::newRow("running") << u"EXECUTION"_s << false << false;
    QTest::newRow("a phase in lower case") << u"completed"_s << false << false;
}

void InterfaceListsTest::reportRowFollowsAnEndedTask()
{
    QFETCH(QString, phase);
    QFETCH(bool, reportStored);
    QFETCH(bool, reported);

    const QJsonObject viewed {{u"id"_s, u"t1"_s}, {u"phase"_s, phase},
        {u"spec"_s, QJsonObject {{u"title"_s, u"Калькулятор"_s}}}, {u"runs"_s, QJsonArray()}};
    QJsonArray rows {chatRow(u"assistant"_s, u"Создаю файлы."_s, u"progress"_s)};
    if (reportStored)
        rows.append(chatRow(u"assistant"_s, u"Отчёт"_s, u"report"_s));

    // A waiting text is passed in every case, so the view must end with a pending row and the
    // place of the report before it can be checked.
    const QVariantList view = tarq::chatView(rows, viewed, u"Что дальше?"_s, {}, root);

    // One stored row gives 1 + 2 = 3 rows when a report is built and 1 + 1 = 2 when it is not.
    // With a stored report it is 2 + 1 = 3, and none is built.
    QCOMPARE(view.size(), rows.size() + (reported ? 2 : 1));
    QCOMPARE(view.first().toMap(), rows.first().toObject().toVariantMap());
    // The report comes before the message that waits for the router.
    QCOMPARE(view.last().toMap().value(u"kind"_s), QVariant(u"pending"_s));
    if (reported) {
        // The text comes from Narrator::report for the same record, so this fixes the row's place
        // and keys but not its wording. A built report has no id and no time.
        QCOMPARE(view.at(view.size() - 2).toMap(),
            QVariantMap({{u"role"_s, u"assistant"_s}, {u"kind"_s, u"report"_s},
                {u"content"_s, tarq::Narrator::report(viewed)}}));
    }
}

void InterfaceListsTest::userRowsListTheMediaTheyName_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QVariant>("attachments"); // invalid: no such key
    QTest::addColumn<QVariant>("display"); // invalid: no such key

    const QJsonObject logo = mediaRecord(u"assets/logo.png"_s, u"assets/logo-preview.png"_s);
    const QJsonObject clip = mediaRecord(u"assets/clip.mp4"_s, QString());
    // display_content is the text before the blank line and the heading "Вложения:", while content
    // keeps everything.
    const QString text = u"Поставь логотип\n\nВложения:\nassets/logo.png"_s;

    QTest::newRow("a user row naming a medium with a preview") << chatRow(u"user"_s, text,
        u"message"_s) << QVariant(QVariantList {listed(logo)}) << QVariant(u"Поставь логотип"_s);
    // The text names the clip first, yet the logo is expected first, because the order is that of
    // the media records. With no heading in the text, display_content equals the whole of it.
    QTest::newRow("two media, in the project's order")
        << chatRow(u"user"_s, u"assets/clip.mp4 и assets/logo.png"_s, u"message"_s)
        << QVariant(QVariantList {listed(logo), listed(clip)})
        << QVariant(u"assets/clip.mp4 и assets/logo.png"_s);
    // The heading occurs twice here, and the shown text ends before the first one.
    QTest::newRow("a medium without a preview has no link")
        << chatRow(
               u"user"_s, u"Обрежь assets/clip.mp4\n\nВложения:\nx\n\nВложения:\ny"_s, u"message"_s)
        << QVariant(QVariantList {listed(clip)}) << QVariant(u"Обрежь assets/clip.mp4"_s);
    // A user row that names no medium gets an empty attachments list and no display_content, even
    // though its text contains the heading.
    QTest::newRow("a user row naming no medium") << chatRow(u"user"_s, u"Привет\n\nВложения:\n"_s,
        u"message"_s) << QVariant(QVariantList()) << QVariant();
    QTest::newRow("the search is case-sensitive") << chatRow(u"user"_s, u"ASSETS/LOGO.PNG"_s,
        u"message"_s) << QVariant(QVariantList()) << QVariant();
    QTest::newRow("an assistant row naming a medium")
        << chatRow(u"assistant"_s, text, u"progress"_s) << QVariant() << QVariant();
    // The row gets both added keys, but its missing id and kind are not filled in.
    QTest::newRow("a row the engine wrote without id and kind")
        << QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"assets/logo.png"_s},
               {u"time"_s, u"2026-01-01T00:00:00.000Z"_s}}
        << QVariant(QVariantList {listed(logo)}) << QVariant(u"assets/logo.png"_s);
}

void InterfaceListsTest::userRowsListTheMediaTheyName()
{
    QFETCH(QJsonObject, row);
    QFETCH(QVariant, attachments);
    QFETCH(QVariant, display);

    // An empty path occurs in every text, so a plain search would attach the record without a path
    // to each message. The logo stands before the clip here, and the expected lists follow that
    // order.
    const QJsonArray media {mediaRecord(u"assets/logo.png"_s, u"assets/logo-preview.png"_s),
        // A record without a path is named by no message.
        mediaRecord(QString(), QString()), mediaRecord(u"assets/clip.mp4"_s, QString())};

    // The idle phase and the empty waiting text keep the report and pending rows away, which
    // leaves exactly the row under test.
    const QVariantList view = tarq::chatView({row}, {{u"phase"_s, u"IDLE"_s}}, {}, media, root);

    QCOMPARE(view.size(), 1);
    const QVariantMap shown = view.first().toMap();
    // The whole map is compared, so a key that should be absent fails the test just as a wrong
    // value does.
    QVariantMap expected = row.toVariantMap();
    if (attachments.isValid())
        expected.insert(u"attachments"_s, attachments);
    if (display.isValid())
        expected.insert(u"display_content"_s, display);
    QCOMPARE(shown, expected);
}

void InterfaceListsTest::pendingRowComesLastWithItsAttachments()
{
    const QJsonObject logo = mediaRecord(u"assets/logo.png"_s, u"assets/logo-preview.png"_s);
    const QString text = u"Опиши прикреплённые файлы\n\nВложения:\nassets/logo.png"_s;

    // The viewed task is an empty object, so no report row is expected. The waiting text gets the
    // same two added keys as a stored user row, though it has no id or time.
    const QVariantList view
        = tarq::chatView({chatRow(u"user"_s, u"Привет"_s, u"message"_s)}, {}, text, {logo}, root);

    QCOMPARE(view.size(), 2);
    QCOMPARE(view.last().toMap(),
        QVariantMap({{u"role"_s, u"user"_s}, {u"content"_s, text}, {u"kind"_s, u"pending"_s},
            {u"attachments"_s, QVariantList {listed(logo)}},
            {u"display_content"_s, u"Опиши прикреплённые файлы"_s}}));
}

// One set of kept lists goes through the changes a working project makes between two reads;
// after each, every list is what one built from nothing gives.
void InterfaceListsTest::listsKeptFromReadToReadMatchListsBuiltAnew()
{
    const QJsonObject logo = mediaRecord(u"assets/logo.png"_s, u"assets/logo-preview.png"_s);
    const QJsonObject clip = mediaRecord(u"assets/clip.mp4"_s, QString());
    const QJsonObject report = chatRow(u"assistant"_s, u"Отчёт о работе"_s, u"report"_s);
    const auto task = [](const QString &id, const QJsonValue &archived) {
        // The request has 201 characters, one over the limit, so the kept list has to cut it just
        // as taskRows() does.
        QJsonObject record {{u"id"_s, id}, {u"phase"_s, u"EXECUTION"_s},
            {u"spec"_s,
                QJsonObject {{u"title"_s, id}, {u"original_request"_s, QString(201, u'я')}}}};
        if (!archived.isUndefined())
            record.insert(u"archived"_s, archived);
        return record;
    };
    const auto file = [](const QString &path, int revision) {
        return QJsonObject {{u"id"_s, u"f-"_s + path}, {u"path"_s, path}, {u"revision"_s, revision},
            {u"content"_s, u"<html>"_s}};
    };

    // A step holds its lists by value, so later changes to chat, tasks and files do not reach the
    // steps already pushed.
    struct Step
    {
        const char *what;
        QJsonArray chat;
        QString phase;
        QString pending;
        QJsonArray media;
        QJsonArray events;
        QJsonArray tasks;
        QJsonArray files;
    };
    QJsonArray chat {chatRow(u"assistant"_s, u"Создаю файлы."_s, u"progress"_s),
        chatRow(u"user"_s, u"Поставь assets/logo.png и assets/clip.mp4"_s, u"message"_s),
        chatRow(u"assistant"_s, u"Готово."_s, u"progress"_s)};
    // The {} arguments are JSON nulls and not undefined, so these records carry an archived key
    // with a null value.
    QJsonArray tasks {task(u"t1"_s, {}), task(u"t2"_s, {}), task(u"t3"_s, {})};
    QJsonArray files {file(u"index.html"_s, 1), file(u"app.js"_s, 1)};
    std::vector<Step> steps;
    steps.push_back(
        {"first read", chat, u"EXECUTION"_s, {}, {logo}, numberedEvents(150), tasks, files});
    chat.append(chatRow(u"assistant"_s, u"Проверяю сборку."_s, u"progress"_s));
    steps.push_back({"the task ended without a report", chat, u"COMPLETED"_s, {}, {logo},
        numberedEvents(199), tasks, files});
    // The stored report takes the place of the one built in the step before. The chat list only
    // grew and keeps its mark, yet the last kept row must be replaced.
    chat.append(report);
    steps.push_back({"its report was stored", chat, u"COMPLETED"_s, {}, {logo}, numberedEvents(200),
        tasks, files});
    // The second of three tasks leaves the middle of the list, and the rewritten file moves to the
    // end. With 201 events e0 drops out of the rows, although the stored list only grew.
    tasks.replace(1, task(u"t2"_s, true));
    files.removeAt(0);
    files.append(file(u"index.html"_s, 2));
    steps.push_back({"a task archived and a file rewritten", chat, u"COMPLETED"_s, {}, {logo},
        numberedEvents(201), tasks, files});
    // The chat is unchanged, but its user row names the clip as well and must now list two
    // attachments. A kept row therefore depends on the media too, and the chat mark alone does not
    // show that it is out of date. The events move on by 59, from e1 to e60 as the first.
    steps.push_back({"a medium imported", chat, u"COMPLETED"_s, {}, {logo, clip},
        numberedEvents(260), tasks, files});
    // The text "true" does not archive, so the second task comes back between the other two.
    tasks.replace(1, task(u"t2"_s, u"true"_s));
    steps.push_back({"a message waits for the router", chat, u"COMPLETED"_s,
        u"Что с assets/clip.mp4?"_s, {logo, clip}, numberedEvents(260), tasks, files});
    // The chat and the events both get shorter, which raises both marks. The waiting message is
    // gone, and the failed phase calls for a built report again.
    chat.removeAt(chat.size() - 1);
    steps.push_back({"the report left the conversation", chat, u"FAILED"_s, {}, {logo, clip},
        numberedEvents(10), tasks, files});
    steps.push_back(
        {"another conversation", {chatRow(u"user"_s, u"Привет"_s, u"message"_s), report}, u"IDLE"_s,
            {}, {clip}, {}, {task(u"t9"_s, {})}, {}});
    // The stored lists are empty, while the phase is still one that calls for a report row.
    steps.push_back({"nothing stored", {}, u"CANCELLED"_s, {}, {}, {}, {}, {}});

    // Once without marks, once with the marks the store would give: kept while a list only
    // grew, new whenever a row left it.
    for (const bool marked : {false, true}) {
        // Both rounds start from nothing, but within a round one set of lists goes through the
        // steps in order, so a row left over from one step shows up in the next.
        tarq::ShownLists kept;
        ListMarks chatMarks;
        ListMarks eventMarks;
        for (const Step &step : steps) {
            const QJsonObject viewed {{u"id"_s, u"t1"_s}, {u"phase"_s, step.phase},
                {u"spec"_s, QJsonObject {{u"title"_s, u"Сайт"_s}}}};
            // The mark is taken once per step, before the two reads, so both pass the same number.
            const qint64 chatMark = marked ? chatMarks.of(step.chat) : 0;
            const qint64 eventMark = marked ? eventMarks.of(step.events) : 0;
            // Read twice: the second read of unchanged records gives the same again.
            for (int read = 0; read < 2; ++read) {
                // A failure prints only the name of the step and ends the test, so later steps are
                // not tried after it.
                QVERIFY2(kept.chat(step.chat, viewed, step.pending, step.media, root, chatMark)
                        == tarq::chatView(step.chat, viewed, step.pending, step.media, root),
                    step.what);
                QVERIFY2(
                    kept.events(step.events, eventMark) == tarq::eventRows(step.events), step.what);
                QVERIFY2(kept.tasks(step.tasks) == tarq::taskRows(step.tasks), step.what);
                QVERIFY2(
                    kept.files(step.files, step.media) == tarq::fileRows(step.files, step.media),
                    step.what);
            }
        }
    }
}

// This main function creates no application object, so the tests here must not rely on an event
// loop. The class is declared in a source file, which is why the moc output is included after it.
QTEST_APPLESS_MAIN(InterfaceListsTest)
#include "test_interfacelists.moc"
