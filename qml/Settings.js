.pragma library

// The settings panel's and the connection panels' rules that need no item: which agent row is
// shown, what its controls say and send, and what the connection lines read. The panels bind
// to these; the table tests call them directly.

// The work an agent can be given, in the order the panel offers it; the ids are those the
// backend accepts for an agent's tasks.
var taskOptions = [
    { id: "photo", label: "Анализ фото" },
    { id: "video", label: "Кадры видео" },
    { id: "ocr", label: "Текст на фото" },
    { id: "ui", label: "Дизайн интерфейса" },
    { id: "frontend", label: "Фронтенд" },
    { id: "backend", label: "Бэкенд" },
    { id: "architecture", label: "Архитектура" },
    { id: "planning", label: "Планирование" },
    { id: "code", label: "Код" },
    { id: "review", label: "Ревью" },
    { id: "testing", label: "Тестирование" },
    { id: "bugs", label: "Исправление ошибок" },
    { id: "performance", label: "Оптимизация" },
    { id: "security", label: "Безопасность" },
    { id: "docs", label: "Документация" },
    { id: "research", label: "Исследование" },
    { id: "data", label: "Данные" },
    { id: "3d", label: "3D" },
    { id: "2d", label: "2D" },
    { id: "integration", label: "Интеграции" }
]

// The new agent's task box: no task first, so that its rules alone say what it is for.
var newAgentTasks = [{ id: "", label: "Задача · по вашим правилам" }].concat(taskOptions)

// The kind box's entries and the codes they send, index for index.
var kindLabels = ["Подготовить результат", "Проверить результаты", "Исполнять основную роль"]
var kindCodes = ["specialist", "review", "delegate"]

// The priority picker's buttons; a value belongs to the button whose range holds it.
var priorityLevels = [
    { label: "Лёгкий", value: 25, below: 40 },
    { label: "Стандарт", value: 50, below: 80 },
    { label: "Высокий", value: 100, below: Infinity }
]

var providers = ["OpenAI", "Gemini", "Tesk Plus"]

// An agent without a stored priority starts in the middle.
var defaultPriority = 50

// A list as a JavaScript array: the backend's lists arrive as sequences that are not arrays.
function rows(list) {
    if (Array.isArray(list))
        return list
    return list && typeof list === "object" && typeof list.length === "number" ? Array.prototype.slice.call(list) : []
}

// The row with that id, or an empty object.
function profileOf(profiles, id) {
    const found = rows(profiles).find(row => row && row.id === id)
    return found !== undefined ? found : ({})
}

// The index of the row with that id; the first entry when there is none.
function indexOfId(list, id) {
    return Math.max(0, rows(list).findIndex(row => row && row.id === id))
}

// "No link" first, then the built-in roles in roster order.
function parentChoices(profiles) {
    return [{ id: "", name: "Без связи" }].concat(rows(profiles).filter(row => row && row.custom !== true))
}

// Every custom agent but the one being edited: the agents it may wait for.
function otherCustomAgents(profiles, id) {
    return rows(profiles).filter(row => row && row.custom === true && row.id !== id)
}

function isCustom(agent) {
    return agent !== null && agent !== undefined && agent.custom === true
}

function mediaAnalysisOf(agent) {
    return agent && typeof agent.media_analysis === "string" ? agent.media_analysis : ""
}

// The tasks an agent is for: its own list, else what its media analysis implies.
function agentTasks(agent) {
    if (agent && Object.prototype.hasOwnProperty.call(agent, "tasks"))
        return rows(agent.tasks).slice()
    const media = mediaAnalysisOf(agent)
    if (media === "both")
        return ["photo", "video"]
    return media !== "" ? [media] : []
}

function tasksButtonText(agent, expanded) {
    const byRules = !(agent && Object.prototype.hasOwnProperty.call(agent, "tasks")) && mediaAnalysisOf(agent) === ""
    return "Задачи агента · " + (byRules ? "по правилам" : String(agentTasks(agent).length)) + (expanded ? " · свернуть" : " · настроить")
}

