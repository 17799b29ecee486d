.pragma library

// One shape of a background frame as the user's code returned it, made ready to paint: a
// missing or false value (0, "", null, false, NaN) takes its default, then the clamps apply.
// Anything but a circle, a rectangle or a line gives null and is skipped.

function number(value, fallback) {
    var n = Number(value)
    return !value || isNaN(n) ? fallback : n
}

function clamp(value, low, high) {
    return Math.max(low, Math.min(high, value))
}

function normalise(shape) {
    if (!shape || typeof shape !== "object")
        return null
    var type = shape.type
    if (type !== "circle" && type !== "rect" && type !== "line")
        return null
    return {
        type: type,
        x: number(shape.x, 0),
        y: number(shape.y, 0),
        r: clamp(number(shape.r, 10), 0, 2000),
        w: number(shape.w, 10),
        h: number(shape.h, 10),
        x2: number(shape.x2, 0),
        y2: number(shape.y2, 0),
        width: clamp(number(shape.width, 1), 1, 30),
        color: shape.color ? String(shape.color) : "#303030"
    }
}

function paint(ctx, width, height, frame) {
    ctx.clearRect(0, 0, width, height)
    if (!frame)
        return
    for (var i = 0; i < frame.length; ++i) {
        var s = normalise(frame[i])
        if (!s)
            continue
        ctx.fillStyle = s.color
        ctx.strokeStyle = s.color
        if (s.type === "circle") {
            ctx.beginPath()
            ctx.arc(s.x, s.y, s.r, 0, 2 * Math.PI)
            ctx.fill()
        } else if (s.type === "rect") {
            ctx.fillRect(s.x, s.y, s.w, s.h)
        } else {
            ctx.lineWidth = s.width
            ctx.beginPath()
            ctx.moveTo(s.x, s.y)
            ctx.lineTo(s.x2, s.y2)
            ctx.stroke()
        }
    }
}
