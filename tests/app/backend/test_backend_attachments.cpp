#include "BackendTestKit.h"

#include "FullDisk.h"
#include "HttpTestServer.h"
#include "Processes.h"
#include "providers/PreviewImages.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

using namespace Qt::StringLiterals;
using tarq::test::BackendKit;
using tarq::test::HttpReply;
using tarq::test::HttpTestServer;

namespace {

const QString importFailed = u"Не удалось добавить вложение"_s;
const QString unreadable = u"Не удалось прочитать путь вложения. Выберите файл повторно или "
                           u"перетащите его в чат."_s;
constexpr int importMs = 60000; // a worker under the sanitizers, ffmpeg included

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writePicture(const QString &path)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 90));
    return picture.save(path, "PNG");
}

bool writeExecutable(const QString &path, const QByteArray &script)
{
    return writeBytes(path, "#!/bin/sh\n" + script)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The pending attachment whose record has that path.
QJsonObject pendingWithPath(const tarq::Backend &backend, const QString &path)
{
    for (const QJsonValue &attachment : backend.attachments) {
        if (attachment[u"path"].toString() == path)
            return attachment.toObject();
    }
    return {};
}

// Every picture sent as a data URL anywhere in a request body, decoded.
void collectImages(const QJsonValue &value, QList<QByteArray> &images)
{
    const QString prefix = u"data:image/jpeg;base64,"_s;
    if (value.isString() && value.toString().startsWith(prefix)) {
        images.append(QByteArray::fromBase64(value.toString().mid(prefix.size()).toLatin1()));
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectImages(item, images);
    } else if (value.isObject()) {
        for (const QJsonValue &item : value.toObject())
            collectImages(item, images);
    }
}

} // namespace

class BackendAttachmentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void limitsCountPendingAndRunning_data();
    void limitsCountPendingAndRunning();
    void aRefusedPathEndsTheCallButNotEarlierImports();
    void refusedWhileAnAnswerIsAwaited();
    void importsThroughTheWorkerIntoRecords();
    void withNoProjectTheDefaultOneIsMade();
    void anImportBelongsToTheProjectItStartedIn_data();
    void anImportBelongsToTheProjectItStartedIn();
    void stopDuringAnImportLeavesNothing_data();
    void stopDuringAnImportLeavesNothing();
    void failedImportsAreReported_data();
    void failedImportsAreReported();
    void anImportThatCannotBeStoredIsNotAttached();
    void removeAttachmentTakesOnlyThatOne();
    void attachedPictureReachesTheNextTasksRequest_data();
    void attachedPictureReachesTheNextTasksRequest();

private:
    QTemporaryDir files; // what the user attaches
};

void BackendAttachmentsTest::initTestCase()
{
    // Chat Completions carry pictures only to Google's Gemini API; the loopback server
    // stands in for it, while "localhost" stays an ordinary endpoint.
    tarq::overrideGeminiHostForTests(u"127.0.0.1"_s);
    QVERIFY(writePicture(files.filePath(u"photo.png"_s)));
    QVERIFY(writeBytes(files.filePath(u"notes.txt"_s), "Список дел\n"));
    QVERIFY(QDir(files.path()).mkpath(u"album"_s));
}

// A worker object destroyed while its child runs says so in a warning.
void BackendAttachmentsTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"."_s));
}

// Every import worker and whatever it started is gone when a test ends.
void BackendAttachmentsTest::cleanup()
{
    TARQ_VERIFY_NO_LEFTOVER_PROCESSES();
}

void BackendAttachmentsTest::limitsCountPendingAndRunning_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("running");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("8 new files") << 8 << 0 << 0 << true;
    QTest::newRow("9 new files") << 9 << 0 << 0 << false;
    QTest::newRow("3 pending, 2 running, 3 new") << 3 << 3 << 2 << true;
    QTest::newRow("3 pending, 2 running, 4 new") << 4 << 3 << 2 << false;
}

