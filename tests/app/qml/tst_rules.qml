import QtQuick
import QtTest
import Tarq

// The window's pure rules, table by table: the status line, live phases, column widths and
// drags, the inspector's page toggle, the rename draft and the background shapes.
TestCase {
    name: "Rules"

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
