/*
 * Checks how attachments are matched to agents that can look at them. The tables cover the two
 * building blocks, whether a list of attachments holds visual media and whether one media_analysis
 * value covers all of it. The candidate test then combines that matching with the agents' enabled
 * flag and order. The last two tests cover the preset names that see images and the assembly of an
 * agent's guidance text.
 */
#include "backend/VisionRouting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Each attachment gets the same path, so nothing but its kind can decide a result.
QJsonArray attachmentsOf(const QStringList &kinds)
{
    QJsonArray attachments;
    for (const QString &kind : kinds)
        attachments.append(QJsonObject {{u"kind"_s, kind}, {u"path"_s, u"assets/a/file"_s}});
    return attachments;
}

// An argument of QJsonValue::Undefined leaves its key out of the record. That differs from passing
// an empty string or false, which store the key with that value; the candidate test needs both
// forms.
QJsonObject agent(const QString &id, const QJsonValue &mediaAnalysis, const QJsonValue &enabled)
{
    QJsonObject record {{u"id"_s, id}, {u"name"_s, id}};
    if (!mediaAnalysis.isUndefined())
        record.insert(u"media_analysis"_s, mediaAnalysis);
    if (!enabled.isUndefined())
        record.insert(u"enabled"_s, enabled);
    return record;
}

} // namespace

class VisionRoutingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsVisualMedia_data();
    void tellsVisualMedia();
    void readsByMediaAnalysis_data();
    void readsByMediaAnalysis();
    void candidatesAreTheReadersThenTheOrchestrator();
    void onlyOpenAiAndGeminiSeeImages();
    void guidanceIsTheCutRulesAndSkill();
};

void VisionRoutingTest::tellsVisualMedia_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<bool>("visual");

    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("text and a 3D model") << QStringList {u"text"_s, u"3d"_s} << false;
    // One visual attachment among others is enough.
    QTest::newRow("a file and an image") << QStringList {u"file"_s, u"image"_s} << true;
    QTest::newRow("a video") << QStringList {u"video"_s} << true;
    // Kinds are compared by case, so "Image" is not taken for an image.
    QTest::newRow("a kind in capitals") << QStringList {u"Image"_s} << false;
}

void VisionRoutingTest::tellsVisualMedia()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, visual);
    QCOMPARE(tarq::hasVisualMedia(attachmentsOf(kinds)), visual);
}

void VisionRoutingTest::readsByMediaAnalysis_data()
{
    QTest::addColumn<QString>("analysis");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<bool>("reads");

    const QStringList image {u"image"_s};
    const QStringList video {u"video"_s};
    const QStringList other {u"3d"_s};
    const QStringList both {u"image"_s, u"video"_s};
    QTest::newRow("photo: image") << u"photo"_s << image << true;
    QTest::newRow("photo: video") << u"photo"_s << video << false;
    // A kind that is neither image nor video asks nothing of the agent, so it does not stand in
    // the way of "photo" or "video".
    QTest::newRow("photo: other") << u"photo"_s << other << true;
    // All the visual attachments have to be covered: "photo" reads the image, but the video beside
    // it makes the answer false.
    QTest::newRow("photo: image and video") << u"photo"_s << both << false;
    QTest::newRow("video: image") << u"video"_s << image << false;
    QTest::newRow("video: video") << u"video"_s << video << true;
    QTest::newRow("video: other") << u"video"_s << other << true;
    QTest::newRow("both: image and video") << u"both"_s << both << true;
    QTest::newRow("both: other") << u"both"_s << other << true;
    QTest::newRow("empty: image") << QString() << image << false;
    QTest::newRow("unknown value: image") << u"ocr"_s << image << false;
    // Values are matched by case: "Both" is as unknown as "ocr" and reads no video.
    QTest::newRow("unknown value: video") << u"Both"_s << video << false;
}

