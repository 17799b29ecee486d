#pragma once

#include <QString>

namespace tarq::test {

// A FIFO at path; false when it cannot be made.
bool makeFifo(const QString &path);

// A Unix socket file at path, left behind by a socket that is bound and closed at once.
bool makeSocketFile(const QString &path);

// A symbolic link at link that points to target (which need not exist).
bool makeLink(const QString &target, const QString &link);

// A bind mount of source (a folder or a file) onto target, undone when the object goes.
// Only root can make one; reason() then says why there is none, for QSKIP.
class BindMount
{
public:
    BindMount(const QString &source, const QString &target);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool mounted() const { return reasonText.isEmpty(); }
    QString reason() const { return reasonText; }

private:
    QString targetPath;
    QString reasonText;
};

} // namespace tarq::test
