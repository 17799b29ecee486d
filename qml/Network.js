.pragma library
.import "Frame.js" as Frame

// The agent network's rules that depend on no item: where each node sits, which arrows join
// them, what state and note each agent shows, and how a drag becomes a stored position.
// AgentNetwork binds to these; the table tests call them directly.
//
// A position {x, y} is a pair of fractions: x across the width, y across the height less the
// strip at the top that the button bar takes.

var topStrip = 48
var wireDrop = 16
var customRowHeight = 100
var customPerRow = 3
// How far below the top of a node's box the label under its square ends.
var labelDepth = 54
// Nodes whose places differ by less than this across share a column and may not stack closer
// than a label's depth; the columns of the layout stand a third of the width apart.
var columnWidth = 0.25
var tallestFit = 20000
var dragThreshold = 5
var dragLimitsX = [0.08, 0.92]
var dragLimitsY = [0.04, 0.96]
var pulseStep = 0.018

var activeStatuses = ["THINKING", "PLANNING", "WORKING", "REVIEWING", "FIXING", "USING_TOOL"]

// The twelve stages of every task in their fixed arrangement. The observer and the coordinator
// have no node: the orchestrator's node stands for the coordinator.
var baseDefinitions = [
    { role: "orchestrator", label: "Главный", x: 0.50, y: 0.12 },
    { role: "planner", label: "План", x: 0.50, y: 0.29 },
    { role: "requirements_judge", label: "Требования", x: 0.18, y: 0.44 },
    { role: "architecture_judge", label: "Архитектура", x: 0.50, y: 0.47 },
    { role: "risk_judge", label: "Риски", x: 0.82, y: 0.44 },
    { role: "structure", label: "Структура", x: 0.50, y: 0.64 },
    { role: "dependency_judge", label: "Связи", x: 0.19, y: 0.73 },
    { role: "maintainability_judge", label: "Поддержка", x: 0.81, y: 0.73 },
    { role: "coding", label: "Разработка", x: 0.50, y: 0.79 },
    { role: "correctness_reviewer", label: "Код", x: 0.18, y: 0.87 },
    { role: "integration_reviewer", label: "Интеграция", x: 0.82, y: 0.87 },
    { role: "validator", label: "Результат", x: 0.50, y: 0.99 }
]

// The fixed flow of work, as pairs of indexes into baseDefinitions.
var baseEdges = [
    [0, 1], [1, 2], [1, 3], [1, 4], [2, 3], [3, 4], [2, 4], [2, 0], [4, 0], [3, 5], [5, 6], [5, 7],
    [6, 7], [6, 0], [7, 0], [5, 8], [8, 9], [8, 10], [9, 10], [9, 0], [10, 0], [9, 11], [10, 11],
    [11, 0]
]

function customProfiles(profiles) {
    return (profiles || []).filter(p => p && p.custom === true)
}

function rowsOfCustom(count) {
    return Math.ceil(count / customPerRow)
}

// The height the fixed graph is pushed down by, as a fraction: room for the custom agents' rows.
function band(customCount, height) {
    return rowsOfCustom(customCount) * customRowHeight / Math.max(1, height - topStrip)
}

// The nodes drawn: the twelve stages squeezed below the custom agents' band, then one node per
// custom agent in rows of three, 100 pixels apart, starting 48 pixels from the top.
function definitions(profiles, height) {
    var custom = customProfiles(profiles)
    var squeeze = band(custom.length, height)
    var nodes = baseDefinitions.map(d => ({
        role: d.role,
        label: d.label,
        x: d.x,
        y: squeeze + d.y * (1 - squeeze),
        custom: false
    }))
    custom.forEach((p, i) => nodes.push({
        role: String(p.id),
        label: p.name ? String(p.name) : String(p.id),
        x: 0.17 + (i % customPerRow) * 0.33,
        y: (topStrip + Math.floor(i / customPerRow) * customRowHeight) / Math.max(1, height - topStrip),
        custom: true
    }))
    return nodes
}

