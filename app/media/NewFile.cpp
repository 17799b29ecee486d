#include "media/NewFile.h"

#include "base/Core.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

QString hiddenBeside(const QString &path)
{
    const QFileInfo result(path);
    return result.absolutePath() + u"/.tarq-"_s + id() + u'.' + result.suffix().toLower();
}

// QFile::rename is no help here: when the path is taken between its own check and the move,
// it falls back to copying into the path, truncating whatever is there.
bool moveUnlessTaken(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot move without replacing can still link a second name, which
    // fails just as surely when the name is taken.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

NewFile::NewFile(const QString &path)
    : path(path)
    , partial(hiddenBeside(path))
{ }

NewFile::~NewFile()
{
    if (!placed)
        partial.remove();
}

bool NewFile::open()
{
    return partial.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

NewFile::Placement NewFile::place()
{
    if (partial.isOpen()) {
        const bool flushed = partial.flush() && ::fsync(partial.handle()) == 0;
        partial.close();
        if (!flushed)
            return Placement::Failed;
    }
    if (moveUnlessTaken(QFile::encodeName(partial.fileName()), QFile::encodeName(path))) {
        placed = true;
        return Placement::Placed;
    }
    return errno == EEXIST ? Placement::Taken : Placement::Failed;
}

} // namespace tarq
