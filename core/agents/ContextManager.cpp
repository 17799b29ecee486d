#include "agents/ContextManager.h"

#include "base/Core.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// The length of a value's compact JSON text as it appears inside an array. Compact JSON
// has no indentation, so a value's text does not depend on where it stands, and the
// length of the whole object is the sum of its parts.
qint64 textLength(const QJsonValue &value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped).size() - 2; // without the enclosing brackets
}

} // namespace

QJsonObject ContextManager::select(
    const QJsonObject &task, const QJsonObject &artifact, const QJsonArray &memory, int limit)
{
    QJsonObject result {{u"task"_s, task}, {u"artifact"_s, artifact}, {u"memory"_s, QJsonArray {}}};
    const qint64 base = tarq::json(result).size();
    require(base <= limit, u"Selected context exceeds configured limit"_s);

    // Measured incrementally: each entry adds its own text, and every entry after the first
    // adds a separating comma. This chooses exactly the entries that measuring the whole
    // object after each addition would choose, without re-serialising it every time.
    QJsonArray chosen;
    qint64 length = base;
    for (qsizetype i = memory.size() - 1; i >= 0; --i) {
        const QJsonValue entry = memory.at(i);
        const qint64 added = textLength(entry) + (chosen.isEmpty() ? 0 : 1);
        if (length + added > limit)
            break;
        length += added;
        chosen.append(entry);
    }
    result.insert(u"memory"_s, chosen);
    return result;
}

} // namespace tarq
