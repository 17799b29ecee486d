/*
 * Runs the application as a child process and compares the lines it writes with the expected
 * replies, byte for byte. In the table-driven test each row starts its own process, feeds it
 * request lines, closes its input and expects one JSON reply line per request, in order, then a
 * normal exit. The remaining tests cover syntax errors, the choice between two mode arguments, and
 * the self-test with its time limit. A worker ends when its input ends, so requests that must
 * share state go into one row.
 */
#include "platform/ProcessJob.h"

#include "Processes.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The final space is part of the text: the offending value follows directly after it.
const QByteArray prefix = "JavaScript должен вернуть массив фигур. ";

// The application, started as the renderer starts it. Its environment names a display
// platform but no display: a worker mode that tried to reach one could not start.
class Tarq : public QProcess
{
public:
    explicit Tarq(const QStringList &arguments)
    {
        // Starts from the full system environment so that other variables stay as they are, and
        // must be set before start(), which hands it to the child.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        setProcessEnvironment(environment);
        tarq::ProcessJob::confine(*this)->start(QStringLiteral(TARQ_EXECUTABLE), arguments);
    }

    // Writes the lines, ends the input and waits for the end; the lines written back.
    QByteArrayList answer(const QByteArrayList &requests)
    {
        // The spy must exist before wait(), whose event loop also sends the buffered requests to
        // the child.
        QSignalSpy finished(this, &QProcess::finished);
        for (const QByteArray &request : requests)
            write(request + '\n');
        // The channel closes only once the pending lines are written; the end of input is what
        // lets the worker exit.
        closeWriteChannel();
        if (!finished.wait(20000))
            return {"(still running)"};
        // Both bracketed markers differ from every expected reply, so a hang or a cut-off line
        // shows up in the comparison itself.
        QByteArray output = readAllStandardOutput();
        if (!output.isEmpty() && !output.endsWith('\n'))
            return {"(last line unended)"};
        // Without this, split() would add an empty last element: "a\nb\n" becomes "a\nb" and then
        // two lines. No output has to become an empty list, since splitting it would give one
        // empty line.
        output.chop(1);
        return output.isEmpty() ? QByteArrayList() : output.split('\n');
    }
};

// The code is pasted in unescaped, so it must already be valid inside a JSON string: use single
// quotes in the JavaScript. The rest is one or more JSON members without braces. For "return [];"
// the result is {"code":"return [];","generation":1}.
QByteArray request(const QByteArray &code, const QByteArray &rest = R"("generation":1)")
{
    return R"({"code":")" + code + R"(",)" + rest + '}';
}

// The keys stand in alphabetical order, as in the worker's replies, because the comparison is by
// bytes.
QByteArray manyShapes(int count)
{
    QByteArrayList shapes;
    for (int i = 0; i < count; ++i)
        shapes.append(R"({"type":"rect","x":)" + QByteArray::number(i) + '}');
    return R"({"generation":1,"shapes":[)" + shapes.join(',') + "]}";
}

// The generation is raw JSON, so null goes in without quotes and a text would need its own.
QByteArray errorReply(const QByteArray &value, const QByteArray &generation = "1")
{
    return R"({"error":")" + prefix + value + R"(","generation":)" + generation + '}';
}

} // namespace

class TestBackgroundWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void answersEveryLineInOrder_data();
    void answersEveryLineInOrder();
    void syntaxErrorIsTheOffendingValue();
    void workerModeTakesPrecedenceOverTheSelfTest();
    void selfTestPassesWithinItsTime();
};

