.pragma library

// Geometry of the ambient mesh: a grid of points 58 pixels apart whose rows sway sideways and
// whose columns sway up and down, by at most 4 pixels, as `drift` grows.

var gap = 58
var sway = 4
var step = 0.008
// How far, in pixels, a point may lie from where it is drawn before the mesh is drawn again.
// A tick moves a point by at most sway * step (0.032 pixels), far below what shows on a thin
// faint line; drawing at every tick made an idle window repaint the whole chat column eight
// times a second for nothing anyone could see.
var drawnWithin = 0.25

// One more than fits, so the last row and column lie on or beyond the far edges.
function columns(width) {
    return Math.ceil(width / gap) + 1
}

function rows(height) {
    return Math.ceil(height / gap) + 1
}

// Whether the grid of drift has moved visibly since it was drawn at drawn: no point moves
// faster than sway pixels per unit of drift.
function movedSince(drawn, drift) {
    return sway * Math.abs(drift - drawn) >= drawnWithin
}

function pointX(x, y, drift) {
    return x * gap + sway * Math.sin(0.7 * y + drift)
}

function pointY(x, y, drift) {
    return y * gap + sway * Math.cos(0.4 * x + drift)
}

// Each dot is filled as its point is reached; the lines go into one path that is stroked once
// at the end, so they lie over the dots and a frame costs a single stroke.
function paint(ctx, width, height, drift) {
    ctx.clearRect(0, 0, width, height)
    var cols = columns(width)
    var count = rows(height)
    ctx.strokeStyle = "#454545"
    ctx.lineWidth = 0.5
    ctx.fillStyle = "#747474"
    ctx.beginPath()
    for (var y = 0; y < count; ++y) {
        for (var x = 0; x < cols; ++x) {
            var px = pointX(x, y, drift)
            var py = pointY(x, y, drift)
            if (x + 1 < cols) {
                ctx.moveTo(px, py)
                ctx.lineTo(pointX(x + 1, y, drift), pointY(x + 1, y, drift))
            }
            if (y + 1 < count) {
                ctx.moveTo(px, py)
                ctx.lineTo(pointX(x, y + 1, drift), pointY(x, y + 1, drift))
            }
            ctx.fillRect(px - 1, py - 1, 2, 2)
        }
    }
    ctx.stroke()
}
