/*
 * Drives BackgroundRenderer through render() and watches it through frame(), error() and the
 * changed signal. Requests and replies are single lines of JSON tied together by a generation
 * number, which grows with each new code text. Most tests put a shell script in place of the
 * JavaScript worker to send chosen replies, crash or stay silent; the last ones run the real
 * program. Counting changed signals is how the tests show that nothing extra was reported, and
 * counting child processes shows that workers end when they should.
 */
#include "background/BackgroundRenderer.h"

#include "Processes.h"

#include "platform/ProcessJob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using tarq::BackgroundRenderer;
using tarq::test::leftoverProcesses;
using tarq::test::processAlive;

namespace {

// The exact texts error() must give; they tell apart which of the three ways of stopping took
// place.
const QString timeoutText = u"Фон остановлен: слишком долго выполняется JavaScript"_s;
const QString oversizeText = u"Слишком большой кадр фона"_s;
const QString startText = u"Не удалось запустить фон"_s;

const QString circleCode = u"return [{type:'circle',x:20,y:20,r:10}];"_s;

// Fake workers: shell scripts that stand in for the JavaScript worker. Each logs the request
// lines it reads to "<script>.log"; its body calls next to read one request, ending the
// script at the end of input.
class FakeWorkers
{
public:
    // Writes an executable script and returns its path, or an empty path if the file cannot be
    // opened. The names have to differ between cases: the log beside a script is only ever
    // appended to, so reusing a name would mix the requests of two cases.
    QString write(const QString &name, const QString &body)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // IFS= and -r make read keep blanks and backslashes, so the log holds each request as it
        // was sent. The request is logged before the body goes on, so a reply proves that its
        // request is already in the log.
        file.write(
            "#!/bin/sh\n"
            "next() { IFS= read -r line || exit 0; printf '%s\\n' \"$line\" >> \"$0.log\"; }\n");
        file.write(body.toUtf8());
        // After its body the script goes on reading and logging without answering. An empty body
        // therefore makes a worker that never replies but still ends when its input closes.
        file.write("\nwhile next; do :; done\n");
        // The script has to be executable to be started by its path. The QFile closes on return,
        // which writes out the buffered text before any test starts the script.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The request lines the script's workers have read so far.
    static QStringList requests(const QString &script)
    {
        // No log yet means no request was read, so a missing file gives an empty list and callers
        // can poll until it appears. Workers started one after another from the same script share
        // this log.
        QFile file(script + u".log"_s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    // Lives as long as the test object, so scripts and logs stay in place across all tests and are
    // removed at the end.
    QTemporaryDir dir;
};

// A fake that never answers.
const QString silent = QString();

// startMs limits the wait for a fresh worker's first reply, frameMs the wait for later ones. The
// defaults stay well inside or equal to the 5000 ms that tests wait for a signal; a test that
// expects a timeout relies on the shorter start limit.
std::unique_ptr<BackgroundRenderer> rendererWith(
    const QString &program, int startMs = 1000, int frameMs = 5000)
{
    auto renderer = std::make_unique<BackgroundRenderer>();
    renderer->setWorkerOptions({.program = program, .startMs = startMs, .frameMs = frameMs});
    return renderer;
}

// Builds the expected frame through QJsonDocument, so its numbers get the variant types that JSON
// values convert to. Text that is no JSON array gives an empty list.
QVariantList shapes(const char *json)
{
    return QJsonDocument::fromJson(json).array().toVariantList();
}

// The lowest file descriptor number not in use: a limit at it leaves no descriptor to open.
rlim_t lowestFreeDescriptor()
{
    // fcntl with F_GETFD fails for a number that is not open. If 0 to 8 are open the result is 9,
    // and a limit of 9 allows only the numbers 0 to 8, so the next pipe cannot be created.
    int fd = 0;
    while (::fcntl(fd, F_GETFD) != -1)
        ++fd;
    return rlim_t(fd);
}

} // namespace

class TestBackgroundRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void takesOnlyTheReplyOfItsGeneration_data();
    void takesOnlyTheReplyOfItsGeneration();
    void busyOrStoppedRendererDropsFramesUntilTheCodeChanges();
    void newCodeStartsAFreshWorkerAndDropsTheOldOnesReplies();
    void stopsAndKeepsTheFrame_data();
    void stopsAndKeepsTheFrame();
    void failedStartIsReportedAsSuch_data();
    void failedStartIsReportedAsSuch();
    void blankCodeSendsNothingAndEndsTheWorker();
    void destructionEndsTheWorkerSilently();
    void workerDiesWithTheApplication();
    void firstFrameOfTheRealWorker_data();
    void firstFrameOfTheRealWorker();
    void resultThatIsNoArrayStopsUntilTheCodeChanges();
    void runawayCodeIsEndedByTheFrameWatchdog();

private:
    FakeWorkers fakes;
};

void TestBackgroundRenderer::cleanup()
{
    // QtTest calls this after each test and each row, when the test's local renderer is already
    // destroyed. A process found here has outlived its renderer.
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void TestBackgroundRenderer::takesOnlyTheReplyOfItsGeneration_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QVariantList>("frame");
    QTest::addColumn<QString>("error");

    const QVariantList rect = shapes(R"([{"type":"rect","w":5}])");
    // In a raw string \n stays a backslash and an n; the printf of the script turns it into the
    // line feed that ends the reply.
    QTest::newRow("frame") << uR"({"generation":1,"shapes":[{"type":"rect","w":5}]}\n)"_s << rect
                           << QString();
    QTest::newRow("frame ended by a carriage return and a line feed")
        << uR"({"generation":1,"shapes":[{"type":"rect","w":5}]}\r\n)"_s << rect << QString();
    // A reply of the right generation without "shapes" is a valid empty frame, not an error.
    QTest::newRow("frame without shapes")
        << uR"({"generation":1}\n)"_s << QVariantList() << QString();
    QTest::newRow("error") << uR"({"error":"Ошибка кода","generation":1}\n)"_s << QVariantList()
                           << u"Ошибка кода"_s;
    // The first line answers the request. The second has the right generation too, but no request
    // is open any more, so it must not replace the frame with an empty one.
    QTest::newRow("reply first of two lines in one write")
        << uR"({"generation":1,"shapes":[{"type":"rect","w":5}]}\n{"generation":1,"shapes":[]}\n)"_s
        << rect << QString();

    // Every line below is dropped, so the frame ends by the watchdog.
    QTest::newRow("another generation")
        << uR"({"generation":2,"shapes":[{"type":"rect"}]}\n)"_s << QVariantList() << timeoutText;
    QTest::newRow("no generation")
        << uR"({"shapes":[{"type":"rect"}]}\n)"_s << QVariantList() << timeoutText;
    // The number has to be a JSON number: "1" as text does not match generation 1.
    QTest::newRow("generation as text")
        << uR"({"generation":"1","shapes":[{"type":"rect"}]}\n)"_s << QVariantList() << timeoutText;
    QTest::newRow("not JSON") << u"kein JSON\\n"_s << QVariantList() << timeoutText;
    // The line with generation 1 is dropped along with the stale one before it, so this row waits
    // for the watchdog as well.
    QTest::newRow("stale line first of two in one write")
        << uR"({"generation":0}\n{"generation":1,"shapes":[{"type":"rect"}]}\n)"_s << QVariantList()
        << timeoutText;
}

void TestBackgroundRenderer::takesOnlyTheReplyOfItsGeneration()
{
    QFETCH(QString, reply);
    QFETCH(QVariantList, frame);
    QFETCH(QString, error);

    // The data tag, with dashes for blanks, names the script, so each row has its own log. The
    // script reads the request before it prints, so the reply cannot come ahead of it.
    const QString worker
        = fakes.write(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'),
            u"next; printf '%1'"_s.arg(reply));
    auto renderer = rendererWith(worker);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);
    renderer->render(circleCode, 0, 400, 300);
    QCOMPARE(changed.size(), 1); // the new code cleared the frame and the error
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->frame(), frame);
    QCOMPARE(renderer->error(), error);
    // One change for the new code and one for the outcome. A dropped line must not raise a change
    // of its own.
    QCOMPARE(changed.size(), 2);
    // QJsonObject writes its keys in alphabetical order, so the request can be compared as text:
    // code, generation, h, t, w.
    QCOMPARE(FakeWorkers::requests(worker),
        QStringList {
            uR"({"code":"return [{type:'circle',x:20,y:20,r:10}];","generation":1,"h":300,"t":0,"w":400})"_s});
}

