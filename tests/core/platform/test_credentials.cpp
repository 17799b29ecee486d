/*
 * Checks that CredentialStore saves, reads and removes secrets under a target name, using the
 * session's real keyring and then an in-memory replacement. After a call to the store, tests ask
 * the separate secret-tool program what the keyring holds, so the store is not its own witness.
 * Targets carry a fresh id, and those that may reach the keyring pass through track(). After each
 * test, cleanup() removes the tracked ones and verifies that they are gone, so the keyring is left
 * without them.
 */
#include "base/Core.h"
#include "platform/CredentialStore.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

using tarq::CredentialStore;

namespace {

// The keyring as another program sees it, so that a test proves where a key really went.
struct KeyringView
{
    int items = 0; // items with that target
    QString secret; // null when there is none
};

// Runs secret-tool twice, since one call does not give both answers reliably: "search --all" lists
// every match so that duplicates can be counted, and "lookup" prints the bare secret. Each run
// blocks until the program ends.
KeyringView inspectKeyring(const QString &target)
{
    KeyringView view;
    QProcess search;
    search.start(u"secret-tool"_s, {u"search"_s, u"--all"_s, u"target"_s, target});
    search.waitForFinished();
    // secret-tool prints the item headers on one stream and the details on the other.
    const QString listing = QString::fromUtf8(search.readAllStandardOutput())
        + QString::fromUtf8(search.readAllStandardError());
    // Counts the attribute lines in the listing, one for each item found. Two items saved under
    // one target would give 2.
    view.items = int(listing.count(u"attribute.target = "_s));

    QProcess lookup;
    lookup.start(u"secret-tool"_s, {u"lookup"_s, u"target"_s, target});
    lookup.waitForFinished();
    // The secret is set only on a normal exit with code 0; otherwise it stays null. It is not
    // trimmed, so blanks and tabs at its ends can be compared too.
    if (lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0)
        view.secret = QString::fromUtf8(lookup.readAllStandardOutput());
    return view;
}

// The target holds a digest in place of the address. Base URLs that differ only in their last
// part, such as /v1 and /v2, still get separate entries.
QString endpointTarget(const QString &baseUrl)
{
    return u"TARQ:"_s + tarq::digest(baseUrl.toUtf8());
}

} // namespace

// Runs against the real Secret Service of the test session (scripts/test-session.sh).
class TestCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void roundTripsThroughTheKeyring_data();
    void roundTripsThroughTheKeyring();
    void savingAgainKeepsOnlyTheLatestSecret();
    void keysOfTwoEndpointsNeverMix();
    void unknownTargetReadsEmptyAndRemovesCleanly();
    void memoryBackendKeepsKeysOutOfTheKeyring();
    void silentMemoryBackendRefusesEverything();

private:
    QString track(const QString &target);

    QStringList m_current;
    QStringList m_all;
};

// Call it before saving, so that a test which stops at a failed check still has its target
// removed. Returning the target lets it wrap the expression that builds the name.
QString TestCredentials::track(const QString &target)
{
    m_current.append(target);
    m_all.append(target);
    return target;
}

void TestCredentials::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
        "no session bus: run the tests through scripts/test-session.sh");
    // The probe stays in m_current, so the first cleanup() removes it along with the first test's
    // own targets.
    const QString probe = track(u"TARQ:agent:"_s + tarq::id());
    QVERIFY2(CredentialStore::save(probe, u"probe"_s),
        "the Secret Service of the test session does not answer");
}

void TestCredentials::cleanup()
{
    for (const QString &target : std::as_const(m_current)) {
        // Also runs for targets that the test removed itself or never stored in the keyring, so it
        // relies on remove() succeeding when there is nothing to remove.
        QVERIFY(CredentialStore::remove(target));
        QCOMPARE(inspectKeyring(target).items, 0);
    }
    // Reached only when every target was removed. A failed check above returns early and leaves
    // the list filled, so the next cleanup() tries those targets again.
    m_current.clear();
}

void TestCredentials::cleanupTestCase()
{
    // Called once more for targets that no per-test cleanup handled, such as the probe when no
    // test ran after it.
    cleanup();
    for (const QString &target : std::as_const(m_all))
        QCOMPARE(inspectKeyring(target).items, 0);
}