// Runs after each row as well as each test, when the local Tarq is already destroyed, so it sees
// just what outlived it.
void TestBackgroundWorker::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void TestBackgroundWorker::answersEveryLineInOrder_data()
{
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("replies");

    QTest::newRow("no input: ends at once with nothing written")
        << QByteArrayList() << QByteArrayList();
    QTest::newRow("circle")
        << QByteArrayList {R"({"code":"return [{type:'circle',x:20,y:20,r:10}];","generation":1,"h":300,"t":0,"w":400})"}
        << QByteArrayList {R"({"generation":1,"shapes":[{"r":10,"type":"circle","x":20,"y":20}]})"};
    // Each of the four elements that are no object turns into {}, so the count and positions of
    // the shapes are kept.
    QTest::newRow("keys passed unchecked, elements that are no object empty")
        << QByteArrayList {request(
               "return [{type:'blob', extra:{a:[1,'x']}}, 5, 'text', null, [1]];")}
        << QByteArrayList {
               R"({"generation":1,"shapes":[{"extra":{"a":[1,"x"]},"type":"blob"},{},{},{},{}]})"};
    // The first 200 are the ones kept, with x from 0 to 199.
    QTest::newRow("500 shapes cut to 200") << QByteArrayList {request(
        "var s = []; for (var i = 0; i < 500; ++i) s.push({type:'rect', x:i}); return s;")}
                                           << QByteArrayList {manyShapes(200)};
    QTest::newRow("empty array") << QByteArrayList {request("return [];")}
                                 << QByteArrayList {R"({"generation":1,"shapes":[]})"};
    QTest::newRow("a number") << QByteArrayList {request("return 5;")}
                              << QByteArrayList {errorReply("5")};
    // The limit counts characters, not bytes: 250 of this letter take 500 bytes in UTF-8.
    QTest::newRow("a long text cut to 250 characters")
        << QByteArrayList {request("return 'ж'.repeat(1000);")}
        << QByteArrayList {errorReply(QString(250, u'ж').toUtf8())};
    // The limit covers the whole text, name included: "Error: " is 7 characters, which leaves 243
    // of the 1000.
    QTest::newRow("a thrown error with a long message")
        << QByteArrayList {request("throw new Error('y'.repeat(1000));")}
        << QByteArrayList {errorReply("Error: " + QByteArray(243, 'y'))};
    QTest::newRow("a thrown text")
        << QByteArrayList {request("throw 'boom';")} << QByteArrayList {errorReply("boom")};
    QTest::newRow("no return") << QByteArrayList {request("var a = 1;")}
                               << QByteArrayList {errorReply("undefined")};
    // A blank line still gets its reply, so replies can be matched to requests by position.
    QTest::newRow("blank line") << QByteArrayList {""}
                                << QByteArrayList {errorReply("undefined", "null")};
    QTest::newRow("a line that is no JSON object")
        << QByteArrayList {"[1,2]", "nope"}
        << QByteArrayList {errorReply("undefined", "null"), errorReply("undefined", "null")};
    // The generation is given back even though the code is unusable.
    QTest::newRow("code that is no text is no code") << QByteArrayList {
        R"({"code":5,"generation":1})"} << QByteArrayList {errorReply("undefined")};
    // A text, a fraction and a missing value: the generation need not be a whole number, and a
    // missing one becomes null.
    QTest::newRow("generation given back as received")
        << QByteArrayList {request("return [];", R"("generation":"g7")"),
               request("return [];", R"("generation":2.5)"), request("return [];", R"("h":1)")}
        << QByteArrayList {R"({"generation":"g7","shapes":[]})",
               R"({"generation":2.5,"shapes":[]})", R"({"generation":null,"shapes":[]})"};
    QTest::newRow("time and size as arguments, 0 when missing")
        << QByteArrayList {request("return [{t:t, w:w, h:h}];",
                               R"("generation":3,"h":300,"t":1.25,"w":400)"),
               R"({"code":"return [{t:t, w:w, h:h}];"})"}
        << QByteArrayList {R"({"generation":3,"shapes":[{"h":300,"t":1.25,"w":400}]})",
               R"({"generation":null,"shapes":[{"h":0,"t":0,"w":0}]})"};
    // In the raw string \n stays a JSON escape and becomes a line break in the code. Anything the
    // worker added on the comment's own line would be commented out with it.
    QTest::newRow("last line a line comment")
        << QByteArrayList {request(R"(return [{type:'rect'}];\n// the end)")}
        << QByteArrayList {R"({"generation":1,"shapes":[{"type":"rect"}]})"};
    // Without var, n becomes a global. The first request makes it 1, the same code sent again
    // makes it 2, and the third only reads it, so different code sees the same globals.
    QTest::newRow("globals live as long as the worker")
        << QByteArrayList {request("n = (typeof n === 'number' ? n : 0) + 1; return [{n:n}];"),
               request("n = (typeof n === 'number' ? n : 0) + 1; return [{n:n}];"),
               request("return [{n:n}];", R"("generation":2)")}
        << QByteArrayList {R"({"generation":1,"shapes":[{"n":1}]})",
               R"({"generation":1,"shapes":[{"n":2}]})", R"({"generation":2,"shapes":[{"n":2}]})"};
    // typeof gives "undefined" for a missing name instead of throwing, so one request can probe
    // all four.
    QTest::newRow("nothing but the standard built-ins")
        << QByteArrayList {request("return [{c:typeof console, x:typeof XMLHttpRequest, "
                                   "q:typeof Qt, s:typeof setTimeout}];")}
        << QByteArrayList {
               R"({"generation":1,"shapes":[{"c":"undefined","q":"undefined","s":"undefined","x":"undefined"}]})"};
    QTest::newRow("a bad line between good ones")
        << QByteArrayList {request("return [];"), "{", request("return [];", R"("generation":2)")}
        << QByteArrayList {R"({"generation":1,"shapes":[]})", errorReply("undefined", "null"),
               R"({"generation":2,"shapes":[]})"};
}

