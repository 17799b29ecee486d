#include "backend/AttachmentSource.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

const QString unreadable = u"Не удалось прочитать путь вложения. Выберите файл повторно или "
                           u"перетащите его в чат."_s;

} // namespace

class AttachmentSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void takesOnlyALocalFile_data();
    void takesOnlyALocalFile();

private:
    QTemporaryDir folder;
};

void AttachmentSourceTest::initTestCase()
{
    QVERIFY(QDir(folder.path()).mkpath(u"Фото и видео"_s));
    for (const QString &name : {u"photo.png"_s, u"Фото и видео/кадр 1.png"_s}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("png") == 3);
    }
    QVERIFY(QDir(folder.path()).mkpath(u"album"_s));
}

void AttachmentSourceTest::takesOnlyALocalFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // a file of the folder, or empty for the refusal

    const QString photo = folder.filePath(u"photo.png"_s);
    const QString spaced = folder.filePath(u"Фото и видео/кадр 1.png"_s);
    QTest::newRow("absolute path") << photo << u"photo.png"_s;
    QTest::newRow("its file URL") << QUrl::fromLocalFile(photo).toString() << u"photo.png"_s;
    QTest::newRow("file URL in capitals") << u"FILE://"_s + photo << u"photo.png"_s;
    QTest::newRow("path with blanks and Cyrillic") << spaced << u"Фото и видео/кадр 1.png"_s;
    QTest::newRow("its encoded file URL")
        << QString::fromUtf8(QUrl::fromLocalFile(spaced).toEncoded())
        << u"Фото и видео/кадр 1.png"_s;
    QTest::newRow("relative name") << u"photo.png"_s << QString();
    QTest::newRow("web URL") << u"https://example.com/photo.png"_s << QString();
    QTest::newRow("folder") << folder.filePath(u"album"_s) << QString();
    QTest::newRow("folder URL") << QUrl::fromLocalFile(folder.filePath(u"album"_s)).toString()
                                << QString();
    QTest::newRow("missing file") << folder.filePath(u"gone.png"_s) << QString();
    QTest::newRow("drive letter path") << u"D:/data/photo.png"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void AttachmentSourceTest::takesOnlyALocalFile()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    if (expected.isEmpty()) {
        TARQ_VERIFY_THROWS(tarq::attachmentSource(text), unreadable);
        return;
    }
    QString source;
    const QString thrown
        = tarq::test::thrownMessage([&] { source = tarq::attachmentSource(text); });
    QVERIFY2(thrown.isNull(), qPrintable(thrown));
    QCOMPARE(source, folder.filePath(expected));
}

QTEST_GUILESS_MAIN(AttachmentSourceTest)
#include "test_attachmentsource.moc"
