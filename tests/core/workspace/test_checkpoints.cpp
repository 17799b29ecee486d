/*
 * Checks that a checkpoint freezes the tracked files of a project, and that a rollback brings disk
 * and database back to it or refuses and says why. One database serves the whole program, while
 * init gives each test a fresh folder and project id, so its rows start from none. The tests write
 * through the workspace, go round it with direct file calls to act as another program, and then
 * compare the disk, the latest record of a path and the history rows. Revision numbers carry much
 * of the proof: a write or a restored file adds one, a removal adds none.
 */
#include "workspace/Workspace.h"

#include "store/Store.h"

#include "ProjectFixture.h"
#include "RawDatabase.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tarq::Workspace;
using tarq::test::readDisk;
using tarq::test::snapshot;
using tarq::test::writeDisk;

namespace {

// How a rollback is refused before it changes anything.
enum class Refusal {
    UnknownCheckpoint,
    OtherProjectsCheckpoint,
    TrackedFileEditedOutside,
    TrackedFileDeletedOutside,
};

QString idOf(const QJsonObject &record)
{
    return record.value(u"id").toString();
}

} // namespace

// Stands outside the anonymous namespace because the macro specialises a Qt template at global
// scope. QTest keeps table cells as variants, so a type of our own has to be declared to it before
// it can be a column.
Q_DECLARE_METATYPE(Refusal)

class TestCheckpoints : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void checkpointFreezesEveryTrackedFile();
    void checkpointOfAnEmptyProjectHasNoFiles();
    void checkpointRefusesOutsideChanges_data();
    void checkpointRefusesOutsideChanges();

    void rollbackRestoresEveryTrackedFile();
    void rollbackTwiceRewritesAndRemovesNothing();
    void rollbackRecreatesFilesRemovedByAnotherRollback();
    void rollbackRefusalsChangeNothing_data();
    void rollbackRefusalsChangeNothing();
    void anyBytesSurviveCheckpointAndRollback_data();
    void anyBytesSurviveCheckpointAndRollback();
    void failedRollbackNamesTheFilesItDidNotRestore();
    void removalThatCannotBeRecordedPutsTheFileBack();

private:
    Workspace &workspace() { return fixture->workspace; }
    QString project(const QString &relative = {}) const { return fixture->project(relative); }
    QString projectId() const { return fixture->projectId; }
    QJsonArray rows(const QString &table) { return database->list(table, projectId()); }
    QJsonObject write(const QString &path, const QByteArray &bytes)
    {
        // An expected revision of -1 accepts whatever revision the path has, so a test can write
        // the same path several times without counting.
        return workspace().write(path, bytes, u"coder"_s, -1);
    }

    // Members are destroyed in reverse order: the fixture goes before the store it was built on,
    // and the store before the folder that holds its database file. Keep this order of
    // declaration.
    QTemporaryDir databaseDir;
    std::unique_ptr<tarq::Store> database;
    std::unique_ptr<tarq::test::ProjectFixture> fixture;
};

void TestCheckpoints::initTestCase()
{
    QVERIFY(databaseDir.isValid());
    database = std::make_unique<tarq::Store>(databaseDir.filePath(u"tarq.sqlite"_s));
}

void TestCheckpoints::init()
{
    fixture = std::make_unique<tarq::test::ProjectFixture>(*database);
}

// Runs after each table row, also after one that failed, so the temporary folder of one row is
// gone before the next fixture is made.
void TestCheckpoints::cleanup()
{
    fixture.reset();
}