void TestBackgroundWorker::answersEveryLineInOrder()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, replies);
    Tarq worker({u"--background-worker"_s});
    QCOMPARE(worker.answer(requests), replies);
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
    QCOMPARE(worker.exitCode(), 0);
}

void TestBackgroundWorker::syntaxErrorIsTheOffendingValue()
{
    Tarq worker({u"--background-worker"_s});
    const QByteArrayList replies = worker.answer({request("return [;"), request("return [];")});
    // A failed comparison leaves the test here, so at(0) and at(1) below are in range.
    QCOMPARE(replies.size(), 2);
    // Only the start and end are compared, as the wording between them comes from the JavaScript
    // engine.
    QVERIFY2(replies.at(0).startsWith(R"({"error":")" + prefix + "SyntaxError: "),
        replies.at(0).constData());
    QVERIFY(replies.at(0).endsWith(R"(","generation":1})"));
    // Other code compiles afresh; the worker goes on.
    QCOMPARE(replies.at(1), R"({"generation":1,"shapes":[]})");
    QCOMPARE(worker.exitCode(), 0);
}

void TestBackgroundWorker::workerModeTakesPrecedenceOverTheSelfTest()
{
    // The self-test argument comes first, so the worker mode does not win merely by its position.
    Tarq worker({u"--self-test-background"_s, u"--background-worker"_s});
    QCOMPARE(
        worker.answer({request("return [];")}), QByteArrayList {R"({"generation":1,"shapes":[]})"});
    QCOMPARE(worker.exitCode(), 0);
}

void TestBackgroundWorker::selfTestPassesWithinItsTime()
{
    // Started before the process, so launching it counts towards the time.
    QElapsedTimer clock;
    clock.start();
    Tarq selfTest({u"--self-test-background"_s});
    QSignalSpy finished(&selfTest, &QProcess::finished);
    QVERIFY(finished.wait(20000));
    // The wait is longer than the limit on purpose: a run of 15 seconds still finishes and fails
    // here with its time shown, while one that hangs fails at the wait.
    QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(selfTest.exitStatus(), QProcess::NormalExit);
    QCOMPARE(selfTest.exitCode(), 0);
    // The exit code alone would not show that the background checks ran.
    QVERIFY(selfTest.readAllStandardError().contains(
        "Background render, runaway timeout and recovery passed"));
}

// Needs no display, yet provides the event loop that QProcess and QSignalSpy::wait() rely on.
QTEST_GUILESS_MAIN(TestBackgroundWorker)
#include "test_backgroundworker.moc"
