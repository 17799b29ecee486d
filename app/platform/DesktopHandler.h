#pragma once

#include <QString>
#include <QStringList>

namespace tarq {

// Opening a local file or folder with the application the desktop chooses for its type
// (xdg-open here). The request is handed over and not followed: whether an application
// then showed it is not known.
class DesktopHandler
{
public:
    // False when the desktop refused the request.
    static bool open(const QString &localPath);

    // Takes the desktop's place while it lives, so that tests of the code that opens files
    // never start an application. One at a time.
    class Recorder
    {
    public:
        Recorder();
        ~Recorder();
        Recorder(const Recorder &) = delete;
        Recorder &operator=(const Recorder &) = delete;

        QStringList opened; // every path asked for, in order
        bool accepts = true; // false: acts as a desktop that refuses every request
    };
};

} // namespace tarq