void TestBackgroundRenderer::busyOrStoppedRendererDropsFramesUntilTheCodeChanges()
{
    const QString worker = fakes.write(u"silent"_s, silent);
    auto renderer = rendererWith(worker, 300);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);

    // The three calls run without a return to the event loop, so the first request is still open
    // at the second and third. Those frames are dropped, not queued: the log later holds only the
    // request with t = 0.
    renderer->render(u"return [];"_s, 0, 400, 300);
    renderer->render(u"return [];"_s, 0.1, 400, 300);
    renderer->render(u"return [];"_s, 0.2, 400, 300);
    QCOMPARE(changed.size(), 1);
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->error(), timeoutText);
    QVERIFY(renderer->frame().isEmpty());
    // The worker had every request it was sent before the watchdog killed it.
    QCOMPARE(FakeWorkers::requests(worker),
        QStringList {uR"({"code":"return [];","generation":1,"h":300,"t":0,"w":400})"_s});
    // The killed worker may need a moment to disappear, so this polls instead of checking once.
    QTRY_VERIFY(leftoverProcesses().isEmpty());

    // Stopped: the same code starts nothing and reports nothing.
    renderer->render(u"return [];"_s, 1, 400, 300);
    QCOMPARE(changed.size(), 2);
    QVERIFY(leftoverProcesses().isEmpty());

    // One more blank is another code text.
    renderer->render(u"return [] ;"_s, 1.5, 640, 480);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(renderer->error(), QString());
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->error(), timeoutText);
    // The new code raised the generation to 2. value(1) gives an empty string if the request is
    // missing, so the comparison fails instead of stopping the program.
    QCOMPARE(FakeWorkers::requests(worker).value(1),
        uR"({"code":"return [] ;","generation":2,"h":480,"t":1.5,"w":640})"_s);
}

