#include "backend/Backend.h"

#include "base/Core.h"
#include "platform/CredentialStore.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Removes the test's key from the keyring however the test ends.
struct KeyringEntry
{
    QString target;
    ~KeyringEntry() { tarq::CredentialStore::remove(target); }
};

QByteArray folderBytes(const QString &folder)
{
    QByteArray bytes;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

} // namespace

// Runs against the real Secret Service of the test session (scripts/test-session.sh): the
// main connection's key goes into the desktop's keyring and comes back from it at start-up.
class BackendKeyringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theKeyLivesInTheKeyringOnly();
};

void BackendKeyringTest::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"),
        "no session bus: run the tests through scripts/test-session.sh");
}

void BackendKeyringTest::theKeyLivesInTheKeyringOnly()
{
    QTemporaryDir data;
    const QString url = u"https://keyring.example.com/v1"_s;
    const KeyringEntry entry {u"TARQ:"_s + tarq::digest(url.toUtf8())};
    const QString key = u"sk-keyring-"_s + tarq::id();
    {
        tarq::Backend backend(data.path());
        backend.saveSettings(false, u"  "_s + url + u"\n"_s, u"gpt-test"_s, key, 8);
        QCOMPARE(
            backend.message, u"Настройки сохранены. Подключение можно проверить кнопкой ниже."_s);
    }
    QCOMPARE(tarq::CredentialStore::read(entry.target), key);

    // The next start finds the key for the stored address, so demo mode stays off.
    {
        tarq::Backend reopened(data.path());
        QCOMPARE(reopened.mainClient.baseUrl, url);
        QCOMPARE(reopened.mainClient.apiKey, key);
        QVERIFY(reopened.hasApiKey());
        QCOMPARE(reopened.settings.value(u"mock"), QJsonValue(false));
        QCOMPARE(reopened.engine.snapshot().value(u"provider").toString(), u"gpt-test"_s);
    }

    const QByteArray stored = folderBytes(data.path());
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains(key.toUtf8()));
}

QTEST_GUILESS_MAIN(BackendKeyringTest)
#include "test_backend_keyring.moc"
