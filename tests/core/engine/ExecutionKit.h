#pragma once

#include "EngineTestKit.h"

#include "workspace/FileRevision.h"

#include <QDir>
#include <QFile>

#include <utility>

// What the tests of the execution phase share on top of the engine kit: plans, scripted
// answers of the coding agent, the reviewers and the coordinator, and a way to wait for the
// request of one role.
namespace tarq::test {

using namespace Qt::StringLiterals;

inline QJsonObject planNode(const QString &id, const QString &kind, const QJsonObject &input = {},
    const QStringList &dependencies = {}, int priority = 1)
{
    return {
        {u"id"_s, id},
        {u"title"_s, u"Шаг "_s + id},
        {u"kind"_s, kind},
        {u"dependencies"_s, QJsonArray::fromStringList(dependencies)},
        {u"input"_s, input},
        {u"priority"_s, priority},
    };
}

inline QJsonObject codeStep(
    const QString &id, const QString &path, const QStringList &dependencies = {})
{
    return planNode(id, u"code"_s, {{u"path"_s, path}}, dependencies);
}

using FileList = QList<std::pair<QString, QString>>; // path, content

inline QJsonObject filesObject(const FileList &files)
{
    QJsonArray list;
    for (const auto &[path, content] : files)
        list.append(QJsonObject {{u"path"_s, path}, {u"content"_s, content}});
    return {{u"files"_s, list}};
}

inline QString filesAnswer(const FileList &files)
{
    return json(filesObject(files));
}

inline QString coordinatorAnswer(const QString &summary = u"Исправляю без вопроса"_s)
{
    return json(QJsonObject {{u"needs_user"_s, false}, {u"summary"_s, summary}});
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

struct ExecutionKit : EngineKit
{
    // Puts a task under way, as the start of a task would, with the write grant a task that
    // is not a preview gets.
    void beginWriting(const QString &phase = u"EXECUTION"_s)
    {
        begin(phase);
        permissions.grants.append(Grant {
            .tool = u"write_file"_s,
            .taskId = engine.taskId,
            .projectId = projectId,
            .fingerprint = {},
            .scope = u"CURRENT_TASK"_s,
            .level = PermissionLevel::Write,
        });
    }

    void activate(const QJsonArray &nodes, bool preview = false)
    {
        engine.plan = {{u"nodes"_s, nodes}};
        engine.simulation = preview;
        engine.activatePlan();
    }

    // The oldest waiting request of the role, once one has arrived; a request without id
    // when none came.
    LLMRequest awaitRole(const QString &role) { return fake.pending(pendingOf(role)); }

    // Both reviewers of one file answer the same in both rounds, when there are two.
    bool review(const QString &verdict, const QStringList &issues = {})
    {
        const QString text = verdictAnswer(verdict, issues);
        const int rounds = verdict == u"APPROVE" && issues.isEmpty() ? 1 : 2;
        for (int round = 0; round < rounds; ++round) {
            if (!answerRole(u"correctness_reviewer"_s, text)
                || !answerRole(u"integration_reviewer"_s, text))
                return false;
        }
        return true;
    }

    // The messages of the events of the type, in order.
    QStringList messagesOf(const QString &type) const
    {
        QStringList messages;
        for (const QJsonObject &event : eventsOf(type))
            messages.append(event.value(u"message").toString());
        return messages;
    }

    int indexOf(const QString &nodeId) const
    {
        for (qsizetype index = 0; index < engine.graph.nodes.size(); ++index) {
            if (engine.graph.nodes.at(index).id == nodeId)
                return int(index);
        }
        return -1;
    }

    const Node &nodeOf(const QString &nodeId) const
    {
        return engine.graph.nodes.at(indexOf(nodeId));
    }

    QString inProject(const QString &relative) const
    {
        return QDir(workspace.root).filePath(relative);
    }

    QStringList requestedRoles() const
    {
        QStringList roles;
        for (const LLMRequest &request : fake.requests)
            roles.append(request.role);
        return roles;
    }

    qsizetype requestsOf(const QString &role) const { return requestedRoles().count(role); }
};

} // namespace tarq::test