void TestCheckpoints::checkpointFreezesEveryTrackedFile()
{
    write(u"a.txt"_s, "a");
    write(u"b/c.txt"_s, "c1");
    // The second write makes sure that the checkpoint has to pick the latest record of the path
    // and not the first one.
    write(u"b/c.txt"_s, "c2");
    // A file that a rollback removed stays tracked, but is not part of what is frozen.
    const QJsonObject first = workspace().checkpoint(u"t0"_s, {});
    write(u"gone.txt"_s, "gone");
    // The rollback also rewrites the two files that the first checkpoint holds. The records
    // compared below are therefore revision 2 of a.txt and revision 3 of b/c.txt, both written by
    // the rollback.
    workspace().rollback(idOf(first));
    QVERIFY(workspace().latest(u"gone.txt"_s).value(u"deleted").toBool());
    QVERIFY(writeDisk(project(u"untracked.txt"_s), "not mine"));

    const QJsonArray graph = {QJsonObject {{u"id"_s, u"n1"_s}, {u"title"_s, u"Write"_s}}};
    const QJsonObject checkpoint = workspace().checkpoint(u"task-1"_s, graph);

    QStringList keys = checkpoint.keys();
    keys.sort();
    QCOMPARE(keys,
        QStringList({u"files"_s, u"graph"_s, u"id"_s, u"kind"_s, u"project_id"_s, u"task_id"_s,
            u"time"_s}));
    QVERIFY(idOf(checkpoint) != idOf(first));
    QCOMPARE(checkpoint.value(u"project_id").toString(), projectId());
    QCOMPARE(checkpoint.value(u"task_id").toString(), u"task-1"_s);
    QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s)
                .match(checkpoint.value(u"time").toString())
                .hasMatch());
    QCOMPARE(checkpoint.value(u"graph").toArray(), graph);
    QCOMPARE(checkpoint.value(u"kind").toString(), u"controlled_workspace_snapshot"_s);
    // The latest record of each live path, whole and unchanged, oldest write first.
    QCOMPARE(checkpoint.value(u"files").toArray(),
        QJsonArray({workspace().latest(u"a.txt"_s), workspace().latest(u"b/c.txt"_s)}));
    QCOMPARE(workspace().latest(u"b/c.txt"_s).value(u"content").toString(), u"c2"_s);

    // The object handed to the caller and the stored row are compared whole, so a field that
    // reaches only one of them is noticed.
    QCOMPARE(database->get(u"checkpoints"_s, idOf(checkpoint)), checkpoint);
    QCOMPARE(rows(u"checkpoints"_s), QJsonArray({first, checkpoint}));
}

void TestCheckpoints::checkpointOfAnEmptyProjectHasNoFiles()
{
    QVERIFY(writeDisk(project(u"untracked.txt"_s), "not mine"));
    const QJsonObject checkpoint = workspace().checkpoint(u"t1"_s, {});
    QCOMPARE(checkpoint.value(u"files").toArray(), QJsonArray());
    // toArray gives an empty array for a missing key too, so the comparison above would pass
    // without any files field. This line rules that out.
    QVERIFY(checkpoint.value(u"files").isArray());
    QCOMPARE(rows(u"checkpoints"_s), QJsonArray({checkpoint}));
}

void TestCheckpoints::checkpointRefusesOutsideChanges_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("message");
    // The messages differ because an edited file can still be read and found different from its
    // record, while a deleted one cannot be read at all.
    QTest::newRow("edited in another program")
        << false << u"Checkpoint conflict: external changes"_s;
    QTest::newRow("deleted in another program") << true << u"Cannot read b.txt"_s;
}

void TestCheckpoints::checkpointRefusesOutsideChanges()
{
    QFETCH(bool, deleted);
    QFETCH(QString, message);
    write(u"a.txt"_s, "a");
    write(u"b.txt"_s, "b");
    QVERIFY(deleted ? QFile::remove(project(u"b.txt"_s)) : writeDisk(project(u"b.txt"_s), "B"));
    // a.txt still matches its record: one changed file out of two is enough to refuse the whole
    // checkpoint, and no partial row may stay behind.
    TARQ_VERIFY_THROWS(workspace().checkpoint(u"t1"_s, {}), message);
    QCOMPARE(rows(u"checkpoints"_s), QJsonArray());
}

