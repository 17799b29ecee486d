#include "mcp/McpClient.h"
#include "mcp/McpMessages.h"
#include "mcp/McpTexts.h"
#include "platform/ProcessJob.h"

#include <QDir>
#include <QJsonValue>
#include <QProcess>

using namespace Qt::StringLiterals;

// The channel to a server that runs as a confined child process: one compact JSON message
// per line on its standard input and output; its standard error is thrown away.
namespace tarq {

void McpClient::startProcess(const ServerRef &server)
{
    const QString program = expand(server->config.value(u"command").toString());
    QStringList arguments;
    const QJsonArray configured = server->config.value(u"args").toArray();
    for (const QJsonValue &argument : configured)
        arguments.append(expand(argument.toString()));

    if (program.contains(u"${") || arguments.join(u' ').contains(u"${")) {
        server->status = mcp::statusError;
        server->error = mcp::unexpandedVariables;
        Q_EMIT changed();
        return;
    }
    if (server->process) {
        retireProcess(server->process);
        server->process = nullptr;
    }

    auto *process = new QProcess(this);
    server->process = process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QJsonObject variables = server->config.value(u"env").toObject();
    for (auto variable = variables.begin(); variable != variables.end(); ++variable)
        environment.insert(variable.key(), expand(variable.value().toString()));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(projectRoot.isEmpty() ? QDir::currentPath() : projectRoot);
    process->setStandardErrorFile(QProcess::nullDevice());

    connect(process, &QProcess::started, this, [this, server] { initialize(server); });
    connect(process, &QProcess::readyReadStandardOutput, this,
        [this, server, process] { onProcessOutput(server, process); });
    connect(process, &QProcess::errorOccurred, this,
        [this, server, process](
            QProcess::ProcessError error) { onProcessError(server, process, error); });
    connect(process, &QProcess::finished, this, [this, server] { onProcessLost(server); });

    ProcessJob::confine(*process)->start(program, arguments);
}

void McpClient::writeToProcess(const ServerRef &server, const QJsonObject &message)
{
    // A process that is gone keeps its object until the next connection; it takes nothing.
    if (server->process->state() == QProcess::Running)
        server->process->write(mcp::encode(message) + '\n');
}

void McpClient::onProcessOutput(const ServerRef &server, QProcess *process)
{
    server->stdoutBuffer += process->readAllStandardOutput();
    if (server->stdoutBuffer.size() > mcp::maxMessageBytes) {
        // The end of the process runs the loss handling.
        server->error = mcp::answerTooLarge;
        if (auto *job = process->findChild<ProcessJob *>())
            job->kill();
        return;
    }
    // An answer's callback may disconnect or reconnect the server; lines of a process that
    // is no longer the server's are then dropped.
    const QByteArray rest
        = mcp::forEachLine(std::exchange(server->stdoutBuffer, {}), [&](QByteArrayView line) {
              if (server->process != process)
                  return false;
              const QJsonObject message = mcp::decode(line);
              if (!message.isEmpty())
                  receive(server, message);
              return true;
          });
    if (server->process == process)
        server->stdoutBuffer = rest;
}

void McpClient::onProcessError(const ServerRef &server, QProcess *process, int error)
{
    if (error != QProcess::FailedToStart) {
        onProcessLost(server);
        return;
    }
    // Nothing was sent yet, so no request waits; the user is told why nothing runs.
    server->status = mcp::statusError;
    server->error = mcp::cannotStart + process->errorString();
    Q_EMIT changed();
    Q_EMIT statusMessage(server->name + u": "_s + server->error);
}

// A crash reports both an error and an end, so this may run twice; the second run finds
// nothing waiting.
void McpClient::onProcessLost(const ServerRef &server)
{
    server->status = mcp::statusDisconnected;
    server->tools = QJsonArray();
    failPending(server, mcp::serverGone);
    Q_EMIT changed();
}

void McpClient::retireProcess(QProcess *process)
{
    disconnect(process, nullptr, this, nullptr);
    // What was written last (a cancellation notice) reaches the pipe before the kill.
    if (process->state() == QProcess::Running && process->bytesToWrite() > 0)
        process->waitForBytesWritten(0);
    ProcessJob::retire(process);
}

} // namespace tarq
