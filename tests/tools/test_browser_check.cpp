#include "platform/BrowserLocator.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Runs the browser check script the way the program does, with Node.js and the real Chromium,
// on small pages under tests/data/browser-check. Each run gets its own TMPDIR, so the browser's
// profile and every process of the run can be told apart from anything else on the machine.
class TestBrowserCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void judgesThePage_data();
    void judgesThePage();
    void refusesFilesOutsideThePagesFolder();
    void stopsAStuckPageAtItsDeadline();
    void refusesToRunWithoutWhatItNeeds_data();
    void refusesToRunWithoutWhatItNeeds();
    void startsTheBrowserIsolatedAndOffTheNetwork();
    void stopsTheBrowserWhenTerminated();
    void theBrowserDiesWithTheChecksProcessGroup();
    void nothingOutlivesAKilledCheck_data();
    void nothingOutlivesAKilledCheck();

private:
    struct Run
    {
        int exitCode = -1;
        QString output;
        qint64 elapsedMs = 0;
    };

    bool start(QProcess &process, const QTemporaryDir &tmp, const QStringList &arguments,
        const QProcessEnvironment &extra = {});
    Run finish(QProcess &process, const QElapsedTimer &clock);
    Run check(const QString &page, const QTemporaryDir &tmp, const QProcessEnvironment &extra = {});
    bool startStuckInItsOwnGroup(QProcess &process, const QTemporaryDir &tmp);
    void verifyNothingLeft(const QTemporaryDir &tmp);

    QString m_node;
    QString m_chromium;
    QString m_script;
};

namespace {

QString page(const QString &fixture)
{
    return tarq::test::dataPath(u"browser-check/"_s + fixture + u"/index.html"_s);
}

// Processes whose command line or environment names the text: the browser's processes carry
// their profile folder in the first, those that detach themselves (its crash handler) TMPDIR
// in the second.
QStringList processesNaming(const QString &text)
{
    const QByteArray needle = QFile::encodeName(text);
    QStringList found;
    const QStringList pids = QDir(u"/proc"_s).entryList({u"[0-9]*"_s}, QDir::Dirs);
    for (const QString &pid : pids) {
        for (const auto &file : {u"cmdline"_s, u"environ"_s}) {
            QFile proc(u"/proc/%1/%2"_s.arg(pid, file));
            if (proc.open(QIODevice::ReadOnly) && proc.readAll().contains(needle)) {
                QFile command(u"/proc/%1/cmdline"_s.arg(pid));
                const QByteArray line = command.open(QIODevice::ReadOnly)
                    ? command.readAll().replace('\0', ' ').left(120)
                    : QByteArray();
                found << pid + u" "_s + QString::fromLocal8Bit(line);
                break;
            }
        }
    }
    return found;
}

} // namespace

void TestBrowserCheck::initTestCase()
{
    m_script = QCoreApplication::applicationDirPath() + u"/tools/browser-check.mjs"_s;
    QVERIFY2(QFileInfo(m_script).isFile(), "the build places the script beside the executable");
    m_node = QStandardPaths::findExecutable(u"node"_s);
    m_chromium = tarq::BrowserLocator::find();
    if (m_node.isEmpty() || m_chromium.isEmpty())
        QSKIP("needs Node.js and Chromium on PATH (scripts/debian-packages.txt installs both)");
}

bool TestBrowserCheck::start(QProcess &process, const QTemporaryDir &tmp,
    const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, tmp.path());
    const QStringList keys = extra.keys();
    for (const QString &key : keys)
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.start(m_node, QStringList {m_script} + arguments);
    return process.waitForStarted();
}

TestBrowserCheck::Run TestBrowserCheck::finish(QProcess &process, const QElapsedTimer &clock)
{
    QSignalSpy finished(&process, &QProcess::finished);
    // The script keeps to its own deadline of well under 35 seconds.
    if (process.state() != QProcess::NotRunning && !finished.wait(45000)) {
        process.kill();
        finished.wait();
        return {};
    }
    return Run {
        .exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        .output
        = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()),
        .elapsedMs = clock.elapsed(),
    };
}

TestBrowserCheck::Run TestBrowserCheck::check(
    const QString &pagePath, const QTemporaryDir &tmp, const QProcessEnvironment &extra)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    if (!start(process, tmp, {m_chromium, pagePath}, extra))
        return {};
    return finish(process, clock);
}

// Starts the check on a page that never settles, as the leader of a process group as the
// program runs it, and waits until the browser is up and driven.
bool TestBrowserCheck::startStuckInItsOwnGroup(QProcess &process, const QTemporaryDir &tmp)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    return start(process, tmp, {m_chromium, page(u"stuck"_s)})
        && QTest::qWaitFor(
            [&] { return process.peek(4096).contains("Browser check of index.html"); }, 20000);
}

// After the script has answered, no browser process of its run is left and its profile is gone.
void TestBrowserCheck::verifyNothingLeft(const QTemporaryDir &tmp)
{
    const QStringList left = processesNaming(tmp.path());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    const QStringList files = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(files.isEmpty(), qPrintable(files.join(u", "_s)));
}

