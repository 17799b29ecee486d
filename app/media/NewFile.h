#pragma once

#include <QFile>
#include <QString>

namespace tarq {

// A result file that takes its path only when it is complete, and only while nothing is
// there: a file that appeared at the path meanwhile (the result of another job with the same
// output) is never replaced. Until then the bytes sit in a hidden file of the same folder,
// named by a fresh id and the result's suffix (from which ffmpeg and the image writer choose
// the format; nothing else of the result's name, which ffmpeg could read as a pattern of
// frame numbers). The hidden file goes again when the result is not placed.
class NewFile
{
public:
    enum class Placement {
        Placed,
        Taken, // something is at the path already
        Failed, // the bytes could not be flushed or moved
    };

    explicit NewFile(const QString &path);
    ~NewFile();
    Q_DISABLE_COPY_MOVE(NewFile)

    // Where the bytes are written until the result is placed; a program may write it itself.
    QString partialPath() const { return partial.fileName(); }

    // The hidden file, opened for writing by open().
    QFile &device() { return partial; }
    bool open();

    // Flushes what was written through device() to the disk and moves the hidden file to
    // the path in one step that fails when the path is taken.
    Placement place();

private:
    QString path;
    QFile partial;
    bool placed = false;
};

} // namespace tarq