void TestBackgroundRenderer::newCodeStartsAFreshWorkerAndDropsTheOldOnesReplies()
{
    // Every worker answers as the first generation does.
    const QString worker = fakes.write(u"first-generation"_s,
        uR"(while next; do printf '{"generation":1,"shapes":[{"type":"circle"}]}\n'; done)"_s);
    // The second code can end only by the watchdog, so the start limit is kept short.
    auto renderer = rendererWith(worker, 500);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);

    renderer->render(u"return [{type:'circle'}];"_s, 0, 400, 300);
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->frame(), shapes(R"([{"type":"circle"}])"));
    // The same code again goes to the same worker under the same generation, so its reply is
    // taken. This adds one change, the new frame: with the clearing and the first frame that makes
    // three.
    renderer->render(u"return [{type:'circle'}];"_s, 1, 400, 300);
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(leftoverProcesses().size(), 1);
    const qint64 firstWorker = leftoverProcesses().value(0);

    // The new code takes effect inside the call: the frame is cleared, the change is reported and
    // the old worker is gone before render() returns.
    renderer->render(u"return [{type:'rect'}];"_s, 2, 400, 300);
    QCOMPARE(changed.size(), 4);
    QVERIFY(renderer->frame().isEmpty());
    QVERIFY(!processAlive(firstWorker));
    QVERIFY(changed.wait(5000));
    // The new worker also answers with generation 1, but the request carries 2. The reply is
    // dropped, and the watchdog ends the wait.
    QCOMPARE(renderer->error(), timeoutText);
    QVERIFY(renderer->frame().isEmpty());
    // Two requests went to the first worker and one to the second; the shared log holds all three.
    QCOMPARE(FakeWorkers::requests(worker).size(), 3);
    QVERIFY(FakeWorkers::requests(worker).value(2).contains(u"\"generation\":2"_s));
}