void TestBrowserCheck::judgesThePage_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a working page passes")
        << u"good"_s << 0
        << QStringList {u"desktop 1280x800: no errors"_s, u"phone 390x844: no errors"_s,
               u"Result: passed"_s};
    QTest::newRow("an uncaught exception fails with its message and place")
        << u"throws"_s << 1
        << QStringList {u"uncaught exception: TypeError: Level map is missing for level 7"_s,
               u"at startGame (app.js:3:15)"_s, u"Result: FAILED"_s};
    QTest::newRow("a console error fails")
        << u"console-error"_s << 1
        << QStringList {u"console.error: Could not read saved scores: 42 (index.html:7:11)"_s};
    QTest::newRow("an unhandled rejection fails")
        << u"rejection"_s << 1
        << QStringList {u"unhandled promise rejection: Error: Forecast service answered nothing"_s};
    QTest::newRow("modules and fetch work because the folder is served over http")
        << u"module-fetch"_s << 0 << QStringList {u"Result: passed"_s};
    QTest::newRow("a missing script of the page fails")
        << u"missing-script"_s << 1
        << QStringList {u"failed to load: GET js/snake-engine.js: 404 Not Found"_s};
    QTest::newRow("a page that shows nothing fails")
        << u"blank"_s << 1 << QStringList {u"nothing visible: the page shows a blank screen"_s};
    QTest::newRow("an error at phone size alone fails")
        << u"phone-only"_s << 1
        << QStringList {u"desktop 1280x800: no errors"_s, u"phone 390x844: 1 error"_s,
               u"Cannot read properties of null (reading 'addEventListener')"_s,
               u"Result: FAILED, 1 error on phone"_s};
    QTest::newRow("an alert does not hold the page")
        << u"alert"_s << 0 << QStringList {u"Result: passed"_s};
}

void TestBrowserCheck::judgesThePage()
{
    QFETCH(QString, fixture);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Run run = check(page(fixture), tmp);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
    for (const QString &text : std::as_const(expected))
        QVERIFY2(run.output.contains(text),
            qPrintable(u"missing \"%1\" in:\n%2"_s.arg(text, run.output)));
    verifyNothingLeft(tmp);
}

void TestBrowserCheck::refusesFilesOutsideThePagesFolder()
{
    QTemporaryDir project;
    QVERIFY(project.isValid());
    const QDir root(project.path());
    QVERIFY(root.mkpath(u"site"_s));
    QFile secret(root.filePath(u"secret.txt"_s));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("top secret");
    secret.close();
    QVERIFY(QFile::link(u"../secret.txt"_s, root.filePath(u"site/link.txt"_s)));
    // Whatever the server hands out is printed as a console error, so a leak would show.
    QFile site(root.filePath(u"site/index.html"_s));
    QVERIFY(site.open(QIODevice::WriteOnly));
    site.write(R"(<!doctype html><html><body><h1>Site</h1><script>
        for (const url of ['..%2Fsecret.txt', 'link.txt']) {
            fetch(url).then(async (reply) => {
                if (reply.ok) console.error('leaked', await reply.text());
            });
        }
        </script></body></html>)");
    site.close();

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Run run = check(site.fileName(), tmp);
    QVERIFY2(run.exitCode == 1, qPrintable(run.output));
    QVERIFY2(run.output.contains(u"failed to load: GET ..%2Fsecret.txt: 403 Forbidden"_s),
        qPrintable(run.output));
    QVERIFY2(run.output.contains(u"failed to load: GET link.txt: 403 Forbidden"_s),
        qPrintable(run.output));
    QVERIFY2(!run.output.contains(u"top secret"_s), qPrintable(run.output));
    verifyNothingLeft(tmp);
}

void TestBrowserCheck::stopsAStuckPageAtItsDeadline()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcessEnvironment shortDeadline;
    shortDeadline.insert(u"TARQ_BROWSER_CHECK_DEADLINE_MS"_s, u"6000"_s);
    const Run run = check(page(u"stuck"_s), tmp, shortDeadline);
    QVERIFY2(run.exitCode == 1, qPrintable(run.output));
    QVERIFY2(run.output.contains(u"the check was stopped after 6 s, its time limit"_s),
        qPrintable(run.output));
    QVERIFY2(run.output.contains(u"Result: FAILED"_s), qPrintable(run.output));
    // The deadline, then at most a few seconds to stop the browser.
    QVERIFY2(run.elapsedMs < 12000, qPrintable(QString::number(run.elapsedMs)));
    verifyNothingLeft(tmp);
}

