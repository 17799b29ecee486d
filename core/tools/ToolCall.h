#pragma once

// The state of the calls in flight, shared by the router's sources; not for other users.

#include "tools/ToolRouter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>

namespace tarq {

class ProcessJob;

// Where and how one call's result is delivered.
struct ToolRouter::Call
{
    QString taskId;
    QJsonObject started; // the started record, the base of the result
    Done done;
    bool delivered = false;
};

// One running command, shared by its handlers until the last of them is gone.
struct ToolRouter::CommandRun
{
    std::shared_ptr<Call> call;
    QString id;
    QPointer<QProcess> process;
    QPointer<ProcessJob> job;
    QElapsedTimer elapsed;
    QByteArray output;
    QByteArray errors;
    bool reported = false;
    bool timedOut = false;
};

} // namespace tarq