void TestBackgroundRenderer::stopsAndKeepsTheFrame_data()
{
    QTest::addColumn<QString>("secondReply");
    QTest::addColumn<QString>("error");
    // 256001 bytes are one over the limit. The sleep keeps the script alive afterwards, so the
    // stop has to come from the size of the output, not from the end of the worker.
    QTest::newRow("output over 256000 bytes without a line feed")
        << u"head -c 256001 /dev/zero | tr '\\0' x; sleep 100"_s << oversizeText;
    // What is still in the pipe when the renderer stops reading is no second stop.
    QTest::newRow("output that floods on after the stop")
        << u"head -c 4000000 /dev/zero | tr '\\0' x; sleep 100"_s << oversizeText;
    // $$ is the script's own process number, so the worker dies in the middle of a frame. That is
    // reported with the same text as a failed start.
    QTest::newRow("worker crashes") << u"kill -9 $$"_s << startText;
}

void TestBackgroundRenderer::stopsAndKeepsTheFrame()
{
    QFETCH(QString, secondReply);
    QFETCH(QString, error);
    // The script answers the first request with a circle, reads the second and only then does what
    // the row says. So there is a frame on show when the worker fails.
    const QString worker
        = fakes.write(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'),
            uR"(next; printf '{"generation":1,"shapes":[{"type":"circle"}]}\n'; next; )"_s
                + secondReply);
    auto renderer = rendererWith(worker);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);
    renderer->render(circleCode, 0, 400, 300);
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->error(), QString());

    renderer->render(circleCode, 1, 400, 300);
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->error(), error);
    // Oversized output and a crash leave the last frame in place, while a timeout leaves it empty.
    QCOMPARE(renderer->frame(), shapes(R"([{"type":"circle"}])"));
    QTRY_VERIFY(leftoverProcesses().isEmpty());
    // The clearing, the first frame and a single stop.
    QCOMPARE(changed.size(), 3);

    // The same code does not start a new worker, and the error stays.
    renderer->render(circleCode, 2, 400, 300);
    QVERIFY(leftoverProcesses().isEmpty());
    QVERIFY(!changed.wait(300)); // nothing more comes of the stopped worker
    QCOMPARE(renderer->error(), error);
}

void TestBackgroundRenderer::failedStartIsReportedAsSuch_data()
{
    QTest::addColumn<bool>("noDescriptorsLeft");
    QTest::newRow("program missing: reported once the start is under way") << false;
    QTest::newRow("no descriptor left: reported while the start is asked for") << true;
}

// A start can fail inside render() or only later in the event loop. Both ways must end with the
// same text and the same two changes, the clearing and the error.
void TestBackgroundRenderer::failedStartIsReportedAsSuch()
{
    QFETCH(bool, noDescriptorsLeft);
    // The script is written here, before the limit is lowered, because writing it needs a
    // descriptor too. As the program exists, the missing descriptor is the only cause of failure
    // in that row.
    auto renderer = rendererWith(
        noDescriptorsLeft ? fakes.write(u"never-started"_s, silent) : u"/nonexistent/tarq"_s, 200,
        200);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);

    if (noDescriptorsLeft) {
        // Qt logs this critical message when the pipe fails. Announcing it keeps it out of the
        // output, and the test fails if it does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(u"Cannot create pipe"_s));
        rlimit limits {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limits) == 0);
        const rlim_t soft = limits.rlim_cur;
        // Only the soft limit is lowered; the hard one stays, so the old value can be set again
        // below.
        limits.rlim_cur = lowestFreeDescriptor();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &limits) == 0);
        renderer->render(circleCode, 0, 400, 300);
        // Restored right after the one call under test, before the checks, since the rest of the
        // process needs descriptors too.
        limits.rlim_cur = soft;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &limits) == 0);
        // Both changes have come without the event loop running, so the failure was reported from
        // within render().
        QCOMPARE(changed.size(), 2);
    } else {
        renderer->render(circleCode, 0, 400, 300);
        // For a missing program the failure arrives as an event, so the test has to wait for it.
        QVERIFY(changed.wait(5000));
    }
    QCOMPARE(renderer->error(), startText);

    // Long after the watchdog would have expired, the start's text still stands.
    QVERIFY(!changed.wait(600));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(renderer->error(), startText);
}

