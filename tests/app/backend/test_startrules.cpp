/*
 * Checks three functions by tables of inputs and expected results: demoServes on the words of a
 * request, buildCommand on a program and the JSON text of its arguments, and conversationExcerpt
 * on stored chat rows. Two helpers build both ends of the excerpt cases, the full stored row and
 * the short form expected from it. The tests run without an application object, so the three
 * functions have to work without one.
 */
#include "backend/StartRules.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A stored row with all five fields. The id and time are the same in each row, so role, content
// and kind are what can make a difference.
QJsonObject row(const QString &role, const QString &content, const QString &kind)
{
    return {{u"id"_s, u"row"_s}, {u"role"_s, role}, {u"content"_s, content}, {u"kind"_s, kind},
        {u"time"_s, u"2026-01-01T00:00:00.000Z"_s}};
}

// The form expected in an excerpt: role and content alone. As whole objects are compared, an id,
// kind or time left in the result fails the test.
QJsonObject said(const QString &role, const QString &content)
{
    return {{u"role"_s, role}, {u"content"_s, content}};
}

} // namespace

class StartRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoServesOnlyWhatItScripts_data();
    void demoServesOnlyWhatItScripts();
    void buildCommandTakesAnArrayOfArguments_data();
    void buildCommandTakesAnArrayOfArguments();
    void excerptKeepsTheWordsOfTheLastEightRows_data();
    void excerptKeepsTheWordsOfTheLastEightRows();
};

void StartRulesTest::demoServesOnlyWhatItScripts_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("served");

    QTest::newRow("calculator in Russian") << u"Создай калькулятор"_s << true;
    // The capitals are Cyrillic, so ignoring case for Latin letters alone would not be enough.
    QTest::newRow("calculator in capitals") << u"НУЖЕН КАЛЬКУЛЯТОР"_s << true;
    // The match is on a part of a word: "calc" is found inside "Calculator".
    QTest::newRow("calc inside a word") << u"a Calculator page"_s << true;
    QTest::newRow("build in capitals") << u"Run the BUILD"_s << true;
    // The noun stands here in an inflected form, so comparing with its dictionary form alone would
    // miss it.
    QTest::newRow("build in Russian") << u"Запусти сборку проекта"_s << true;
    QTest::newRow("a game") << u"Напиши игру"_s << false;
    // The verb shares its meaning with the noun of the row above but not its spelling, and is not
    // served.
    QTest::newRow("build verb without the noun") << u"Собери проект"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void StartRulesTest::demoServesOnlyWhatItScripts()
{
    QFETCH(QString, request);
    QFETCH(bool, served);

    QCOMPARE(tarq::demoServes(request), served);
}

void StartRulesTest::buildCommandTakesAnArrayOfArguments_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QJsonObject>("command");
    // An empty refusal means the call must succeed and its result is compared with the command
    // column.
    QTest::addColumn<QString>("refusal");

    const QString refused = u"Аргументы команды должны быть JSON-массивом строк."_s;
    QTest::newRow("array of strings") << u"npm"_s << u"[\"run\", \"build\"]"_s
                                      << QJsonObject {{u"program"_s, u"npm"_s},
                                             {u"arguments"_s, QJsonArray {u"run"_s, u"build"_s}}}
                                      << QString();
    // The elements pass through unconverted: 1 and 2 come back as JSON numbers, not as "1" and
    // "2".
    QTest::newRow("array of numbers passes")
        << u"/bin/sh"_s << u"[1, 2]"_s
        << QJsonObject {{u"program"_s, u"/bin/sh"_s}, {u"arguments"_s, QJsonArray {1, 2}}}
        << QString();
    // Blanks around the name are kept in the result, although a name of blanks alone counts as no
    // program. The empty array is a valid list of no arguments.
    QTest::newRow("program kept as given")
        << u" npm "_s << u"[]"_s
        << QJsonObject {{u"program"_s, u" npm "_s}, {u"arguments"_s, QJsonArray()}} << QString();
    QTest::newRow("not JSON") << u"npm"_s << u"run build"_s << QJsonObject() << refused;
    // This text parses as JSON; it is refused because its root is an object.
    QTest::newRow("an object") << u"npm"_s << u"{\"run\": 1}"_s << QJsonObject() << refused;
    // Empty text does not stand for "no arguments"; that has to be written as [].
    QTest::newRow("empty text") << u"npm"_s << QString() << QJsonObject() << refused;
    // The program is looked at first. When it is blank the result is an empty object, and
    // arguments that would otherwise be refused raise nothing.
    QTest::newRow("blank program ignores the arguments")
        << u"  \t"_s << u"run build"_s << QJsonObject() << QString();
    QTest::newRow("no program") << QString() << u"{}"_s << QJsonObject() << QString();
}

