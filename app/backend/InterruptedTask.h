#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// How a task that was under way when the program last ended is settled at the next start.
// Nothing of its calls, commands or timers survived, so it is INTERRUPTED, and so is every run
// of it that had not finished.
namespace tarq {

struct InterruptedTask
{
    QJsonObject row; // the task's row as it is to be stored
    QList<QJsonObject> runs; // the "agent_runs" rows to be rewritten, full records
};

// row is the task's stored row; stored holds the task's "agent_runs" rows. Each run is settled
// from its newest record: its "agent_runs" row, written with every change of the run, unless
// only the row's copy has finished (a finished run is never made unfinished). A run that has
// not finished becomes INTERRUPTED, and only such runs are rewritten, keeping their context,
// prompt and output; a run that the row does not list yet joins the row's list, in the order
// the runs were created. The row gets phase INTERRUPTED, no pending approvals and the text
// that says why.
InterruptedTask interruptedTask(QJsonObject row, const QJsonArray &stored);

} // namespace tarq