void TestBackgroundRenderer::blankCodeSendsNothingAndEndsTheWorker()
{
    const QString worker = fakes.write(u"blank"_s, silent);
    auto renderer = rendererWith(worker);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);

    // Blank code is still a new code text, which gives one change, but it starts no worker.
    renderer->render(u" \t\n "_s, 0, 400, 300);
    QCOMPARE(changed.size(), 1);
    QVERIFY(leftoverProcesses().isEmpty());

    renderer->render(u"return [];"_s, 0, 400, 300);
    // The script starts in its own time; once its request is in the log it is surely running.
    QTRY_COMPARE(FakeWorkers::requests(worker).size(), 1);
    QCOMPARE(leftoverProcesses().size(), 1);
    // Going from running code to blank code clears the state and ends the worker inside the call,
    // so the checks below need no waiting.
    renderer->render(u"   "_s, 1, 400, 300);
    QCOMPARE(changed.size(), 3);
    QVERIFY(renderer->frame().isEmpty());
    QCOMPARE(renderer->error(), QString());
    QVERIFY(leftoverProcesses().isEmpty());
    // The same blank text a second time is no change of code and reports nothing.
    renderer->render(u"   "_s, 2, 400, 300);
    QCOMPARE(changed.size(), 3);
    QVERIFY(leftoverProcesses().isEmpty());
    QCOMPARE(FakeWorkers::requests(worker).size(), 1);
}

void TestBackgroundRenderer::destructionEndsTheWorkerSilently()
{
    const QString worker = fakes.write(u"destroyed"_s, silent);
    auto renderer = rendererWith(worker);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);
    renderer->render(u"return [];"_s, 0, 400, 300);
    QTRY_COMPARE(FakeWorkers::requests(worker).size(), 1);
    QCOMPARE(leftoverProcesses().size(), 1);

    renderer.reset();
    QVERIFY(leftoverProcesses().isEmpty()); // gone by the time the destructor returns
    // The one change is that of the new code: neither ending the worker nor destroying the
    // renderer reports anything.
    QCOMPARE(changed.size(), 1);
}

void TestBackgroundRenderer::workerDiesWithTheApplication()
{
    // The host renders with a worker that never answers and no watchdog to end it, then dies
    // the hard way, with no chance to kill its worker.
    const QString worker = fakes.write(u"orphan"_s, silent);
    QProcess host;
    tarq::ProcessJob::confine(host)->start(
        QStringLiteral(TARQ_RENDERER_HOST), {worker, u"return [];"_s});
    QByteArray said;
    // Output may arrive in pieces, so it is gathered until the line is there. The host prints it
    // after calling render(), so its worker has been started by then.
    QTRY_VERIFY2((said += host.readAllStandardOutput()).startsWith("rendering"), said.constData());
    QList<qint64> workers = leftoverProcesses();
    // The host is itself a child of the test, so it is taken out to leave the worker. Its process
    // number has to be read while it is still running.
    workers.removeAll(host.processId());
    QCOMPARE(workers.size(), 1);

    // On Unix kill() sends SIGKILL, so no destructor runs in the host.
    host.kill();
    QTRY_COMPARE(host.state(), QProcess::NotRunning);
    // The host gives its worker 600000 ms, so an end within 2000 ms cannot be the work of the
    // watchdog.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(workers.at(0)), 2000);
}

