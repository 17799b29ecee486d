/*
 * Checks the table of provider addresses behind endpoint(). Known presets must give an https base
 * URL with a host and a fixed path, and any other spelling tried must raise a runtime_error with a
 * fixed message. The host's value is not pinned, so changing it does not break these tests.
 */
#include "backend/ProviderPresets.h"

#include <QTest>
#include <QUrl>

#include <stdexcept>

using namespace Qt::StringLiterals;

class ProviderPresetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void presetsAreHttpsBaseUrls_data();
    void presetsAreHttpsBaseUrls();
    void otherNamesAreRefused_data();
    void otherNamesAreRefused();
};

void ProviderPresetsTest::presetsAreHttpsBaseUrls_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("path");

    QTest::newRow("OpenAI") << u"OpenAI"_s << u"/v1"_s;
    QTest::newRow("Gemini") << u"Gemini"_s << u"/v1beta/openai"_s;
    QTest::newRow("Tesk Plus") << u"Tesk Plus"_s << u"/v1"_s;
}

void ProviderPresetsTest::presetsAreHttpsBaseUrls()
{
    QFETCH(QString, preset);
    QFETCH(QString, path);
    const QUrl url(tarq::endpoint(preset));
    QCOMPARE(url.scheme(), u"https"_s);
    QVERIFY(!url.host().isEmpty());
    // The exact path is compared, so a trailing slash would fail: "/v1" is not "/v1/".
    QCOMPARE(url.path(), path);
    // Request paths can be appended to a base URL only while no query follows its path.
    QVERIFY(!url.hasQuery());
}

void ProviderPresetsTest::otherNamesAreRefused_data()
{
    QTest::addColumn<QString>("name");

    // Each name is a near miss of a real preset, which rules out trimming, ignoring case or
    // guessing.
    QTest::newRow("lower case") << u"openai"_s;
    QTest::newRow("surrounding blank") << u" Gemini"_s;
    QTest::newRow("no blank") << u"TeskPlus"_s;
    QTest::newRow("empty") << QString();
}

void ProviderPresetsTest::otherNamesAreRefused()
{
    QFETCH(QString, name);
    try {
        tarq::endpoint(name);
        // Reached only if endpoint() returned; without it a call that does not throw would pass
        // unnoticed.
        QFAIL("an unknown preset was accepted");
    } catch (const std::runtime_error &refusal) {
        // what() holds bytes, so they are read as UTF-8 before the Cyrillic text is compared. An
        // exception of another type is not caught here.
        QCOMPARE(QString::fromUtf8(refusal.what()), u"Неизвестный провайдер"_s);
    }
}

QTEST_GUILESS_MAIN(ProviderPresetsTest)
#include "test_providerpresets.moc"
