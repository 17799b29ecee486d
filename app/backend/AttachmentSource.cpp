/*
 * Turns a file URL or an absolute path into the path of an existing file, using QUrl for both.
 */
#include "AttachmentSource.h"

#include "base/Core.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tarq {

QString attachmentSource(const QString &text)
{
    QUrl url(text, QUrl::TolerantMode);
    // Parsed as a URL, C:/a.txt would get the scheme "c".
    if (QDir::isAbsolutePath(text) && !text.startsWith(u"file:"_s, Qt::CaseInsensitive))
        url = QUrl::fromLocalFile(text);
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    require(!path.isEmpty() && QFileInfo(path).isFile(),
        u"Не удалось прочитать путь вложения. Выберите файл повторно или перетащите его в чат."_s);
    return path;
}

} // namespace tarq
