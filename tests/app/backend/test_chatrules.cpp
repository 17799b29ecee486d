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
    void historyKeepsTheLastRowsCut();
};

void ChatRulesTest::verbCountsOnlyAsAWholeWord_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("verb");

    for (const QString &separator :
        {u" "_s, u"\t"_s, u"\n"_s, u","_s, u";"_s, u"."_s, u"!"_s, u"?"_s}) {
        QTest::addRow("after and before \"%s\"", qPrintable(separator))
            << u"ну"_s + separator + u"создай"_s + separator + u"тест"_s << true;
    }
    QTest::newRow("the whole head") << u"собери"_s << true;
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
    QTest::newRow("что вы сделали") << u"что вы сделали..."_s << true;
    QTest::newRow("что уже готово") << u"Что уже готово?"_s << true;
    QTest::newRow("more words after it") << u"Привет, покажи логотип"_s << false;
    QTest::newRow("a comma after it") << u"Привет,"_s << false;
    QTest::newRow("a word before it") << u"ну привет"_s << false;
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
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");

    const QStringList two {u"Notes"_s, u"Roblox Studio"_s};
    QTest::newRow("its name") << two << u"подключи notes"_s << u"id-Notes"_s;
    QTest::newRow("roblox") << two << u"подключи roblox"_s << u"id-Roblox Studio"_s;
    QTest::newRow("роблокс") << two << u"подключи роблокс"_s << u"id-Roblox Studio"_s;
    QTest::newRow("mcp with two servers") << two << u"подключи mcp"_s << QString();
    QTest::newRow("mcp with one server")
        << QStringList {u"Notes"_s} << u"подключи mcp"_s << u"id-Notes"_s;
    QTest::newRow("one server not named") << QStringList {u"Notes"_s} << u"подключи"_s << QString();
    QTest::newRow("the first in the list") << QStringList {u"Roblox Studio"_s, u"Roblox"_s}
                                           << u"подключи roblox studio"_s << u"id-Roblox Studio"_s;
    QTest::newRow("a server without a name")
        << QStringList {QString(), u"Notes"_s} << u"подключи notes"_s << u"id-Notes"_s;
}

void ChatRulesTest::connectCommandFindsTheNamedServer()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(QString, target);

    QJsonArray servers;
    for (const QString &name : names)
        servers.append(QJsonObject {{u"id"_s, u"id-"_s + name}, {u"name"_s, name}});
    QCOMPARE(chatrules::mcpTarget(servers, text), target);
}

void ChatRulesTest::historyKeepsTheLastRowsCut()
{
    QJsonArray rows;
    for (int row = 1; row <= 5; ++row)
        rows.append(QJsonObject {{u"id"_s, u"r%1"_s.arg(row)}, {u"role"_s, u"user"_s},
            {u"content"_s, u"%1 абв"_s.arg(row)}, {u"kind"_s, u"progress"_s}});

    QCOMPARE(chatrules::recentHistory(rows, 2, 3),
        QJsonArray({QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"4 а"_s}},
            QJsonObject {{u"role"_s, u"user"_s}, {u"content"_s, u"5 а"_s}}}));
    QCOMPARE(chatrules::recentHistory(rows, 12, 5000).size(), 5);
}

QTEST_GUILESS_MAIN(ChatRulesTest)
#include "test_chatrules.moc"
