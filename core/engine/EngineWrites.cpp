#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "model/WholeNumber.h"
#include "tools/ToolRouter.h"
#include "workspace/FileRevision.h"
#include "workspace/Workspace.h"

#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

// A coding answer becomes project files: checked against the node, sent back for correction,
// split into nodes of their own for extra files, and written through the tool router with the
// revision last seen, so that no write overwrites a change it did not know about.

namespace tarq {

namespace {

// Correction requests a node may get for unusable answers, over its whole life.
constexpr int mostRepairs = 3;
// The graph may grow to its limit of 64 nodes by an answer's extra files: the answering node
// is already counted.
constexpr qsizetype mostNodesWithFiles = 65;

bool listsSeveralPaths(const QString &path)
{
    return path.contains(u',') || path.contains(u';') || path.contains(u'\n');
}

QString jsonFault(const QString &content)
{
    QJsonParseError parsed;
    QJsonDocument::fromJson(content.toUtf8(), &parsed);
    return parsed.error == QJsonParseError::NoError ? QString() : parsed.errorString();
}

} // namespace

void Engine::writeCodeResult(int index, const QJsonObject &answer)
{
    const QJsonArray files = answer.value(u"files").toArray();
    QString expected = nodeAt(index).input.value(u"path").toString();
    adoptPath(index, files, expected);
    const QString fault = answerFault(index, files, expected);
    if (!fault.isEmpty()) {
        correctAnswer(index, expected, fault);
        return;
    }
    // Each write may end the task, and a listener may even start the next one.
    const qint32 writtenIn = generation;
    const QList<std::pair<int, QJsonObject>> companions = splitAnswer(index, files, expected);
    for (const auto &[companion, file] : companions) {
        if (generation != writtenIn)
            return;
        writeCodeResult(companion, QJsonObject {{u"files"_s, QJsonArray {file}}});
    }
    if (generation != writtenIn)
        return;
    for (const QJsonValue &file : files) {
        if (file.toObject().value(u"path").toString() == expected) {
            writeFile(index, file.toObject());
            return;
        }
    }
}

// A node planned for a list of files takes the answer's first file as its own.
void Engine::adoptPath(int index, const QJsonArray &files, QString &expected)
{
    if (files.size() < 2 || !(expected.isEmpty() || listsSeveralPaths(expected)))
        return;
    const QString first = files.first().toObject().value(u"path").toString();
    if (expected.isEmpty() || expected.contains(first)) {
        expected = first;
        nodeAt(index).input.insert(u"path"_s, first);
    }
}

// The first reason the answer cannot be used, or an empty text. A path the workspace refuses
// is no mistake to correct: it throws.
QString Engine::answerFault(int index, const QJsonArray &files, const QString &expected)
{
    QString fault;
    bool primary = false;
    QStringList seen;
    for (const QJsonValue &entry : files) {
        const QString path = entry.toObject().value(u"path").toString();
        workspace.resolve(path);
        if (path.endsWith(u".json", Qt::CaseInsensitive)) {
            const QString parser = jsonFault(entry.toObject().value(u"content").toString());
            if (!parser.isEmpty()) {
                fault = u"Ошибка JSON в "_s + path + u": "_s + parser;
                break;
            }
        }
        const QString folded = path.toCaseFolded();
        if (seen.contains(folded)) {
            fault = u"Повторяющийся путь файла: "_s + path;
            break;
        }
        seen.append(folded);
        if (path == expected)
            primary = true;
        bool owned = false;
        for (qsizetype other = 0; other < graph.nodes.size() && !owned; ++other) {
            const Node &node = graph.nodes.at(other);
            owned = other != index && node.kind == u"code"
                && node.input.value(u"path").toString().compare(path, Qt::CaseInsensitive) == 0;
        }
        if (owned) {
            fault = u"Файл уже поручен другому узлу: "_s + path;
            break;
        }
    }
    if (!primary && fault.isEmpty())
        fault = u"В ответе отсутствует ожидаемый файл: "_s + expected;
    if (graph.nodes.size() + files.size() > mostNodesWithFiles)
        fault = u"Слишком много файлов в одном этапе"_s;
    return fault;
}

void Engine::correctAnswer(int index, const QString &expected, const QString &fault)
{
    Node &node = nodeAt(index);
    const int repairs = wholeInt(node.input.value(u"output_repairs")).value_or(0);
    if (repairs >= mostRepairs) {
        fail(u"Не удалось исправить формат файлов после трёх попыток: "_s + fault);
        return;
    }
    node.input.insert(u"output_repairs"_s, repairs + 1);
    if (!announce(u"AutomaticCorrection"_s, u"Уточняю список файлов: "_s + fault))
        return;
    const QJsonObject fix {
        {u"issues"_s, QJsonArray {fault}},
        {u"required_changes"_s,
            QJsonArray {u"Верни только полный файл "_s + expected
                + u". Не изменяй пути других узлов. Дополнительные файлы должны иметь "
                  u"уникальные пути внутри проекта."_s}},
    };
    codeNode(index, QJsonArray {fix});
}

// Every extra file becomes a node of its own, and the work that waited for the answering node
// now waits for these too. Returns the new nodes' indexes with their files.
QList<std::pair<int, QJsonObject>> Engine::splitAnswer(
    int index, const QJsonArray &files, const QString &expected)
{
    const Node answering = nodeAt(index);
    QList<std::pair<int, QJsonObject>> companions;
    QStringList added;
    for (const QJsonValue &entry : files) {
        const QJsonObject file = entry.toObject();
        const QString path = file.value(u"path").toString();
        if (path == expected)
            continue;
        Node companion = answering;
        companion.id = id();
        companion.title = u"Создать "_s + path;
        companion.input.insert(u"path"_s, path);
        companion.input.remove(u"output_repairs"_s);
        companion.input.remove(u"fix_attempts"_s);
        companion.output = {};
        companion.revision = 0;
        companion.status = Status::Running;
        added.append(companion.id);
        graph.nodes.append(companion);
        companions.append({int(graph.nodes.size() - 1), file});
    }
    if (companions.isEmpty())
        return companions;
    for (Node &node : graph.nodes) {
        if (node.dependencies.contains(answering.id))
            node.dependencies.append(added);
    }
    graph.validate();
    QJsonArray planned;
    for (const Node &node : std::as_const(graph.nodes))
        planned.append(plainNode(node));
    plan.insert(u"nodes"_s, planned);
    if (announce(u"AutomaticCorrection"_s,
            u"Разделил ответ на %1 файлов. Каждый будет проверен отдельно."_s.arg(files.size())))
        persist();
    return companions;
}

void Engine::writeFile(int index, const QJsonObject &file)
{
    const QString path = file.value(u"path").toString();
    const qint32 askedIn = generation;
    const Agent coder = roleAgent(u"coding"_s);
    // A listener of the new agent's event may have ended the task; nothing is written for it.
    if (generation != askedIn)
        return;
    const QJsonObject arguments {
        {u"path"_s, path},
        {u"content"_s, file.value(u"content")},
        {u"expected_revision"_s, FileRevision::revisionOf(workspace.latest(path))},
    };
    tools.execute(taskId, coder.id, coder.allowedTools, u"write_file"_s, arguments,
        bound([this, index](const QJsonObject &result) { onFileWritten(index, result); }));
}

void Engine::onFileWritten(int index, const QJsonObject &result)
{
    if (!result.value(u"success").toBool()) {
        const QString error = result.value(u"error").toString();
        fail(error.isEmpty() ? u"File write failed"_s : error);
        return;
    }
    const QJsonObject record = result.value(u"revision").toObject();
    Node &node = nodeAt(index);
    node.output = record;
    node.revision = FileRevision::revisionOf(record);
    node.status = Status::Reviewing;
    if (announce(u"FileModified"_s,
            record.value(u"path").toString() + u" rev"_s + QString::number(node.revision), record))
        reviewFile(index, record);
}

} // namespace tarq
