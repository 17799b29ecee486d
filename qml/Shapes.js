.pragma library

// One shape of a background frame as the user's code returned it, made ready to paint: a
// missing or false value (0, "", null, false, NaN) takes its default, then the clamps apply.
// Anything but a circle, a rectangle or a line gives null and is skipped.
//
// The window draws each shape by itself, a small circle as a round item and any other shape
// on a canvas just large enough for it, so that a new frame redraws the window only where a
// shape changed; see layout(), mixed() and paintAlone().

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

// The whole frame on one canvas the size of the area, each later shape over the earlier ones;
// the window shows that canvas at its opacity.
function paint(ctx, width, height, frame) {
    ctx.clearRect(0, 0, width, height)
    if (!frame)
        return
    for (var i = 0; i < frame.length; ++i) {
        var s = normalise(frame[i])
        if (s)
            draw(ctx, s, 0, 0)
    }
}

// One shape in its colour, as if the canvas began at (left, top) of the area.
function draw(ctx, s, left, top) {
    ctx.fillStyle = s.color
    ctx.strokeStyle = s.color
    trace(ctx, s, left, top)
}

function trace(ctx, s, left, top) {
    if (s.type === "circle") {
        ctx.beginPath()
        ctx.arc(s.x - left, s.y - top, s.r, 0, 2 * Math.PI)
        ctx.fill()
    } else if (s.type === "rect") {
        ctx.fillRect(s.x - left, s.y - top, s.w, s.h)
    } else {
        ctx.lineWidth = s.width
        ctx.beginPath()
        ctx.moveTo(s.x - left, s.y - top)
        ctx.lineTo(s.x2 - left, s.y2 - top)
        ctx.stroke()
    }
}

// The box on whole pixels, within the area, that a shape's drawing covers, its smoothed edges
// included; null when it draws nothing there. A line's flat ends reach half its width from
// its end points at most.
function box(s, width, height) {
    var left, top, right, bottom
    if (s.type === "circle") {
        left = s.x - s.r
        right = s.x + s.r
        top = s.y - s.r
        bottom = s.y + s.r
    } else if (s.type === "rect") {
        left = Math.min(s.x, s.x + s.w)
        right = Math.max(s.x, s.x + s.w)
        top = Math.min(s.y, s.y + s.h)
        bottom = Math.max(s.y, s.y + s.h)
    } else {
        var half = s.width / 2
        left = Math.min(s.x, s.x2) - half
        right = Math.max(s.x, s.x2) + half
        top = Math.min(s.y, s.y2) - half
        bottom = Math.max(s.y, s.y2) + half
    }
    // The canvas draws nothing at an infinite place or of an infinite size.
    if (!isFinite(left) || !isFinite(right) || !isFinite(top) || !isFinite(bottom))
        return null
    // A pixel of room on each side; the size depends on the shape's own size alone, so that a
    // shape that only moves keeps its canvas.
    var x = Math.floor(left) - 1
    var y = Math.floor(top) - 1
    var boxRight = x + Math.ceil(right - left) + 3
    var boxBottom = y + Math.ceil(bottom - top) + 3
    x = Math.max(0, x)
    y = Math.max(0, y)
    boxRight = Math.min(Math.ceil(width), boxRight)
    boxBottom = Math.min(Math.ceil(height), boxBottom)
    if (boxRight <= x || boxBottom <= y)
        return null
    return { x: x, y: y, width: boxRight - x, height: boxBottom - y }
}

// How the window draws a frame on an area of width by height, shown at `opacity` over the
// opaque `backdrop`: `shapes` holds, in the frame's order, one entry for each shape it draws
// alone (null for one it skips), unless `whole` is true. An entry has the shape, the box its
// drawing covers, its colour mixed with the backdrop's for the opacity (`shown`; see
// mixed()), whether it is drawn as a round item rather than on a canvas of its own (`disc`:
// a circle small enough for the item's own picture of it to stay small), and `look`, the same
// text for the same drawing. `whole` is true when those pictures together would be larger
// than the area one and a half times: one canvas of the area's size then draws the frame,
// so that the background never takes much more memory than that one canvas.
function layout(frame, width, height, backdrop, opacity) {
    var shapes = []
    var covered = 0
    var count = frame ? frame.length : 0
    for (var i = 0; i < count; ++i) {
        var s = normalise(frame[i])
        var b = s ? box(s, width, height) : null
        if (!b) {
            shapes.push(null)
            continue
        }
        var disc = s.type === "circle" && 2 * s.r <= discLimit
        covered += disc ? 4 * s.r * s.r : b.width * b.height
        shapes.push({
            shape: s,
            box: b,
            shown: mixed(colour(s.color) || Qt.rgba(0, 0, 0, 1), backdrop, opacity),
            disc: disc,
            look: JSON.stringify([s, b])
        })
    }
    return { shapes: shapes, whole: covered > 1.5 * width * height }
}