void TestCheckpoints::rollbackRestoresEveryTrackedFile()
{
    write(u"kept.txt"_s, "kept");
    write(u"a.txt"_s, "a1");
    write(u"a.txt"_s, "a2");
    const QJsonObject atCheckpoint = write(u"a.txt"_s, "a3");
    const QJsonObject checkpoint = workspace().checkpoint(u"t1"_s, {});

    write(u"a.txt"_s, "a4");
    write(u"a.txt"_s, "a5");
    const QJsonObject later = write(u"later/new.txt"_s, "new");
    QVERIFY(writeDisk(project(u"untracked.txt"_s), "not mine"));
    // Seven rows by now: one for kept.txt, five for a.txt and one for later/new.txt. The untracked
    // file has none.
    const int historyBefore = int(rows(u"file_revisions"_s).size());

    workspace().rollback(idOf(checkpoint));

    // In the checkpoint: written back as a new revision, also when nothing changed.
    const QJsonObject a = workspace().latest(u"a.txt"_s);
    // a.txt stood at revision 5, so putting back the bytes of revision 3 makes a revision 6. The
    // history is continued, not rewound.
    QCOMPARE(a.value(u"revision").toInt(), 6);
    QCOMPARE(a.value(u"content").toString(), u"a3"_s);
    QCOMPARE(a.value(u"author_agent").toString(), u"rollback"_s);
    QCOMPARE(a.value(u"status").toString(), u"REVIEWING"_s);
    // The hash is taken from the bytes alone, so revision 6 carries the same one as revision 3.
    QCOMPARE(a.value(u"hash"), atCheckpoint.value(u"hash"));
    QCOMPARE(readDisk(project(u"a.txt"_s)), "a3"_ba);
    const QJsonObject kept = workspace().latest(u"kept.txt"_s);
    QCOMPARE(kept.value(u"revision").toInt(), 2);
    QCOMPARE(kept.value(u"author_agent").toString(), u"rollback"_s);
    QCOMPARE(readDisk(project(u"kept.txt"_s)), "kept"_ba);

    // Written after it: gone from disk, its row marked, everything else of the row kept.
    QVERIFY(!QFileInfo::exists(project(u"later/new.txt"_s)));
    // Only the file is removed. The folder that its write created stays, empty.
    QVERIFY(QFileInfo(project(u"later"_s)).isDir());
    // The expected row is built from the record that the write returned, so the comparison covers
    // its id, timestamp and content as well: a removal changes the row in place.
    QJsonObject removed = later;
    removed.insert(u"deleted"_s, true);
    removed.insert(u"status"_s, u"ROLLED_BACK"_s);
    QCOMPARE(workspace().latest(u"later/new.txt"_s), removed);

    // Two rewrites add history; the removal adds none.
    QCOMPARE(rows(u"file_revisions"_s).size(), historyBefore + 2);
    QCOMPARE(readDisk(project(u"untracked.txt"_s)), "not mine"_ba);

    // A removed path can be written again and continues its revisions.
    const QJsonObject again = workspace().write(u"later/new.txt"_s, "again", u"coder"_s, 1);
    // The removed row still stands at revision 1, so that is the number a writer has to name. The
    // new record drops the deleted mark.
    QCOMPARE(again.value(u"revision").toInt(), 2);
    QVERIFY(!again.contains(u"deleted"_s));
}

void TestCheckpoints::rollbackTwiceRewritesAndRemovesNothing()
{
    write(u"a.txt"_s, "a");
    const QJsonObject checkpoint = workspace().checkpoint(u"t1"_s, {});
    write(u"b.txt"_s, "b");
    workspace().rollback(idOf(checkpoint));
    const QJsonObject removedAfterFirst = workspace().latest(u"b.txt"_s);
    QVERIFY(removedAfterFirst.value(u"deleted").toBool());
    const int historyAfterFirst = int(rows(u"file_revisions"_s).size());

    workspace().rollback(idOf(checkpoint));

    // One write and two rollbacks make revision 3, although the bytes were the same each time.
    QCOMPARE(workspace().latest(u"a.txt"_s).value(u"revision").toInt(), 3);
    // The one new row belongs to a.txt. b.txt is already marked deleted and is passed over, so its
    // record stays equal in every field.
    QCOMPARE(rows(u"file_revisions"_s).size(), historyAfterFirst + 1);
    QCOMPARE(workspace().latest(u"b.txt"_s), removedAfterFirst);
    QCOMPARE(readDisk(project(u"a.txt"_s)), "a"_ba);
    QVERIFY(!QFileInfo::exists(project(u"b.txt"_s)));
}

void TestCheckpoints::rollbackRecreatesFilesRemovedByAnotherRollback()
{
    const QJsonObject empty = workspace().checkpoint(u"t1"_s, {});
    write(u"docs/a.txt"_s, "a");
    const QJsonObject withA = workspace().checkpoint(u"t2"_s, {});
    workspace().rollback(idOf(empty));
    QVERIFY(!QFileInfo::exists(project(u"docs/a.txt"_s)));
    // Tracked and already marked deleted: checked by no one, removed by no one.
    workspace().rollback(idOf(empty));

    workspace().rollback(idOf(withA));
    const QJsonObject a = workspace().latest(u"docs/a.txt"_s);
    // Neither of the two rollbacks to the empty checkpoint used up a number, so the file comes
    // back as revision 2 after the single write.
    QCOMPARE(a.value(u"revision").toInt(), 2);
    QVERIFY(!a.contains(u"deleted"_s));
    QCOMPARE(a.value(u"status").toString(), u"REVIEWING"_s);
    QCOMPARE(readDisk(project(u"docs/a.txt"_s)), "a"_ba);
}