void TestBrowserCheck::refusesToRunWithoutWhatItNeeds_data()
{
    // "<browser>" is the real Chromium, "<data>" the fixture folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no arguments") << QStringList()
                                  << u"Browser check could not run: usage: node "
                                     u"browser-check.mjs <browser executable> <absolute path "
                                     u"of the page>"_s;
    QTest::newRow("a relative page")
        << QStringList {u"<browser>"_s, u"good/index.html"_s}
        << u"Browser check could not run: the page must be given as an absolute path: "
           u"good/index.html"_s;
    QTest::newRow("a page that does not exist")
        << QStringList {u"<browser>"_s, u"<data>/good/missing.html"_s}
        << u"Browser check could not run: the page does not exist: <data>/good/missing.html"_s;
    QTest::newRow("a folder for a page") << QStringList {u"<browser>"_s,
        u"<data>/good"_s} << u"Browser check could not run: the page is not a file: <data>/good"_s;
    QTest::newRow("a browser that is not there")
        << QStringList {u"<data>/no-browser"_s, u"<data>/good/index.html"_s}
        << u"Browser check could not run: the browser is not an executable file: "
           u"<data>/no-browser"_s;
}

void TestBrowserCheck::refusesToRunWithoutWhatItNeeds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QString data = tarq::test::dataPath(u"browser-check"_s);
    for (QString &argument : arguments)
        argument.replace(u"<browser>"_s, m_chromium).replace(u"<data>"_s, data);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(start(process, tmp, arguments));
    const Run run = finish(process, clock);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.output.trimmed(), message.replace(u"<data>"_s, data));
    verifyNothingLeft(tmp);
}

void TestBrowserCheck::startsTheBrowserIsolatedAndOffTheNetwork()
{
    // A stand-in browser that writes down how it was started and quits.
    QTemporaryDir fake;
    QVERIFY(fake.isValid());
    const QString browser = fake.filePath(u"chromium"_s);
    QFile script(browser);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(start(process, tmp, {browser, page(u"good"_s)}));
    const Run run = finish(process, clock);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.output.trimmed(),
        u"Browser check could not run: the browser exited (0) before it was ready"_s);

    QFile written(fake.filePath(u"arguments.txt"_s));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(written.readAll()).split(u'\n');
    for (const auto &flag : {u"--headless"_s, u"--disable-gpu"_s, u"--disable-quic"_s,
             u"--no-first-run"_s, u"--disable-background-networking"_s,
             u"--disable-component-update"_s, u"--disable-sync"_s, u"--remote-debugging-port=0"_s})
        QVERIFY2(arguments.contains(flag), qPrintable(flag));
    const QStringList profiles = arguments.filter(u"--user-data-dir="_s);
    QCOMPARE(profiles.size(), 1);
    QVERIFY2(profiles.first().startsWith(u"--user-data-dir="_s + tmp.path() + u"/browser-check-"_s),
        qPrintable(profiles.first()));
    // Chromium's sandbox cannot start as root; for anyone else it must stay on.
    QCOMPARE(arguments.contains(u"--no-sandbox"_s), ::getuid() == 0);
    verifyNothingLeft(tmp);
}

void TestBrowserCheck::stopsTheBrowserWhenTerminated()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(start(process, tmp, {m_chromium, page(u"stuck"_s)}));
    // The first line comes once the browser is up and driven.
    QTRY_VERIFY_WITH_TIMEOUT(process.peek(4096).contains("Browser check of index.html"), 20000);
    process.terminate();
    const Run run = finish(process, clock);
    QVERIFY2(run.exitCode == 2, qPrintable(run.output));
    QVERIFY2(run.output.contains(u"the check was stopped by SIGTERM"_s), qPrintable(run.output));
    verifyNothingLeft(tmp);
}

void TestBrowserCheck::theBrowserDiesWithTheChecksProcessGroup()
{
    // Whoever runs the check stops it by killing its whole process group: the browser must be
    // in that group, not in one of its own.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(startStuckInItsOwnGroup(process, tmp));
    QVERIFY(!processesNaming(tmp.path() + u"/browser-check-"_s).isEmpty());
    QCOMPARE(::kill(-static_cast<pid_t>(process.processId()), SIGKILL), 0);
    finish(process, clock);
    // The crash handler is not in the group; it goes once the browser has gone.
    QTRY_VERIFY_WITH_TIMEOUT(processesNaming(tmp.path()).isEmpty(), 10000);
}

void TestBrowserCheck::nothingOutlivesAKilledCheck_data()
{
    QTest::addColumn<bool>("wholeGroup");

    // The program kills the group when the check times out or the task is cancelled; when the
    // program itself dies, the kernel kills the script alone.
    QTest::newRow("the script's process group is killed") << true;
    QTest::newRow("the script alone is killed") << false;
}

void TestBrowserCheck::nothingOutlivesAKilledCheck()
{
    QFETCH(bool, wholeGroup);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(startStuckInItsOwnGroup(process, tmp));
    const auto pid = static_cast<pid_t>(process.processId());
    // Whatever a failed check leaves in the group is not left to the next test.
    const auto leftInGroup = qScopeGuard([pid] { ::kill(-pid, SIGKILL); });
    QCOMPARE(::kill(wholeGroup ? -pid : pid, SIGKILL), 0);
    finish(process, clock);

    // No browser process keeps spinning on the stuck page, and the profile does not pile up.
    QTRY_VERIFY_WITH_TIMEOUT(processesNaming(tmp.path()).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), 10000);
}

QTEST_GUILESS_MAIN(TestBrowserCheck)
#include "test_browser_check.moc"