void TestBackgroundRenderer::firstFrameOfTheRealWorker_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QVariantList>("frame");
    QTest::newRow("empty array") << u"return [];"_s << QVariantList();
    // The shapes are compared as maps, so the order of the keys does not matter.
    QTest::newRow("circle") << circleCode << shapes(R"([{"r":10,"type":"circle","x":20,"y":20}])");
    QTest::newRow("a number among the shapes is an empty shape")
        << u"return [{type:'rect'}, 5];"_s << shapes(R"([{"type":"rect"},{}])");
}

void TestBackgroundRenderer::firstFrameOfTheRealWorker()
{
    QFETCH(QString, code);
    QFETCH(QVariantList, frame);
    // The real program needs longer to start than a script, hence 3000 ms for the first reply,
    // against 120 ms for later frames.
    auto renderer = rendererWith(QStringLiteral(TARQ_EXECUTABLE), 3000, 120);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);
    renderer->render(code, 0, 400, 300);
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.size(), 2); // the clearing, then the reply
    QCOMPARE(renderer->frame(), frame);
    QCOMPARE(renderer->error(), QString());
}

void TestBackgroundRenderer::resultThatIsNoArrayStopsUntilTheCodeChanges()
{
    auto renderer = rendererWith(QStringLiteral(TARQ_EXECUTABLE), 3000, 120);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);
    renderer->render(u"return 5;"_s, 0, 400, 300);
    QVERIFY(changed.wait(5000));
    // The value returned, here 5, is added at the end of the message.
    QCOMPARE(renderer->error(), u"JavaScript должен вернуть массив фигур. 5"_s);
    QVERIFY(renderer->frame().isEmpty());
    // An error in the result stops the renderer as a timeout does: the worker ends, and the same
    // code below starts none.
    QTRY_VERIFY(leftoverProcesses().isEmpty());

    renderer->render(u"return 5;"_s, 1, 400, 300);
    QCOMPARE(changed.size(), 2);
    QVERIFY(leftoverProcesses().isEmpty());

    // This is an array, so it is accepted; its 5 is no object and becomes one empty shape.
    renderer->render(u"return [5];"_s, 2, 400, 300);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(renderer->error(), QString());
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->frame(), QVariantList {QVariantMap()});
    QCOMPARE(renderer->error(), QString());
}

void TestBackgroundRenderer::runawayCodeIsEndedByTheFrameWatchdog()
{
    // The first frame returns at once; the second never does, and gets the frame's 120 ms.
    auto renderer = rendererWith(QStringLiteral(TARQ_EXECUTABLE), 3000, 120);
    QSignalSpy changed(renderer.get(), &BackgroundRenderer::changed);
    // The code reads t, so the same text can return at t = 0 and loop forever at t = 1 without
    // counting as new code.
    const QString code = u"if (t > 0) { while (true) {} } return [{type:'rect'}];"_s;
    renderer->render(code, 0, 400, 300);
    QVERIFY(changed.wait(5000));
    QCOMPARE(renderer->frame(), shapes(R"([{"type":"rect"}])"));

    QElapsedTimer clock;
    clock.start();
    renderer->render(code, 1, 400, 300);
    QVERIFY(changed.wait(5000));
    // A bound of 2000 ms tells the two limits apart: had the start limit of 3000 ms been applied
    // to the second frame, this would fail.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(renderer->error(), timeoutText);
    // The rectangle of the first frame is gone: a timeout clears the frame, unlike a crash or
    // oversized output.
    QVERIFY(renderer->frame().isEmpty());
    QTRY_VERIFY(leftoverProcesses().isEmpty());
}

// Processes and timers need an event loop, which this main provides without any GUI.
QTEST_GUILESS_MAIN(TestBackgroundRenderer)
#include "test_backgroundrenderer.moc"
