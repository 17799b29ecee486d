#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "workspace/Workspace.h"

using namespace Qt::StringLiterals;

// Plan activation and the scheduling passes of the execution phase: which node starts when,
// and how MCP and research nodes are carried out. Code nodes continue in EngineCode.cpp.

namespace tarq {

namespace {

// The counts and fixes the engine keeps in a node's input. A plan that brings them would lift
// a limit, use one up before the work began or hand the coding agent fixes nobody asked for.
const QStringList engineCounts {
    u"fix_attempts"_s,
    u"output_repairs"_s,
    u"recovery_attempts"_s,
    u"recovery_fixes"_s,
};

} // namespace

Node &Engine::nodeAt(int index)
{
    require(index >= 0 && index < graph.nodes.size(), u"Unknown node"_s);
    return graph.nodes[index];
}

void Engine::activatePlan()
{
    graph.load(plan.value(u"nodes").toArray());
    for (Node &node : graph.nodes) {
        node.status = Status::Queued;
        node.output = {};
        node.revision = 0;
        for (const QString &key : engineCounts)
            node.input.remove(key);
    }
    const QJsonObject build = spec.value(u"build_command").toObject();
    if (!build.isEmpty()) {
        addBuildCheck(build);
        // The added node may pass the node limit, and a code node that depends on the build
        // closes a cycle through it.
        graph.validate();
    }
    if (simulation) {
        stage(Phase::Preview);
        return;
    }
    execution();
}

// The build runs once, after every code node: a tool node of the plan that already runs the
// same command is made the check, else one is added.
void Engine::addBuildCheck(const QJsonObject &build)
{
    qsizetype check = -1;
    for (qsizetype index = 0; index < graph.nodes.size(); ++index) {
        const Node &node = graph.nodes.at(index);
        if (node.kind == u"tool" && node.input.value(u"program") == build.value(u"program")
            && node.input.value(u"arguments") == build.value(u"arguments"))
            check = index;
    }
    if (check < 0) {
        Node made;
        made.id = id();
        made.title = u"Проверить сборку"_s;
        made.kind = u"tool"_s;
        made.input = build;
        made.priority = 1;
        graph.nodes.append(made);
        check = graph.nodes.size() - 1;
    }
    QStringList codeNodes;
    for (const Node &node : std::as_const(graph.nodes)) {
        if (node.kind == u"code")
            codeNodes.append(node.id);
    }
    Node &taken = graph.nodes[check];
    taken.input.insert(u"verification"_s, true);
    for (const QString &codeNode : std::as_const(codeNodes)) {
        if (!taken.dependencies.contains(codeNode))
            taken.dependencies.append(codeNode);
    }
}

void Engine::execution()
{
    const QJsonObject checkpoint = workspace.checkpoint(taskId, graph.toJson());
    if (announce(u"CheckpointCreated"_s, u"Before execution"_s, checkpoint)
        && stage(Phase::Execution))
        scheduleNodes();
}

void Engine::scheduleNodes()
{
    if (paused || phase != Phase::Execution)
        return;
    if (graph.complete()) {
        finalValidation();
        return;
    }
    const QList<int> ready = graph.ready();
    const qint32 scheduledIn = generation;
    for (const int index : ready) {
        if (generation != scheduledIn)
            return;
        if (phase != Phase::Execution)
            break;
        if (startable(index))
            executeNode(index);
    }
    if (generation == scheduledIn)
        persist();
}

// A completion may run inside executeNode and start a pass of its own, which starts nodes of
// this pass's list or resets what made them ready; each is therefore looked at again right
// before it starts, so that no node ever runs twice.
bool Engine::startable(int index) const
{
    return graph.ready().contains(index);
}

void Engine::executeNode(int index)
{
    Node &node = nodeAt(index);
    node.status = Status::Running;
    if (node.kind == u"code") {
        const QJsonArray fixes = node.input.take(u"recovery_fixes"_s).toArray();
        codeNode(index, fixes);
    } else if (node.kind == u"tool") {
        runTool(index);
    } else if (node.kind == u"mcp") {
        startMcpNode(index);
    } else {
        startResearchNode(index);
    }
}

void Engine::startMcpNode(int index)
{
    require(bool(*mcpCall), u"MCP-клиент недоступен"_s);
    const QJsonObject input = nodeAt(index).input;
    (*mcpCall)(input.value(u"server_id").toString(), input.value(u"tool").toString(),
        input.value(u"arguments").toObject(),
        bound([this, index](const QJsonObject &result) { onMcpResult(index, result); }));
}

void Engine::onMcpResult(int index, const QJsonObject &result)
{
    Node &node = nodeAt(index);
    const bool success = result.value(u"success").toBool();
    node.output = result;
    node.status = success ? Status::Completed : Status::Failed;
    if (!persist())
        return;
    if (success) {
        scheduleNodes();
        return;
    }
    const QString error = result.value(u"error").toString();
    fail(error.isEmpty() ? u"Ошибка инструмента MCP"_s : error);
}

void Engine::startResearchNode(int index)
{
    const QJsonObject context {
        {u"node"_s, nodeAt(index).toJson()},
        {u"structure"_s, structure},
    };
    enqueue(u"specialist"_s, context,
        [this, index](const QJsonObject &answer) { onResearchAnswer(index, answer); });
}

void Engine::onResearchAnswer(int index, const QJsonObject &answer)
{
    Node &node = nodeAt(index);
    node.output = answer;
    node.status = Status::Completed;
    if (persist())
        scheduleNodes();
}

} // namespace tarq
