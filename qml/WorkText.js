.pragma library

// The Russian texts of the team's work that the chat's cards and the inspector's history share:
// one line per event, values shown as indented JSON, the text behind "Развернуть" and the
// queue line. Labels of phases and roles come from the backend and are passed in as functions.

var eventTexts = {
    TaskCreated: "Запрос принят",
    RetryScheduled: "Повторяю запрос",
    DiscussionStarted: "Агенты обсуждают замечания",
    DiscussionCompleted: "Обсуждение завершено",
    CheckpointCreated: "Сохранён снимок проекта",
    FixRequested: "Нужно исправление",
    PermissionRequested: "Запрошено разрешение",
    PermissionGranted: "Команда разрешена",
    ObserverReport: "Проверка цикла завершена",
    TaskCompleted: "Задача завершена",
    TaskPaused: "Работа приостановлена",
    TaskResumed: "Работа продолжена",
    TaskFailed: "Задачу не удалось завершить",
    ToolFinished: "Команда завершена"
}

var agentTexts = {
    AgentStarted: "начал работу",
    AgentFinished: "завершил этап",
    AgentCreated: "подключён"
}

function text(value) {
    return value === undefined || value === null ? "" : String(value)
}

// One line for an event row {type, message, data}.
function eventText(event, phaseLabel, roleLabel) {
    var type = event ? text(event.type) : ""
    var message = event ? text(event.message) : ""
    if (type === "WorkflowStepCompleted")
        return message + " · результат передан дальше"
    if (type === "PhaseChanged")
        return text(phaseLabel(message))
    if (type === "FileModified")
        return "Сохранён файл " + text(event.data ? event.data.path : "")
    if (agentTexts.hasOwnProperty(type))
        return text(roleLabel(message)) + " · " + agentTexts[type]
    if (eventTexts.hasOwnProperty(type))
        return eventTexts[type]
    return "Событие работы"
}

// A value as JSON indented by two blanks; nothing for a missing value.
function pretty(value) {
    return value === undefined ? "" : JSON.stringify(value, null, 2)
}

function isWorkNote(row) {
    return !!row && (row.kind === "progress" || row.kind === "file")
}

function hasProgress(chat) {
    var rows = chat || []
    for (var i = 0; i < rows.length; ++i) {
        if (rows[i] && rows[i].kind === "progress")
            return true
    }
    return false
}

// The whole story of the work: every progress and file note of the chat, an empty line apart,
// then an empty line, then one line per event, oldest first.
function workDetails(chat, events, phaseLabel, roleLabel) {
    var notes = []
    var rows = chat || []
    for (var i = 0; i < rows.length; ++i) {
        if (isWorkNote(rows[i]))
            notes.push(text(rows[i].content))
    }
    var lines = []
    var all = events || []
    for (var j = 0; j < all.length; ++j)
        lines.push(eventText(all[j], phaseLabel, roleLabel))
    return notes.join("\n\n") + "\n\n" + lines.join("\n")
}

function queueLine(count, paused) {
    return "В очереди " + count + (paused ? " · приостановлена" : "")
}
