.pragma library

// The sidebar's and the inspector's rules that depend on no item: list orders, row texts, the
// files list's height, the team page's hint, the place of the rename box, and which file and
// run stay selected after a refresh. Sidebar and Inspector bind to these; the table tests call
// them directly.

// --- Reaching the backend ---

// A label of the backend (phaseLabel, statusLabel, roleLabel), or the code itself while the
// backend offers none, so that a panel never shows less than the code.
function label(service, name, code) {
    var text = code === undefined || code === null ? "" : String(code)
    return service && typeof service[name] === "function" ? service[name](text) : text
}

// Calls an invokable of the backend when it offers it; the result, or undefined.
function call(service, name, args) {
    return service && typeof service[name] === "function" ? service[name].apply(service, args || []) : undefined
}

function list(value) {
    return value && value.length !== undefined ? value : []
}

// --- Sidebar ---

function pickerText(projectName) {
    return projectName ? String(projectName) : "Выбрать проект"
}

function threadTitle(task) {
    var spec = task && task.spec ? task.spec : {}
    if (spec.title)
        return String(spec.title)
    if (spec.original_request)
        return String(spec.original_request)
    return "Новая задача"
}

function demoMode(settings) {
    return !!settings && settings.mock === true
}

function connectionText(settings) {
    return demoMode(settings) ? "Демонстрация" : String(settings && settings.model ? settings.model : "")
}

// The rename box lies over the row whose menu button was pressed: its right end at the button's,
// never closer than 8 pixels to the window's left edge.
function renameBoxX(buttonX, buttonWidth, listWidth) {
    return Math.max(8, buttonX - listWidth + buttonWidth)
}

// The title a rename sends, or "" when there is nothing to send.
function renameTitle(text) {
    return String(text || "").trim()
}

// --- Inspector ---

var pages = ["agents", "files", "history"]

function pageIndex(panel) {
    var index = pages.indexOf(panel)
    return index < 0 ? 2 : index
}

function panelTitle(panel) {
    if (panel === "agents")
        return "Команда"
    if (panel === "files")
        return "Файлы проекта"
    return "События"
}

function teamHint(phase, automaticRouting) {
    if (phase === "CLARIFICATION")
        return "Главный агент ждёт ваше решение."
    if (automaticRouting === false)
        return "Ручная цепочка: план → структура → код → проверка"
    return "Главный выбирает действия и нужных помощников"
}

function isMedia(row) {
    return !!row && row.type === "media"
}

function sizeText(bytes) {
    var value = Number(bytes)
    return (isNaN(value) ? 0 : Math.ceil(value / 1024)) + " КБ"
}

function fileTitle(path) {
    return "▤  " + String(path || "").split("/").join("  ›  ")
}

function fileNote(row) {
    if (!isMedia(row))
        return "Версия " + row.revision
    var usage = row.usage ? String(row.usage) + " · " : ""
    return usage + row.kind + " · " + sizeText(row.bytes)
}

function fileListHeight(count) {
    return Math.min(230, Math.max(90, count * 62))
}

function hasPath(row) {
    return !!row && !!row.path
}

// After a refresh: the selected file's row with a new revision, an empty selection when the
// file is gone, or null when the selection stands. `files` finds a row by the value of one of
// its keys, as the window's model of the files does.
function refreshedFile(selected, files) {
    if (!hasPath(selected))
        return null
    var row = files ? files.find("path", selected.path) : undefined
    if (!row)
        return {}
    return row.revision !== selected.revision ? row : null
}

// After a refresh: the selected run as it now stands when its status changed, or null.
function refreshedRun(selected, runs) {
    if (!selected || !selected.id)
        return null
    var rows = list(runs)
    for (var i = 0; i < rows.length; ++i) {
        if (rows[i].id === selected.id)
            return rows[i].status !== selected.status ? rows[i] : null
    }
    return null
}