void VisionRoutingTest::readsByMediaAnalysis()
{
    QFETCH(QString, analysis);
    QFETCH(QStringList, kinds);
    QFETCH(bool, reads);
    QCOMPARE(tarq::readsEveryAttachment(analysis, attachmentsOf(kinds)), reads);
}

void VisionRoutingTest::candidatesAreTheReadersThenTheOrchestrator()
{
    // Only "photo", "video" and "both" are fit to be chosen. The others each miss one condition:
    // enabled is false, enabled is absent, media_analysis is absent or blank, or the entry is no
    // object at all. An absent enabled flag therefore counts as off.
    const QJsonArray agents {
        agent(u"photo"_s, u"photo"_s, true),
        agent(u"both-off"_s, u"both"_s, false),
        agent(u"both-unset"_s, u"both"_s, QJsonValue::Undefined),
        agent(u"no-analysis"_s, QJsonValue::Undefined, true),
        agent(u"blank-analysis"_s, QString(), true),
        agent(u"video"_s, u"video"_s, true),
        agent(u"both"_s, u"both"_s, true),
        u"not an agent"_s,
    };

    // The readers keep the order of the agents array. "orchestrator" comes last though no record
    // in the array has that id. The inner parentheses keep the commas of the braced list from
    // splitting the macro's arguments.
    QCOMPARE(tarq::visionCandidates(agents, attachmentsOf({u"image"_s})),
        (QStringList {u"photo"_s, u"both"_s, u"orchestrator"_s}));
    // "photo" and "video" each cover one of the two attachments, so neither is offered; "both"
    // remains.
    QCOMPARE(tarq::visionCandidates(agents, attachmentsOf({u"image"_s, u"video"_s})),
        (QStringList {u"both"_s, u"orchestrator"_s}));
    // The text attachment puts no demand on the agent, so "video" still qualifies.
    QCOMPARE(tarq::visionCandidates(agents, attachmentsOf({u"video"_s, u"text"_s})),
        (QStringList {u"video"_s, u"both"_s, u"orchestrator"_s}));
    // With no agents the list still holds the orchestrator, so it is not empty.
    QCOMPARE(tarq::visionCandidates(QJsonArray(), attachmentsOf({u"image"_s})),
        QStringList {u"orchestrator"_s});
}

void VisionRoutingTest::onlyOpenAiAndGeminiSeeImages()
{
    QVERIFY(tarq::presetSeesImages(u"OpenAI"_s));
    QVERIFY(tarq::presetSeesImages(u"Gemini"_s));
    QVERIFY(!tarq::presetSeesImages(u"Tesk Plus"_s));
    // Preset names are compared by case.
    QVERIFY(!tarq::presetSeesImages(u"openai"_s));
    QVERIFY(!tarq::presetSeesImages(QString()));
}

void VisionRoutingTest::guidanceIsTheCutRulesAndSkill()
{
    // Both texts are longer than their limits, 9000 over 8000 and 20000 over 16000, and use
    // different letters so that the border between them shows.
    const QString rules = QString(9000, u'r');
    const QString skill = QString(20000, u's');
    const QString guidance
        = tarq::visualGuidance(QJsonObject {{u"rules"_s, rules}, {u"instructions"_s, skill}});
    // 8000 units of rules, one line feed and 16000 units of instructions make 24001.
    QCOMPARE(guidance.size(), qsizetype(24001));
    QCOMPARE(guidance, QString(8000, u'r') + u'\n' + QString(16000, u's'));

    // The line feed is written even when a part is missing, so absent instructions leave it at the
    // end and an empty record gives it alone.
    QCOMPARE(tarq::visualGuidance(QJsonObject {{u"rules"_s, u"Смотри на текст"_s}}),
        u"Смотри на текст\n"_s);
    QCOMPARE(tarq::visualGuidance(QJsonObject()), u"\n"_s);
}

QTEST_APPLESS_MAIN(VisionRoutingTest)
#include "test_visionrouting.moc"
