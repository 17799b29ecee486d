#pragma once

#include <QObject>
#include <QString>

namespace tarq {

class Store;

// The role of an agent the engine made, by the agent's id, as its stored record in "agents"
// tells it: what the window needs to name who wrote a revision of a file, whose record keeps
// only the writer's id. It reads the store it is given on every call and never throws; an id
// without a record, or a record without a role, has the empty role. The window reaches it as
// the context property "agentRoles", beside the backend.
class AgentRoles : public QObject
{
    Q_OBJECT

public:
    explicit AgentRoles(const Store &store, QObject *parent = nullptr);

    Q_INVOKABLE QString roleOf(const QString &agentId) const;

private:
    const Store &store;
};

} // namespace tarq
