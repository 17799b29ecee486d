/*
 * Checks how the MCP client finds servers in configuration files, and which rows, ids and project
 * marks a scan leaves behind. Most tests write files under a temporary home or project folder,
 * scan, and compare the client's list with an expected row built here independently. Two tests go
 * further and connect to a fake server, to show that a registered command really runs. The last
 * ones check the search places and the message shown when nothing is found. The temporary home
 * must exist before the scan, because the places searched follow the environment.
 */
#include "mcp/McpClient.h"
#include "mcp/McpDiscovery.h"

#include "McpPeers.h"
#include "Processes.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using tarq::McpClient;
using tarq::test::McpFixture;
using tarq::test::TemporaryHome;

namespace {

void writeText(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The tests that use this text only scan and do not connect, so the command need not exist.
const QByteArray oneServer = "{\"mcpServers\": {\"tool\": {\"command\": \"tool-server\"}}}";

QStringList names(const McpClient &client)
{
    QStringList found;
    const QJsonArray rows = client.list();
    for (const QJsonValue &row : rows)
        found.append(row[u"name"].toString());
    // Sorting makes the comparison independent of the list's order; expected names must therefore
    // be given in sorted order.
    found.sort();
    return found;
}

QJsonObject onlyRow(const McpClient &client)
{
    const QJsonArray rows = client.list();
    // No rows and several rows both give an empty object, so a later comparison of its fields
    // fails in either case.
    return rows.size() == 1 ? rows.first().toObject() : QJsonObject();
}

QString expectedId(const QString &source, const QString &name)
{
    // The id is the first 16 hex digits, or 8 bytes, of the SHA-256 of "source:name". It is
    // computed here again rather than taken from the client, so a change in the client's formula
    // shows up as a failure. The same name in another file gives another id.
    return QString::fromLatin1(
        QCryptographicHash::hash((source + u':' + name).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

// The list row of a server just registered from the source file.
QJsonObject newServerRow(const QString &source, const QString &name)
{
    // Rows are compared as whole objects, so a field added to or dropped from the client's list
    // must be changed here too. The tool count stays 0 until a connection has been made.
    return {
        {u"id"_s, expectedId(source, name)},
        {u"name"_s, name},
        {u"status"_s, u"Доступен"_s},
        {u"error"_s, u""_s},
        {u"source"_s, source},
        {u"tool_count"_s, 0},
    };
}

} // namespace

class TestMcpDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and each of its data rows, so a server process left behind is
    // reported next to the test that started it.
    void cleanup() { TARQ_VERIFY_NO_LEFTOVER_PROCESSES(); }

    // The base column picks the folder that the relative path is joined to: home, its
    // configuration folder, or the project. The last three rows expect no server, and the others
    // expect exactly one.
    void readsTheKnownConfigurationFiles_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("withRoot");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("fromProject");

        QTest::newRow("Cursor") << u"home"_s << u".cursor/mcp.json"_s << true << true << false;
        QTest::newRow("LM Studio") << u"home"_s << u".lmstudio/mcp.json"_s << true << true << false;
        QTest::newRow("Copilot") << u"home"_s << u".copilot/mcp-config.json"_s << true << true
                                 << false;
        QTest::newRow("home .mcp.json") << u"home"_s << u".mcp.json"_s << true << true << false;
        QTest::newRow("VS Code user")
            << u"config"_s << u"Code/User/mcp.json"_s << true << true << false;
        QTest::newRow("Claude Desktop")
            << u"config"_s << u"Claude/claude_desktop_config.json"_s << true << true << false;
        QTest::newRow("project .vscode")
            << u"project"_s << u".vscode/mcp.json"_s << true << true << true;
        QTest::newRow("project .mcp.json")
            << u"project"_s << u".mcp.json"_s << true << true << true;
        // The file does exist in the project folder here, but the scan is given an empty root and
        // so must not reach it.
        QTest::newRow("project files without a root")
            << u"project"_s << u".mcp.json"_s << false << false << false;
        QTest::newRow("other file in the config folder")
            << u"config"_s << u"Other/mcp.json"_s << true << false << false;
        // A file name accepted in one program's folder is not accepted in another's:
        // mcp-config.json counts under .copilot but not under .cursor.
        QTest::newRow("other name in the home folder")
            << u"home"_s << u".cursor/mcp-config.json"_s << true << false << false;
    }

    void readsTheKnownConfigurationFiles()
    {
        QFETCH(QString, base);
        QFETCH(QString, relative);
        QFETCH(bool, withRoot);
        QFETCH(bool, registered);
        QFETCH(bool, fromProject);

        TemporaryHome home;
        QTemporaryDir project;
        const QString folder = base == u"home" ? home.path()
            : base == u"config"                ? home.configFolder()
                                               : project.path();
        const QString path = folder + u'/' + relative;
        writeText(path, oneServer);

        McpClient client;
        // The spy has to be attached before the scan. The count is read right after scan()
        // returns, without running the event loop, so the signal must be emitted during the call.
        QSignalSpy changed(&client, &McpClient::changed);
        client.scan(withRoot ? project.path() : QString());

        QCOMPARE(changed.size(), 1);
        // The single signal was already checked above, so it is required even when the scan
        // registers nothing.
        if (!registered) {
            QCOMPARE(client.list().size(), 0);
            return;
        }
        const QJsonObject row = onlyRow(client);
        QCOMPARE(row, newServerRow(path, u"tool"_s));
        // Only servers read from the project's own files carry the project mark; those from the
        // home and configuration folders do not.
        QCOMPARE(client.isProjectServer(row[u"id"].toString()), fromProject);
        QCOMPARE(client.availableTools(), QJsonArray());
    }

    // Each row pairs the content of one file with the names it should register. A filled
    // "mcpServers" object wins over "servers", which is used only when the first is empty or not
    // an object. An entry needs a text command or a text url to count.
    void takesEntriesOfOneKey_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("mcpServers") << QByteArray("{\"mcpServers\": {\"a\": {\"command\": \"x\"}}}")
                                    << QStringList {u"a"_s};
        QTest::newRow("servers") << QByteArray("{\"servers\": {\"b\": {\"command\": \"x\"}}}")
                                 << QStringList {u"b"_s};
        QTest::newRow("empty mcpServers, then servers")
            << QByteArray("{\"mcpServers\": {}, \"servers\": {\"b\": {\"command\": \"x\"}}}")
            << QStringList {u"b"_s};
        QTest::newRow("mcpServers not an object, then servers")
            << QByteArray("{\"mcpServers\": [1], \"servers\": {\"b\": {\"command\": \"x\"}}}")
            << QStringList {u"b"_s};
        // The two keys are not merged: "b" is valid on its own, yet it is left out because
        // "mcpServers" already gave "a".
        QTest::newRow("both filled: only mcpServers") << QByteArray(
            "{\"mcpServers\": {\"a\": {\"command\": \"x\"}}, \"servers\": {\"b\": {\"command\": "
            "\"x\"}}}") << QStringList {u"a"_s};
        QTest::newRow("several entries") << QByteArray(
            "{\"mcpServers\": {\"a\": {\"command\": \"x\"}, \"c\": {\"url\": \"https://h\"}}}")
                                         << QStringList {u"a"_s, u"c"_s};
        QTest::newRow("command a number, no url")
            << QByteArray("{\"mcpServers\": {\"a\": {\"command\": 7}}}") << QStringList {};
        // A command of the wrong type does not spoil the entry as long as its url is usable.
        QTest::newRow("command a number, url a text")
            << QByteArray("{\"mcpServers\": {\"a\": {\"command\": 7, \"url\": \"https://h/mcp\"}}}")
            << QStringList {u"a"_s};
        QTest::newRow("url a number")
            << QByteArray("{\"mcpServers\": {\"a\": {\"url\": 7}}}") << QStringList {};
        // A bad entry is skipped alone, and its valid neighbour "b" is still registered.
        QTest::newRow("entry not an object")
            << QByteArray("{\"mcpServers\": {\"a\": \"x\", \"b\": {\"command\": \"x\"}}}")
            << QStringList {u"b"_s};
        QTest::newRow("empty entry")
            << QByteArray("{\"mcpServers\": {\"a\": {}}}") << QStringList {};
        // Three braces are opened and one is closed, so parsing fails and nothing is taken from
        // the readable beginning.
        QTest::newRow("not JSON") << QByteArray("{\"mcpServers\": {\"a\": {\"command\": \"x\"}")
                                  << QStringList {};
        // The inner object would be valid, but the top level of the file has to be an object.
        QTest::newRow("an array") << QByteArray("[{\"mcpServers\": {\"a\": {\"command\": \"x\"}}}]")
                                  << QStringList {};
        QTest::newRow("empty file") << QByteArray() << QStringList {};
    }

    void takesEntriesOfOneKey()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);

