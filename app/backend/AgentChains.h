#pragma once

#include <QJsonArray>
#include <QSet>
#include <QString>

namespace tarq {

// The chains of custom agents. Agent B waits for agent A when A's id is in B's "after"
// array; agents joined by such links, in either direction, form a linked group that always
// works before one stage, its common "parent". Each edit takes the roster (the
// "custom_agents" array) by value and returns the edited copy; an edit that can break a
// chain rule runs validateAgentWorkflow on the copy, so a refusal (thrown through
// tarq::require) leaves the caller's roster as it was.

// The ids of the linked group of id: id itself (even when no agent has it) and every id
// reached over links followed in both directions. A missing or non-text id or link counts
// as the empty id. The group may hold ids that name no agent.
QSet<QString> component(const QJsonArray &agents, const QString &id);

// Moves the linked group of id under parent, a built-in role, or under no stage when parent
// is empty; links, modes and kinds stay. Refuses "Выберите этап" for any other parent,
// "Агент не найден" when the group holds no agent, and a broken chain rule with its text.
QJsonArray withGroupUnder(QJsonArray agents, const QString &id, const QString &parent);

// Makes `to` wait for `from`, both custom agents (when an id occurs twice, the last one
// counts). The merged group goes under to's stage, else from's, else "coding", all in chain
// mode, a delegate becoming a specialist. Refuses "Выберите двух разных агентов" unless both
// exist and differ, and a link that breaks a chain rule (a cycle among them) with its text.
QJsonArray withLink(QJsonArray agents, const QString &from, const QString &to);

// `to` no longer waits for `from`. Never refuses; stages, modes and kinds stay, so each part
// of a split group keeps its stage.
QJsonArray withoutLink(QJsonArray agents, const QString &from, const QString &to);

// The roster without agent id, and without every link to it: each agent kept gets an "after"
// array, empty when it had none. Removing links breaks no chain rule, so it never refuses.
QJsonArray withoutAgent(const QJsonArray &agents, const QString &id);

// The roster with the five-agent design-to-review chain appended under "coding", each agent
// with a fresh id. Refuses "Для шаблона нужно 5 свободных мест" when more than 19 agents
// exist, and a broken chain rule with its text.
QJsonArray withWorkflowTemplate(QJsonArray agents);

} // namespace tarq
