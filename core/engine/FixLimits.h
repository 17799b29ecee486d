#pragma once

#include "base/Core.h"

#include <QJsonArray>
#include <QStringList>

// Limits shared by the per-file reviews and the final validation, which send the same
// files back to the coding agent and count into the same "fix_attempts".
namespace tarq {

// How often one node's file may be sent back for fixing in one task.
constexpr int fixAttemptLimit = 5;

// The reason a task fails with when fixing gives up: the issues, joined, cut to 1800
// characters.
inline QString fixFailureReason(const QJsonArray &issues)
{
    QStringList texts;
    for (const QJsonValue &issue : issues)
        texts.append(issue.toString());
    return leftWhole(texts.join(u"; "), 1800);
}

} // namespace tarq