void TestCheckpoints::rollbackRefusalsChangeNothing_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("message");
    // An unknown id and the id of another project give the same message, so a caller cannot tell
    // the two apart by it.
    QTest::newRow("unknown checkpoint")
        << Refusal::UnknownCheckpoint << u"Checkpoint belongs to another project"_s;
    QTest::newRow("another project's checkpoint")
        << Refusal::OtherProjectsCheckpoint << u"Checkpoint belongs to another project"_s;
    QTest::newRow("tracked file edited outside")
        << Refusal::TrackedFileEditedOutside << u"Rollback conflict: external changes"_s;
    QTest::newRow("tracked file deleted outside")
        << Refusal::TrackedFileDeletedOutside << u"Cannot read b.txt"_s;
}

void TestCheckpoints::rollbackRefusalsChangeNothing()
{
    QFETCH(Refusal, refusal);
    QFETCH(QString, message);
    write(u"a.txt"_s, "a1");
    QString checkpointId = idOf(workspace().checkpoint(u"t1"_s, {}));
    write(u"a.txt"_s, "a2");
    write(u"b.txt"_s, "b");
    switch (refusal) {
    case Refusal::UnknownCheckpoint:
        checkpointId = u"no-such-checkpoint"_s;
        break;
    case Refusal::OtherProjectsCheckpoint: {
        // Works on the same store under its own project id, so its checkpoint is a real row that
        // has to be turned down for its project alone. It holds the same path, a.txt: a rollback
        // that ignored the project would put "theirs" into this one.
        Workspace other(database.get());
        other.open(fixture->dir->filePath(u"other"_s), projectId() + u"-other"_s);
        other.write(u"a.txt"_s, "theirs", u"coder"_s, 0);
        checkpointId = idOf(other.checkpoint(u"t9"_s, {}));
        break;
    }
    case Refusal::TrackedFileEditedOutside:
        // b.txt was written after the checkpoint, so a rollback would remove it, and the other
        // program's edit would be lost with it.
        QVERIFY(writeDisk(project(u"b.txt"_s), "edited"));
        break;
    case Refusal::TrackedFileDeletedOutside:
        QVERIFY(QFile::remove(project(u"b.txt"_s)));
        break;
    }
    // Taken after the changes of the case itself, so the comparisons at the end show only what the
    // refused rollback did.
    const auto disk = snapshot(project());
    const QJsonArray files = workspace().files();
    const QJsonArray history = rows(u"file_revisions"_s);

    TARQ_VERIFY_THROWS(workspace().rollback(checkpointId), message);
    QCOMPARE(snapshot(project()), disk);
    QCOMPARE(workspace().files(), files);
    QCOMPARE(rows(u"file_revisions"_s), history);
}

void TestCheckpoints::anyBytesSurviveCheckpointAndRollback_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Latin-1 text") << "caf\xe9 cr\xe8me"_ba;
    // The byte E2 opens a sequence of three, and only two are here. Decoding puts a replacement
    // character in their place, so the bytes cannot be won back from the text.
    QTest::newRow("cut multi-byte sequence") << "abc\xe2\x82"_ba;
    QTest::newRow("overlong encoding") << "\xc0\xaf"_ba;
    QTest::newRow("encoded surrogate") << "\xed\xa0\x80"_ba;
    // A decoder may take these three bytes for a signature and drop them, so valid UTF-8 alone
    // does not promise that the text leads back to the same bytes.
    QTest::newRow("byte-order mark") << "\xef\xbb\xbftext"_ba;
    // The length is given because a QByteArray made from the pointer alone would end at the first
    // NUL.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0", 4);
    QTest::newRow("every byte value") << [] {
        QByteArray all;
        for (int value = 0; value < 256; ++value)
            all.append(char(value));
        return all;
    }();
    QTest::newRow("valid UTF-8") << "Привет, мир"_ba;
}

void TestCheckpoints::anyBytesSurviveCheckpointAndRollback()
{
    QFETCH(QByteArray, bytes);
    const QJsonObject record = write(u"data.bin"_s, bytes);
    QCOMPARE(readDisk(project(u"data.bin"_s)), bytes);
    const QJsonObject checkpoint = workspace().checkpoint(u"t1"_s, {});
    write(u"data.bin"_s, "replaced");

    workspace().rollback(idOf(checkpoint));

    QCOMPARE(readDisk(project(u"data.bin"_s)), bytes);
    const QJsonObject restored = workspace().latest(u"data.bin"_s);
    QCOMPARE(restored.value(u"hash"), record.value(u"hash"));
    QCOMPARE(restored.value(u"revision").toInt(), 3);
    // The text stays readable for valid UTF-8 and carries the exact bytes besides otherwise.
    QCOMPARE(restored.value(u"content").toString(), QString::fromUtf8(bytes));
    // And it holds after the store is read from disk again.
    tarq::Store reopened(databaseDir.filePath(u"tarq.sqlite"_s));
    // The second store is opened on the same file and shares no memory with the first, so the
    // bytes of the checkpoint have to come out of the database.
    Workspace fresh(&reopened);
    fresh.open(project(), projectId());
    // Written through the first store after the second was opened. The rollback below has to take
    // this record into account, or the file would look as if another program had changed it.
    write(u"data.bin"_s, "replaced again");
    fresh.rollback(idOf(checkpoint));
    QCOMPARE(readDisk(project(u"data.bin"_s)), bytes);
}

