/*
 * Calls the chat rules directly with short messages and compares each answer with a table row; no
 * backend, database or event loop takes part. The rules decide whether a text orders work, is only
 * a greeting, names an MCP server, asks to resume or asks about earlier media, and how much
 * history is kept. Most tables pair accepted texts with near misses, so together the rows mark the
 * border of each rule. Some rules expect text that is already lower-cased, and changing where that
 * happens breaks their rows.
 */
#include "backend/ChatRules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
namespace chatrules = tarq::chatrules;

class ChatRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verbCountsOnlyAsAWholeWord_data();
    void verbCountsOnlyAsAWholeWord();
    void greetingIsTheWholeMessage_data();
    void greetingIsTheWholeMessage();
    void connectCommandFindsTheNamedServer_data();
    void connectCommandFindsTheNamedServer();
    void connectCommandPicksOneWhateverTheListsOrder();
    void resumeWordAloneResumes_data();
    void resumeWordAloneResumes();
    void earlierMediaGoOnlyWithAQuestionAboutThem_data();
    void earlierMediaGoOnlyWithAQuestionAboutThem();
    void historyKeepsTheLastRowsCut();
};

void ChatRulesTest::verbCountsOnlyAsAWholeWord_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("verb");

    // Each of these eight separators must end a word on both sides: with a comma the head is
    // "ну,создай,тест", and the verb is found.
    for (const QString &separator :
        {u" "_s, u"\t"_s, u"\n"_s, u","_s, u";"_s, u"."_s, u"!"_s, u"?"_s}) {
        QTest::addRow("after and before \"%s\"", qPrintable(separator))
            << u"ну"_s + separator + u"создай"_s + separator + u"тест"_s << true;
    }
    // The start and the end of the head bound a word too, so a verb standing alone counts.
    QTest::newRow("the whole head") << u"собери"_s << true;
    // Punctuation outside the list above does not end a word. Here "создай:" is read as one word
    // that is not a verb, and the rows for quotation marks, dash and bracket fail to match in the
    // same way.
    QTest::newRow("a colon after it") << u"создай: калькулятор"_s << false;
    QTest::newRow("quotation marks around it") << u"«создай» калькулятор"_s << false;
    QTest::newRow("a dash before it") << u"ну-создай калькулятор"_s << false;
    QTest::newRow("a bracket before it") << u"(создай калькулятор)"_s << false;
    QTest::newRow("a longer word") << u"создайте калькулятор"_s << false;
    QTest::newRow("inside a word") << u"пересоздай калькулятор"_s << false;
    // The head is lower-cased before the rule reads it.
    QTest::newRow("capitals are not lowered here") << u"СОЗДАЙ калькулятор"_s << false;
    QTest::newRow("a non-ASCII blank separates nothing") << u"ну\u00a0создай"_s << false;
}

void ChatRulesTest::verbCountsOnlyAsAWholeWord()
{
    QFETCH(QString, head);
    QFETCH(bool, verb);

    QCOMPARE(chatrules::hasTaskVerb(head), verb);
}

// Unlike hasTaskVerb, isGreeting takes the text as typed: capitals and outer blanks must not
// matter.
void ChatRulesTest::greetingIsTheWholeMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("greeting");

    QTest::newRow("Привет!") << u"Привет!"_s << true;
    QTest::newRow("capitals and blanks") << u"  ЗДРАВСТВУЙТЕ ?! "_s << true;
    QTest::newRow("здравствуй") << u"здравствуй"_s << true;
    QTest::newRow("спасибо.") << u"Спасибо."_s << true;
    QTest::newRow("как дела?") << u"Как дела?"_s << true;
    QTest::newRow("что сделал") << u"что сделал?"_s << true;
    QTest::newRow("что ты сделал") << u"Что ты сделал"_s << true;
    // Several closing marks in a row are accepted, as are none at all.
    QTest::newRow("что вы сделали") << u"что вы сделали..."_s << true;
    QTest::newRow("что уже готово") << u"Что уже готово?"_s << true;
    QTest::newRow("more words after it") << u"Привет, покажи логотип"_s << false;
    // A comma is not a closing mark: it promises more text, so the message is not a bare greeting.
    QTest::newRow("a comma after it") << u"Привет,"_s << false;
    QTest::newRow("a word before it") << u"ну привет"_s << false;
    // Between "что" and the verb the accepted rows have "ты", "вы", "уже" or nothing; "мы" is not
    // accepted.
    QTest::newRow("что мы сделали") << u"Что мы сделали?"_s << false;
}

void ChatRulesTest::greetingIsTheWholeMessage()
{
    QFETCH(QString, text);
    QFETCH(bool, greeting);

    QCOMPARE(chatrules::isGreeting(text), greeting);
}

