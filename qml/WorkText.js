.pragma library
.import "EventText.js" as EventText

// The texts of the team's work that the chat's cards show: which chat rows are work notes,
// the whole story behind "Развернуть" and the queue line. Event lines come from EventText,
// which the inspector's history shares.

function text(value) {
    return value === undefined || value === null ? "" : String(value)
}

function isWorkNote(row) {
    return !!row && (row.kind === "progress" || row.kind === "file")
}

// The whole story of the work: every progress and file note of the chat, an empty line apart,
// then an empty line, then one line per event, oldest first. `labels` as EventText takes them.
function workDetails(chat, events, labels) {
    var notes = []
    var rows = chat || []
    for (var i = 0; i < rows.length; ++i) {
        if (isWorkNote(rows[i]))
            notes.push(text(rows[i].content))
    }
    var lines = []
    var all = events || []
    for (var j = 0; j < all.length; ++j)
        lines.push(EventText.eventText(all[j], labels))
    return notes.join("\n\n") + "\n\n" + lines.join("\n")
}

function queueLine(count, paused) {
    return "В очереди " + count + (paused ? " · приостановлена" : "")
}
