#pragma once

#include <QJsonObject>
#include <QString>

namespace tarq {

// Turns the engine's English codes and task snapshots into the Russian texts the user reads.
// Everything is static and side-effect free: the label tables are filled once, on first use,
// and never change; progress() and report() only read the snapshot, treat a missing key or a
// value of the wrong type as empty, and never throw.
class Narrator
{
public:
    Narrator() = delete;

    // The Russian label of an exactly matching code (case-sensitive, untrimmed); any other
    // text, the empty one included, comes back unchanged.
    static QString phase(const QString &code);
    // One table for run statuses, node statuses and review verdicts.
    static QString status(const QString &code);
    static QString role(const QString &code);

    // The chat note for the phase the snapshot has just entered, or the empty text for a
    // phase that gets no note.
    static QString progress(const QJsonObject &snapshot);

    // What was done, what was not, the files written, the checks that passed and what the
    // user still has to verify. Meaningful in any phase, not only at the end.
    static QString report(const QJsonObject &snapshot);
};

} // namespace tarq
