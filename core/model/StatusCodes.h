#pragma once

#include <QString>

// The codes of a task's phases and of the statuses of its agent runs and plan nodes, exact and
// upper case, each written once. They are stored in the task rows, read back by the interface
// and shown through their Russian labels, so none of them may ever change.
namespace tarq::Phase {

inline const QString Idle = QStringLiteral("IDLE");
inline const QString Intake = QStringLiteral("INTAKE");
inline const QString Clarification = QStringLiteral("CLARIFICATION");
inline const QString Planning = QStringLiteral("PLANNING");
inline const QString PlanReview = QStringLiteral("PLAN_REVIEW");
inline const QString Structuring = QStringLiteral("STRUCTURING");
inline const QString StructureReview = QStringLiteral("STRUCTURE_REVIEW");
inline const QString Preview = QStringLiteral("PREVIEW");
inline const QString Execution = QStringLiteral("EXECUTION");
inline const QString Validation = QStringLiteral("VALIDATION");
inline const QString Completed = QStringLiteral("COMPLETED");
inline const QString Failed = QStringLiteral("FAILED");
inline const QString Cancelled = QStringLiteral("CANCELLED");
// Never entered by the engine: the interface marks a task with it that was left under way
// when the program last ended.
inline const QString Interrupted = QStringLiteral("INTERRUPTED");

} // namespace tarq::Phase

// A run goes WAITING, then one of the working statuses, then COMPLETED or ERROR, or CANCELLED
// when its task ends first. A node goes QUEUED (or READY), RUNNING, on to REVIEWING,
// REVISION_REQUIRED or BLOCKED, and ends COMPLETED, FAILED or CANCELLED. A status that is also
// a phase is that phase's code.
namespace tarq::Status {

inline const QString Waiting = QStringLiteral("WAITING");
inline const QString Reviewing = QStringLiteral("REVIEWING");
inline const QString &Planning = Phase::Planning;
inline const QString Fixing = QStringLiteral("FIXING");
inline const QString Working = QStringLiteral("WORKING");
inline const QString Thinking = QStringLiteral("THINKING");
inline const QString UsingTool = QStringLiteral("USING_TOOL");
inline const QString Error = QStringLiteral("ERROR");
inline const QString Queued = QStringLiteral("QUEUED");
// Runnable like QUEUED; the engine never writes it.
inline const QString Ready = QStringLiteral("READY");
inline const QString Running = QStringLiteral("RUNNING");
inline const QString Blocked = QStringLiteral("BLOCKED");
inline const QString RevisionRequired = QStringLiteral("REVISION_REQUIRED");
inline const QString &Completed = Phase::Completed;
inline const QString &Failed = Phase::Failed;
inline const QString &Cancelled = Phase::Cancelled;
inline const QString &Interrupted = Phase::Interrupted;
// A fix request is OPEN until a later revision of its file passes review.
inline const QString Open = QStringLiteral("OPEN");
inline const QString Resolved = QStringLiteral("RESOLVED");

} // namespace tarq::Status
