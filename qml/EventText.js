.pragma library

// The Russian line for each event of a task, and the indented JSON that the details dialog
// shows for any record. `labels` gives the backend's Russian labels: { phase(code), role(code) }.

function pretty(value) {
    var text = JSON.stringify(value === undefined ? null : value, null, 2)
    return text === undefined ? "" : text
}

var fixedTexts = {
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

function eventText(event, labels) {
    var message = event && event.message !== undefined ? String(event.message) : ""
    var data = event && event.data ? event.data : {}
    switch (event ? event.type : "") {
    case "WorkflowStepCompleted":
        return message + " · результат передан дальше"
    case "PhaseChanged":
        return labels.phase(message)
    case "FileModified":
        return "Сохранён файл " + (data.path ? String(data.path) : "")
    case "AgentStarted":
        return labels.role(message) + " · начал работу"
    case "AgentFinished":
        return labels.role(message) + " · завершил этап"
    case "AgentCreated":
        return labels.role(message) + " · подключён"
    }
    var type = event ? String(event.type) : ""
    return Object.prototype.hasOwnProperty.call(fixedTexts, type) ? fixedTexts[type] : "Событие работы"
}
