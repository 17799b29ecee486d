#include "Processes.h"
#include "RawDatabase.h"
#include "TarqRun.h"

#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The last line the run wrote to its log, where a start that cannot go on says why.
QString lastLine(const QByteArray &log)
{
    const QList<QByteArray> lines = log.trimmed().split('\n');
    return QString::fromUtf8(lines.last());
}

bool mount(const QStringList &arguments)
{
    QProcess mounting;
    mounting.start(u"mount"_s, arguments);
    return mounting.waitForFinished() && mounting.exitStatus() == QProcess::NormalExit
        && mounting.exitCode() == 0;
}

void unmount(const QString &path)
{
    QProcess::execute(u"umount"_s, {path});
}

// A memory disk of a few mebibytes, mounted for one test where the test may mount at all, and
// gone again with everything on it.
class SmallDisk
{
public:
    SmallDisk(const QString &at, qint64 bytes)
        : at(at)
    {
        QDir().mkpath(at);
        isMounted = mount({u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size="_s + QString::number(bytes),
            u"tmpfs"_s, at});
    }
    ~SmallDisk()
    {
        if (isMounted)
            unmount(at);
    }
    Q_DISABLE_COPY_MOVE(SmallDisk)

    bool mounted() const { return isMounted; }
    QString path(const QString &name = {}) const { return name.isEmpty() ? at : at + u'/' + name; }

    // Fills the disk until only room bytes are left free: the room is held by a file while the
    // rest is filled, then let go.
    bool fill(qint64 room) const
    {
        QFile spare(path(u"spare"_s));
        if (room > 0 && (!spare.open(QIODevice::WriteOnly) || spare.write(QByteArray(room, '\0')) != room))
            return false;
        spare.close();
        QFile filler(path(u"filler"_s));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        return room == 0 || spare.remove();
    }

    void empty() const { QFile::remove(path(u"filler"_s)); }

private:
    QString at;
    bool isMounted = false;
};

// A file or folder made read-only where it stands, by a read-only mount of it on itself.
class ReadOnlyMount
{
public:
    explicit ReadOnlyMount(const QString &path)
        : at(path)
    {
        isMounted = mount({u"--bind"_s, at, at});
        if (isMounted && !mount({u"-o"_s, u"remount,ro,bind"_s, at})) {
            unmount(at);
            isMounted = false;
        }
    }
    ~ReadOnlyMount()
    {
        if (isMounted)
            unmount(at);
    }
    Q_DISABLE_COPY_MOVE(ReadOnlyMount)

    bool mounted() const { return isMounted; }

private:
    QString at;
    bool isMounted = false;
};

const QString unfinishedTask = u"left-running"_s;

// The database an earlier run left with a task in execution, which the next start's sweep
// writes.
bool storeWithUnfinishedTask(const QString &data)
{
    if (!QDir().mkpath(data))
        return false;
    tarq::Store store(data + u"/tarq.sqlite"_s);
    store.put(u"tasks"_s, unfinishedTask, u"project"_s,
        QJsonObject {{u"id"_s, unfinishedTask}, {u"project_id"_s, u"project"_s},
            {u"phase"_s, u"EXECUTION"_s}, {u"runs"_s, QJsonArray()}});
    return true;
}

QString taskPhase(const QString &data)
{
    const tarq::test::RawDatabase database(data + u"/tarq.sqlite"_s);
    const QByteArray body
        = database.value(u"SELECT body FROM tasks WHERE id=?"_s, {unfinishedTask}).toByteArray();
    return QJsonDocument::fromJson(body).object().value(u"phase"_s).toString();
}

} // namespace

