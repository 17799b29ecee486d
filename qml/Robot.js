.pragma library

// What an agent's status code looks like on the robot: whether it moves, which colour it glows
// and how tall its eyes are. Codes outside these lists look like a resting agent, except that
// only "IDLE" gives the short eyes.

var busy = ["THINKING", "PLANNING", "WORKING", "REVIEWING", "FIXING", "USING_TOOL"]
var failed = ["ERROR", "FAILED"]
var held = ["WAITING", "BLOCKED"]

var designWidth = 72
var designHeight = 78

function working(status) {
    return busy.indexOf(status) >= 0
}

function glow(status) {
    if (failed.indexOf(status) >= 0)
        return "#ff9b9b"
    if (held.indexOf(status) >= 0)
        return "#efc983"
    return "#82dec9"
}

function eyeHeight(status) {
    return status === "IDLE" ? 6 : 8
}

// The 72 by 78 design fits the avatar and keeps its proportions.
function scale(width, height) {
    return Math.min(width / designWidth, height / designHeight)
}