function indexOfRole(nodes, role) {
    for (var i = 0; i < nodes.length; ++i) {
        if (nodes[i].role === role)
            return i
    }
    return -1
}

// The fixed arrows, then the user's chains: an arrow from every agent a custom agent waits for,
// and one from the custom agent to its parent stage when it ends its chain or reports to the
// parent directly (any mode but "workflow").
function edges(profiles, nodes) {
    var custom = customProfiles(profiles)
    var result = baseEdges.slice()
    custom.forEach(a => {
        var node = indexOfRole(nodes, String(a.id))
        if (node < 0)
            return
        var waits = a.after || []
        waits.forEach(d => {
            var from = indexOfRole(nodes, String(d))
            if (from >= 0)
                result.push([from, node])
        })
        var parent = a.parent ? indexOfRole(nodes, String(a.parent)) : -1
        if (parent < 0)
            return
        var awaited = custom.some(other => (other.after || []).indexOf(a.id) >= 0)
        if (!awaited || a.mode !== "workflow")
            result.push([node, parent])
    })
    return result
}

function profile(profiles, role) {
    var rows = profiles || []
    for (var i = 0; i < rows.length; ++i) {
        if (rows[i] && rows[i].id === role)
            return rows[i]
    }
    return {}
}

// The last run of each role, in recording order.
function latestRuns(runs) {
    var latest = Object.create(null)
    var rows = runs || []
    rows.forEach(run => {
        if (run && run.role)
            latest[run.role] = run
    })
    return latest
}

// The run a node shows; the orchestrator's node shows the coordinator until it runs itself.
function own(map, key) {
    return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined
}

function runOf(latest, role) {
    var run = own(latest, role)
    if (run)
        return run
    if (role === "orchestrator" && own(latest, "coordinator"))
        return latest.coordinator
    return {}
}

function isActive(run) {
    return !!run && activeStatuses.indexOf(run.status) >= 0
}

function working(latest) {
    return Object.keys(latest).some(role => isActive(latest[role]))
}

// An arrow is lit while an agent at either end works.
function isLit(edge, nodes, latest) {
    return isActive(runOf(latest, nodes[edge[0]].role)) || isActive(runOf(latest, nodes[edge[1]].role))
}

// One character a wire, "1" where it is lit, in the order of the edges.
function litWires(edges, nodes, latest) {
    return edges.map(edge => isLit(edge, nodes, latest) ? "1" : "0").join("")
}

function stateText(agent, role, phase, run) {
    if (agent.enabled === false)
        return "Отключён"
    if (role === "orchestrator" && phase === "CLARIFICATION")
        return "Ваш ответ"
    if (isActive(run))
        return "В работе"
    if (run.status === "COMPLETED")
        return "Готово"
    if (run.status === "ERROR")
        return "Ошибка"
    return "Ожидает"
}

function issueText(issue) {
    return typeof issue === "string" ? issue : JSON.stringify(issue)
}

function noteText(run) {
    if (run.error)
        return String(run.error)
    var output = run.output || {}
    if (output.summary)
        return String(output.summary)
    if (output.issues && output.issues.length > 0)
        return "Есть замечания: " + output.issues.map(issueText).join("; ")
    if (isActive(run))
        return "Выполняет задание. Результат ещё не получен."
    if (run.status === "COMPLETED")
        return "Работа завершена. Откройте результат."
    return "Ожидает задания и результатов предыдущих агентов."
}

function tooltip(agent, role, phase, run) {
    return stateText(agent, role, phase, run) + " · " + noteText(run).slice(0, 130)
}

// Where a node is drawn: while dragged, where the drag put it; else where the user left it;
// else its computed place. Stored positions are used as they are, even beyond the drag limits.
function point(node, dragPositions, positions) {
    var dragged = own(dragPositions, node.role)
    if (dragged)
        return dragged
    var stored = own(positions, node.role)
    if (stored)
        return stored
    return { x: node.x, y: node.y }
}

// The top-left corner of a node's box.
function nodeBox(p, width, height) {
    return { x: p.x * width - 40, y: p.y * (height - topStrip) - 4 }
}

