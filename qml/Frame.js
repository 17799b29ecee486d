.pragma library

// The main window's rules that do not depend on any item: what the status line says, when a
// task counts as live, how wide the columns are and how a drag changes them, and when a
// narrow window closes a column. Main binds to these; the table tests call them directly.

var endedPhases = ["IDLE", "COMPLETED", "FAILED", "CANCELLED", "INTERRUPTED"]

// Below this width the inspector closes; below the second, opening one column closes the other.
var narrowWidth = 1150
var crowdedWidth = 1250

var sidebarDefault = 236
var inspectorDefault = 390
var sidebarRange = [180, 380]
var inspectorRange = [280, 620]

function phaseOf(current) {
    return current && current.phase ? String(current.phase) : "IDLE"
}

function isLive(current) {
    return endedPhases.indexOf(phaseOf(current)) < 0
}

// The one-line status of the window; `phaseLabel(code)` gives the Russian label of a phase and
// is asked only when the label is shown.
function note(chatBusy, apiTesting, current, phaseLabel) {
    if (chatBusy)
        return "Готовлю ответ"
    if (apiTesting)
        return "Проверяю API"
    if (current && current.paused === true)
        return "На паузе"
    if (phaseOf(current) === "CLARIFICATION")
        return "Нужен ваш ответ"
    if (current && current.pending && current.pending.length > 0)
        return "Нужно ваше разрешение"
    if (isLive(current))
        return phaseLabel(phaseOf(current))
    return "Готов к работе"
}

// A stored column width, or the default when it is missing, zero or not a number.
function storedWidth(value, fallback) {
    var width = Number(value)
    return value === undefined || value === null || isNaN(width) || width === 0 ? fallback : width
}

function clamp(value, low, high) {
    return Math.max(low, Math.min(high, value))
}

// The width a column takes after the mouse moved by dx pixels on its handle. With the team on
// the left the row is mirrored, so the same movement means the opposite for each column.
function sidebarDrag(width, dx, teamLeft) {
    var s = teamLeft ? -1 : 1
    return clamp(width + dx * s, sidebarRange[0], sidebarRange[1])
}

function inspectorDrag(width, dx, teamLeft) {
    var s = teamLeft ? -1 : 1
    return clamp(width - dx * s, inspectorRange[0], inspectorRange[1])
}

// The top bar's buttons for the inspector's pages: a second press on the open page closes it.
function togglePage(panel, inspectorOpen, page) {
    if (inspectorOpen && panel === page)
        return { panel: panel, open: false }
    return { panel: page, open: true }
}

function filesLabel(count) {
    return count > 0 ? "Файлы · " + count : "Файлы"
}

function hasCode(code) {
    return typeof code === "string" && code.length > 0
}

// The rename box offers the task's title, or a neutral name for a task that has none.
function draftTitle(task) {
    var title = task && task.spec ? task.spec.title : ""
    return title ? String(title) : "Диалог"
}

// The sidebar hides towards the window's edge it stands at: the left one, or the right one
// with the team on the left.
function hideGlyph(teamLeft) {
    return teamLeft ? "›" : "‹"
}

// --- Where the keyboard goes ---

// Whether item lies below ancestor, following the items' parents.
function within(item, ancestor) {
    for (var it = item; it; it = it.parent) {
        if (it === ancestor)
            return true
    }
    return false
}

// Whether a control got the keyboard focus for that reason; an item that tells no reason did not.
function focusedBy(item, reason) {
    return !!item && item.focusReason === reason
}

// After the keyboard focus moved, whether the composer takes it: when no item of the window's
// content holds it (a card that had it was hidden, a popup let go of it) or when a closed popup
// gave it back to whatever held it before. A click that put it somewhere keeps it there. The
// window's own keyboard focus is left alone while another window is active. `focus` describes
// where the focus now is: { active, inContent, inPopup, byMouse }; wasInPopup is whether it was
// in a popup or dialog before.
function composerTakesFocus(focus, wasInPopup) {
    if (!focus.active || focus.inPopup)
        return false
    if (!focus.inContent)
        return true
    return wasInPopup && !focus.byMouse
}