// The largest circle, in pixels across, drawn as a round item: the item keeps a picture of the
// whole circle.
var discLimit = 256

// One shape alone on a canvas that covers its box, in its mixed colour.
function paintAlone(ctx, entry) {
    var b = entry.box
    ctx.clearRect(0, 0, b.width, b.height)
    ctx.fillStyle = entry.shown
    ctx.strokeStyle = entry.shown
    trace(ctx, entry.shape, b.x, b.y)
}

// A colour drawn at `opacity` over the opaque `backdrop`, as one colour drawn at full
// opacity: its own share plus the backdrop's, with the colour's own alpha. Shapes drawn one
// over the other in these colours look exactly like the same shapes, in their own colours, on
// one canvas shown at that opacity over the backdrop, smoothed edges and the colours' own
// alpha included; so the window can draw each shape by itself and redraw only what changed.
function mixed(colour, backdrop, opacity) {
    return Qt.rgba(opacity * colour.r + (1 - opacity) * backdrop.r,
                   opacity * colour.g + (1 - opacity) * backdrop.g,
                   opacity * colour.b + (1 - opacity) * backdrop.b, colour.a)
}

// A colour text as a 2D canvas reads a fill or stroke style, or null where it reads none:
// "rgb(r, g, b)", "rgba(r, g, b, a)", "hsl(h, s, l)" and "hsla(h, s, l, a)" in the canvas's
// own strict way (whole numbers, or percentages of 255; alpha from 0 to 1; no blank before a
// comma or the closing bracket), everything else as a colour name ("#rgb", "#rrggbb",
// "#aarrggbb", "red", "transparent"). A colour text the canvas cannot read draws black.
function colour(text) {
    var name = String(text)
    if (name.length <= 7 || name.length > 255)
        return named(name)
    var at = 0
    while (at < name.length && isSpace(name[at]))
        ++at
    var kind = name.substr(at, 3)
    if (kind !== "rgb" && kind !== "hsl")
        return named(name.substr(at))
    at += 3
    // The canvas skips one character for "(", two for "a(", whatever they are.
    var hasAlpha = name[at] === "a"
    at += hasAlpha ? 2 : 1
    var parts = []
    for (var part = 0; part < 3; ++part) {
        var whole = /^(\s*)([+-]?\d+)?/.exec(name.substr(at))
        var value = whole[2] === undefined ? 0 : parseInt(whole[2], 10)
        at += whole[2] === undefined ? whole[1].length : whole[0].length
        if (name[at] === "%") {
            value = Math.round(value / 100 * 255)
            ++at
        }
        parts.push(value)
        if (part < 2 && name[at++] !== ",")
            return null
    }
    var alpha = 255
    if (hasAlpha) {
        if (name[at++] !== ",")
            return null
        var real = /^(\s*)([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)?/.exec(name.substr(at))
        alpha = Math.round((real[2] === undefined ? 0 : parseFloat(real[2])) * 255)
        at += real[2] === undefined ? real[1].length : real[0].length
    }
    if (name[at] !== ")")
        return null
    alpha = clamp(alpha, 0, 255) / 255
    if (kind === "rgb")
        return Qt.rgba(clamp(parts[0], 0, 255) / 255, clamp(parts[1], 0, 255) / 255, clamp(parts[2], 0, 255) / 255, alpha)
    return Qt.hsla(clamp(parts[0], 0, 359) / 360, clamp(parts[1], 0, 255) / 255, clamp(parts[2], 0, 255) / 255, alpha)
}

function named(name) {
    try {
        return Qt.color(name)
    } catch (error) {
        return null
    }
}

function isSpace(character) {
    return " \t\n\v\f\r".indexOf(character) >= 0
}
