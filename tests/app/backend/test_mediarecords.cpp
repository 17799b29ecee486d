/*
 * Feeds JSON records to withProjectPreviews and compares the result with the record expected for a
 * project folder on disk. initTestCase runs once before the table rows and builds that folder,
 * since the link case needs a real file system. Each row is a pair of JSON texts, parsed and
 * handed over with the project root. A preview path that leads out of the project is expected to
 * vanish while the other fields of the record stay.
 */
#include "backend/MediaRecords.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class MediaRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keepsOnlyPreviewsInsideTheProject_data();
    void keepsOnlyPreviewsInsideTheProject();

private:
    // Held as a member because the tree must outlive initTestCase; it is deleted together with the
    // test object.
    QTemporaryDir folder;
    QString root;
};

// A project with an asset, a folder linked from inside to outside, and a file beside it.
void MediaRecordsTest::initTestCase()
{
    root = folder.filePath(u"project"_s);
    QVERIFY(QDir().mkpath(root + u"/assets/a"_s));
    QVERIFY(QDir().mkpath(folder.filePath(u"outside"_s)));
    QFile file(root + u"/assets/a/clip.mp4.0.preview.jpg"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The link lies inside the project by its text, but a path below it resolves to the folder
    // beside the project.
    QVERIFY(QFile::link(folder.filePath(u"outside"_s), root + u"/assets/linked"_s));
}

void MediaRecordsTest::keepsOnlyPreviewsInsideTheProject_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("preview inside, existing")
        << R"({"path":"out.png","preview":"assets/a/clip.mp4.0.preview.jpg"})"_ba
        << R"({"path":"out.png","preview":"assets/a/clip.mp4.0.preview.jpg"})"_ba;
    // Neither assets/b nor the file exists, so a path must not be dropped merely because nothing
    // is there yet.
    QTest::newRow("preview inside, not yet there") << R"({"preview":"assets/b/x.preview.jpg"})"_ba
                                                   << R"({"preview":"assets/b/x.preview.jpg"})"_ba;
    QTest::newRow("absolute preview") << R"({"path":"out.png","preview":"/etc/passwd"})"_ba
                                      << R"({"path":"out.png"})"_ba;
    QTest::newRow("preview climbing out") << R"({"preview":"../outside/x.preview.jpg"})"_ba
                                          << R"({})"_ba;
    // The text has no ".." and starts inside assets; only resolving the link shows that it ends in
    // outside/.
    QTest::newRow("preview through a link") << R"({"preview":"assets/linked/x.preview.jpg"})"_ba
                                            << R"({})"_ba;
    QTest::newRow("preview in the git folder") << R"({"preview":".git/x.preview.jpg"})"_ba
                                               << R"({})"_ba;
    QTest::newRow("preview not text") << R"({"preview":7})"_ba
                                      << R"({})"_ba;
    QTest::newRow("no preview") << R"({"kind":"result"})"_ba
                                << R"({"kind":"result"})"_ba;
    // Frames are judged one by one: second 5 climbs out, second 9 has no preview and the last
    // element is a bare string, so one of four remains.
    QTest::newRow("frames outside dropped, inside kept")
        << R"({"frames":[{"second":0,"preview":"assets/a/clip.mp4.0.preview.jpg"},
                         {"second":5,"preview":"../../x.jpg"},
                         {"second":9},
                         "assets/a/clip.mp4.0.preview.jpg"]})"_ba
        << R"({"frames":[{"second":0,"preview":"assets/a/clip.mp4.0.preview.jpg"}]})"_ba;
    QTest::newRow("frames not a list stay as they are") << R"({"frames":"none"})"_ba
                                                        << R"({"frames":"none"})"_ba;
}

void MediaRecordsTest::keepsOnlyPreviewsInsideTheProject()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);

    const QJsonObject kept
        = tarq::withProjectPreviews(QJsonDocument::fromJson(record).object(), root);
    // Compared as objects, so key order and spacing in the JSON texts do not matter.
    QCOMPARE(kept, QJsonDocument::fromJson(expected).object());
}

QTEST_GUILESS_MAIN(MediaRecordsTest)
#include "test_mediarecords.moc"