void ChatRulesTest::connectCommandFindsTheNamedServer_data()
{
    QTest::addColumn<QStringList>("names"); // "project:" before a name a project declares
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");

    // With two servers in the list, a match has to come from the text and not from there being a
    // single candidate.
    const QStringList two {u"Notes"_s, u"Roblox Studio"_s};
    QTest::newRow("its name") << two << u"подключи notes"_s << u"id-Notes"_s;
    // Roblox is a special case: either spelling, Latin or Russian, finds the server although its
    // full name, "Roblox Studio", is not in the text.
    QTest::newRow("roblox") << two << u"подключи roblox"_s << u"id-Roblox Studio"_s;
    QTest::newRow("роблокс") << two << u"подключи роблокс"_s << u"id-Roblox Studio"_s;
    QTest::newRow("роблоксу") << two << u"подключи роблоксу"_s << u"id-Roblox Studio"_s;
    // The word "mcp" names no server by itself, so it helps only when there is exactly one to
    // choose. With two the answer is an empty id.
    QTest::newRow("mcp with two servers") << two << u"подключи mcp"_s << QString();
    QTest::newRow("mcp with one server")
        << QStringList {u"Notes"_s} << u"подключи mcp"_s << u"id-Notes"_s;
    QTest::newRow("mcp inside a word")
        << QStringList {u"Notes"_s} << u"подключи mcpserver"_s << QString();
    // A single server is not enough either; without its name or the word "mcp" nothing is chosen.
    QTest::newRow("one server not named") << QStringList {u"Notes"_s} << u"подключи"_s << QString();
    // Both names occur in the text. The longer one wins, or "Roblox Studio" could never be reached
    // beside "Roblox".
    QTest::newRow("the longest name that the text names") << QStringList {u"Roblox"_s,
        u"Roblox Studio"_s} << u"подключи roblox studio"_s << u"id-Roblox Studio"_s;
    // An empty string is contained in every text, so a nameless server must be left out of the
    // search.
    QTest::newRow("a server without a name")
        << QStringList {QString(), u"Notes"_s} << u"подключи notes"_s << u"id-Notes"_s;
    QTest::newRow("a name inside another word")
        << QStringList {u"git"_s, u"Notes"_s} << u"подключи github"_s << QString();
    // Here "и" does stand in the text as a separate word, and still the server of that name is not
    // the answer.
    QTest::newRow("a one-letter name is no word of the text")
        << QStringList {u"и"_s, u"Notes"_s} << u"подключи notes и github"_s << u"id-Notes"_s;
    QTest::newRow("a name of several words")
        << QStringList {u"Notes"_s, u"GitHub Enterprise"_s}
        << u"подключи github enterprise, пожалуйста"_s << u"id-GitHub Enterprise"_s;
    // The project's entry comes first in the list and has the same name, yet the user's own server
    // is returned.
    QTest::newRow("the project's server of the same name is passed over")
        << QStringList {u"project:github"_s, u"github"_s} << u"подключи github"_s << u"id-github"_s;
    QTest::newRow("a server only the project declares")
        << QStringList {u"project:github"_s, u"Notes"_s} << u"подключи github"_s << QString();
    // The list has two entries but only one is the user's, so "mcp" is unambiguous here.
    QTest::newRow("mcp counts only the user's servers")
        << QStringList {u"project:github"_s, u"Notes"_s} << u"подключи mcp"_s << u"id-Notes"_s;
    QTest::newRow("roblox in a project's server")
        << QStringList {u"project:Roblox Studio"_s} << u"подключи роблокс"_s << QString();
}

// Builds the server list from the names column, giving a project's servers ids that the predicate
// passed to mcpTarget recognises.
void ChatRulesTest::connectCommandFindsTheNamedServer()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(QString, target);

    QJsonArray servers;
    for (const QString &entry : names) {
        const bool own = !entry.startsWith(u"project:"_s);
        // The prefix "project:" is 8 characters long: "project:github" becomes the name "github"
        // with the id "project-github".
        const QString name = own ? entry : entry.mid(8);
        servers.append(
            QJsonObject {{u"id"_s, (own ? u"id-"_s : u"project-"_s) + name}, {u"name"_s, name}});
    }
    QCOMPARE(chatrules::mcpTarget(
                 servers, text, [](const QString &id) { return id.startsWith(u"project-"_s); }),
        target);
}

