.pragma library

// The version history of one project file as a person reads it: one line per revision, newest
// first (version, time, who wrote it, size), and the text of each. The backend gives the
// revisions as the JSON text of its stored records, which name their writer by the agent's id;
// `roleOf(id)` tells that agent's role, and the backend's role labels (`labels.role(code)`)
// name it.

// The author a rollback writes its restored files under.
var rollbackAuthor = "rollback"

function list(value) {
    return value && typeof value === "object" && typeof value.length === "number" ? Array.prototype.slice.call(value) : []
}

// The stored records, or none when the text is not a JSON list.
function records(text) {
    try {
        return list(JSON.parse(String(text))).filter(r => r && typeof r === "object")
    } catch (e) {
        return []
    }
}

function authorText(record, roleOf, labels) {
    var id = record.author_agent ? String(record.author_agent) : ""
    if (id === rollbackAuthor)
        return "Откат к контрольной точке"
    var role = id !== "" ? String(roleOf(id) || "") : ""
    return role !== "" ? labels.role(role) : "Автор не записан"
}

// The bytes of the text in UTF-8: what the file holds for text that decoded cleanly. A pair of
// surrogates is one character of four bytes, two for each half.
function utf8Length(text) {
    var bytes = 0
    for (var i = 0; i < text.length; ++i) {
        var unit = text.charCodeAt(i)
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : unit >= 0xd800 && unit <= 0xdfff ? 2 : 3
    }
    return bytes
}

// The size of the file as written: its exact bytes when they were kept apart (they are not
// valid UTF-8), else its text's.
function byteSize(record) {
    if (typeof record.content_base64 === "string") {
        var b64 = record.content_base64
        var padding = b64.endsWith("==") ? 2 : b64.endsWith("=") ? 1 : 0
        return Math.max(0, b64.length / 4 * 3 - padding)
    }
    return utf8Length(record.content === undefined || record.content === null ? "" : String(record.content))
}

function decimal(value) {
    return (Math.round(value * 10) / 10).toString().replace(".", ",")
}

function sizeText(bytes) {
    if (bytes < 1024)
        return bytes + " Б"
    if (bytes < 1024 * 1024)
        return decimal(bytes / 1024) + " КБ"
    return decimal(bytes / (1024 * 1024)) + " МБ"
}

function two(n) {
    return (n < 10 ? "0" : "") + n
}

// The local time of a stored time stamp, or "" when there is none.
function timeText(stamp) {
    var date = new Date(String(stamp || ""))
    if (isNaN(date.getTime()))
        return ""
    return two(date.getDate()) + "." + two(date.getMonth() + 1) + "." + date.getFullYear() + ", "
        + two(date.getHours()) + ":" + two(date.getMinutes()) + ":" + two(date.getSeconds())
}

function line(record, roleOf, labels) {
    var parts = ["Версия " + (record.revision === undefined ? "?" : record.revision)]
    var time = timeText(record.timestamp)
    if (time !== "")
        parts.push(time)
    parts.push(authorText(record, roleOf, labels))
    parts.push(sizeText(byteSize(record)))
    return parts.join(" · ")
}

// The revisions to show, newest first: { revision, line, content }.
function readable(historyText, roleOf, labels) {
    // Each writer is looked up once, however many revisions it wrote.
    var known = Object.create(null)
    var cachedRoleOf = id => {
        if (!(id in known))
            known[id] = roleOf(id)
        return known[id]
    }
    return records(historyText)
        .slice()
        .sort((a, b) => Number(b.revision) - Number(a.revision))
        .map(record => ({
            revision: Number(record.revision),
            line: line(record, cachedRoleOf, labels),
            content: record.content === undefined || record.content === null ? "" : String(record.content)
        }))
}

// Where the selection stands after the list was read again: on the same revision while it is
// listed, else on the newest.
function indexOfRevision(revisions, revision) {
    for (var i = 0; i < revisions.length; ++i) {
        if (revisions[i].revision === revision)
            return i
    }
    return revisions.length > 0 ? 0 : -1
}
