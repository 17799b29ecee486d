/*
 * Extends a finished plan with tool nodes that run node on the task's own output.
 * prepareProjectChecks adds either an install and build or syntax checks, and prepareBrowserCheck
 * adds one page load that depends on the whole plan so far. Both work on the shared graph and
 * spec: a flag in spec makes each step happen once, and new nodes are appended, validated,
 * announced and then scheduled. Their result tells whether the step took over: false means nothing
 * was added and the engine's state still holds.
 */
#include "engine/Engine.h"

#include "base/Core.h"
#include "base/EventBus.h"
#include "platform/BrowserLocator.h"
#include "providers/LLMProvider.h"
#include "workspace/Workspace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

// Real checks of what the task wrote, added to the plan once every node has completed: the
// project's build (with its dependency install) or a syntax check of each JavaScript file, and
// a load of its web page in the browser.

namespace tarq {

namespace {

// Compared before an append, so the 64th node still fits and a 65th is refused.
constexpr int mostNodes = 64;
constexpr int checkTimeoutMs = 120000;
constexpr int browserTimeoutMs = 35000;

const QString limitation = u"Node.js/npm не найдены: сборка package.json не выполнена."_s;

QStringList codeNodeIds(const TaskGraph &graph)
{
    QStringList ids;
    for (const Node &node : graph.nodes) {
        if (node.kind == u"code")
            ids.append(node.id);
    }
    return ids;
}

QStringList allNodeIds(const TaskGraph &graph)
{
    QStringList ids;
    for (const Node &node : graph.nodes)
        ids.append(node.id);
    return ids;
}

// Starts as Queued with an empty output, so scheduling treats it like any node that has not run
// yet.
Node toolNode(const QString &title, const QStringList &dependencies, const QJsonObject &input)
{
    return Node {
        .id = id(),
        .title = title,
        .kind = u"tool"_s,
        .agent = {},
        .status = Status::Queued,
        .dependencies = dependencies,
        .input = input,
        .output = {},
        .priority = 1,
        .revision = 0,
    };
}

// The match is case-sensitive and covers only these three endings: "app.jsx" and "app.ts" get no
// syntax check.
bool isJavaScript(const QString &path)
{
    return path.endsWith(u".js") || path.endsWith(u".mjs") || path.endsWith(u".cjs");
}

// The package file the task's workspace knows, as an object; {} when it has none or it does
// not parse.
std::optional<QJsonObject> packageOf(const Workspace &workspace)
{
    const QJsonObject record = workspace.latest(u"package.json"_s);
    if (record.isEmpty() || record.value(u"deleted").toBool())
        return std::nullopt;
    // Text that does not parse gives an empty object, while a missing or deleted file gives
    // nullopt. Both leave the build script empty in prepareProjectChecks.
    return QJsonDocument::fromJson(workspace.read(u"package.json"_s)).object();
}

// A missing key and a value that is not an object both count as no entries.
bool hasEntries(const QJsonObject &package, QStringView key)
{
    return !package.value(key).toObject().isEmpty();
}

// The page a visitor opens first: the top-level index.html when the task wrote one, else the
// first HTML file of the plan.
QString pageOf(const TaskGraph &graph)
{
    QString page;
    for (const Node &node : graph.nodes) {
        const QString path = node.input.value(u"path").toString();
        // For about.html, index.html, blog.html the page becomes about.html, then index.html, and
        // blog.html no longer replaces it. The comparison is with the whole path, so
        // docs/index.html gets no preference.
        if (node.kind == u"code" && path.endsWith(u".html")
            && (page.isEmpty() || path == u"index.html"))
            page = path;
    }
    return page;
}

} // namespace

// Returns the id of the node that runs this command, so that a later check can depend on it. An
// equal command already in the plan is reused as it stands, with its own dependencies and
// verification flag. Callers make sure first that node's path is known.
QString Engine::addCheck(const QString &title, const QJsonArray &arguments, bool verification,
    const QStringList &dependencies)
{
    const QJsonValue program = spec.value(u"available_executables").toObject().value(u"node");
    for (const Node &node : std::as_const(graph.nodes)) {
        if (node.kind == u"tool" && node.input.value(u"program") == program
            && node.input.value(u"arguments") == QJsonValue(arguments))
            return node.id;
    }
    require(graph.nodes.size() < mostNodes,
        u"Для проверок не осталось места в плане; разделите проект на этапы"_s);
    graph.nodes.append(toolNode(title, dependencies,
        QJsonObject {
            {u"program"_s, program},
            {u"arguments"_s, arguments},
            {u"verification"_s, verification},
            {u"timeout_ms"_s, checkTimeoutMs},
        }));
    return graph.nodes.constLast().id;
}

bool Engine::prepareProjectChecks()
{
    if (spec.value(u"checks_prepared").toBool())
        return false;
    // Set before anything is announced or scheduled, so that a later call finds the step taken and
    // cannot add the checks twice.
    spec.insert(u"checks_prepared"_s, true);
    // Even when nothing is added, the task row shows at once that the step was taken.
    const auto nothingAdded = [this] { return !persist(); };
    const QJsonObject executables = spec.value(u"available_executables").toObject();
    const QString node = executables.value(u"node").toString();
    const QString npm = executables.value(u"npm_cli").toString();
    const QStringList code = codeNodeIds(graph);
    if (code.isEmpty())
        return nothingAdded();
    // Comparing the size with this count later shows whether a node was really added, since
    // addCheck may return an existing one.
    const qsizetype before = graph.nodes.size();

    const std::optional<QJsonObject> package = packageOf(workspace);
    const QString build
        = package ? package->value(u"scripts").toObject().value(u"build").toString() : QString();
    // With a build script but no npm, the limitation is recorded and the syntax checks below still
    // run if node itself is known.
    if (!build.isEmpty() && (node.isEmpty() || npm.isEmpty())) {
        spec.insert(u"verification_limitation"_s, limitation);
        if (!announce(u"VerificationUnavailable"_s, limitation))
            return true;
    } else if (!build.isEmpty()) {
        // The build waits for all code nodes and, if packages are missing, for the install too.
        // The install is not marked as verification, so requeueVerification repeats the build
        // after a fix but not the install.
        QStringList buildAfter = code;
        if ((hasEntries(*package, u"dependencies") || hasEntries(*package, u"devDependencies"))
            && !QFileInfo(workspace.root + u"/node_modules"_s).isDir())
            buildAfter.append(addCheck(u"Установить зависимости проекта"_s,
                {npm, u"install"_s, u"--no-audit"_s, u"--no-fund"_s}, false, code));
        addCheck(u"Проверить сборку проекта"_s, {npm, u"run"_s, u"build"_s}, true, buildAfter);
    }

    if (graph.nodes.size() == before && !node.isEmpty()) {
        // The bound is the old size, so nodes added here are not visited. addCheck may move the
        // list's storage, so the node is looked up again in each round and its path is copied
        // before the append.
        for (qsizetype index = 0; index < before; ++index) {
            const Node &written = graph.nodes.at(index);
            const QString path = written.input.value(u"path").toString();
            // A file name chosen by an agent must never read as one of node's own options.
            const QString argument = path.startsWith(u'-') ? u"./"_s + path : path;
            if (written.kind == u"code" && isJavaScript(path))
                addCheck(u"Проверить синтаксис "_s + path, {u"--check"_s, argument}, true, code);
        }
    }
    if (graph.nodes.size() == before)
        return nothingAdded();

    graph.validate();
    // The plan keeps the nodes without their outputs. toObject gives a copy, so each stripped node
    // has to be assigned back through the reference.
    QJsonArray nodes = graph.toJson();
    for (QJsonValueRef entry : nodes) {
        QJsonObject planned = entry.toObject();
        planned.remove(u"output"_s);
        entry = planned;
    }
    plan.insert(u"nodes"_s, nodes);
    // A listener may end the task during the announcement, so scheduling happens only if both
    // calls succeed. The result is true either way.
    if (announce(u"AutomaticCorrection"_s,
            u"Добавил реальные проверки проекта. Команды требуют разрешения в приложении."_s)
        && stage(Phase::Execution))
        scheduleNodes();
    return true;
}

bool Engine::prepareBrowserCheck()
{
    if (spec.value(u"browser_check_prepared").toBool())
        return false;
    // The scripted demo provider writes no real site.
    if (provider && provider->name().contains(u"Mock"))
        return false;
    spec.insert(u"browser_check_prepared"_s, true);
    const auto nothingAdded = [this] { return !persist(); };
    const QString node = spec.value(u"available_executables").toObject().value(u"node").toString();
    const QString script = QCoreApplication::applicationDirPath() + u"/tools/browser-check.mjs"_s;
    const QString browser = BrowserLocator::find();
    if (node.isEmpty() || browser.isEmpty() || !QFileInfo(script).isFile())
        return nothingAdded();
    // Collected before the append, so the browser check waits for every other node and not for
    // itself.
    const QStringList everyNode = allNodeIds(graph);
    QString page = pageOf(graph);
    // Without a planned HTML page the check is skipped, even if dist/index.html exists.
    if (page.isEmpty())
        return nothingAdded();
    // A built site wins over its sources.
    if (QFileInfo(workspace.root + u"/dist/index.html"_s).isFile())
        page = u"dist/index.html"_s;
    require(graph.nodes.size() < mostNodes, u"Нет места для браузерной проверки"_s);
    graph.nodes.append(toolNode(u"Проверить сайт в браузере"_s, everyNode,
        QJsonObject {
            {u"program"_s, node},
            {u"arguments"_s, QJsonArray {script, browser, workspace.resolve(page)}},
            {u"verification"_s, true},
            {u"timeout_ms"_s, browserTimeoutMs},
        }));
    graph.validate();
    if (announce(u"AutomaticCorrection"_s,
            u"Проверяю загрузку сайта, ошибки JavaScript и отображение на двух размерах экрана."_s)
        && stage(Phase::Execution))
        scheduleNodes();
    return true;
}

} // namespace tarq
