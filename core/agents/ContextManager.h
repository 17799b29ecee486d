#pragma once

#include <QJsonArray>
#include <QJsonObject>

namespace tarq {

// Chooses which project memory entries travel with a model request. The result is the
// context object {task, artifact, memory} whose compact JSON text is at most limit
// characters (UTF-16 code units) long, whatever the size of the inputs.
class ContextManager
{
public:
    ContextManager() = delete;

    // Walks memory (oldest first) from its newest entry back and takes entries while the
    // whole object still fits; the first entry that does not fit ends the walk. Entries are
    // copied unchanged, newest first. Throws "Selected context exceeds configured limit"
    // when task and artifact alone do not fit.
    static QJsonObject select(
        const QJsonObject &task, const QJsonObject &artifact, const QJsonArray &memory, int limit);
};

} // namespace tarq
