#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "engine/FixLimits.h"
#include "model/WholeNumber.h"
#include "store/Store.h"
#include "workspace/Workspace.h"

using namespace Qt::StringLiterals;

// Every written file is reviewed before its node completes. Objections become fix requests
// bound to the reviewed revision, and the node goes back to the coding agent with them, a
// limited number of times.

namespace tarq {

namespace {

QString issuesOf(const QJsonArray &reviews)
{
    QJsonArray issues;
    for (const QJsonValue &review : reviews) {
        for (const QJsonValue &issue : review.toObject().value(u"issues").toArray())
            issues.append(issue);
    }
    return fixFailureReason(issues);
}

} // namespace

void Engine::reviewFile(int index, const QJsonObject &result)
{
    const QJsonObject context {
        {u"file"_s, result},
        {u"node"_s, plainNode(nodeAt(index))},
        {u"structure"_s, structure},
    };
    judges({u"correctness_reviewer"_s, u"integration_reviewer"_s}, context,
        [this, index, result](const QString &verdict, const QJsonArray &reviews) {
            onFileReviewed(index, result, verdict, reviews);
        });
}

void Engine::onFileReviewed(
    int index, const QJsonObject &revision, const QString &verdict, const QJsonArray &reviews)
{
    // A review of a revision that has since been replaced says nothing about the file.
    require(!workspace.stale(revision.value(u"path").toString(),
                wholeInt(revision.value(u"revision")).value_or(0)),
        u"Stale review rejected"_s);
    if (verdict != u"APPROVE") {
        requestFixes(index, revision, reviews);
        return;
    }
    Node &node = nodeAt(index);
    node.status = Status::Completed;
    resolveFixes(node);
    if (persist())
        scheduleNodes();
}

void Engine::resolveFixes(const Node &node)
{
    for (const QJsonValue &row : store.list(u"fix_requests"_s, taskId)) {
        QJsonObject fix = row.toObject();
        if (fix.value(u"node_id").toString() != node.id
            || fix.value(u"status").toString() != Status::Open)
            continue;
        fix.insert(u"status"_s, Status::Resolved);
        fix.insert(u"resolved_revision"_s, node.revision);
        store.put(u"fix_requests"_s, fix.value(u"id").toString(), taskId, fix);
    }
}

void Engine::requestFixes(int index, const QJsonObject &revision, const QJsonArray &reviews)
{
    const QString path = revision.value(u"path").toString();
    Node &node = nodeAt(index);
    const int attempts = wholeInt(node.input.value(u"fix_attempts")).value_or(0);
    if (attempts >= fixAttemptLimit) {
        fail(u"Не удалось устранить замечания к "_s + path
            + u" после пяти исправлений. Файлы сохранены. Причина: "_s + issuesOf(reviews));
        return;
    }
    node.input.insert(u"fix_attempts"_s, attempts + 1);
    const QString nodeId = node.id;
    QJsonArray fixes;
    for (const QJsonValue &entry : reviews) {
        const QJsonObject review = entry.toObject();
        if (review.value(u"verdict").toString() == u"APPROVE")
            continue;
        const QJsonObject fix {
            {u"id"_s, id()},
            {u"node_id"_s, nodeId},
            {u"file"_s, path},
            {u"revision"_s, revision.value(u"revision")},
            {u"severity"_s, u"ERROR"_s},
            {u"reviewer"_s, review.value(u"reviewer")},
            {u"description"_s, review.value(u"issues")},
            {u"proposed_solution"_s, review.value(u"required_changes")},
            {u"status"_s, Status::Open},
        };
        store.put(u"fix_requests"_s, fix.value(u"id").toString(), taskId, fix);
        fixes.append(fix);
        // The node of a task that a listener ended keeps its end status.
        if (!announce(u"FixRequested"_s, u"Revision-bound fix queued"_s, fix))
            return;
    }
    nodeAt(index).status = Status::RevisionRequired;
    if (!persist())
        return;
    consult(
        u"code"_s, QJsonObject {{u"file"_s, revision}, {u"fixes"_s, fixes}}, [this, index, fixes] {
            // The coordinator may have asked the user first, which left the phase.
            if (stage(Phase::Execution))
                codeNode(index, fixes);
        });
}

} // namespace tarq
