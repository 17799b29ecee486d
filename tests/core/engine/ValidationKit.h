#pragma once

#include "EngineTestKit.h"

#include "workspace/FileRevision.h"

// What the tests of the final validation share: an engine past its execution, whose project
// files were written and reviewed through the workspace as the execution leaves them.
namespace tarq::test {

using namespace Qt::StringLiterals;

struct ValidationKit : EngineKit
{
    QStringList log; // "type message" of every event and "finished status", in order

    explicit ValidationKit(const QString &phase = u"VALIDATION"_s)
    {
        QObject::connect(&bus, &EventBus::event, &bus, [this](const QJsonObject &event) {
            log.append(event.value(u"type").toString() + u' ' + event.value(u"message").toString());
        });
        QObject::connect(&engine, &Engine::finished, &engine,
            [this](const QString &status) { log.append(u"finished "_s + status); });
        begin(phase);
        log.clear();
    }

    // A completed code node whose file the engine wrote (or rewrote) and had reviewed.
    Node written(const QString &id, const QString &path, const QByteArray &content)
    {
        const int revision = FileRevision::revisionOf(workspace.latest(path));
        const QJsonObject record = workspace.write(path, content, u"coding"_s, revision);
        Node made = node(id, u"COMPLETED"_s);
        made.input = {{u"path"_s, path}};
        made.output = record;
        made.revision = record.value(u"revision").toInt();
        return made;
    }

    void addFix(const QString &status, const QString &task)
    {
        const QString fixId = id();
        store.put(u"fix_requests"_s, fixId, task,
            {{u"id"_s, fixId}, {u"node_id"_s, u"page"_s}, {u"status"_s, status}});
    }

    // The waiting request for the role, once the engine has sent it; a request with an
    // empty role when none came.
    LLMRequest sent(const QString &role)
    {
        LLMRequest found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString &waiting : fake.pendingIds()) {
                    if (fake.pending(waiting).role == role) {
                        found = fake.pending(waiting);
                        return true;
                    }
                }
                return false;
            },
            5000);
        return found;
    }

    // Answers the waiting request of the role with the text.
    bool answer(const QString &role, const QString &text, int inputTokens = 0, int outputTokens = 0)
    {
        const LLMRequest request = sent(role);
        return !request.role.isEmpty()
            && fake.replyText(request.id, text, inputTokens, outputTokens);
    }

    QList<QJsonObject> finalReports() const
    {
        QList<QJsonObject> reports;
        for (const QJsonValue &row : store.list(u"artifacts"_s, engine.taskId)) {
            if (row.toObject().value(u"type").toString() == u"FinalReport")
                reports.append(row.toObject());
        }
        return reports;
    }

    QJsonObject runOf(const QString &role) const
    {
        for (const QJsonObject &run : engine.runs) {
            if (run.value(u"logical_role").toString() == role)
                return run;
        }
        return {};
    }
};

// A command node that ran and succeeded.
inline Node commandNode(const QString &id)
{
    Node made = node(id, u"COMPLETED"_s);
    made.kind = u"tool"_s;
    made.title = u"Собрать проект"_s;
    made.input = {{u"program"_s, u"/bin/true"_s}, {u"arguments"_s, QJsonArray()}};
    made.output = {{u"success"_s, true}, {u"exit_code"_s, 0}};
    return made;
}

// A review answer as the judges' contract has it.
inline QString reviewAnswer(const QString &decision, const QJsonArray &issues = {})
{
    return json({
        {u"verdict"_s, decision},
        {u"issues"_s, issues},
        {u"required_changes"_s, QJsonArray()},
        {u"confidence"_s, 0.9},
    });
}

} // namespace tarq::test
