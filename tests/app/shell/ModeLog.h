#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <utility>

// The lines that a mode run inside the test writes to the standard log, with their levels,
// collected while the object lives in place of the test's own message handler.
class ModeLog
{
public:
    using Line = std::pair<QtMsgType, QString>;

    ModeLog()
    {
        lines().clear();
        previous = qInstallMessageHandler(&ModeLog::keep);
    }
    ~ModeLog() { qInstallMessageHandler(previous); }
    ModeLog(const ModeLog &) = delete;
    ModeLog &operator=(const ModeLog &) = delete;

    static QList<Line> &lines()
    {
        static QList<Line> kept;
        return kept;
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        lines().append({type, message});
    }

    QtMessageHandler previous = nullptr;
};
