#include "engine/Engine.h"

#include "base/Core.h"
#include "engine/FixLimits.h"
#include "workspace/Workspace.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tarq {

namespace {

// What the validator may read of the project's files: at most this many characters of one
// file and of all of them together.
constexpr qsizetype fileCharacters = 12000;
constexpr qsizetype allFileCharacters = 64000;

// A task runs at most this many final fix cycles.
constexpr int finalFixLimit = 6;

const QString finalFixFailure
    = u"Финальная проверка не пройдена после исправлений. Файлы сохранены. Причина: "_s;

} // namespace

void Engine::finalValidation()
{
    // A check that was added restarts the scheduling; the validation comes back once it ran.
    if (prepareProjectChecks() || prepareBrowserCheck() || !stage(Phase::Validation))
        return;
    const QJsonArray graphList = validationGraph();
    const QJsonArray files = validationFiles();
    const QJsonObject context {{u"graph"_s, graphList}, {u"tokens"_s, budget.used}};
    enqueue(u"observer"_s, context, [this, graphList, files](const QJsonObject &answer) {
        observerAnswered(answer, graphList, files);
    });
}

// The observer sees no file text at all, only how long each node's stored content is.
QJsonArray Engine::validationGraph() const
{
    QJsonArray list;
    for (const Node &node : graph.nodes) {
        QJsonObject entry = node.toJson();
        QJsonObject output = node.output;
        const qsizetype characters = output.value(u"content").toString().size();
        output.remove(u"content"_s);
        // The exact bytes of a file that is not UTF-8 text are its content as well.
        output.remove(u"content_base64"_s);
        output.insert(u"content_chars"_s, characters);
        entry.insert(u"output"_s, output);
        list.append(entry);
    }
    return list;
}

// Files are read as they are now, in plan order. Once the shared allowance is spent, later
// files still get their entry, so the validator knows they exist.
QJsonArray Engine::validationFiles() const
{
    QJsonArray files;
    qsizetype left = allFileCharacters;
    for (const Node &node : graph.nodes) {
        if (node.kind != u"code")
            continue;
        const QString path = node.input.value(u"path").toString();
        const QString text = QString::fromUtf8(workspace.read(path));
        const QString content = leftWhole(text, std::min({fileCharacters, text.size(), left}));
        left -= content.size();
        files.append(QJsonObject {
            {u"path"_s, path},
            {u"content"_s, content},
            {u"truncated"_s, content.size() < text.size()},
            {u"revision"_s, node.revision},
        });
    }
    return files;
}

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
    if (attempts >= fixAttemptLimit || cycles >= finalFixLimit) {
        fail(finalFixFailure + fixFailureReason(verdict.value(u"issues").toArray()));
        return;
    }
    spec.insert(u"final_fix_cycles"_s, cycles + 1);
    node.input.insert(u"fix_attempts"_s, attempts + 1);
    node.status = Status::RevisionRequired;
    if (stage(Phase::Execution))
        codeNode(int(target), QJsonArray {verdict});
}

} // namespace tarq
