/*
 * Hands a local path to the desktop, or to the living Recorder instead, which notes the path and
 * answers with its accepts flag.
 */
#include "platform/DesktopHandler.h"

#include <QDesktopServices>
#include <QUrl>

namespace tarq {

namespace {

DesktopHandler::Recorder *recorder = nullptr;

} // namespace

bool DesktopHandler::open(const QString &localPath)
{
    if (recorder) {
        recorder->opened.append(localPath);
        return recorder->accepts;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
}

DesktopHandler::Recorder::Recorder()
{
    Q_ASSERT(!recorder);
    recorder = this;
}

DesktopHandler::Recorder::~Recorder()
{
    recorder = nullptr;
}

} // namespace tarq