        TemporaryHome home;
        writeText(home.path() + u"/.cursor/mcp.json"_s, content);
        McpClient client;
        client.scan({});
        QCOMPARE(names(client), expected);
    }

    void readsFilesUpToOneMebibyte_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("registered");

        // The limit is inclusive: 1024 * 1024 = 1048576 bytes are still read, and one byte more
        // makes the whole file ignored.
        QTest::newRow("1048576 bytes") << 1048576 << true;
        QTest::newRow("1048577 bytes") << 1048577 << false;
    }

    void readsFilesUpToOneMebibyte()
    {
        QFETCH(int, size);
        QFETCH(bool, registered);

        TemporaryHome home;
        QByteArray content = oneServer;
        // Spaces after the closing brace are valid JSON, so the two rows differ only in size.
        // oneServer is 52 bytes long, so the first row is padded with 1048524 spaces.
        content.append(QByteArray(size - content.size(), ' '));
        QCOMPARE(content.size(), size);
        writeText(home.path() + u"/.mcp.json"_s, content);

        McpClient client;
        client.scan({});
        QCOMPARE(client.list().size(), registered ? 1 : 0);
    }

    void sameNameInTwoFilesGivesTwoServers()
    {
        TemporaryHome home;
        writeText(home.path() + u"/.cursor/mcp.json"_s, oneServer);
        writeText(home.path() + u"/.lmstudio/mcp.json"_s, oneServer);

        McpClient client;
        client.scan({});
        const QJsonArray rows = client.list();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][u"name"], rows[1][u"name"]);
        // The source path is part of what the id is made from, so equal names from different files
        // stay apart.
        QVERIFY(rows[0][u"id"] != rows[1][u"id"]);
    }

    void sameFileReachedTwiceGivesOneUntrustedServer()
    {
        // With the home folder as the project, ~/.mcp.json is also the project's own file.
        TemporaryHome home;
        writeText(home.path() + u"/.mcp.json"_s, oneServer);

        McpClient client;
        client.scan(home.path());
        // onlyRow() also proves that the two routes to the file were joined: with two rows it
        // would return an empty object and the source would not match. Of the two possible marks,
        // the project one must win.
        const QJsonObject row = onlyRow(client);
        QCOMPARE(row[u"source"], home.path() + u"/.mcp.json"_s);
        QVERIFY(client.isProjectServer(row[u"id"].toString()));
    }

    void serverOfAnEarlierProjectStaysUntrusted()
    {
        TemporaryHome home;
        QTemporaryDir project;
        writeText(project.path() + u"/.mcp.json"_s, oneServer);

        McpClient client;
        client.scan(project.path());
        // The second scan has no root, so it does not read the project file again. Both the row
        // and its project mark must come from the first scan.
        client.scan({});
        const QString id = onlyRow(client)[u"id"].toString();
        QVERIFY(client.isProjectServer(id));
        // An id that was never registered is not reported as a project server.
        QVERIFY(!client.isProjectServer(u"unknown"_s));
    }

    void secondScanKeepsKnownServersAsTheyWere()
    {
        McpFixture fixture;
        const QString id = fixture.connectOne(u"fake"_s, tarq::test::fakeServer(u"normal"_s));
        QCOMPARE(fixture.status(id), u"Подключён"_s);
        // A copy of the whole row, taken while connected, so that the later comparison covers
        // status, error, source and tool count together.
        const QJsonObject connected = fixture.summary(id);

        // The entry now names a program that does not exist, and a second one appears.
        fixture.configure({
            {u"fake"_s, QJsonObject {{u"command"_s, u"/nonexistent/mcp-server"_s}}},
            {u"other"_s, QJsonObject {{u"url"_s, u"https://example.invalid/mcp"_s}}},
        });
        QCOMPARE(fixture.summary(id), connected);
        // The old record and the new "other" entry make two rows; the changed "fake" entry adds
        // none.
        QCOMPARE(fixture.client->list().size(), 2);

        // Connecting again still starts the command first registered.
        fixture.client->disconnectServer(id);
        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, 20000);

        // An entry that left its file keeps its record.
        QSignalSpy changed(fixture.client.get(), &McpClient::changed);
        // This leaves the file in place with an empty "mcpServers" object. The spy was created
        // just before, so it counts this scan alone.
        fixture.configure({});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(fixture.client->list().size(), 2);
    }

    void scanWithoutRootEmitsOnceAndFindsNothingInAnEmptyHome()
    {
        TemporaryHome home;
        McpClient client;
        QSignalSpy changed(&client, &McpClient::changed);
        client.scan({});
        // A listener can rely on one signal per scan, even when the list is empty before and after
        // it.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(client.list(), QJsonArray());
        QCOMPARE(client.availableTools(), QJsonArray());
    }

    void registersTheStudioLauncherAndRunsItDirectly()
    {
        McpFixture fixture;
        // The launcher is found by its place in the data folder, not through an entry in a JSON
        // file.
        const QString launcher = fixture.home.dataFolder() + u"/Roblox/mcp.bat"_s;
        // The launcher hands over to the fake server, as the studio's own starts its bridge.
        writeText(launcher,
            "#!/bin/sh\nexec '" + QFile::encodeName(tarq::test::nodeProgram()) + "' '"
                + QFile::encodeName(tarq::test::dataPath(u"mcp/fake-server.mjs"_s)) + "' normal\n");
        // The client runs the file itself, so it needs the execute bit, and the "#!" line selects
        // the shell. In the script, exec replaces that shell with node, so the server keeps the
        // same process id and the client's pipes.
        QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::ExeOwner));

        // The configuration file written here holds no servers, so the single row expected next
        // can come only from the launcher.
        fixture.configure({});
        const QJsonObject row = onlyRow(*fixture.client);
        QCOMPARE(row, newServerRow(launcher, u"Roblox Studio"_s));
        const QString id = row[u"id"].toString();
        QVERIFY(!fixture.client->isProjectServer(id));

        fixture.client->connectServer(id);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.status(id), u"Подключён"_s, 20000);
        // The fake server's normal mode offers six tools. The count was 0 in the new row, so this
        // also shows that the tool list arrived over the connection.
        QCOMPARE(fixture.summary(id)[u"tool_count"], 6);
    }

    void skipsWhatIsNoRegularFile()
    {
        // A project could put a FIFO where its configuration belongs; opening it for reading
        // would wait for a writer forever.
        TemporaryHome home;
        QTemporaryDir project;
        // Mode 0600 lets the owner read the FIFO, so it is not a lack of permission that keeps it
        // from being opened.
        QVERIFY(
            ::mkfifo(QFile::encodeName(project.path() + u"/.mcp.json"_s).constData(), 0600) == 0);
        // mkpath() makes the last part of the path a folder too, so a directory now stands where
        // the second project file would be.
        QDir().mkpath(project.path() + u"/.vscode/mcp.json"_s);

        McpClient client;
        client.scan(project.path());
        QCOMPARE(client.list(), QJsonArray());
    }

    // A search that found nothing names every place it read, in its order.
    void nothingFoundNamesWhereItLooked_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("text");
        // Paths under the home folder are shortened to "~", and project files are written relative
        // to the root, so the root itself does not appear in the text. The root has a space and
        // Cyrillic letters in it.
        QTest::newRow("with a project")
            << u"/home/anna/Documents/TARQ Projects/Калькулятор-1a2b3c4d"_s
            << u"Серверы MCP не найдены. Искал в настройках других программ: ~/.cursor/mcp.json, "
               u"~/.lmstudio/mcp.json, ~/.copilot/mcp-config.json, ~/.mcp.json, "
               u"~/.config/Code/User/mcp.json, ~/.config/Claude/claude_desktop_config.json; в "
               u"папке проекта: .vscode/mcp.json, .mcp.json; запуск Roblox Studio: "
               u"~/.local/share/Roblox/mcp.bat."_s;
        // With an empty root the part about the project folder disappears entirely, instead of
        // staying with an empty list.
        QTest::newRow("without a project")
            << QString()
            << u"Серверы MCP не найдены. Искал в настройках других программ: ~/.cursor/mcp.json, "
               u"~/.lmstudio/mcp.json, ~/.copilot/mcp-config.json, ~/.mcp.json, "
               u"~/.config/Code/User/mcp.json, ~/.config/Claude/claude_desktop_config.json; "
               u"запуск Roblox Studio: ~/.local/share/Roblox/mcp.bat."_s;
    }

    void nothingFoundNamesWhereItLooked()
    {
        QFETCH(QString, root);
        QFETCH(QString, text);
        const QString home = u"/home/anna"_s;
        // The folders are passed in as arguments, so this test needs neither a temporary home nor
        // existing files. The expected text depends on the order in which these functions return
        // their paths.
        const tarq::McpSearchPlaces places {
            .userFiles = tarq::mcpUserConfigFiles(home, home + u"/.config"_s),
            .projectFiles = tarq::mcpProjectConfigFiles(root),
            .launcher = tarq::mcpStudioLauncher(home + u"/.local/share"_s),
        };
        QCOMPARE(tarq::mcpNothingFound(places, home, root), text);
    }

    // Folders outside the home folder are written out whole.
    void nothingFoundWritesOtherFoldersWhole()
    {
        // Neither path lies under the home folder given below, so neither may be shortened to "~".
        // The project list is empty, and its part of the sentence is left out.
        const tarq::McpSearchPlaces places {
            .userFiles = {u"/srv/tools/mcp.json"_s},
            .projectFiles = {},
            .launcher = u"/opt/roblox/mcp.bat"_s,
        };
        QCOMPARE(tarq::mcpNothingFound(places, u"/home/anna"_s, QString()),
            u"Серверы MCP не найдены. Искал в настройках других программ: /srv/tools/mcp.json; "
            u"запуск Roblox Studio: /opt/roblox/mcp.bat."_s);
    }

    // The places a search names are this user's.
    void searchPlacesFollowTheHomeFolder()
    {
        TemporaryHome home;
        // Unlike the tests above, this call gets no home folder and must take it from the
        // environment that TemporaryHome has set. The root "/p" need not exist, as only paths are
        // built.
        const tarq::McpSearchPlaces places = tarq::mcpSearchPlaces(u"/p"_s);
        // The first and last entries cover both bases of the list: the home folder and the
        // configuration folder below it.
        QCOMPARE(places.userFiles.first(), home.path() + u"/.cursor/mcp.json"_s);
        QCOMPARE(
            places.userFiles.last(), home.configFolder() + u"/Claude/claude_desktop_config.json"_s);
        // The order matters as well as the content, because the message names the places in the
        // order of this list.
        QCOMPARE(places.projectFiles, (QStringList {u"/p/.vscode/mcp.json"_s, u"/p/.mcp.json"_s}));
        QCOMPARE(places.launcher, home.dataFolder() + u"/Roblox/mcp.bat"_s);
    }
};

// Provides a main() with an event loop but no GUI, which is enough for the signals and child
// processes used here. The class is declared in a .cpp file, so the moc output has to be included
// after it.
QTEST_GUILESS_MAIN(TestMcpDiscovery)
#include "test_mcpdiscovery.moc"
