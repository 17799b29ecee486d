.pragma library
.import "WorkText.js" as WorkText

// The rules of the conversation as the chat column shows it: what a row's header and text say
// and where "Открыть результат" leads. Which rows the list shows is the window's model's.

var doneReport = "Готово. Результат сохранён в проекте.\nВыполненные проверки и ограничения — в подробностях."

function header(row) {
    if (row.role === "user")
        return "Вы"
    return row.kind === "report" ? "TARQ · результат" : "TARQ"
}

// A finished task's report in short: a fixed summary for a completed task, otherwise its
// first paragraph. "Подробности" shows the whole of it.
function reportSummary(content) {
    var report = WorkText.text(content)
    if (report.indexOf("Задача завершена") === 0)
        return doneReport
    var end = report.indexOf("\n\n")
    return end < 0 ? report : report.slice(0, end)
}

// The most of a row's text the list lays out: as much as a message may hold when it is sent
// (the backend refuses longer ones). A longer row, stored before that or written by an agent,
// shows its start, and the whole of it in "Подробности": laying out megabytes of text would
// hold up the window for seconds and take its memory many times over.
var shownLimit = 96000
var cutNote = "\n\n… Сообщение сокращено: показаны первые 96000 символов, целиком — в подробностях."

function fullText(row) {
    if (row.kind === "report")
        return reportSummary(row.content)
    var typed = WorkText.text(row.display_content)
    return typed !== "" ? typed : WorkText.text(row.content)
}

function isCut(row) {
    return fullText(row).length > shownLimit
}

// The start keeps whole characters: half of a surrogate pair would be drawn as a box.
function shownStart(text) {
    var end = shownLimit
    var last = text.charCodeAt(end - 1)
    if (last >= 0xd800 && last <= 0xdbff)
        --end
    return text.slice(0, end)
}

// A user row with attachments shows the text the user typed, not the list of attached paths
// that sending appended to it.
function bodyText(row) {
    var text = fullText(row)
    return text.length > shownLimit ? shownStart(text) + cutNote : text
}

function hasAttachments(row) {
    return !!row.attachments && row.attachments.length > 0
}

// The most tiles a row shows: as many attachments as one message can carry. A message that
// names more of the project's files shows how many more instead of a tile for each, which
// would take the window's memory by the thousand.
var shownTiles = 8

function shownAttachments(row) {
    return hasAttachments(row) ? row.attachments.slice(0, shownTiles) : []
}

function moreAttachments(row) {
    var more = hasAttachments(row) ? row.attachments.length - shownTiles : 0
    return more > 0 ? "+ ещё " + more : ""
}

// The path that "Открыть результат" opens: the last path a tool reported as its successful
// result, else the first HTML file of the project; "" sends the user to the files panel.
// Outputs that are not JSON are skipped.
function resultPath(graph, files) {
    var found = ""
    var nodes = graph || []
    for (var i = 0; i < nodes.length; ++i) {
        var stdout = nodes[i] && nodes[i].output ? WorkText.text(nodes[i].output.stdout) : ""
        if (stdout === "")
            continue
        var result
        try {
            result = JSON.parse(stdout)
        } catch (e) {
            continue
        }
        if (result && result.success === true && WorkText.text(result.path) !== "")
            found = WorkText.text(result.path)
    }
    if (found !== "")
        return found
    var rows = files || []
    for (var j = 0; j < rows.length; ++j) {
        var path = rows[j] ? WorkText.text(rows[j].path) : ""
        if (path.slice(-5) === ".html")
            return path
    }
    return ""
}
