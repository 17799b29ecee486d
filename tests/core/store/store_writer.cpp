// A writer for the crash test: fills the "events" table with batches of rows, one
// transaction per batch, and reports each batch on standard output once it is committed.
//
//   store_writer <database> <rows per batch> [<batch to stop in>] [turns]
//
// Each batch is one atomic call, or with "turns" the writes of one turn as the application
// makes them: plain writes into the store's open batch, committed by commitBatch.
// With a batch to stop in, it writes half of that batch, reports "writing <batch>" and then
// waits on standard input with the transaction open, so that a kill lands inside it.
// Without one it writes on until it is killed (or reaches a bound, should nobody kill it).

#include "ChildProgram.h"
#include "store/Store.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr int batchBound = 5000;

void report(const char *what, int batch)
{
    std::printf("%s %d\n", what, batch);
    std::fflush(stdout);
}

void write(const QString &path, int rows, int stopIn, bool turns)
{
    const QString payload(1024, u'x');
    tarq::Store store(path);
    if (turns)
        store.batchWrites([] { });
    for (int batch = 0; batch < batchBound; ++batch) {
        const QString task = u"batch-"_s + QString::number(batch);
        const auto work = [&] {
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
        };
        if (turns) {
            work();
            store.commitBatch();
        } else {
            store.atomic(work);
        }
        report("committed", batch);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Never outlive the test that started us.
    if (!tarq::test::endWithParent())
        return 2;

    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments();
    const bool turns = arguments.last() == u"turns";
    if (turns)
        arguments.removeLast();
    if (arguments.size() < 3)
        return 2;
    try {
        write(arguments.at(1), arguments.at(2).toInt(),
            arguments.size() > 3 ? arguments.at(3).toInt() : -1, turns);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "store_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