// The executable's start-up as the command line decides it: how options are recognised, which
// data folder a run gets, and the exit codes of the runs that end before or at the window.
class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir home;

    QString inWork(const QString &name) const { return work.filePath(name); }

    // A start on the data folder that cannot go on: it ends with 1, and its last log line
    // begins with the words expected.
    void verifyStartSays(const QString &data, const QString &expected)
    {
        const TarqRun run = runTarq(
            {u"--data-dir"_s, data, u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QString said = lastLine(run.errors);
        QVERIFY2(said.startsWith(expected), qPrintable(said));
    }

private Q_SLOTS:
    void cleanup()
    {
        for (const QTemporaryDir *folder : {&work, &home}) {
            QDir(folder->path()).removeRecursively();
            QDir().mkpath(folder->path());
        }
        TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
    }

    // A run with no data folder ends with 1 before anything else starts, and says why; the
    // smoke test in each row would end a run that went on with 0.
    void emptyDataFolderEndsWithOne_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("data folder last") << QStringList {u"--smoke-test"_s, u"--data-dir"_s};
        QTest::newRow("even with the interface self-test")
            << QStringList {u"--smoke-test"_s, u"--self-test-ui"_s, u"out"_s, u"--data-dir"_s};
        QTest::newRow("even with the skill probe")
            << QStringList {u"--smoke-test"_s, u"--probe-skill"_s, u"x"_s, u"--data-dir"_s};
    }

    void emptyDataFolderEndsWithOne()
    {
        QFETCH(QStringList, arguments);
        const TarqRun run = runTarq(arguments, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(lastLine(run.errors),
            u"Папка данных не указана: после --data-dir нужен путь к папке."_s);
        QVERIFY(!QFileInfo::exists(inWork(u"out"_s)));
    }

    void uncreatableDataFolderEndsWithOne()
    {
        QFile blocker(inWork(u"file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const TarqRun run = runTarq(
            {u"--data-dir"_s, inWork(u"file/data"_s), u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(lastLine(run.errors),
            u"Не удалось создать папку данных «%1»: «%2» — файл, а не папка. Укажите другую "
            u"папку: --data-dir <папка>."_s.arg(inWork(u"file/data"_s), inWork(u"file"_s)));
    }

    // The value is the next argument whatever it looks like, and it still counts as an option.
    void valueThatIsAnOptionCountsAsBoth()
    {
        const TarqRun run = runTarq({u"--data-dir"_s, u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo::exists(inWork(u"--smoke-test/tarq.sqlite"_s)));
        QVERIFY(!QFileInfo::exists(home.filePath(u"data/TARQ/TARQ"_s)));
    }

    // Without --data-dir the data lives in the platform's local application data folder.
    void joinedValueIsNotTheOption()
    {
        const TarqRun run
            = runTarq({u"--data-dir=x"_s, u"--smoke-test"_s}, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(inWork(u"x"_s)));
        QVERIFY(!QFileInfo::exists(inWork(u"--data-dir=x"_s)));
        QVERIFY(QFileInfo::exists(home.filePath(u"data/TARQ/TARQ/tarq.sqlite"_s)));
    }

    // An option in another letter case is not recognised: the window stays open.
    void optionInAnotherCaseIsNotRecognised()
    {
        const TarqRun run = runTarq({u"--data-dir"_s, inWork(u"data"_s), u"--Smoke-Test"_s},
            work.path(), home.path(), 4000);
        QVERIFY(!run.finished);
        QVERIFY(QFileInfo::exists(inWork(u"data/tarq.sqlite"_s)));
    }

    // The workers that other processes start never open a data folder or a database.
    void workersNeverMakeTheDataFolder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("media job")
            << QStringList {u"--data-dir"_s, u"data"_s, u"--media-job"_s, u"{}"_s} << 2;
        QTest::newRow("background worker at the end of its input")
            << QStringList {u"--data-dir"_s, u"data"_s, u"--background-worker"_s} << 0;
        QTest::newRow("background self-test")
            << QStringList {u"--self-test-background"_s, u"--data-dir"_s, u"data"_s} << 0;
    }

    void workersNeverMakeTheDataFolder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const TarqRun run = runTarq(arguments, work.path(), home.path());
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(!QFileInfo::exists(inWork(u"data"_s)));
        QVERIFY(!QFileInfo::exists(home.filePath(u"data/TARQ"_s)));
    }

    // A database that cannot be used ends the run with 1 and one line that names the file,
    // what is wrong with it and what to do; SQLite's own words come last, for whoever helps.
    void unusableDatabaseSaysWhy_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("text");
        QTest::newRow("a folder in the database's place")
            << u"folder"_s
            << u"Базу данных «{db}» не удалось открыть: это не файл, или его нельзя прочесть. "
               u"Проверьте файл и права на него или запустите TARQ с другой папкой: --data-dir "
               u"<папка>. Подробности: SQLite open failed: "_s;
        QTest::newRow("a damaged database")
            << u"noise"_s
            << u"Файл «{db}» повреждён или не является базой данных TARQ. Перенесите его из "
               u"папки данных (TARQ создаст новую базу) или восстановите из резервной копии. "
               u"Подробности: SQLite: "_s;
    }

    void unusableDatabaseSaysWhy()
    {
        QFETCH(QString, damage);
        QFETCH(QString, text);
        const QString database = inWork(u"data/tarq.sqlite"_s);
        if (damage == u"folder"_s) {
            QVERIFY(QDir().mkpath(database));
        } else {
            QVERIFY(QDir().mkpath(inWork(u"data"_s)));
            QFile noise(database);
            QVERIFY(noise.open(QIODevice::WriteOnly));
            noise.write(QByteArray(8192, '\x5a'));
        }
        verifyStartSays(inWork(u"data"_s), text.replace(u"{db}"_s, database));
    }

    // On a disk that takes no more writes: one full to its last block takes not even the
    // folder's lock, one with a little room fails in the database's first write; a read-only
    // database file, or a read-only disk under the whole folder. Nothing the start would have
    // written is there afterwards. Needs the right to mount a small memory disk.
    void diskThatRefusesWritesSaysSo_data()
    {
        QTest::addColumn<qint64>("room"); // free bytes left, -1: the disk is not filled
        QTest::addColumn<QString>("readOnly"); // "file", "folder" or nothing
        QTest::addColumn<QString>("text");
        QTest::newRow("not a block left")
            << qint64(0) << QString()
            << u"На диске нет места для папки данных «{data}». Освободите место и запустите TARQ "
               u"снова."_s;
        QTest::newRow("room for the lock, not for the database's writes")
            << qint64(40 * 1024) << QString()
            << u"На диске нет места для базы данных «{data}/tarq.sqlite». Освободите место и "
               u"запустите TARQ снова. Подробности: SQLite: "_s;
        QTest::newRow("a read-only database")
            << qint64(-1) << u"file"_s
            << u"База данных «{data}/tarq.sqlite» доступна только для чтения. Разрешите запись в "
               u"этот файл или запустите TARQ с другой папкой: --data-dir <папка>. Подробности: "
               u"SQLite: "_s;
        QTest::newRow("a read-only folder")
            << qint64(-1) << u"folder"_s
            << u"Папкой данных нельзя пользоваться: папка «{data}» на диске, доступном только "
               u"для чтения. Разрешите запись в неё или запустите TARQ с другой папкой: "
               u"--data-dir <папка>."_s;
    }

    void diskThatRefusesWritesSaysSo()
    {
        QFETCH(qint64, room);
        QFETCH(QString, readOnly);
        QFETCH(QString, text);
        const SmallDisk disk(inWork(u"disk"_s), 2 * 1024 * 1024);
        if (!disk.mounted())
            QSKIP("no small disk can be mounted here");
        const QString data = disk.path(u"data"_s);
        QVERIFY(storeWithUnfinishedTask(data));
        if (room >= 0)
            QVERIFY(disk.fill(room));
        std::optional<ReadOnlyMount> frozen;
        if (!readOnly.isEmpty()) {
            frozen.emplace(readOnly == u"folder"_s ? disk.path() : data + u"/tarq.sqlite"_s);
            QVERIFY(frozen->mounted());
        }

        verifyStartSays(data, text.replace(u"{data}"_s, data));

        frozen.reset();
        disk.empty();
        QCOMPARE(taskPhase(data), u"EXECUTION"_s);
    }

    // The modes without a window run where there is no display at all, as a session started
    // from a service or over ssh has none.
    void headlessModesNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("connection probe with a blank key")
            << QStringList {u"--connect-qwen-environment"_s} << 2;
        QTest::newRow("live run without a project folder") << QStringList {u"--live-smoke"_s} << 2;
    }

    void headlessModesNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QProcessEnvironment environment = tarqEnvironment(home.path());
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"DISPLAY"_s);
        environment.insert(u"TARQ_QWEN_API_KEY"_s, u"  "_s);
        const TarqRun run = runProgram(QStringLiteral(TARQ_EXECUTABLE),
            QStringList {u"--data-dir"_s, inWork(u"data"_s)} + arguments, work.path(),
            environment);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