// The client lists its servers in a hash order, which differs from run to run.
void ChatRulesTest::connectCommandPicksOneWhateverTheListsOrder()
{
    // The first two names are equal when case is ignored, and their ids run against the list
    // order, so taking the first entry found would give "b" instead of "a".
    const QJsonArray servers {
        QJsonObject {{u"id"_s, u"b"_s}, {u"name"_s, u"Notes"_s}},
        QJsonObject {{u"id"_s, u"a"_s}, {u"name"_s, u"notes"_s}},
        QJsonObject {{u"id"_s, u"c"_s}, {u"name"_s, u"Roblox"_s}},
    };
    // Marks no server as the project's, so all three are candidates.
    const auto none = [](const QString &) { return false; };
    QJsonArray reversed;
    for (const QJsonValue &server : servers)
        reversed.prepend(server);

    // The second text names two different servers. The loop does not fix which one wins, only that
    // both list orders give the same non-empty answer.
    for (const QString &text : {u"подключи notes"_s, u"подключи roblox и notes"_s}) {
        const QString target = chatrules::mcpTarget(servers, text, none);
        QCOMPARE(chatrules::mcpTarget(reversed, text, none), target);
        QVERIFY(!target.isEmpty());
    }
    // Names that differ only in case: the first by id.
    QCOMPARE(chatrules::mcpTarget(servers, u"подключи notes"_s, none), u"a"_s);
}

void ChatRulesTest::resumeWordAloneResumes_data()
{
    QTest::addColumn<QString>("lowered");
    QTest::addColumn<bool>("alone");

    QTest::newRow("продолжай") << u"продолжай"_s << true;
    // Blanks, quotation marks, exclamation marks and dots around the word are ignored.
    QTest::newRow("with punctuation and blanks") << u"  «продолжи!..» "_s << true;
    QTest::newRow("продолжаем") << u"продолжаем"_s << true;
    // Anything said beyond the word makes the answer false, even a polite "пожалуйста" or a
    // particle joined by a dash.
    QTest::newRow("more words") << u"продолжай и добавь тёмную тему"_s << false;
    QTest::newRow("a comma and more") << u"продолжай, пожалуйста"_s << false;
    QTest::newRow("a dash and more") << u"продолжай-ка"_s << false;
    QTest::newRow("another word") << u"дальше"_s << false;
    QTest::newRow("nothing") << QString() << false;
}

void ChatRulesTest::resumeWordAloneResumes()
{
    QFETCH(QString, lowered);
    QFETCH(bool, alone);

    QCOMPARE(chatrules::isResumeWordAlone(lowered), alone);
}

void ChatRulesTest::earlierMediaGoOnlyWithAQuestionAboutThem_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("asks");

    // The accepted rows go through inflected forms, so the rule has to work on word stems and not
    // on whole words.
    QTest::newRow("что на фото?") << u"что на фото?"_s << true;
    QTest::newRow("фотографию") << u"опиши фотографию"_s << true;
    QTest::newRow("картинке") << u"что на картинке"_s << true;
    QTest::newRow("изображено") << u"что изображено"_s << true;
    QTest::newRow("снимке") << u"прочитай текст на снимке"_s << true;
    QTest::newRow("скриншот") << u"посмотри скриншот"_s << true;
    QTest::newRow("видео") << u"что происходит в видео"_s << true;
    QTest::newRow("кадре") << u"что в третьем кадре"_s << true;
    QTest::newRow("логотип") << u"привет, покажи логотип"_s << true;
    QTest::newRow("вложение") << u"что во вложении?"_s << true;
    QTest::newRow("прикреплённый") << u"опиши прикреплённый файл"_s << true;
    QTest::newRow("English") << u"what is in the picture?"_s << true;
    QTest::newRow("another question") << u"почему так долго?"_s << false;
    QTest::newRow("no media word") << u"сколько стоит хостинг"_s << false;
    // "телефото" contains the stem "фото" but does not begin with it; a stem counts only at the
    // start of a word.
    QTest::newRow("a stem inside a word") << u"это телефото?"_s << false;
    // The word for a file is not enough by itself. In the accepted row above it is "прикреплённый"
    // that points to an attachment.
    QTest::newRow("a file in general") << u"какие файлы изменились?"_s << false;
}

void ChatRulesTest::earlierMediaGoOnlyWithAQuestionAboutThem()
{
    QFETCH(QString, head);
    QFETCH(bool, asks);

    QCOMPARE(chatrules::asksAboutMedia(head), asks);
}

void ChatRulesTest::historyKeepsTheLastRowsCut()
{
    QJsonArray rows;
    for (int row = 1; row <= 5; ++row)
        rows.append(QJsonObject {{u"id"_s, u"r%1"_s.arg(row)}, {u"role"_s, u"user"_s},
            {u"content"_s, u"%1 абв"_s.arg(row)}, {u"kind"_s, u"progress"_s}});

    // From five rows the last two are kept in their order, and each content is cut to three
    // characters: "4 абв" becomes "4 а". Only role and content remain; id and kind are dropped.
    QCOMPARE(chatrules::recentHistory(rows, 2, 3),
        QJsonArray({QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"4 а"_s}},
            QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"5 а"_s}}}));
    // A limit above the number of rows returns all of them.
    QCOMPARE(chatrules::recentHistory(rows, 12, 5000).size(), 5);
}

QTEST_GUILESS_MAIN(ChatRulesTest)
#include "test_chatrules.moc"
