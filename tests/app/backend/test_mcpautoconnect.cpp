/*
 * Checks how the words of a request decide which servers are connected automatically. The tests go
 * from the parts to the whole: finding a whole word, recognising the keywords that ask for every
 * server, and choosing an ordered list of ids from names, statuses and a limit. The server records
 * are plain JSON made here, and the project's own servers come in through a callback, so nothing
 * is started or contacted.
 */
#include "backend/McpAutoConnect.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Statuses are told apart by their text, so these must match the tested code letter for letter,
// down to the single ellipsis character. With another spelling, a connected server would be chosen
// again.
const QString available = u"Доступен"_s;
const QString connecting = u"Подключение…"_s;
const QString connected = u"Подключён"_s;

QJsonObject server(const QString &id, const QString &name, const QString &status = available)
{
    return {{u"id"_s, id}, {u"name"_s, name}, {u"status"_s, status}, {u"error"_s, QString()},
        {u"source"_s, u"/home/user/.cursor/mcp.json"_s}, {u"tool_count"_s, 0}};
}

// Servers s1..sN, all available.
QJsonArray numbered(int count)
{
    // Counting starts at 1, so s1 sits at index 0. The tables below replace rows by index and rely
    // on this.
    QJsonArray rows;
    for (int index = 1; index <= count; ++index)
        rows.append(server(u"s%1"_s.arg(index), u"server %1"_s.arg(index)));
    return rows;
}

} // namespace

class McpAutoConnectTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsWholeWordsOnly_data();
    void findsWholeWordsOnly();
    void keywordsAskForEveryServer_data();
    void keywordsAskForEveryServer();
    void choosesTheServersTheRequestAsksFor_data();
    void choosesTheServersTheRequestAsksFor();
};

void McpAutoConnectTest::findsWholeWordsOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("found");

    QTest::newRow("alone") << u"notes"_s << u"notes"_s << true;
    QTest::newRow("other case") << u"Запиши это в NOTES."_s << u"Notes"_s << true;
    QTest::newRow("cyrillic, other case") << u"ЗАМЕТКИ, пожалуйста"_s << u"заметки"_s << true;
    QTest::newRow("between punctuation") << u"(notes), потом"_s << u"notes"_s << true;
    // A hyphen ends a word, while a digit or an underscore continues it, as the rows with notes2
    // and my_notes show.
    QTest::newRow("before a hyphen") << u"notes-сервер"_s << u"notes"_s << true;
    QTest::newRow("a phrase") << u"открой roblox studio"_s << u"Roblox Studio"_s << true;
    QTest::newRow("a name with a hyphen") << u"нужен blender-mcp"_s << u"blender-mcp"_s << true;
    QTest::newRow("the name trimmed") << u"в notes"_s << u" notes "_s << true;
    // The first match is rejected because a letter follows it, and the search must go on to the
    // second.
    QTest::newRow("a later occurrence stands alone") << u"notesy и notes"_s << u"notes"_s << true;
    QTest::newRow("end of a word") << u"timestamps"_s << u"stamps"_s << false;
    QTest::newRow("start of a word") << u"timestamps"_s << u"time"_s << false;
    QTest::newRow("inside a word") << u"notebook"_s << u"ebo"_s << false;
    QTest::newRow("before a digit") << u"notes2"_s << u"notes"_s << false;
    QTest::newRow("after an underscore") << u"my_notes"_s << u"notes"_s << false;
    QTest::newRow("cyrillic word inside another") << u"перезаметки"_s << u"заметки"_s << false;
    // A single character is not found even where it stands alone. The length counts after
    // trimming, so " b " falls under the same rule.
    QTest::newRow("one character") << u"a b c"_s << u"a"_s << false;
    QTest::newRow("one character once trimmed") << u"a b c"_s << u" b "_s << false;
    // A plain search finds an empty text everywhere, so this case needs a rule of its own.
    QTest::newRow("empty") << u"что угодно"_s << QString() << false;
    QTest::newRow("blank") << u"что угодно"_s << u"   "_s << false;
    QTest::newRow("not there") << u"сделай страницу"_s << u"notes"_s << false;
}

void McpAutoConnectTest::findsWholeWordsOnly()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QFETCH(bool, found);
    QCOMPARE(tarq::containsWord(text, word), found);
}

void McpAutoConnectTest::keywordsAskForEveryServer_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("all");

    QTest::newRow("MCP") << u"Используй MCP для этого"_s << true;
    QTest::newRow("mcp with a suffix") << u"подключи mcp-серверы"_s << true;
    QTest::newRow("mps") << u"через mps"_s << true;
    QTest::newRow("МПС") << u"Подключи МПС"_s << true;
    // The hyphen makes mcp a word by itself, so naming this one server asks for all of them.
    QTest::newRow("in a server's name") << u"нужен blender-mcp"_s << true;
    // The word ends in the letters mps, which are a keyword when they stand alone.
    QTest::newRow("timestamps") << u"Добавь timestamps в лог"_s << false;
    QTest::newRow("mcpserver") << u"mcpserver"_s << false;
    // A Cyrillic keyword with an ending does not count, unlike the inflected блендер in the table
    // further down.
    QTest::newRow("мпсы") << u"мпсы"_s << false;
    QTest::newRow("nothing") << u"Сделай страницу"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void McpAutoConnectTest::keywordsAskForEveryServer()
{
    QFETCH(QString, request);
    QFETCH(bool, all);
    QCOMPARE(tarq::requestAsksForAllServers(request), all);
}

