// A writer for the crash test: fills the "events" table with batches of rows, one
// transaction per batch, and reports each batch on standard output once it is committed.
//
//   store_writer <database> <rows per batch> [<batch to stop in>]
//
// With a batch to stop in, it writes half of that batch, reports "writing <batch>" and then
// waits on standard input with the transaction open, so that a kill lands inside it.
// Without one it writes on until it is killed (or reaches a bound, should nobody kill it).

#include "store/Store.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int batchBound = 5000;

void report(const char *what, int batch)
{
    std::printf("%s %d\n", what, batch);
    std::fflush(stdout);
}

void write(const QString &path, int rows, int stopIn)
{
    const QString payload(1024, u'x');
    tarq::Store store(path);
    for (int batch = 0; batch < batchBound; ++batch) {
        const QString task = u"batch-"_s + QString::number(batch);
        store.atomic([&] {
            for (int row = 0; row < rows; ++row) {
                store.put(u"events"_s, task + u':' + QString::number(row), task,
                    {{u"batch"_s, batch}, {u"row"_s, row}, {u"rows"_s, rows},
                        {u"payload"_s, payload}});
                if (batch == stopIn && row == rows / 2) {
                    report("writing", batch);
                    std::getchar();
                    std::_Exit(3);
                }
            }
        });
        report("committed", batch);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Never outlive the test that started us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 2;

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3)
        return 2;
    try {
        write(arguments.at(1), arguments.at(2).toInt(),
            arguments.size() > 3 ? arguments.at(3).toInt() : -1);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "store_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
