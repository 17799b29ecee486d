#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarq {

// The rules a custom agent's record keeps on its own, apart from the chains it is linked in.

// At most this many custom agents; the limit is reached by adding while one fewer exist.
constexpr qsizetype customAgentLimit = 24;
constexpr qsizetype agentNameLimit = 60;
constexpr qsizetype agentRulesLimit = 8000;

// A fresh id for a new custom agent: "custom_" and a new random id, 43 characters.
QString newCustomAgentId();

// The key store's target of the key of an agent's own endpoint: "TARQ:agent:" and its id.
QString agentCredentialTarget(const QString &agentId);

// The first custom agent with that id, if any (an element that is no object is no agent).
std::optional<QJsonObject> customAgentOf(const QJsonArray &agents, const QString &id);

// Whether the id names an agent of the roster: a built-in role or one of the custom agents.
bool isRosterAgent(const QJsonArray &agents, const QString &id);

// Applies edit to every agent of the roster whose id is in ids (an element that is no object
// is no agent); returns how many it edited. The roster may hold an id twice: each counts.
qsizetype editAgents(
    QJsonArray &agents, const QSet<QString> &ids, const std::function<void(QJsonObject &)> &edit);

// The 20 kinds of work an agent may be given, in the order the interface lists them.
QStringList agentTaskIds();

// Which attachments of a request an agent with these tasks may be given: "both" for a picture
// task ("photo" or "ocr") together with "video", "photo" or "video" for one of them alone,
// and the empty text when it has neither.
QString mediaAnalysisFor(const QStringList &tasks);

// A priority within 0..100, the order of start among agents ready at the same time.
int boundedPriority(int priority);

// The mode that goes with a kind: a delegate is kept out of the chains, every other kind
// runs in the chain of its stage.
QString modeForKind(const QString &kind);

} // namespace tarq