void McpAutoConnectTest::choosesTheServersTheRequestAsksFor_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QJsonArray>("servers");
    QTest::addColumn<QStringList>("projectServers");
    QTest::addColumn<QStringList>("chosen");

    // Both time and stamps are parts of the word timestamps, and the two Blender servers differ in
    // case and in what follows the word. The empty name must not match any request.
    const QJsonArray named {server(u"n"_s, u"Notes"_s), server(u"t"_s, u"time"_s),
        server(u"b1"_s, u"Blender Tools"_s), server(u"b2"_s, u"blender-render"_s),
        server(u"st"_s, u"stamps"_s), server(u"e"_s, u""_s), server(u"x"_s, u"x"_s)};

    QTest::newRow("every server, in order") << u"Используй MCP"_s << numbered(3) << QStringList {}
                                            << QStringList {u"s1"_s, u"s2"_s, u"s3"_s};
    QTest::newRow("eight at most, the ninth stays")
        << u"mcp"_s << numbered(10) << QStringList {}
        << QStringList {u"s1"_s, u"s2"_s, u"s3"_s, u"s4"_s, u"s5"_s, u"s6"_s, u"s7"_s, u"s8"_s};
    {
        // Two of the ten servers are skipped, and 10 - 2 = 8 just fills the limit, so s10 gets in.
        // If skipped servers took up places, the list would end at s8 with six ids.
        QJsonArray rows = numbered(10);
        rows[0] = server(u"s1"_s, u"server 1"_s, connected);
        rows[2] = server(u"s3"_s, u"server 3"_s, connecting);
        QTest::newRow("connected and connecting are skipped and not counted")
            << u"mcp"_s << rows << QStringList {}
            << QStringList {
                   u"s2"_s, u"s4"_s, u"s5"_s, u"s6"_s, u"s7"_s, u"s8"_s, u"s9"_s, u"s10"_s};
    }
    {
        QJsonArray rows = numbered(3);
        // Of the statuses tried here, only connected and connecting keep a server out, so these
        // two come back in their usual order.
        rows[0] = server(u"s1"_s, u"server 1"_s, u"Ошибка"_s);
        rows[1] = server(u"s2"_s, u"server 2"_s, u"Отключён"_s);
        QTest::newRow("failed and disconnected are tried again")
            << u"mcp"_s << rows << QStringList {} << QStringList {u"s1"_s, u"s2"_s, u"s3"_s};
    }
    // The same sum as above: without s1 and s5 eight servers are left, and all of them fit.
    QTest::newRow("project servers are skipped and not counted")
        << u"mcp"_s << numbered(10) << QStringList {u"s1"_s, u"s5"_s}
        << QStringList {u"s2"_s, u"s3"_s, u"s4"_s, u"s6"_s, u"s7"_s, u"s8"_s, u"s9"_s, u"s10"_s};
    // A server that belongs to the project is left out even when the request names it.
    QTest::newRow("a project server named")
        << u"открой notes"_s << named << QStringList {u"n"_s} << QStringList {};
    QTest::newRow("a name as a word")
        << u"Запиши это в NOTES"_s << named << QStringList {} << QStringList {u"n"_s};
    QTest::newRow("names inside another word")
        << u"Добавь timestamps в лог"_s << named << QStringList {} << QStringList {};
    // The Russian word counts with its ending and brings every server with blender in its name,
    // although neither full name occurs in the request.
    QTest::newRow("блендер inflected") << u"Сделай сцену в блендере"_s << named << QStringList {}
                                       << QStringList {u"b1"_s, u"b2"_s};
    QTest::newRow("nothing named")
        << u"Сделай страницу"_s << named << QStringList {} << QStringList {};
    QTest::newRow("empty request") << QString() << named << QStringList {} << QStringList {};
}

void McpAutoConnectTest::choosesTheServersTheRequestAsksFor()
{
    QFETCH(QString, request);
    QFETCH(QJsonArray, servers);
    QFETCH(QStringList, projectServers);
    QFETCH(QStringList, chosen);
    // The callback answers by id from this set. The chosen ids are compared as a list, so their
    // order matters too.
    const QSet<QString> fromProject(projectServers.begin(), projectServers.end());

    QCOMPARE(tarq::autoConnectServers(
                 request, servers, [&](const QString &id) { return fromProject.contains(id); }),
        chosen);
}

// This main function creates a core application without a GUI, which is enough for functions that
// work on text and JSON.
QTEST_GUILESS_MAIN(McpAutoConnectTest)
#include "test_mcpautoconnect.moc"
