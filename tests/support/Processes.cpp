#include "Processes.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarq::test {

namespace {

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(u"/proc/%1/%2"_s.arg(pid).arg(QLatin1StringView(name)));
    // /proc files report a size of 0, so they are read to their end, not by size.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mark is set before main(), ahead of any child the program starts.
const QByteArray mark = [] {
    const QByteArray value = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    qputenv("TARQ_TEST_PROCESS_MARK", value);
    return "TARQ_TEST_PROCESS_MARK=" + value;
}();

bool carriesMark(qint64 pid)
{
    return readProcFile(pid, "environ").split('\0').contains(mark);
}

} // namespace

bool processAlive(qint64 pid)
{
    // The state follows the last ')', since the name in parentheses may hold anything.
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0 || end + 2 >= stat.size())
        return false;
    const char state = stat.at(end + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

QList<qint64> leftoverProcesses()
{
    QList<qint64> found;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && pid != ::getpid() && carriesMark(pid) && processAlive(pid))
            found.append(pid);
    }
    return found;
}

QString killLeftoverProcesses()
{
    if (QTest::qWaitFor([] { return leftoverProcesses().isEmpty(); }, 5000))
        return {};
    const QList<qint64> left = leftoverProcesses();
    QStringList names;
    for (const qint64 pid : left) {
        names.append(
            u"%1 (%2)"_s.arg(pid).arg(QString::fromUtf8(readProcFile(pid, "comm").trimmed())));
        ::kill(pid_t(pid), SIGKILL);
    }
    return names.join(u", "_s);
}

} // namespace tarq::test