void BackendAttachmentsTest::limitsCountPendingAndRunning()
{
    QFETCH(int, files);
    QFETCH(int, pending);
    QFETCH(int, running);
    QFETCH(bool, accepted);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    // Workers that end at once, without a result.
    backend.importProgram = u"/bin/true"_s;
    for (int i = 0; i < pending; ++i)
        backend.attachments.append(QJsonObject {{u"id"_s, u"p%1"_s.arg(i)}});
    QList<QProcess *> placeholders;
    for (int i = 0; i < running; ++i) {
        placeholders.append(new QProcess(&backend));
        backend.importWorkers.insert(placeholders.last());
    }
    QVariantList urls;
    for (int i = 0; i < files; ++i)
        urls.append(QUrl::fromLocalFile(this->files.filePath(u"notes.txt"_s)));

    backend.attachFiles(urls);

    QCOMPARE(backend.message, accepted ? QString() : u"До 8 вложений в одном сообщении"_s);
    QCOMPARE(backend.importWorkers.size(), running + (accepted ? files : 0));
    QCOMPARE(backend.findChildren<QProcess *>(Qt::FindDirectChildrenOnly).size(),
        running + (accepted ? files : 0));
    QTRY_COMPARE(backend.importWorkers.size(), running);
    QCOMPARE(backend.message, accepted ? importFailed : u"До 8 вложений в одном сообщении"_s);
    QCOMPARE(backend.attachments.size(), pending);
    backend.stopImports();
    QVERIFY(!backend.importingValue());
}

void BackendAttachmentsTest::aRefusedPathEndsTheCallButNotEarlierImports()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.importProgram = QStringLiteral(TARQ_EXECUTABLE);

    backend.attachFiles(
        {files.filePath(u"notes.txt"_s), u"photo.png"_s, files.filePath(u"photo.png"_s)});

    QCOMPARE(backend.message, unreadable);
    QCOMPARE(backend.importWorkers.size(), 1);
    QVERIFY(backend.importingValue());
    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);
    const QJsonArray media = backend.projectMedia();
    QCOMPARE(media.size(), 1);
    QCOMPARE(media.first()[u"name"].toString(), u"notes.txt"_s);
    QCOMPARE(backend.attachments.size(), 1);
}

void BackendAttachmentsTest::refusedWhileAnAnswerIsAwaited()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    for (const bool chat : {true, false}) {
        backend.chatBusy = chat;
        backend.apiTesting = !chat;
        backend.attachFiles({files.filePath(u"notes.txt"_s)});
        QCOMPARE(backend.message, u"Дождитесь текущего ответа"_s);
        QVERIFY(backend.importWorkers.isEmpty());
    }
}

