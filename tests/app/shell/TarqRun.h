#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// Runs the real executable as the user would, on the test session's virtual display, with its
// own folder for the platform's application data so that nothing lands in the user's home.
struct TarqRun
{
    int exitCode = -1;
    bool finished = false;
    QByteArray errors;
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

// Starts tarq in workFolder and waits up to `limitMs` for it to end; a run that is still going
// then is killed and reported as not finished.
inline TarqRun runTarq(const QStringList &arguments, const QString &workFolder, const QString &home,
    int limitMs = 20000)
{
    QProcess process;
    process.setProgram(QStringLiteral(TARQ_EXECUTABLE));
    process.setArguments(arguments);
    process.setWorkingDirectory(workFolder);
    process.setProcessEnvironment(tarqEnvironment(home));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    TarqRun run;
    if (!process.waitForStarted())
        return run;
    run.finished = process.waitForFinished(limitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = process.readAllStandardError();
    return run;
}