void TestCheckpoints::failedRollbackNamesTheFilesItDidNotRestore()
{
    const QJsonObject empty = workspace().checkpoint(u"t1"_s, {});
    write(u"a.txt"_s, "a");
    write(u"b.txt"_s, "b");
    const QJsonObject both = workspace().checkpoint(u"t2"_s, {});
    // From here on a.txt has no live record, so the check for outside changes that precedes a
    // rollback does not look at it. The foreign file is met only when the rollback comes to write
    // there, which is why the message is that of a write.
    workspace().rollback(idOf(empty));
    // a.txt and b.txt are now tracked as removed. Another program puts its own a.txt where
    // the rollback has to write one, and agents write c.txt.
    QVERIFY(writeDisk(project(u"a.txt"_s), "someone else's"));
    write(u"c.txt"_s, "c");

    // Restoring begins with a.txt and stops there. The list also names c.txt, which was written
    // after the checkpoint and still had to be removed.
    TARQ_VERIFY_THROWS(workspace().rollback(idOf(both)),
        u"Existing/untracked or externally modified file: a.txt; not restored: a.txt, b.txt, "
        u"c.txt"_s);
    // Nothing after the failure was done; the other program's file is intact.
    QCOMPARE(readDisk(project(u"a.txt"_s)), "someone else's"_ba);
    QVERIFY(!QFileInfo::exists(project(u"b.txt"_s)));
    QCOMPARE(readDisk(project(u"c.txt"_s)), "c"_ba);
}

void TestCheckpoints::removalThatCannotBeRecordedPutsTheFileBack()
{
    const QJsonObject empty = workspace().checkpoint(u"t1"_s, {});
    write(u"a.txt"_s, "a");
    const QJsonObject recorded = workspace().latest(u"a.txt"_s);

    // The database refuses the row that would mark a.txt as removed.
    const tarq::test::RawDatabase raw(databaseDir.filePath(u"tarq.sqlite"_s));
    // a.txt has its row already, so marking it is an update, and a trigger on updates is enough.
    // RAISE(ABORT) undoes the statement and passes its text on as the error.
    QVERIFY(raw.run(u"CREATE TRIGGER refuse_update BEFORE UPDATE ON files "
                    u"BEGIN SELECT RAISE(ABORT, 'files refused'); END"_s));
    // The store is shared with the tests that follow.
    auto dropTrigger = qScopeGuard([&] { raw.run(u"DROP TRIGGER IF EXISTS refuse_update"_s); });

    const QString error = tarq::test::thrownMessage([&] { workspace().rollback(idOf(empty)); });
    // The database layer may put words of its own around the trigger's text, so that text is only
    // searched for, while the list of files has to be the very end.
    QVERIFY2(error.contains(u"files refused"_s), qPrintable(error));
    QVERIFY2(error.endsWith(u"; not restored: a.txt"_s), qPrintable(error));
    // The file is where its record says, with the recorded bytes.
    QCOMPARE(readDisk(project(u"a.txt"_s)), "a"_ba);
    QCOMPARE(workspace().latest(u"a.txt"_s), recorded);

    // So nothing is locked out once the database takes writes again.
    dropTrigger.dismiss();
    // Dropped by hand and checked, since the guard ignores the result and would run only when the
    // test ends, too late for the calls below.
    QVERIFY(raw.run(u"DROP TRIGGER refuse_update"_s));
    // A checkpoint throws when a tracked file differs from its record, so this call also proves
    // that the two agree again.
    workspace().checkpoint(u"t2"_s, {});
    workspace().rollback(idOf(empty));
    QVERIFY(!QFileInfo::exists(project(u"a.txt"_s)));
    QVERIFY(workspace().latest(u"a.txt"_s).value(u"deleted").toBool());
    // Revision 2 shows that neither the failed removal nor the completed one used up a number.
    QCOMPARE(write(u"a.txt"_s, "a again").value(u"revision").toInt(), 2);
}

QTEST_GUILESS_MAIN(TestCheckpoints)
#include "test_checkpoints.moc"