// Attaching with no project open makes "Мой проект" in the default folder (under a home of
// the test's own), and the attachment lands in it.
void BackendAttachmentsTest::withNoProjectTheDefaultOneIsMade()
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    BackendKit kit;
    tarq::Backend &backend = kit.open();
    backend.importProgram = QStringLiteral(TARQ_EXECUTABLE);
    QVERIFY(backend.workspace.root.isEmpty());

    backend.attachFiles({files.filePath(u"notes.txt"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.projectName, u"Мой проект"_s);
    QVERIFY(backend.workspace.root.startsWith(backend.defaultFolder() + u'/'));
    QVERIFY(backend.defaultFolder().startsWith(home.path()));
    QCOMPARE(backend.projectMedia().size(), 1);
    QCOMPARE(backend.attachments.size(), 1);
}

// A picture by its path and by its file URL, and a text: three workers, three records, each
// pending with its record; the same picture lies in two asset folders.
void BackendAttachmentsTest::importsThroughTheWorkerIntoRecords()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.importProgram = QStringLiteral(TARQ_EXECUTABLE);
    const QString photo = files.filePath(u"photo.png"_s);
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.attachFiles({photo, QUrl::fromLocalFile(photo), files.filePath(u"notes.txt"_s)});

    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.importWorkers.size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);
    QCOMPARE(backend.message, QString());
    QTRY_VERIFY(!changed.isEmpty());

    const QString root = backend.workspace.root;
    const QJsonArray media = backend.projectMedia();
    QCOMPARE(media.size(), 3);
    QCOMPARE(backend.attachments.size(), 3);
    QStringList pictureFolders;
    for (const QJsonValue &value : media) {
        const QJsonObject record = value.toObject();
        const QString path = record.value(u"path").toString();
        QCOMPARE(backend.store.get(u"artifacts"_s, record.value(u"id").toString()), record);
        QCOMPARE(record.value(u"type").toString(), u"media"_s);
        QCOMPARE(record.value(u"status").toString(), u"IMPORTED"_s);
        QVERIFY(!record.value(u"time").toString().isEmpty());
        QCOMPARE(record.value(u"success"), QJsonValue(true));
        QVERIFY(path.startsWith(u"assets/"_s));
        QVERIFY(QFileInfo(root + u'/' + path).isFile());

        QJsonObject pending = pendingWithPath(backend, path);
        if (record.value(u"kind") == QJsonValue(u"text"_s)) {
            QCOMPARE(record.value(u"name").toString(), u"notes.txt"_s);
            QCOMPARE(record.value(u"excerpt").toString(), u"Список дел\n"_s);
            QCOMPARE(pending, record);
            continue;
        }
        QCOMPARE(record.value(u"kind").toString(), u"image"_s);
        QCOMPARE(record.value(u"name").toString(), u"photo.png"_s);
        QCOMPARE(bytesOf(root + u'/' + path), bytesOf(photo));
        const QString preview = record.value(u"preview").toString();
        QCOMPARE(QImage(root + u'/' + preview).size(), QSize(1536, 1152));
        QCOMPARE(record.value(u"width"), QJsonValue(64));
        QCOMPARE(record.value(u"height"), QJsonValue(48));
        QCOMPARE(pending.take(u"url"),
            QJsonValue(QUrl::fromLocalFile(root + u'/' + preview).toString()));
        QCOMPARE(pending, record);
        pictureFolders.append(path.section(u'/', 1, 1));
    }
    QCOMPARE(pictureFolders.size(), 2);
    QVERIFY(pictureFolders.first() != pictureFolders.last());
    // No worker object is left once its end was taken.
    QTRY_VERIFY(backend.findChildren<QProcess *>().isEmpty());
}

void BackendAttachmentsTest::anImportBelongsToTheProjectItStartedIn_data()
{
    QTest::addColumn<bool>("back");

    QTest::newRow("another project open when it ends") << false;
    QTest::newRow("the same project open again when it ends") << true;
}

void BackendAttachmentsTest::anImportBelongsToTheProjectItStartedIn()
{
    QFETCH(bool, back);

    BackendKit kit;
    const QString other = kit.seedProject(u"Другой"_s);
    const QString first = kit.seedProject(u"Первый"_s);
    tarq::Backend &backend = kit.open();
    QCOMPARE(backend.workspace.projectId, first);
    backend.importProgram = QStringLiteral(TARQ_EXECUTABLE);

    backend.attachFiles({files.filePath(u"notes.txt"_s)});
    // The worker's end is taken from the event loop, after these.
    backend.selectProject(other);
    if (back)
        backend.selectProject(first);
    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);

    QCOMPARE(backend.store.list(u"artifacts"_s, first).size(), 1);
    QCOMPARE(backend.store.list(u"artifacts"_s, other).size(), 0);
    QCOMPARE(backend.attachments.size(), back ? 1 : 0);
}

void BackendAttachmentsTest::stopDuringAnImportLeavesNothing_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("stopped") << false;
    QTest::newRow("backend destroyed") << true;
}