function movedEnough(dx, dy) {
    return Math.abs(dx) + Math.abs(dy) >= dragThreshold
}

// The position a drag gives for the mouse at (px, py) of the component, kept off the edges.
function dragPoint(px, py, width, height) {
    return {
        x: Frame.clamp(px / width, dragLimitsX[0], dragLimitsX[1]),
        y: Frame.clamp((py - wireDrop) / (height - topStrip), dragLimitsY[0], dragLimitsY[1])
    }
}

// A copy of positions in which role stands at p.
function withPosition(positions, role, p) {
    var next = Object.assign({}, positions || {})
    next[role] = p
    return next
}

// The straight wire between two positions, in pixels.
function wire(a, b, width, height) {
    return {
        x1: a.x * width,
        y1: a.y * (height - topStrip) + wireDrop,
        x2: b.x * width,
        y2: b.y * (height - topStrip) + wireDrop
    }
}

// The arrow head, 70 % of the way along: the two barbs and the tip between them.
function arrowHead(w) {
    var angle = Math.atan2(w.y2 - w.y1, w.x2 - w.x1)
    var tip = { x: w.x1 + (w.x2 - w.x1) * 0.7, y: w.y1 + (w.y2 - w.y1) * 0.7 }
    return [
        { x: tip.x - 6 * Math.cos(angle - 0.5), y: tip.y - 6 * Math.sin(angle - 0.5) },
        tip,
        { x: tip.x - 6 * Math.cos(angle + 0.5), y: tip.y - 6 * Math.sin(angle + 0.5) }
    ]
}

function along(w, fraction) {
    return { x: w.x1 + (w.x2 - w.x1) * fraction, y: w.y1 + (w.y2 - w.y1) * fraction }
}

function nextPulse(pulse) {
    return (pulse + pulseStep) % 1
}

// What "Подробнее" reports: the node's role and name, overlaid by every key of its run, so that
// a run's own role and name win.
function inspectRun(role, agent, run) {
    return Object.assign({ role: role, name: agent.name }, run || {})
}

// Whether the computed layout reads at this height: every node's square and label inside the
// page, and no node's label running into the square of the next one down its column.
function legible(profiles, height) {
    var nodes = definitions(profiles, height)
    var tops = nodes.map(n => nodeBox(n, 1, height).y)
    for (var i = 0; i < nodes.length; ++i) {
        if (tops[i] < 0 || tops[i] + labelDepth > height)
            return false
        for (var j = i + 1; j < nodes.length; ++j) {
            if (Math.abs(nodes[i].x - nodes[j].x) < columnWidth && Math.abs(tops[i] - tops[j]) < labelDepth)
                return false
        }
    }
    return true
}

// The height the network is drawn at: the page's own, so that the whole graph is in sight and
// its places scale with the page, unless the page is too low for it to read; then the least
// height at which it reads, and the page scrolls. A layout reads at every height above one at
// which it reads, since the rows of custom agents keep their pixels and the rest only spreads.
function fitHeight(profiles, viewportHeight) {
    var low = Math.max(0, Math.floor(viewportHeight))
    if (legible(profiles, low))
        return viewportHeight
    var high = Math.max(1, low)
    while (!legible(profiles, high)) {
        if (high >= tallestFit)
            return tallestFit
        low = high
        high = Math.min(tallestFit, high * 2)
    }
    while (high - low > 1) {
        var middle = Math.floor((low + high) / 2)
        if (legible(profiles, middle))
            high = middle
        else
            low = middle
    }
    return high
}

// Whether the scrolled page hides part of the graph below its bottom edge.
function hidesMoreBelow(contentY, viewportHeight, contentHeight) {
    return contentY + viewportHeight < contentHeight - 1
}

// The roster as the network reads it.
function reduceProfiles(profiles) {
    return (profiles || []).map(p => ({
        id: p.id,
        name: p.name,
        enabled: p.enabled,
        custom: p.custom,
        parent: p.parent,
        mode: p.mode,
        after: p.after,
        priority: p.priority
    }))
}
