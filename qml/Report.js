.pragma library
.import "EventText.js" as EventText
.import "Network.js" as Network

// The agent report: what one agent received and produced, told in Russian paragraphs.
// `full` is the run's stored record when it has an id (the run itself otherwise); `labels`
// gives the backend's Russian labels: { status(code), role(code) }.

var verdicts = { APPROVE: "Принято", REVISE: "Нужны исправления", REJECT: "Отклонено" }

// The further results an agent may hand over, in the order they are told, with their headings.
var sections = [
    ["plan", "План"],
    ["steps", "Шаги"],
    ["deliverables", "Подготовлено"],
    ["recommendations", "Рекомендации"],
    ["requirements", "Требования"]
]

var closing = "Это отчёт о полученном результате. Выполнение кода подтверждается отдельными проверками."

// The dialog's title: the agent's own name, else the role's label.
function title(run, profiles, labels) {
    var role = run && run.role ? String(run.role) : ""
    var row = Network.profile(profiles, role)
    return row.name ? String(row.name) : labels.role(role)
}

function present(value) {
    return value !== undefined && value !== null && value !== false && value !== 0 && value !== ""
}

function nonEmptyList(value) {
    return !!value && typeof value === "object" && value.length > 0
}

function own(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined
}

function issueText(item) {
    return typeof item === "string" ? item : JSON.stringify(item)
}

// A list of texts reads as one line each; any other value as indented JSON.
function readable(value) {
    if (typeof value === "string")
        return value
    if (nonEmptyList(value) && Array.prototype.every.call(value, item => typeof item === "string"))
        return Array.prototype.map.call(value, item => "• " + item).join("\n")
    return EventText.pretty(value)
}

// The planner's plan, step by step in its order, each with the file it writes.
function planLines(nodes) {
    return Array.prototype.map.call(nodes, (node, i) => {
        if (!node || typeof node !== "object")
            return (i + 1) + ". " + issueText(node)
        var title = node.title ? String(node.title) : String(node.id || "")
        var path = node.input && node.input.path ? " — " + node.input.path : ""
        return (i + 1) + ". " + title + path
    }).join("\n")
}

function agentReport(run, full, profiles, labels) {
    run = run || {}
    var record = full || {}
    var out = record.output && typeof record.output === "object" ? record.output : {}
    var paragraphs = []

    paragraphs.push("Состояние: " + labels.status(run.status ? String(run.status) : "IDLE"))
    if (run.error)
        paragraphs.push("Причина остановки\n" + run.error)
    if (own(out, "summary"))
        paragraphs.push("Результат\n" + out.summary)
    if (nonEmptyList(own(out, "files"))) {
        paragraphs.push("Подготовленные файлы\n" + Array.prototype.map.call(out.files, file => {
            var content = file && file.content ? String(file.content) : ""
            return "• " + (file && file.path ? file.path : "") + " — " + content.length + " символов"
        }).join("\n"))
    }
    // The plan and the structure are what the planner and the structure agent hand over.
    if (nonEmptyList(own(out, "nodes")))
        paragraphs.push("План\n" + planLines(out.nodes))
    if (nonEmptyList(own(out, "items")))
        paragraphs.push("Структура\n" + Array.prototype.map.call(out.items, item => "• " + issueText(item)).join("\n"))
    var verdict = own(out, "verdict")
    if (verdict) {
        var known = Object.prototype.hasOwnProperty.call(verdicts, verdict)
        paragraphs.push("Решение проверки: " + (known ? verdicts[verdict] : verdict))
    }
    if (nonEmptyList(own(out, "issues"))) {
        paragraphs.push("Замечания\n" + Array.prototype.map.call(out.issues, issue => "• " + issueText(issue)).join("\n"))
    }
    sections.forEach(section => {
        var value = own(out, section[0])
        if (present(value))
            paragraphs.push(section[1] + "\n" + readable(value))
    })

    var role = run.role ? String(run.role) : ""
    var agent = Network.profile(profiles, role)
    if (agent.custom === true) {
        var next = (profiles || []).filter(p => p && (p.after || []).indexOf(role) >= 0).map(p => p.name)
        var receivers = next.length > 0 ? next.join(", ") : labels.role(agent.parent ? String(agent.parent) : "")
        paragraphs.push("Далее по схеме\n" + receivers + ". Получатель ждёт завершения зависимостей.")
    }

    if (!run.id)
        paragraphs.push("Агент ещё не получал задание в этой задаче.")
    else if (Object.keys(out).length === 0)
        paragraphs.push("Готового результата пока нет.")
    paragraphs.push(closing)
    return paragraphs.join("\n\n")
}
