#include "backend/ApiAddress.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ApiAddressTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysGoOnlyOverTlsOrToThisMachine_data();
    void keysGoOnlyOverTlsOrToThisMachine();
};

void ApiAddressTest::keysGoOnlyOverTlsOrToThisMachine_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("https to any host") << u"https://api.example.com/v1"_s << true;
    QTest::newRow("https with a port") << u"https://api.example.com:8443/v1"_s << true;
    QTest::newRow("https to an IPv6 host") << u"https://[2001:db8::1]/v1"_s << true;
    QTest::newRow("https to a LAN address") << u"https://192.168.1.10/v1"_s << true;
    QTest::newRow("scheme in capitals") << u"HTTPS://API.example.com/v1"_s << true;
    QTest::newRow("http to localhost") << u"http://localhost:11434/v1"_s << true;
    QTest::newRow("http to localhost in capitals") << u"HTTP://LocalHost:8080/v1"_s << true;
    QTest::newRow("http to 127.0.0.1") << u"http://127.0.0.1:8080/v1"_s << true;
    QTest::newRow("http to [::1]") << u"http://[::1]:8080/v1"_s << true;
    QTest::newRow("http to [::1] written out") << u"http://[0:0:0:0:0:0:0:1]/v1"_s << true;

    QTest::newRow("http to a LAN address") << u"http://192.168.1.10:8080/v1"_s << false;
    QTest::newRow("http to a private address") << u"http://10.0.0.2/v1"_s << false;
    QTest::newRow("http to another host") << u"http://api.example.com/v1"_s << false;
    QTest::newRow("http to a host named after localhost")
        << u"http://localhost.example.com/v1"_s << false;
    QTest::newRow("http to another IPv6 host") << u"http://[::2]/v1"_s << false;
    QTest::newRow("user name before localhost")
        << u"http://localhost@api.example.com/v1"_s << false;
    QTest::newRow("user and password") << u"https://user:secret@api.example.com/v1"_s << false;
    QTest::newRow("password only") << u"https://:secret@api.example.com/v1"_s << false;
    QTest::newRow("query") << u"https://api.example.com/v1?key=1"_s << false;
    QTest::newRow("empty query") << u"https://api.example.com/v1?"_s << false;
    QTest::newRow("fragment") << u"https://api.example.com/v1#models"_s << false;
    QTest::newRow("template in the host") << u"https://{WorkspaceId}.api.example.com/v1"_s << false;
    QTest::newRow("template in the path") << u"https://api.example.com/{WorkspaceId}/v1"_s << false;
    QTest::newRow("one brace") << u"https://api.example.com/v1}"_s << false;
    QTest::newRow("other scheme") << u"ftp://api.example.com/v1"_s << false;
    QTest::newRow("local file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("no scheme") << u"api.example.com/v1"_s << false;
    QTest::newRow("no host") << u"https:///v1"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void ApiAddressTest::keysGoOnlyOverTlsOrToThisMachine()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QCOMPARE(tarq::acceptableApiAddress(address), accepted);
}

QTEST_GUILESS_MAIN(ApiAddressTest)
#include "test_apiaddress.moc"
