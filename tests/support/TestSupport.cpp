/*
 * Helpers for the tests: capturing log messages, turning a thrown error into text, locating
 * fixtures and writing small scripts. The capture goes through file-level pointers because a Qt
 * message handler is a plain function and carries no object.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tarq::test {

namespace {

LogCapture *activeCapture = nullptr;
QtMessageHandler capturedPrevious = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (activeCapture) {
        activeCapture->lines.append(
            QString::fromUtf8(context.category ? context.category : "default") + u": "_s + text);
    }
    if (capturedPrevious)
        capturedPrevious(type, context, text);
}

} // namespace

LogCapture::LogCapture()
{
    Q_ASSERT(!activeCapture);
    activeCapture = this;
    capturedPrevious = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    // The handler is put back first, so messages logged from here on bypass the capture.
    qInstallMessageHandler(capturedPrevious);
    capturedPrevious = nullptr;
    activeCapture = nullptr;
}

QString thrownMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        // An empty what() gives an empty but non-null string, distinct from the null one below;
        // other exception types pass through.
        return QString::fromUtf8(error.what());
    }
    return {};
}

QString dataPath(const QString &relative)
{
    return QDir(QStringLiteral(TARQ_SOURCE_DIR)).filePath(QStringLiteral("tests/data/") + relative);
}

bool writeScript(const QString &path, QFile::Permissions permissions)
{
    QFile file(path);
    // Each step runs only if the one before succeeded; flush() brings out write errors that
    // buffering would hide.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write("#!/bin/sh\nexit 0\n") > 0 && file.flush()
        && file.setPermissions(permissions);
}

} // namespace tarq::test
