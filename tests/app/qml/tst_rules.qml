import QtQuick
import QtTest
import Tarq

// The window's pure rules, table by table: the status line, live phases, column widths and
// drags, the inspector's page toggle, the rename draft and the background shapes.
TestCase {
    name: "Rules"
    // The canvas that one rule is checked against draws only in a shown window.
    when: windowShown

    function test_note_data() {
        return [
            { tag: "chat answer first", busy: true, testing: true, current: { phase: "EXECUTION", paused: true }, note: "Готовлю ответ" },
            { tag: "then the API test", busy: false, testing: true, current: { phase: "CLARIFICATION" }, note: "Проверяю API" },
            { tag: "then a pause", busy: false, testing: false, current: { phase: "CLARIFICATION", paused: true }, note: "На паузе" },
            { tag: "then a question", busy: false, testing: false, current: { phase: "CLARIFICATION" }, note: "Нужен ваш ответ" },
            { tag: "a pause before a command's permission", busy: false, testing: false, current: { phase: "EXECUTION", paused: true, pending: [{ id: "a" }] }, note: "На паузе" },
            { tag: "then a command's permission", busy: false, testing: false, current: { phase: "EXECUTION", pending: [{ id: "a" }] }, note: "Нужно ваше разрешение" },
            { tag: "no command waits", busy: false, testing: false, current: { phase: "EXECUTION", pending: [] }, note: "label of EXECUTION" },
            { tag: "a live phase", busy: false, testing: false, current: { phase: "EXECUTION" }, note: "label of EXECUTION" },
            { tag: "a finished task", busy: false, testing: false, current: { phase: "COMPLETED" }, note: "Готов к работе" },
            { tag: "no task", busy: false, testing: false, current: {}, note: "Готов к работе" },
            { tag: "paused only when true", busy: false, testing: false, current: { phase: "IDLE", paused: "yes" }, note: "Готов к работе" }
        ]
    }

    function test_note(row) {
        compare(Frame.note(row.busy, row.testing, row.current, code => "label of " + code), row.note)
    }

    function test_live_data() {
        return [
            { tag: "IDLE", phase: "IDLE", live: false },
            { tag: "COMPLETED", phase: "COMPLETED", live: false },
            { tag: "FAILED", phase: "FAILED", live: false },
            { tag: "CANCELLED", phase: "CANCELLED", live: false },
            { tag: "INTERRUPTED", phase: "INTERRUPTED", live: false },
            { tag: "no phase", phase: undefined, live: false },
            { tag: "INTAKE", phase: "INTAKE", live: true },
            { tag: "CLARIFICATION", phase: "CLARIFICATION", live: true },
            { tag: "EXECUTION", phase: "EXECUTION", live: true }
        ]
    }

    function test_live(row) {
        compare(Frame.isLive({ phase: row.phase }), row.live)
    }

    function test_storedWidth_data() {
        return [
            { tag: "missing", value: undefined, width: 236 },
            { tag: "null", value: null, width: 236 },
            { tag: "zero", value: 0, width: 236 },
            { tag: "not a number", value: "wide", width: 236 },
            { tag: "stored", value: 300, width: 300 }
        ]
    }

    function test_storedWidth(row) {
        compare(Frame.storedWidth(row.value, 236), row.width)
    }

    function test_drag_data() {
        return [
            { tag: "sidebar widens to the right", column: "sidebar", width: 236, dx: 40, left: false, result: 276 },
            { tag: "sidebar stops at 380", column: "sidebar", width: 370, dx: 40, left: false, result: 380 },
            { tag: "sidebar stops at 180", column: "sidebar", width: 200, dx: -60, left: false, result: 180 },
            { tag: "mirrored sidebar narrows to the right", column: "sidebar", width: 236, dx: 40, left: true, result: 196 },
            { tag: "inspector narrows to the right", column: "inspector", width: 390, dx: 40, left: false, result: 350 },
            { tag: "inspector stops at 620", column: "inspector", width: 600, dx: -50, left: false, result: 620 },
            { tag: "inspector stops at 280", column: "inspector", width: 300, dx: 50, left: false, result: 280 },
            { tag: "mirrored inspector widens to the right", column: "inspector", width: 390, dx: 40, left: true, result: 430 }
        ]
    }

    function test_drag(row) {
        const drag = row.column === "sidebar" ? Frame.sidebarDrag : Frame.inspectorDrag
        compare(drag(row.width, row.dx, row.left), row.result)
    }

    function test_togglePage_data() {
        return [
            { tag: "open page closes", panel: "agents", open: true, page: "agents", result: { panel: "agents", open: false } },
            { tag: "other page switches", panel: "agents", open: true, page: "files", result: { panel: "files", open: true } },
            { tag: "closed inspector opens", panel: "files", open: false, page: "files", result: { panel: "files", open: true } }
        ]
    }

    function test_togglePage(row) {
        compare(Frame.togglePage(row.panel, row.open, row.page), row.result)
    }

    function test_filesLabel() {
        compare(Frame.filesLabel(0), "Файлы")
        compare(Frame.filesLabel(3), "Файлы · 3")
    }

    function test_draftTitle_data() {
        return [
            { tag: "titled", task: { spec: { title: "Калькулятор" } }, draft: "Калькулятор" },
            { tag: "empty title", task: { spec: { title: "" } }, draft: "Диалог" },
            { tag: "no spec", task: { id: "t" }, draft: "Диалог" }
        ]
    }

    function test_draftTitle(row) {
        compare(Frame.draftTitle(row.task), row.draft)
    }

    function test_hideGlyph() {
        compare(Frame.hideGlyph(false), "‹")
        compare(Frame.hideGlyph(true), "›")
    }

    // Where the keyboard goes once its focus settled: { active, inContent, inPopup, byMouse }.
    function test_composerTakesFocus_data() {
        return [
            { tag: "a closed dialog gave it back", focus: { active: true, inContent: true, inPopup: false, byMouse: false }, wasInPopup: true, takes: true },
            { tag: "a click in the window left a dialog", focus: { active: true, inContent: true, inPopup: false, byMouse: true }, wasInPopup: true, takes: false },
            { tag: "a hidden card held it", focus: { active: true, inContent: false, inPopup: false, byMouse: false }, wasInPopup: false, takes: true },
            { tag: "in a dialog", focus: { active: true, inContent: false, inPopup: true, byMouse: false }, wasInPopup: false, takes: false },
            { tag: "from one dialog to the next", focus: { active: true, inContent: false, inPopup: true, byMouse: false }, wasInPopup: true, takes: false },
            { tag: "on a control of the window", focus: { active: true, inContent: true, inPopup: false, byMouse: false }, wasInPopup: false, takes: false },
            { tag: "another window is active", focus: { active: false, inContent: false, inPopup: false, byMouse: false }, wasInPopup: true, takes: false }
        ]
    }

    function test_composerTakesFocus(row) {
        compare(Frame.composerTakesFocus(row.focus, row.wasInPopup), row.takes)
    }

    function test_within() {
        const root = { parent: null }
        const middle = { parent: root }
        const leaf = { parent: middle }
        verify(Frame.within(leaf, root))
        verify(Frame.within(root, root))
        verify(!Frame.within(root, leaf))
        verify(!Frame.within(null, root))
    }

    function test_backgroundCode() {
        verify(Frame.hasCode("return []"))
        verify(!Frame.hasCode(""))
        verify(!Frame.hasCode(undefined))
    }

    function test_shape_data() {
        return [
            { tag: "bare circle", shape: { type: "circle" }, key: "r", value: 10 },
            { tag: "bare circle at origin", shape: { type: "circle" }, key: "x", value: 0 },
            { tag: "bare circle colour", shape: { type: "circle" }, key: "color", value: "#303030" },
            { tag: "radius 0 is the default", shape: { type: "circle", r: 0 }, key: "r", value: 10 },
            { tag: "radius clamped", shape: { type: "circle", r: 5000 }, key: "r", value: 2000 },
            { tag: "NaN radius", shape: { type: "circle", r: NaN }, key: "r", value: 10 },
            { tag: "bare rectangle width", shape: { type: "rect" }, key: "w", value: 10 },
            { tag: "bare rectangle height", shape: { type: "rect" }, key: "h", value: 10 },
            { tag: "thick line clamped", shape: { type: "line", width: 100 }, key: "width", value: 30 },
            { tag: "line width default", shape: { type: "line" }, key: "width", value: 1 },
            { tag: "own colour kept", shape: { type: "rect", color: "red" }, key: "color", value: "red" }
        ]
    }

    function test_shape(row) {
        compare(Shapes.normalise(row.shape)[row.key], row.value)
    }

    function test_skippedShapes_data() {
        return [
            { tag: "unknown type", shape: { type: "star" } },
            { tag: "no type", shape: { x: 4 } },
            { tag: "empty object", shape: {} },
            { tag: "not an object", shape: 5 }
        ]
    }

    function test_skippedShapes(row) {
        compare(Shapes.normalise(row.shape), null)
    }

    // A colour text as a 2D canvas reads it: [red, green, blue, alpha] in 0 to 255, or null
    // for a text the canvas does not read.
    function test_colour_data() {
        return [
            { tag: "six digits", text: "#353535", rgba: [53, 53, 53, 255] },
            { tag: "three digits", text: "#abc", rgba: [170, 187, 204, 255] },
            { tag: "alpha first", text: "#80ff0000", rgba: [255, 0, 0, 128] },
            { tag: "a name", text: "red", rgba: [255, 0, 0, 255] },
            { tag: "a name in capitals", text: "Green", rgba: [0, 128, 0, 255] },
            { tag: "transparent", text: "transparent", rgba: [0, 0, 0, 0] },
            { tag: "rgb", text: "rgb(255, 10, 0)", rgba: [255, 10, 0, 255] },
            { tag: "rgb without blanks", text: "rgb(1,2,3)", rgba: [1, 2, 3, 255] },
            { tag: "rgb in percent", text: "rgb(100%, 50%, 0%)", rgba: [255, 128, 0, 255] },
            { tag: "rgba", text: "rgba(0, 0, 255, 0.5)", rgba: [0, 0, 255, 128] },
            { tag: "values clamped", text: "rgba(300, -5, 20, 2)", rgba: [255, 0, 20, 255] },
            { tag: "blanks before", text: "   rgb(9, 8, 7)", rgba: [9, 8, 7, 255] },
            { tag: "hsl", text: "hsl(120, 255, 128)", hsl: [120, 255, 128, 255] },
            { tag: "hsla in percent", text: "hsla(240, 100%, 50%, 0.25)", hsl: [240, 255, 128, 64] },
            { tag: "blank before the bracket", text: "rgb(1, 2, 3 )", rgba: null },
            { tag: "no commas", text: "rgb(1 2 3)", rgba: null },
            { tag: "rgba without alpha", text: "rgba(1, 2, 3)", rgba: null },
            { tag: "unknown name", text: "bogus", rgba: null },
            { tag: "five digits", text: "#12345", rgba: null }
        ]
    }

    function test_colour(row) {
        const read = Shapes.colour(row.text)
        if (row.rgba === null) {
            compare(read, null)
            return
        }
        const expected = row.hsl ? Qt.hsla(row.hsl[0] / 360, row.hsl[1] / 255, row.hsl[2] / 255, row.hsl[3] / 255)
                                 : Qt.rgba(row.rgba[0] / 255, row.rgba[1] / 255, row.rgba[2] / 255, row.rgba[3] / 255)
        fuzzyCompare(read.r, expected.r, 0.5 / 255)
        fuzzyCompare(read.g, expected.g, 0.5 / 255)
        fuzzyCompare(read.b, expected.b, 0.5 / 255)
        fuzzyCompare(read.a, expected.a, 0.5 / 255)
    }

    Component {
        id: canvasComponent

        Canvas {
            width: 4
            height: 4
            contextType: "2d"
        }
    }

    // The same texts on a real canvas: whatever it makes of one, the rule makes too.
    function test_colourAsTheCanvasReadsIt() {
        // The test case itself is never shown; its window's root item is.
        const canvas = createTemporaryObject(canvasComponent, parent)
        tryVerify(() => canvas.available)
        const ctx = canvas.getContext("2d")
        for (const row of test_colour_data()) {
            // A text the canvas does not read leaves the style before it.
            ctx.fillStyle = "#fedcba"
            ctx.fillStyle = row.text
            const style = String(ctx.fillStyle)
            const read = Shapes.colour(row.text)
            if (style === "#fedcba") {
                compare(read, null, row.tag)
                continue
            }
            const parts = /^rgba\((\d+), (\d+), (\d+), ([\d.]+)\)$/.exec(style)
            const canvasColour = parts ? Qt.rgba(parts[1] / 255, parts[2] / 255, parts[3] / 255, Number(parts[4])) : Qt.color(style)
            verify(read !== null, row.tag)
            fuzzyCompare(read.r, canvasColour.r, 0.5 / 255, row.tag)
            fuzzyCompare(read.g, canvasColour.g, 0.5 / 255, row.tag)
            fuzzyCompare(read.b, canvasColour.b, 0.5 / 255, row.tag)
            fuzzyCompare(read.a, canvasColour.a, 0.5 / 255, row.tag)
        }
    }

    // Drawn opaque in its mixed colour, a shape looks as it did on the canvas at 0.55 over the
    // window's #111111: 0.55 of its own colour and 0.45 of the window's, its own alpha kept.
    function test_mixedColour() {
        const mixed = Shapes.mixed(Qt.rgba(53 / 255, 1, 0, 0.5), Qt.rgba(17 / 255, 17 / 255, 17 / 255, 1), 0.55)
        fuzzyCompare(mixed.r * 255, 36.8, 0.01)
        fuzzyCompare(mixed.g * 255, 147.9, 0.01)
        fuzzyCompare(mixed.b * 255, 7.65, 0.01)
        compare(mixed.a, 0.5)
    }

    // The box a shape's drawing covers, on whole pixels with a pixel of room and within the area.
    function test_shapeBox_data() {
        return [
            { tag: "circle", shape: { type: "circle", x: 100.5, y: 50, r: 20 }, box: { x: 79, y: 29, width: 43, height: 43 } },
            { tag: "rectangle of negative size", shape: { type: "rect", x: 60, y: 40, w: -20, h: -10.5 }, box: { x: 39, y: 28, width: 23, height: 14 } },
            { tag: "line with its half width", shape: { type: "line", x: 10, y: 10, x2: 50, y2: 20, width: 4 }, box: { x: 7, y: 7, width: 47, height: 17 } },
            { tag: "cut at the area's edge", shape: { type: "circle", x: 0, y: 0, r: 10 }, box: { x: 0, y: 0, width: 12, height: 12 } },
            { tag: "outside the area", shape: { type: "rect", x: 500, y: 10, w: 10, h: 10 }, box: null },
            { tag: "at an infinite place", shape: { type: "circle", x: Infinity, y: 10, r: 5 }, box: null }
        ]
    }

    function test_shapeBox(row) {
        compare(Shapes.box(Shapes.normalise(row.shape), 400, 300), row.box)
    }

    // Small circles become round items, every other shape a canvas of its own, unless their
    // pictures together would outgrow the area one and a half times.
    function test_layout() {
        const window = Qt.rgba(17 / 255, 17 / 255, 17 / 255, 1)
        const drawn = Shapes.layout([{ type: "circle", x: 50, y: 50, r: 20 }, { type: "star" },
                                     { type: "circle", x: 200, y: 150, r: 200 }, { type: "rect", x: 10, y: 10 }],
                                    400, 300, window, 0.55)
        verify(!drawn.whole)
        compare(drawn.shapes.length, 4)
        verify(drawn.shapes[0].disc)
        compare(drawn.shapes[1], null)
        verify(!drawn.shapes[2].disc)
        verify(!drawn.shapes[3].disc)
        fuzzyCompare(drawn.shapes[3].shown.r * 255, 0.55 * 0x30 + 0.45 * 17, 0.01)
        const crowded = Shapes.layout([{ type: "rect", x: 0, y: 0, w: 400, h: 300 }, { type: "rect", x: 0, y: 0, w: 400, h: 300 }],
                                      400, 300, window, 0.55)
        verify(crowded.whole)
    }

    function test_meshGrid_data() {
        return [
            { tag: "580 by 290", width: 580, height: 290, columns: 11, rows: 6 },
            { tag: "exact multiples reach the edge", width: 116, height: 58, columns: 3, rows: 2 },
            { tag: "empty", width: 0, height: 0, columns: 1, rows: 1 }
        ]
    }

    function test_meshGrid(row) {
        compare(Mesh.columns(row.width), row.columns)
        compare(Mesh.rows(row.height), row.rows)
    }

    // Rows sway sideways as a whole and columns up and down as a whole, never beyond 4 pixels.
    function test_meshSway() {
        for (let drift = 0; drift < 7; drift += 0.5) {
            compare(Mesh.pointX(3, 2, drift) - 3 * 58, Mesh.pointX(7, 2, drift) - 7 * 58)
            compare(Mesh.pointY(3, 2, drift) - 2 * 58, Mesh.pointY(3, 5, drift) - 5 * 58)
            verify(Math.abs(Mesh.pointX(3, 2, drift) - 3 * 58) <= 4)
            verify(Math.abs(Mesh.pointY(3, 2, drift) - 2 * 58) <= 4)
        }
    }
}
