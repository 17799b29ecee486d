/*
 * Picks the still images that go with a request and encodes them as data URLs. The caller flattens
 * the media list with mediaEntries(), asks imagesAllowed() whether role and endpoint permit
 * images, and only then has previewImages() read files. Preview paths come from the request's
 * JSON, so each is resolved and checked against the project folder before it is opened.
 */
#include "providers/PreviewImages.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

constexpr int maxImages = 8;
constexpr qint64 maxImageBytes = 1024 * 1024;

// Returned by reference so that the test override can replace the host imagesAllowed() compares
// with.
QString &geminiHost()
{
    static QString host = u"generativelanguage.googleapis.com"_s;
    return host;
}

bool isImageRole(const QString &role)
{
    static const QStringList roles {
        u"orchestrator"_s, u"planner"_s, u"coding"_s, u"chat"_s, u"chat_router"_s, u"specialist"_s};
    return roles.contains(role);
}

QJsonArray mediaArray(const QJsonObject &input)
{
    const QJsonArray ofTask = input.value(u"task").toObject().value(u"media").toArray();
    return ofTask.isEmpty() ? input.value(u"media").toArray() : ofTask;
}

// The project folder is compared exactly (paths are case-sensitive here, so a sibling
// folder that differs only in case is another folder); the assets folder below it in any
// case, as the media import may have named it.
bool isPreviewOfProject(const QString &canonical, const QString &root)
{
    // The first test proves that canonical is longer than root, which keeps sliced() in range. For
    // root "/p" and "/p/Assets/a.preview.jpg" the slice is "/Assets/a.preview.jpg". A missing file
    // has an empty canonical path and fails at once.
    return !root.isEmpty() && canonical.startsWith(root + u'/')
        && QStringView(canonical).sliced(root.size()).startsWith(u"/assets/", Qt::CaseInsensitive)
        && canonical.endsWith(u".preview.jpg");
}

// Only a regular file is opened: a FIFO of that name would block the GUI thread.
std::optional<QByteArray> previewBytes(const QString &canonical)
{
    const QFileInfo info(canonical);
    if (!info.isFile() || info.size() > maxImageBytes)
        return std::nullopt;
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than the limit is requested, so a file that grew after the size check is still
    // noticed.
    QByteArray bytes = file.read(maxImageBytes + 1);
    if (bytes.size() > maxImageBytes)
        return std::nullopt;
    return bytes;
}

} // namespace

QJsonArray mediaEntries(const QJsonObject &input)
{
    QJsonArray entries;
    for (const QJsonValue &item : mediaArray(input)) {
        const QJsonObject object = item.toObject();
        entries.append(object);
        const QJsonArray frames = object.value(u"frames").toArray();
        // Starts at 1 because the item appended above already stands for frame 0.
        for (qsizetype i = 1; i < frames.size(); ++i)
            entries.append(frames.at(i).toObject());
    }
    return entries;
}

bool imagesAllowed(
    const QString &role, const QString &baseUrl, bool useResponsesApi, const QString &projectRoot)
{
    const bool imageEndpoint = useResponsesApi
        || QUrl(baseUrl, QUrl::TolerantMode).host(QUrl::FullyDecoded) == geminiHost();
    return imageEndpoint && !projectRoot.isEmpty() && isImageRole(role);
}

QStringList previewImages(const QJsonArray &entries, const QString &projectRoot)
{
    // The root is resolved too; otherwise a project opened through a link would never match its
    // own files.
    const QString root = QFileInfo(projectRoot).canonicalFilePath();
    QStringList images;
    for (const QJsonValue &entry : entries) {
        const QString preview = entry.toObject().value(u"preview").toString();
        // The limit counts images accepted so far, so rejected entries do not use it up.
        if (preview.isEmpty() || images.size() >= maxImages)
            continue;
        // Resolving comes before the check, so a path such as "assets/../../x" is judged by where
        // it really leads.
        const QString canonical = QFileInfo(projectRoot + u'/' + preview).canonicalFilePath();
        if (!isPreviewOfProject(canonical, root))
            continue;
        if (const std::optional<QByteArray> bytes = previewBytes(canonical))
            images.append(u"data:image/jpeg;base64,"_s + QString::fromLatin1(bytes->toBase64()));
    }
    return images;
}

#ifdef TARQ_TEST_HOST_OVERRIDES
void overrideGeminiHostForTests(const QString &host)
{
    geminiHost() = host;
}
#endif

} // namespace tarq
