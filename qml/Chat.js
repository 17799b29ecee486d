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

// A user row with attachments shows the text the user typed, not the list of attached paths
// that sending appended to it.
function bodyText(row) {
    if (row.kind === "report")
        return reportSummary(row.content)
    var typed = WorkText.text(row.display_content)
    return typed !== "" ? typed : WorkText.text(row.content)
}

function hasAttachments(row) {
    return !!row.attachments && row.attachments.length > 0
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
