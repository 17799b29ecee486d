#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/WholeNumber.h"
#include "store/Store.h"
#include "workspace/Workspace.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// The coding agent's requests: what it is told about a code node, and long prose documents
// asked for part by part. Its answers go on to EngineWrites.cpp.

namespace tarq {

namespace {

// A document of at least this many characters is written in parts.
constexpr int documentThreshold = 12000;
// The most new characters asked of one part, and the tail of the text so far it is shown.
constexpr int partChars = 6000;
// A part must bring at least this many characters (fewer only when fewer are missing).
constexpr int leastPartChars = 300;
constexpr int mostParts = 50;
// The most characters of a dependency's content passed on to the coding agent.
constexpr int dependencyChars = 12000;

bool documentMode(const Node &node)
{
    const QString path = node.input.value(u"path").toString().toLower();
    return wholeInt(node.input.value(u"min_chars")).value_or(0) >= documentThreshold
        && (path.endsWith(u".md") || path.endsWith(u".txt"));
}

} // namespace

QJsonObject Engine::plainNode(const Node &node)
{
    QJsonObject plain = node.toJson();
    plain.remove(u"output"_s);
    return plain;
}

void Engine::codeNode(int index, const QJsonArray &fixes)
{
    nodeAt(index).status = Status::Running;
    if (!fixes.isEmpty())
        requeueVerification();
    const Node &node = nodeAt(index);
    // A document is continued from its own parts, never from the file it replaces.
    if (documentMode(node)) {
        const int target = wholeInt(node.input.value(u"min_chars")).value_or(0);
        documentPart(index, codeContext(index, fixes, false), QString(), target, 1);
        return;
    }
    enqueue(u"coding"_s, codeContext(index, fixes, true),
        [this, index](const QJsonObject &answer) { writeCodeResult(index, answer); });
}

// The checks run again once the fixed file is written.
void Engine::requeueVerification()
{
    for (Node &node : graph.nodes) {
        const QJsonValue verification = node.input.value(u"verification");
        if (node.kind == u"tool" && verification.isBool() && verification.toBool()
            && node.status == Status::Completed) {
            node.status = Status::Queued;
            node.output = {};
        }
    }
}

QJsonObject Engine::codeContext(int index, const QJsonArray &fixes, bool withPreviousFile)
{
    const Node &node = nodeAt(index);
    QJsonObject context {
        {u"node"_s, plainNode(node)},
        {u"structure"_s, structure},
        {u"dependencies"_s, dependencyOutputs(node)},
    };
    if (withPreviousFile) {
        const QString path = node.input.value(u"path").toString();
        QJsonObject previous = workspace.latest(path);
        if (!previous.isEmpty() && !previous.value(u"deleted").toBool()) {
            previous.insert(u"content"_s, QString::fromUtf8(workspace.read(path)));
            context.insert(u"previous_file"_s, previous);
        }
    }
    if (!fixes.isEmpty())
        context.insert(u"fixes"_s, fixes);
    return context;
}

QJsonArray Engine::dependencyOutputs(const Node &node) const
{
    QJsonArray outputs;
    for (const Node &dependency : graph.nodes) {
        if (!node.dependencies.contains(dependency.id))
            continue;
        QJsonObject output = dependency.output;
        const QString content = output.value(u"content").toString();
        if (content.size() > dependencyChars) {
            output.insert(u"content"_s, leftWhole(content, dependencyChars));
            output.insert(u"content_truncated"_s, true);
        }
        outputs.append(output);
    }
    return outputs;
}

void Engine::documentPart(
    int index, const QJsonObject &context, const QString &accepted, int target, int part)
{
    const int length = int(accepted.size());
    QJsonObject asked = context;
    asked.insert(u"segment"_s,
        QJsonObject {
            {u"index"_s, part},
            {u"current_chars"_s, length},
            {u"target_chars"_s, target},
            {u"minimum_new_chars"_s, std::min(target - length, partChars)},
            {u"previous_tail"_s, rightWhole(accepted, partChars)},
            {u"final_segment"_s, length + partChars >= target},
        });
    const DocumentProgress progress {
        .index = index,
        .context = asked,
        .accepted = accepted,
        .target = target,
        .part = part,
    };
    const qint32 askedIn = generation;
    enqueue(u"coding"_s, asked, [this, progress, askedIn](const QJsonObject &answer) {
        if (generation == askedIn && busy())
            addDocumentPart(progress, answer);
    });
}

void Engine::addDocumentPart(const DocumentProgress &progress, const QJsonObject &answer)
{
    const QJsonArray files = answer.value(u"files").toArray();
    require(files.size() == 1, u"Для части документа нужен один файл"_s);
    QJsonObject file = files.first().toObject();
    const Node &node = nodeAt(progress.index);
    require(
        file.value(u"path") == node.input.value(u"path"), u"Часть документа изменила путь файла"_s);
    const QString content = file.value(u"content").toString();
    const qsizetype missing = progress.target - progress.accepted.size();
    require(content.trimmed().size() >= std::min<qsizetype>(missing, leastPartChars),
        u"Модель не добавила содержательную часть документа"_s);

    const QString text = progress.accepted + content;
    store.put(u"artifacts"_s, taskId + u':' + node.id + u":draft"_s, taskId,
        QJsonObject {
            {u"type"_s, u"DocumentDraft"_s},
            {u"path"_s, file.value(u"path")},
            {u"content"_s, text},
            {u"part"_s, progress.part},
        });
    if (!announce(u"AutomaticCorrection"_s,
            u"Документ: подготовлено %1 из %2 символов"_s.arg(text.size()).arg(progress.target)))
        return;
    if (text.size() < progress.target) {
        require(progress.part < mostParts,
            u"Документ сохранён в черновиках: достигнут предел частей"_s);
        // The next part is asked from the event loop, so that other work runs in between.
        QTimer::singleShot(0, this, bound([this, progress, text] {
            documentPart(
                progress.index, progress.context, text, progress.target, progress.part + 1);
        }));
        return;
    }
    file.insert(u"content"_s, text);
    writeCodeResult(progress.index, QJsonObject {{u"files"_s, QJsonArray {file}}});
}

} // namespace tarq