void TestCredentials::roundTripsThroughTheKeyring_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("secret");

    // Rows share these two targets, so each row must leave its target empty for the next one.
    const QString endpoint = endpointTarget(u"https://roundtrip-"_s + tarq::id() + u".test/v1"_s);
    const QString agent = u"TARQ:agent:"_s + tarq::id();
    QTest::newRow("endpoint key") << endpoint << u"sk-proj-0123456789abcdefABCDEF"_s;
    QTest::newRow("agent key") << agent << u"tsk_live_9f8e7d6c5b4a"_s;
    QTest::newRow("non-latin key") << endpoint << u"ключ-Ёж-密钥-🔑"_s;
    QTest::newRow("blanks and quotes") << agent << u" a \"b\" 'c' \\ d\t"_s;
    QTest::newRow("empty key") << endpoint << QString();
}

void TestCredentials::roundTripsThroughTheKeyring()
{
    QFETCH(QString, target);
    QFETCH(QString, secret);
    track(target);

    QVERIFY(CredentialStore::save(target, secret));
    const KeyringView stored = inspectKeyring(target);
    // The count is needed besides the secret: a lookup that finds nothing gives a null string,
    // which compares equal to an empty one.
    QCOMPARE(stored.items, 1);
    QCOMPARE(stored.secret, secret);
    QCOMPARE(CredentialStore::read(target), secret);

    QVERIFY(CredentialStore::remove(target));
    QCOMPARE(inspectKeyring(target).items, 0);
    QVERIFY(CredentialStore::read(target).isEmpty());
}

void TestCredentials::savingAgainKeepsOnlyTheLatestSecret()
{
    const QString target = track(endpointTarget(u"https://again-"_s + tarq::id() + u".test"_s));
    QVERIFY(CredentialStore::save(target, u"first-key"_s));
    QVERIFY(CredentialStore::save(target, u"second-key"_s));

    QCOMPARE(CredentialStore::read(target), u"second-key"_s);
    // The second save must replace the item. Reading the latest key back would not reveal an older
    // item still stored beside it.
    QCOMPARE(inspectKeyring(target).items, 1);
}

void TestCredentials::keysOfTwoEndpointsNeverMix()
{
    const QString run = tarq::id();
    const QString first = track(endpointTarget(u"https://"_s + run + u".test/v1"_s));
    const QString second = track(endpointTarget(u"https://"_s + run + u".test/v2"_s));
    QVERIFY(CredentialStore::save(first, u"key-one"_s));
    QVERIFY(CredentialStore::save(second, u"key-two"_s));

    QCOMPARE(CredentialStore::read(first), u"key-one"_s);
    QCOMPARE(CredentialStore::read(second), u"key-two"_s);
    QVERIFY(CredentialStore::remove(first));
    QVERIFY(CredentialStore::read(first).isEmpty());
    QCOMPARE(CredentialStore::read(second), u"key-two"_s);
}

void TestCredentials::unknownTargetReadsEmptyAndRemovesCleanly()
{
    // Not tracked, because nothing is ever saved under it. Removing an absent target counts as
    // success, and cleanup() depends on that.
    const QString target = u"TARQ:agent:"_s + tarq::id();
    QVERIFY(CredentialStore::read(target).isEmpty());
    QVERIFY(CredentialStore::remove(target));
}

void TestCredentials::memoryBackendKeepsKeysOutOfTheKeyring()
{
    const QString target = track(u"TARQ:agent:"_s + tarq::id());
    {
        // Constructing the object is enough to divert the store's static calls to it, and the end
        // of this block brings the keyring back. The read after the block shows this by finding
        // nothing.
        CredentialStore::MemoryBackend memory;
        QVERIFY(CredentialStore::save(target, u"in-memory"_s));
        QCOMPARE(memory.secrets.value(target), u"in-memory"_s);
        QCOMPARE(CredentialStore::read(target), u"in-memory"_s);
        QCOMPARE(inspectKeyring(target).items, 0);
    }
    QVERIFY(CredentialStore::read(target).isEmpty());
    QCOMPARE(inspectKeyring(target).items, 0);
}

void TestCredentials::silentMemoryBackendRefusesEverything()
{
    const QString target = track(u"TARQ:agent:"_s + tarq::id());
    CredentialStore::MemoryBackend memory;
    memory.reachable = false;
    // Put straight into the map because save() refuses while the backend is unreachable. The entry
    // then shows that the refused calls neither return, overwrite nor delete what is already
    // there.
    memory.secrets.insert(target, u"kept-before"_s);

    QVERIFY(!CredentialStore::save(target, u"new-key"_s));
    QVERIFY(CredentialStore::read(target).isEmpty());
    QVERIFY(!CredentialStore::remove(target));
    QCOMPARE(memory.secrets.value(target), u"kept-before"_s);
    QCOMPARE(inspectKeyring(target).items, 0);
}

QTEST_GUILESS_MAIN(TestCredentials)
#include "test_credentials.moc"
