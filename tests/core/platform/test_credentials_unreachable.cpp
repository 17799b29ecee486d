#include "base/Core.h"
#include "platform/CredentialStore.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using tarq::CredentialStore;

// A process whose session bus leads nowhere, set before its first call to the keyring (the
// connection to the Secret Service is made once per process, so this needs its own executable).
class TestCredentialsUnreachable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusesWithoutASecretService();

private:
    QTemporaryDir m_home;
};

void TestCredentialsUnreachable::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv(
        "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_home.filePath(u"bus"_s)));
    // Whatever a fallback might write would land here.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(u"data"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u"config"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath(u"cache"_s)));
}

void TestCredentialsUnreachable::refusesWithoutASecretService()
{
    const QString target = u"TARQ:"_s + tarq::digest("https://api.example.test/v1"_ba);
    QVERIFY(!CredentialStore::save(target, u"sk-never-stored-ключ"_s));
    QVERIFY(CredentialStore::read(target).isEmpty());
    QVERIFY(!CredentialStore::remove(target));

    QStringList written;
    QDirIterator entries(m_home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (entries.hasNext())
        written.append(entries.next());
    QCOMPARE(written, QStringList());
}

QTEST_GUILESS_MAIN(TestCredentialsUnreachable)
#include "test_credentials_unreachable.moc"
