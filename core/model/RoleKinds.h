#pragma once

#include <QString>

// What a role code tells about the role. Judges and reviewers are named for what they are:
// a role whose code contains "judge" or "reviewer" is one ("risk_judge",
// "correctness_reviewer", a chain's "workflow_reviewer").
namespace tarq {

// A judge or a reviewer.
bool isJudge(const QString &role);
// A role whose answer is a verdict: a judge or a reviewer, or the validator.
bool givesVerdict(const QString &role);
// A role that only checks the work of others: one that gives a verdict, or the observer. A
// check the user switched off approves without being asked.
bool checksWork(const QString &role);

} // namespace tarq
