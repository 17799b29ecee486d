/*
 * Feeds event records to eventEffects and checks the two results it gives: an optional chat note
 * with its kind, and whether the work note must be refreshed. The two are independent, so an event
 * may cause either, both or neither. The text for a phase change comes from a callable passed
 * beside the record, and the last test checks that other types leave it uncalled. The tests need
 * no application object.
 */
#include "backend/EventNotes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a record with a fixed id, task and time, so type, message and data are the only things
// that differ between rows.
QJsonObject eventRecord(const QString &type, const QString &message, const QJsonObject &data)
{
    return {
        {u"id"_s, u"event-1"_s},
        {u"task_id"_s, u"task-1"_s},
        {u"type"_s, type},
        {u"message"_s, message},
        {u"time"_s, u"2026-12-21T13:51:26.123Z"_s},
        {u"data"_s, data},
    };
}

} // namespace

class EventNotesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachTypeGetsItsNote_data();
    void eachTypeGetsItsNote();
    void onlyAPhaseChangeAsksForTheProgressText();
};

// Many rows pass "не тот текст" as the progress text. It must not appear in a note, so using it
// for the wrong event type would show at once.
void EventNotesTest::eachTypeGetsItsNote_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("content"); // empty: no note
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("workNote");

    QTest::newRow("phase change: the progress of the engine's task, not the event")
        << u"PhaseChanged"_s << u"INTAKE"_s << QJsonObject() << u"Разбираюсь в задаче."_s
        << u"Разбираюсь в задаче."_s << u"progress"_s << true;
    // With no text to show there is no note, but the work note is still refreshed.
    QTest::newRow("phase change without a progress text")
        << u"PhaseChanged"_s << u"EXECUTION"_s << QJsonObject() << QString() << QString()
        << QString() << true;
    QTest::newRow("automatic correction")
        << u"AutomaticCorrection"_s << u"Уточняю список файлов: нет index.html"_s << QJsonObject()
        << u"не тот текст"_s << u"Уточняю список файлов: нет index.html"_s << u"progress"_s
        << false;
    QTest::newRow("automatic correction without a message")
        << u"AutomaticCorrection"_s << QString() << QJsonObject() << u"не тот текст"_s << QString()
        << QString() << false;
    // The event's own message, "HTTP 503", stays out of the chat; the note is a fixed sentence.
    QTest::newRow("retry") << u"RetryScheduled"_s << u"HTTP 503"_s << QJsonObject() << QString()
                           << u"Запрос прервался. Повторяю текущий шаг; готовые файлы сохранены."_s
                           << u"progress"_s << false;
    // The path and the number in the note come from data; the following rows give the same wording
    // with an empty message.
    QTest::newRow("file with its revision")
        << u"FileModified"_s << u"src/app.js rev3"_s
        << QJsonObject {{u"path"_s, u"src/app.js"_s}, {u"revision"_s, 3}} << QString()
        << u"src/app.js · версия 3. Проверяю."_s << u"file"_s << true;
    QTest::newRow("file without a revision")
        << u"FileModified"_s << QString() << QJsonObject {{u"path"_s, u"src/app.js"_s}} << QString()
        << u"src/app.js · версия 0. Проверяю."_s << u"file"_s << true;
    // QJsonValue::toInt() does not convert strings, so the revision "3" falls back to 0, just like
    // a missing one.
    QTest::newRow("file whose revision is not a number")
        << u"FileModified"_s << QString()
        << QJsonObject {{u"path"_s, u"index.html"_s}, {u"revision"_s, u"3"_s}} << QString()
        << u"index.html · версия 0. Проверяю."_s << u"file"_s << true;
    // The descriptions are joined with line breaks between the opening line, which names the file,
    // and the closing sentence.
    QTest::newRow("fix request with two descriptions")
        << u"FixRequested"_s << u"Revision-bound fix queued"_s
        << QJsonObject {{u"file"_s, u"index.html"_s},
               {u"description"_s,
                   QJsonArray {u"Кнопка не подписана"_s, u"Нет заголовка страницы"_s}}}
        << QString()
        << u"Нашёл замечание в файле index.html:\nКнопка не подписана\nНет заголовка "
           u"страницы\nПередаю главному агенту."_s
        << u"progress"_s << false;
    // The number 7 reads as an empty string but keeps its place in the list, which leaves the
    // blank line after the heading.
    QTest::newRow("fix request whose description holds a number")
        << u"FixRequested"_s << QString()
        << QJsonObject {{u"file"_s, u"app.js"_s},
               {u"description"_s, QJsonArray {7, u"Нет проверки деления"_s}}}
        << QString()
        << u"Нашёл замечание в файле app.js:\n\nНет проверки деления\nПередаю главному агенту."_s
        << u"progress"_s << false;
    QTest::newRow("chain step: only the work note")
        << u"WorkflowStepCompleted"_s << u"Дизайнер"_s << QJsonObject() << u"не тот текст"_s
        << QString() << QString() << true;
    QTest::newRow("another type") << u"ToolFinished"_s << u"Tool completed"_s << QJsonObject()
                                  << u"не тот текст"_s << QString() << QString() << false;
    // Types are matched with their case, so this one has no effect although a progress text is
    // available.
    QTest::newRow("a type differing in case")
        << u"phasechanged"_s << u"INTAKE"_s << QJsonObject() << u"Разбираюсь в задаче."_s
        << QString() << QString() << false;
}

void EventNotesTest::eachTypeGetsItsNote()
{
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QJsonObject, data);
    QFETCH(QString, progress);
    QFETCH(QString, content);
    QFETCH(QString, kind);
    QFETCH(bool, workNote);

    const tarq::EventEffects effects
        = tarq::eventEffects(eventRecord(type, message, data), [&] { return progress; });

    // An empty content column stands for no note at all; an event that gave a note with empty text
    // would fail here.
    QCOMPARE(effects.note.has_value(), !content.isEmpty());
    if (effects.note) {
        QCOMPARE(effects.note->content, content);
        QCOMPARE(effects.note->kind, kind);
    }
    QCOMPARE(effects.refreshesWorkNote, workNote);
}

void EventNotesTest::onlyAPhaseChangeAsksForTheProgressText()
{
    // Counts the calls of the progress callable, which the table test cannot see because its
    // lambda only returns a text.
    int asked = 0;
    const auto progress = [&] {
        ++asked;
        return u"Разбираюсь в задаче."_s;
    };
    // These types include ones that give a note, ones that refresh the work note and one that does
    // neither; none of them may ask for the progress text.
    for (const QString &type : {u"FileModified"_s, u"AutomaticCorrection"_s,
             u"WorkflowStepCompleted"_s, u"ToolFinished"_s})
        tarq::eventEffects(eventRecord(type, u"x"_s, {}), progress);
    QCOMPARE(asked, 0);

    // Malformed records read as empty and still give the phase's note.
    const tarq::EventEffects effects
        = tarq::eventEffects(QJsonObject {{u"type"_s, u"PhaseChanged"_s}}, progress);
    // The count goes from 0 to 1: the phase change asks exactly once, even though the record holds
    // nothing but its type.
    QCOMPARE(asked, 1);
    QVERIFY(effects.note.has_value());
    QCOMPARE(effects.note->content, u"Разбираюсь в задаче."_s);
}

// The appless main creates no application object, so a test added here that needs an event loop
// would require another main macro.
QTEST_APPLESS_MAIN(EventNotesTest)
#include "test_eventnotes.moc"
