/*
 * Feeds a table of texts to tarq::expandMcpPlaceholders and compares the whole returned string,
 * using one context that is rebuilt for each row. The rows pin down which spellings are replaced,
 * that unknown ones stay in the text as written, and in what order the replacements run. A new row
 * has to be written against the values set in the test body, since the expected strings depend on
 * them.
 */
#include "mcp/McpExpansion.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestMcpExpansion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replacesKnownPlaceholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("workspace folder") << u"${workspaceFolder}/src"_s << u"/work/calc/src"_s;
        QTest::newRow("every occurrence")
            << u"${workspaceFolder}:${workspaceFolder}"_s << u"/work/calc:/work/calc"_s;
        QTest::newRow("workspace folder in another case")
            << u"${WorkspaceFolder}"_s << u"${WorkspaceFolder}"_s;
        QTest::newRow("user home") << u"${userHome}/.tools"_s << u"/home/ann/.tools"_s;
        // The two environment spellings look names up differently: ${env:...} needs the exact
        // name, while %...% ignores case, so %PATH% and %path% both find Path.
        QTest::newRow("environment, exact name") << u"${env:Path}"_s << u"/bin:/usr/bin"_s;
        QTest::newRow("environment, other case") << u"${env:PATH}"_s << u"${env:PATH}"_s;
        QTest::newRow("percent, upper case") << u"%PATH%"_s << u"/bin:/usr/bin"_s;
        QTest::newRow("percent, lower case") << u"%path%"_s << u"/bin:/usr/bin"_s;
        QTest::newRow("percent, exact case") << u"x%Path%y"_s << u"x/bin:/usr/biny"_s;
        // A variable that is set but empty is replaced by nothing, whereas one that is not set
        // keeps its placeholder.
        QTest::newRow("empty value") << u"[${env:EMPTY}]"_s << u"[]"_s;
        QTest::newRow("unknown variable") << u"${env:MISSING}"_s << u"${env:MISSING}"_s;
        QTest::newRow("unknown form") << u"--token=${input:token}"_s << u"--token=${input:token}"_s;
        QTest::newRow("several in one text")
            << u"${userHome}|${env:Path}|%project%"_s << u"/home/ann|/bin:/usr/bin|calc"_s;
        QTest::newRow("text brought in is open to later steps")
            << u"${workspaceFolder}"_s << u"/work/calc"_s;
        // The value of TOOLS holds ${userHome}, which survives because the home step has already
        // run when the environment step inserts it. The opposite order would give /home/ann/tools.
        QTest::newRow("text brought in is closed to earlier steps")
            << u"${env:TOOLS}"_s << u"${userHome}/tools"_s;
        QTest::newRow("no placeholder")
            << u"node server.js --port 3000"_s << u"node server.js --port 3000"_s;
    }

    void replacesKnownPlaceholders()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);

        QProcessEnvironment environment;
        environment.insert(u"Path"_s, u"/bin:/usr/bin"_s);
        environment.insert(u"Project"_s, u"calc"_s);
        environment.insert(u"TOOLS"_s, u"${userHome}/tools"_s);
        environment.insert(u"EMPTY"_s, u""_s);
        const tarq::McpExpansionContext context {
            // Brought in by the first step; its %Project% is replaced by a later one.
            .workspaceFolder = u"/work/%Project%"_s,
            .userHome = u"/home/ann"_s,
            .environment = environment,
        };
        QCOMPARE(tarq::expandMcpPlaceholders(text, context), expected);
    }
};

QTEST_GUILESS_MAIN(TestMcpExpansion)
#include "test_mcpexpansion.moc"
