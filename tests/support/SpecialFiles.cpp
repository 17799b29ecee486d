/*
 * Makes unusual file system entries through direct system calls, with paths converted to the
 * native file name encoding.
 */
#include "SpecialFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarq::test {

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeSocketFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    // Leaves room for the terminating zero: with the 108 bytes Linux gives sun_path, 107 is the
    // longest path that passes.
    if (native.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), native.size());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (descriptor < 0)
        return false;
    // Binding creates the file, and closing the descriptor does not remove it.
    const bool bound
        = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return bound;
}

bool makeLink(const QString &target, const QString &link)
{
    // The target is stored as text, so a relative one is resolved from the link's folder.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
        == 0;
}

BindMount::BindMount(const QString &source, const QString &target)
    : targetPath(target)
{
    if (::geteuid() != 0) {
        // An empty reason means mounted, so each failure has to set one.
        reasonText = u"a bind mount needs root, and the tests do not run as root"_s;
        return;
    }
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
            nullptr, MS_BIND, nullptr)
        != 0) {
        reasonText = u"mount --bind was refused: "_s + QString::fromLocal8Bit(std::strerror(errno));
    }
}

BindMount::~BindMount()
{
    // Without a mount of its own it must not detach one that was there before. MNT_DETACH works
    // even while files below are open.
    if (mounted())
        ::umount2(QFile::encodeName(targetPath).constData(), MNT_DETACH);
}

} // namespace tarq::test
