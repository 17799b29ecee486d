#include "engine/Engine.h"

#include "base/Core.h"

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// A node's file is sent back at most this many times in all, and a task runs at most this
// many final fix cycles.
constexpr int nodeFixLimit = 5;
constexpr int finalFixLimit = 6;
constexpr qsizetype reasonCharacters = 1800;

const QString finalFixFailure
    = u"Финальная проверка не пройдена после исправлений. Файлы сохранены. Причина: "_s;

QString reason(const QJsonObject &verdict)
{
    QStringList issues;
    for (const QJsonValue &issue : verdict.value(u"issues").toArray())
        issues.append(issue.toString());
    return issues.join(u"; "_s).left(reasonCharacters);
}

} // namespace

// The validator's objections go back to the code node whose file they name, or to the first
// code node; a plan without one is planned again.
void Engine::finalFix(const QJsonObject &verdict)
{
    const QString text = json(verdict);
    qsizetype target = -1;
    for (qsizetype index = 0; index < graph.nodes.size(); ++index) {
        const Node &node = graph.nodes.at(index);
        if (node.kind != u"code")
            continue;
        if (target < 0)
            target = index;
        const QString path = node.input.value(u"path").toString();
        // An empty path occurs in every text and names nothing.
        if (!path.isEmpty() && text.contains(path)) {
            target = index;
            break;
        }
    }
    if (target < 0) {
        planning();
        return;
    }
    Node &node = graph.nodes[target];
    const int attempts = node.input.value(u"fix_attempts").toInt();
    const int cycles = spec.value(u"final_fix_cycles").toInt();
    if (attempts >= nodeFixLimit || cycles >= finalFixLimit) {
        fail(finalFixFailure + reason(verdict));
        return;
    }
    spec.insert(u"final_fix_cycles"_s, cycles + 1);
    node.input.insert(u"fix_attempts"_s, attempts + 1);
    node.status = u"REVISION_REQUIRED"_s;
    stage(u"EXECUTION"_s);
    codeNode(int(target), QJsonArray {verdict});
}

} // namespace tarq