// The list a task check box sends: the id appended when checked, every occurrence removed
// when not.
function toggledTasks(tasks, id, checked) {
    return checked ? rows(tasks).concat([id]) : rows(tasks).filter(task => task !== id)
}

function priorityOf(agent) {
    return agent && typeof agent.priority === "number" ? agent.priority : defaultPriority
}

function priorityLevel(value) {
    return priorityLevels.findIndex(level => value < level.below)
}

// A picker button's text: the mark before the button whose range holds the value.
function priorityText(level, value) {
    return (priorityLevel(value) === level ? "✓ " : "") + priorityLevels[level].label
}

// The kind box's entry for an agent: kept out of the chains, a reviewer, or a specialist.
function kindIndex(agent) {
    if (!agent || agent.mode !== "workflow")
        return 2
    return agent.kind === "review" ? 1 : 0
}

function skillUrlOf(agent) {
    return agent && typeof agent.skill_url === "string" ? agent.skill_url : ""
}

function textOf(value) {
    return typeof value === "string" ? value : ""
}

function layoutNames(prefs) {
    const layouts = prefs ? prefs.network_layouts : undefined
    return layouts && typeof layouts === "object" && !Array.isArray(layouts) ? Object.keys(layouts) : []
}

function serverConnected(server) {
    return server.status === "Подключён"
}

function serverConnecting(server) {
    return server.status === "Подключение…"
}

// The line under a server's name: its error whatever its status, else its state.
function serverNote(server) {
    if (textOf(server.error) !== "")
        return server.error
    if (serverConnected(server))
        return "Подключён · инструментов: " + (server.tool_count !== undefined ? server.tool_count : 0)
    if (serverConnecting(server))
        return "Подключаюсь…"
    return "Доступен для подключения"
}

// The connection a panel shows: one agent's own endpoint, or the team's main model.
function connectionOf(profiles, agentId, settings) {
    if (agentId !== "") {
        const api = profileOf(profiles, agentId).api
        return api && typeof api === "object" ? api : ({})
    }
    return settings && typeof settings === "object" ? settings : ({})
}

// The provider box's entry for a connection: OpenAI when it names none, the first entry when
// it names one the box does not offer.
function providerIndex(config) {
    const name = config && config.provider ? String(config.provider) : "OpenAI"
    return Math.max(0, providers.indexOf(name))
}

// A loaded model list belongs to the one panel that asked for it, for its preset and agent.
function ownsCatalog(requested, owner, provider, agentId) {
    return requested && owner === provider + "/" + agentId
}

function connectionLine(config, forAgent) {
    if (textOf(config.provider) !== "" && textOf(config.model) !== "")
        return "Подключено: " + config.provider + " · " + config.model
    return forAgent ? "Сейчас используется основная модель команды" : "Модель не подключена"
}

// A refusal outranks the progress of the connection work.
function statusLine(message, apiStatus) {
    return textOf(message) !== "" ? message : textOf(apiStatus)
}

function connectedStatus(apiStatus, prefixes) {
    const status = textOf(apiStatus)
    return prefixes.some(prefix => status.startsWith(prefix))
}

var panelConnected = ["Подключено:", "API агента подключён:"]
var mainConnected = ["Подключено:"]

// The hosted preset's one-field panel: what happened to its own attempt, or, before one, whether
// the stored main connection already is that preset.
function mainApiStatus(attempted, message, apiStatus, settings) {
    if (attempted)
        return statusLine(message, apiStatus)
    return settings && settings.mock === false && settings.provider === "Tesk Plus" ? "Подключено" : ""
}

// Calls a backend member that a build of the backend may not have yet; gives undefined then.
function call(service, name, args) {
    if (!service || typeof service[name] !== "function")
        return undefined
    return service[name].apply(service, args)
}