// The worker is held in ffmpeg, which stands still until it is killed.
void BackendAttachmentsTest::stopDuringAnImportLeavesNothing()
{
    QFETCH(bool, destroy);

    QTemporaryDir tools;
    const QString pidFile = tools.filePath(u"ffmpeg.pid"_s);
    const QString ffmpeg = tools.filePath(u"ffmpeg"_s);
    QVERIFY(writeExecutable(
        ffmpeg, "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec /bin/sleep 60\n"));
    QVERIFY(writeBytes(files.filePath(u"clip.mp4"_s), "not really a clip"));
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.importProgram = QStringLiteral(TARQ_EXECUTABLE);
    backend.setPreference(u"ffmpeg_path"_s, ffmpeg);
    const QJsonObject waiting {{u"id"_s, u"earlier"_s}, {u"path"_s, u"assets/e/a.png"_s}};
    backend.attachments.append(waiting);

    backend.attachFiles({files.filePath(u"clip.mp4"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(!bytesOf(pidFile).trimmed().isEmpty(), importMs);
    const qint64 ffmpegPid = bytesOf(pidFile).trimmed().toLongLong();
    QVERIFY(tarq::test::processAlive(ffmpegPid));

    if (destroy) {
        kit.backend.reset();
        QTRY_VERIFY(tarq::test::leftoverProcesses().isEmpty());
        QTRY_VERIFY(!tarq::test::processAlive(ffmpegPid));
        QCOMPARE(tarq::Store(kit.databasePath()).list(u"artifacts"_s, QString()), QJsonArray());
        return;
    }
    backend.message.clear();
    backend.stopImports();

    QVERIFY(!backend.importingValue());
    QTRY_VERIFY(tarq::test::leftoverProcesses().isEmpty());
    QVERIFY(!tarq::test::processAlive(ffmpegPid));
    QTRY_VERIFY(backend.findChildren<QProcess *>().isEmpty());
    QCOMPARE(backend.projectMedia(), QJsonArray());
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.attachments, QJsonArray {waiting});
}

void BackendAttachmentsTest::failedImportsAreReported_data()
{
    QTest::addColumn<QString>("program"); // empty: the application
    QTest::addColumn<bool>("folderGone"); // the project folder was removed meanwhile
    QTest::addColumn<QString>("expected");

    QTest::newRow("worker that cannot start") << u"/nonexistent/tarq"_s << false << importFailed;
    QTest::newRow("worker that prints nothing") << u"/bin/true"_s << false << importFailed;
    QTest::newRow("worker that fails without a result") << u"/bin/false"_s << false << importFailed;
    QTest::newRow("worker that refuses, in its own words")
        << QString() << true << u"Invalid media path"_s;
}

void BackendAttachmentsTest::failedImportsAreReported()
{
    QFETCH(QString, program);
    QFETCH(bool, folderGone);
    QFETCH(QString, expected);

    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.importProgram = program.isEmpty() ? QStringLiteral(TARQ_EXECUTABLE) : program;
    if (folderGone)
        QVERIFY(QDir(backend.workspace.root).removeRecursively());

    backend.attachFiles({files.filePath(u"notes.txt"_s)});

    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);
    QCOMPARE(backend.message, expected);
    QCOMPARE(backend.store.list(u"artifacts"_s, backend.workspace.projectId), QJsonArray());
    QCOMPARE(backend.attachments, QJsonArray());
    QTRY_VERIFY(backend.findChildren<QProcess *>().isEmpty());
}

// The composer shows what is attached; what it shows must be in the store, so an import whose
// record cannot be stored (a full disk) attaches nothing and says why.
void BackendAttachmentsTest::anImportThatCannotBeStoredIsNotAttached()
{
    QTemporaryDir tools;
    const QString worker = tools.filePath(u"worker"_s);
    // A result too large for the room left, though small enough to be written at first.
    QVERIFY(writeExecutable(worker,
        "printf '{\"success\":true,\"id\":\"big\",\"path\":\"assets/big/notes.txt\","
        "\"name\":\"notes.txt\",\"kind\":\"text\",\"excerpt\":\"'\n"
        "head -c 716800 /dev/zero | tr '\\0' x\n"
        "printf '\"}'\n"));
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.importProgram = worker;
    const QString path = kit.databasePath();
    tarq::test::FullDisk disk(
        std::max(tarq::test::fileSize(path), tarq::test::fileSize(path + u"-wal"_s)) + 64 * 1024);
    QVERIFY(disk.holds());

    backend.attachFiles({files.filePath(u"notes.txt"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);
    // Until the turn that took the result in has ended.
    QTRY_COMPARE(backend.store.lostBatches(), qint64(1));
    disk.clear();

    QVERIFY2(backend.message.contains(u"disk I/O error"_s)
            || backend.message.contains(u"database or disk is full"_s),
        qPrintable(backend.message));
    QCOMPARE(backend.attachments, QJsonArray());
    QCOMPARE(backend.store.list(u"artifacts"_s, backend.workspace.projectId), QJsonArray());
    QCOMPARE(tarq::Store(path).get(u"artifacts"_s, u"big"_s), QJsonObject());
}

void BackendAttachmentsTest::removeAttachmentTakesOnlyThatOne()
{
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    const QJsonObject a {{u"id"_s, u"a"_s}}, b {{u"id"_s, u"b"_s}}, noId {{u"path"_s, u"x"_s}};
    backend.attachments = {a, b, noId};
    backend.message = u"Старое"_s;
    QSignalSpy changed(&backend, &tarq::Backend::changed);

    backend.removeAttachment(u"zzz"_s);
    QCOMPARE(backend.attachments, (QJsonArray {a, b, noId}));
    QVERIFY(changed.wait());

    backend.removeAttachment(u"b"_s);
    QCOMPARE(backend.attachments, (QJsonArray {a, noId}));
    QCOMPARE(backend.message, u"Старое"_s);
    QCOMPARE(backend.attachmentsValue(), (QVariantList {a.toVariantMap(), noId.toVariantMap()}));
}

void BackendAttachmentsTest::attachedPictureReachesTheNextTasksRequest_data()
{
    QTest::addColumn<bool>("responses");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("sent");

    QTest::newRow("Responses endpoint") << true << u"localhost"_s << true;
    QTest::newRow("Gemini's Chat Completions") << false << u"127.0.0.1"_s << true;
    QTest::newRow("other Chat Completions endpoint") << false << u"localhost"_s << false;
}

// The attachment is imported by the worker, then the backend starts the task: the request's
// media and the media tools handed to the engine, the pending list emptied, the main client
// pointed at the project.
void BackendAttachmentsTest::attachedPictureReachesTheNextTasksRequest()
{
    QFETCH(bool, responses);
    QFETCH(QString, host);
    QFETCH(bool, sent);

    HttpTestServer server;
    server.route("POST"_ba, "/v1/responses"_ba, {HttpReply().silent()});
    server.route("POST"_ba, "/v1/chat/completions"_ba, {HttpReply().silent()});
    BackendKit kit;
    tarq::Backend &backend = kit.openWithProject();
    backend.importProgram = QStringLiteral(TARQ_EXECUTABLE);
    backend.attachFiles({files.filePath(u"photo.png"_s)});
    QTRY_VERIFY_WITH_TIMEOUT(!backend.importingValue(), importMs);
    QCOMPARE(backend.attachments.size(), 1);
    const QString preview = backend.attachments.first()[u"preview"].toString();

    QUrl base = server.url(u"/v1"_s);
    base.setHost(host);
    backend.mainClient.baseUrl = base.toString();
    backend.mainClient.model = u"gpt-test"_s;
    backend.mainClient.apiKey = u"sk-test"_s;
    backend.mainClient.useResponsesApi = responses;
    // Outside demo mode, which would answer this request itself.
    backend.settings.insert(u"mock"_s, false);
    backend.engine.setProvider(&backend.mainClient);
    backend.start(u"Сделай баннер из этого фото"_s, false, 1000000, QString(), u"[]"_s);
    QCOMPARE(backend.message, QString());
    QCOMPARE(backend.attachments, QJsonArray());
    QCOMPARE(backend.mainClient.projectRoot, backend.workspace.root);

    QTRY_COMPARE(server.requests().size(), 1);
    QList<QByteArray> images;
    collectImages(server.requests().first().json(), images);
    QCOMPARE(images.size(), sent ? 1 : 0);
    if (sent)
        QCOMPARE(images.first(), bytesOf(backend.workspace.root + u'/' + preview));
    backend.engine.cancel();
}

QTEST_GUILESS_MAIN(BackendAttachmentsTest)
#include "test_backend_attachments.moc"
