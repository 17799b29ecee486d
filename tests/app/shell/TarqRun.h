#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// Runs the real executable as the user would, on the test's own virtual display, with its own
// folder for the platform's application data so that nothing lands in the user's home.
struct TarqRun
{
    int exitCode = -1;
    bool finished = false;
    QByteArray output; // standard output
    QByteArray errors; // standard error, where the standard log goes
};

inline QProcessEnvironment tarqEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    return environment;
}

// Starts program in workFolder and waits up to `limitMs` for it to end, with the test's event
// loop running meanwhile so that the test's own servers can answer it; a run that is still
// going then is killed and reported as not finished.
inline TarqRun runProgram(const QString &program, const QStringList &arguments,
    const QString &workFolder, const QProcessEnvironment &environment, int limitMs = 20000)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workFolder);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    TarqRun run;
    if (!process.waitForStarted())
        return run;
    run.finished
        = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

inline TarqRun runTarq(const QStringList &arguments, const QString &workFolder, const QString &home,
    int limitMs = 20000)
{
    return runProgram(
        QStringLiteral(TARQ_EXECUTABLE), arguments, workFolder, tarqEnvironment(home), limitMs);
}