void StartRulesTest::buildCommandTakesAnArrayOfArguments()
{
    QFETCH(QString, program);
    QFETCH(QString, arguments);
    QFETCH(QJsonObject, command);
    QFETCH(QString, refusal);

    // Refusal rows carry an empty command only to fill the column, so they must return before the
    // comparison below.
    if (!refusal.isEmpty()) {
        TARQ_VERIFY_THROWS(tarq::buildCommand(program, arguments), refusal);
        return;
    }
    QCOMPARE(tarq::buildCommand(program, arguments), command);
}

void StartRulesTest::excerptKeepsTheWordsOfTheLastEightRows_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<QJsonArray>("excerpt");

    // Each of these letters is one UTF-16 unit but two bytes in UTF-8, so the expected 2500
    // letters show that the limit counts units.
    const QString long3000 = QString(3000, u'я');
    // The last eight of nine rows are taken first, then filtered by kind. "до окна" falls out as
    // the ninth from the end; of the eight, four progress rows and one file row go, and three
    // remain. Filtering first would leave four rows of words and wrongly bring "до окна" back. The
    // long message is cut from 3000 units to 2500.
    QTest::newRow("notes inside the window leave fewer words")
        << QJsonArray {row(u"user"_s, u"до окна"_s, u"message"_s),
               row(u"user"_s, long3000, u"message"_s),
               row(u"assistant"_s, u"Разбираюсь в задаче."_s, u"progress"_s),
               row(u"assistant"_s, u"План"_s, u"progress"_s),
               row(u"assistant"_s, u"Ответ"_s, u"message"_s),
               row(u"assistant"_s, u"calculator.html · версия 1"_s, u"file"_s),
               row(u"assistant"_s, u"Структура"_s, u"progress"_s),
               row(u"assistant"_s, u"Проверяю"_s, u"progress"_s),
               row(u"user"_s, u"А тесты?"_s, u"message"_s)}
        << QJsonArray {said(u"user"_s, QString(2500, u'я')), said(u"assistant"_s, u"Ответ"_s),
               said(u"user"_s, u"А тесты?"_s)};
    // The kind "report" counts as words just as "message" does.
    QTest::newRow("fewer rows than the window")
        << QJsonArray {row(u"user"_s, u"Привет"_s, u"message"_s),
               row(u"assistant"_s, u"Итог"_s, u"report"_s)}
        << QJsonArray {said(u"user"_s, u"Привет"_s), said(u"assistant"_s, u"Итог"_s)};
    // The engine writes its own rows without a kind.
    QTest::newRow("rows without a kind are words")
        << QJsonArray {QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"Сделай сайт"_s}}}
        << QJsonArray {said(u"user"_s, u"Сделай сайт"_s)};
    // 2499 letters and an emoji of two units make 2501. A cut at 2500 would keep the first half of
    // the surrogate pair, so the excerpt stops at 2499.
    QTest::newRow("a pair is never cut in half")
        << QJsonArray {row(u"user"_s, QString(2499, u'a') + u"😀"_s, u"message"_s)}
        << QJsonArray {said(u"user"_s, QString(2499, u'a'))};
    QTest::newRow("nothing said") << QJsonArray() << QJsonArray();
}

void StartRulesTest::excerptKeepsTheWordsOfTheLastEightRows()
{
    QFETCH(QJsonArray, rows);
    QFETCH(QJsonArray, excerpt);

    QCOMPARE(tarq::conversationExcerpt(rows), excerpt);
}

QTEST_APPLESS_MAIN(StartRulesTest)
#include "test_startrules.moc"
