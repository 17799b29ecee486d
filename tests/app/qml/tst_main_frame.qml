import QtQuick
import QtTest
import Tarq

// The main window's frame over a fake backend: the columns and their rules, the top bar's
// status line, the message strip, the page and settings hooks and the live background.
WindowTestCase {
    id: testCase

    name: "MainFrame"
    when: windowShown

    // Main reads the context property "backend"; here this object answers to that name.
    FakeBackend {
        id: backend
    }

    // The window reads the backend's lists from here.
    FakeLists {
        id: interfaceModels

        service: backend
    }

    Component {
        id: mainComponent

        Main {}
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    property var window: null

    function init() {
        backend.message = ""
        backend.chatBusy = false
        backend.apiTesting = false
        backend.tasks = []
        backend.uiState = { phase: "IDLE", runs: [] }
        backend.preferences = { computer_access: true, glass: true, animations: true }
        backend.backgroundFrame = []
        backend.calls = []
        window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        tryCompare(window, "visible", true)
    }

    function item(name) {
        return findChild(window, name)
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function leftOf(name) {
        const it = item(name)
        return it.mapToItem(null, 0, 0).x
    }

    function test_opensAsTheWorkingChat() {
        compare(window.title, "TARQ — рабочий чат")
        compare(window.width, 1440)
        compare(window.height, 900)
        verify(window.sidebarOpen)
        verify(window.inspectorOpen)
        compare(item("statusNote").text, "Готов к работе")
        compare(item("filesButton").text, "Файлы")
    }

    // The window system confirms a new size on a later turn of the event loop.
    function resize(width, height) {
        const changed = spy(window, "widthChanged")
        window.width = width
        window.height = height
        changed.wait()
        compare(window.width, width)
    }

    function test_compactWidthClosesTheInspector() {
        resize(1000, 720)
        verify(!window.inspectorOpen)
        verify(window.sidebarOpen)
    }

    function test_oneColumnAtATimeWhenCrowded() {
        resize(1200, 900)
        verify(window.inspectorOpen, "1200 is not narrow enough to close the inspector")
        window.sidebarOpen = false
        window.sidebarOpen = true
        verify(!window.inspectorOpen)
        window.inspectorOpen = true
        verify(!window.sidebarOpen)
    }

    function test_wideWindowKeepsBothColumns() {
        window.sidebarOpen = false
        window.inspectorOpen = false
        window.sidebarOpen = true
        window.inspectorOpen = true
        verify(window.sidebarOpen)
        verify(window.inspectorOpen)
    }

    function test_teamLeftMirrorsTheColumns() {
        verify(leftOf("sidebar") < leftOf("inspector"))
        backend.setPreference("team_left", true)
        tryVerify(() => leftOf("sidebar") > leftOf("inspector"))
        verify(leftOf("inspector") < leftOf("middleColumn"))
    }

    // The hide button points to the window's edge the sidebar stands at.
    function test_hideButtonPointsToTheSidebarsEdge_data() {
        return [
            { tag: "sidebar at the left", teamLeft: false, glyph: "‹" },
            { tag: "sidebar at the right", teamLeft: true, glyph: "›" }
        ]
    }

    function test_hideButtonPointsToTheSidebarsEdge(row) {
        backend.setPreference("team_left", row.teamLeft)
        tryVerify(() => (leftOf("sidebar") > leftOf("middleColumn")) === row.teamLeft)
        compare(item("hideSidebar").text, row.glyph)
        mouseClick(placed(item("hideSidebar")))
        verify(!window.sidebarOpen)
    }

    function test_sidebarDragStoresTheWidthAtRelease_data() {
        return [
            { tag: "sidebar at the left widens", teamLeft: false, dx: 40, stored: 276 },
            { tag: "sidebar at the right narrows", teamLeft: true, dx: 40, stored: 196 },
            { tag: "never beyond 380", teamLeft: false, dx: 400, stored: 380 }
        ]
    }

    function test_sidebarDragStoresTheWidthAtRelease(row) {
        backend.setPreference("team_left", row.teamLeft)
        backend.calls = []
        const handle = item("sidebarHandle")
        tryVerify(() => handle.width > 0)
        placed(handle)
        // Window coordinates, as a real pointer gives: the handle moves with the column.
        const area = window.contentItem
        const start = handle.mapToItem(area, 3, 200)
        mousePress(area, start.x, start.y)
        mouseMove(area, start.x + row.dx / 2, start.y)
        mouseMove(area, start.x + row.dx, start.y)
        mouseRelease(area, start.x + row.dx, start.y)
        const stored = backend.callsOf("setPreference")
        compare(stored.length, 1)
        compare(stored[0][1], "sidebar_width")
        compare(stored[0][2], row.stored)
        tryCompare(item("sidebar"), "width", row.stored)
    }

    function test_widthsFollowTheStoredPreferences() {
        backend.setPreference("inspector_width", 500)
        tryCompare(item("inspector"), "width", 500)
        backend.setPreference("inspector_width", 0)
        tryCompare(item("inspector"), "width", 390)
    }

    function test_messageShowsInTheStrip() {
        const strip = item("messageStrip")
        verify(!strip.visible)
        backend.message = "Проект не найден."
        verify(strip.visible)
        compare(item("messageText").text, "Проект не найден.")
        backend.message = ""
        verify(!strip.visible)
    }

    function test_statusNoteFollowsTheBackend() {
        backend.uiState = { phase: "EXECUTION", runs: [] }
        compare(item("statusNote").text, "Выполняю задачу")
        verify(item("pauseButton").visible)
        verify(item("stopButton").visible)
        backend.chatBusy = true
        compare(item("statusNote").text, "Готовлю ответ")
        backend.uiState = { phase: "EXECUTION", paused: true, runs: [] }
        backend.chatBusy = false
        compare(item("statusNote").text, "На паузе")
        compare(item("pauseButton").text, "▶")
        mouseClick(placed(item("pauseButton")))
        compare(backend.callsOf("resume").length, 1)
    }

    function test_taskControlsOnlyWhileLive() {
        verify(!item("pauseButton").visible)
        verify(!item("stopButton").visible)
        backend.chatBusy = true
        verify(!item("pauseButton").visible)
        verify(item("stopButton").visible)
        mouseClick(placed(item("stopButton")))
        compare(backend.callsOf("stop").length, 1)
    }

    function test_topBarTogglesTheInspectorPages() {
        mouseClick(placed(item("agentsButton")))
        verify(!window.inspectorOpen)
        mouseClick(placed(item("filesButton")))
        verify(window.inspectorOpen)
        compare(window.panel, "files")
        backend.files = [{ path: "index.html", revision: 1 }, { path: "app.js", revision: 2 }]
        compare(item("filesButton").text, "Файлы · 2")
    }

    function test_closedSidebarReopensFromTheTopBar() {
        window.sidebarOpen = false
        const open = item("openSidebar")
        verify(open.visible)
        mouseClick(placed(open))
        verify(window.sidebarOpen)
    }

    function test_projectPageOpensTheMenuOncePerChange() {
        const menu = item("projectMenu")
        const opened = spy(menu, "aboutToShow")
        window.page = "Выбор проекта"
        compare(opened.count, 1)
        menu.close()
        window.page = "Выбор проекта"
        compare(opened.count, 1)
        verify(!menu.visible)
        window.page = "Чат"
        window.page = "Выбор проекта"
        compare(opened.count, 2)
    }

    function test_pagesOpenTheInspector_data() {
        return [
            { tag: "Ход работы", page: "Ход работы", panel: "agents" },
            { tag: "Файлы", page: "Файлы", panel: "files" },
            { tag: "История", page: "История", panel: "history" }
        ]
    }

    function test_pagesOpenTheInspector(row) {
        window.inspectorOpen = false
        window.panel = "other"
        window.page = row.page
        compare(window.panel, row.panel)
        verify(window.inspectorOpen)
    }

    function test_settingsPageClosesTheConnection() {
        const connection = item("connection")
        window.page = "Модель и API"
        tryCompare(connection, "opened", true)
        window.page = "Настройки агентов"
        tryCompare(connection, "visible", false)
        const settings = item("workspaceSettings")
        verify(settings)
        compare(settings.section, 1)
        tryCompare(settings, "opened", true)
    }

    // A window that has shown the settings closes cleanly with the composer focused. The
    // settings' glass once took up its picture of the window while the panel was closed and so
    // outside any window: that hold on the window's items is never let go, and the window's end
    // then cleared the composer's focus through the window being destroyed.
    function test_windowClosesWithTheComposerFocusedAfterTheSettings() {
        const own = createTemporaryObject(mainComponent, testCase)
        tryCompare(own, "visible", true)
        own.page = "Настройки агентов"
        const settings = findChild(own, "workspaceSettings")
        tryCompare(settings, "opened", true)
        settings.close()
        tryCompare(settings, "visible", false)
        const input = findChild(own, "chatInput")
        own.requestActivate()
        input.forceActiveFocus()
        tryVerify(() => input.activeFocus)
        const gone = spy(own.Component, "destruction")
        own.destroy()
        wait(0)
        compare(gone.count, 1)
    }

    function test_renamePageOffersTheFirstTask_data() {
        return [
            { tag: "untitled", tasks: [{ id: "t1", spec: { title: "" } }, { id: "t2", spec: { title: "Второй" } }], draft: "Диалог", task: "t1" },
            { tag: "titled", tasks: [{ id: "t3", spec: { title: "Калькулятор" } }], draft: "Калькулятор", task: "t3" }
        ]
    }

    function test_renamePageOffersTheFirstTask(row) {
        backend.tasks = row.tasks
        window.page = "Переименование"
        compare(window.renameDraft, row.draft)
        compare(window.menuTask, row.task)
        const box = item("renameBox")
        tryCompare(box, "opened", true)
        compare(box.x, 14)
        compare(box.y, 280)
        compare(item("renameEditor").text, row.draft)
    }

    function test_renamePageWithoutTasksOpensNothing() {
        window.page = "Переименование"
        verify(!item("renameBox").visible)
        compare(window.menuTask, "")
    }

    function test_settingsAgentHook() {
        window.settingsAgent = ""
        verify(!item("workspaceSettings"))
        window.settingsAgent = "__api__"
        tryCompare(item("connection"), "opened", true)
        window.settingsAgent = "__new__"
        const settings = item("workspaceSettings")
        verify(settings.adding)
        compare(settings.section, 1)
        window.settingsAgent = "coder"
        verify(!settings.adding)
        compare(settings.selectedAgent, "coder")
    }

    function test_detailsShowLongText() {
        window.showDetails("Задача завершена\n\nПодробный отчёт")
        const details = item("details")
        tryCompare(details, "opened", true)
        compare(details.title, "Подробности")
        compare(item("detailsText").text, "Задача завершена\n\nПодробный отчёт")
    }

    Component {
        id: clockComponent

        Timer {
            interval: 100
            repeat: true
            running: true
        }
    }

    // Without animations the background timer stands still; a change of the preferences still
    // asks for one frame, with the window's size.
    function test_preferencesRenderOneBackgroundFrame() {
        backend.setPreference("animations", false)
        backend.calls = []
        backend.setPreference("background_js", "return [];")
        const renders = backend.callsOf("renderBackground")
        compare(renders.length, 1)
        compare(renders[0][2], 1440)
        compare(renders[0][3], 900)
        const ticks = spy(createTemporaryObject(clockComponent, testCase), "triggered")
        tryVerify(() => ticks.count >= 3)
        compare(backend.callsOf("renderBackground").length, 1)
    }

    function test_backgroundPaintsTheFrame() {
        const background = item("customBackground")
        backend.backgroundFrame = [{ type: "rect", x: 0, y: 0, w: 60, h: 60, color: "#ff0000" }]
        backend.backgroundChanged()
        tryVerify(() => grabImage(background).red(20, 20) > grabImage(background).red(100, 100))
        const image = grabImage(background)
        // The rectangle shows through the translucent sidebar; beside it the window is grey.
        verify(image.red(20, 20) > image.red(100, 100))
        compare(image.green(20, 20), image.blue(20, 20))
        verify(image.red(20, 20) > image.green(20, 20))
        compare(image.red(100, 100), image.green(100, 100))
    }

    Component {
        id: referenceComponent

        // The background as one canvas of the window's size shown at 0.55 over the window's
        // colour, each shape painted in its own colour.
        Rectangle {
            property var frame: []
            anchors.fill: parent
            color: Theme.window

            Canvas {
                anchors.fill: parent
                opacity: 0.55
                renderTarget: Canvas.Image
                contextType: "2d"
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.clearRect(0, 0, width, height)
                    for (const shape of parent.frame) {
                        ctx.fillStyle = shape.color
                        ctx.strokeStyle = shape.color
                        if (shape.type === "circle") {
                            ctx.beginPath()
                            ctx.arc(shape.x, shape.y, shape.r, 0, 2 * Math.PI)
                            ctx.fill()
                        } else if (shape.type === "rect") {
                            ctx.fillRect(shape.x, shape.y, shape.w, shape.h)
                        } else {
                            ctx.lineWidth = shape.width
                            ctx.beginPath()
                            ctx.moveTo(shape.x, shape.y)
                            ctx.lineTo(shape.x2, shape.y2)
                            ctx.stroke()
                        }
                    }
                }
            }
        }
    }

    // Overlapping shapes of every kind, colours with their own alpha among them, drawn one by
    // one look as they looked on the one canvas shown at 0.55: pixel for pixel, but for a level
    // or two of rounding and the smoothed rims of the round items, which a scene graph that
    // draws with the graphics card smooths in its own way.
    function test_shapesLookAsOnOneCanvas() {
        const frame = [
            { type: "rect", x: 40.5, y: 30.25, w: 200, h: 90.5, color: "#4a6a8a" },
            { type: "circle", x: 150, y: 100, r: 50, color: "#c08040" },
            { type: "line", x: 20, y: 180.5, x2: 300.5, y2: 40, width: 7.5, color: "rgba(255, 255, 255, 0.5)" },
            { type: "rect", x: 260, y: 200, w: -80.5, h: -60, color: "#80ff0000" },
            { type: "circle", x: 300, y: 150, r: 40, color: "hsl(120, 200, 100)" },
            { type: "line", x: 60, y: 230, x2: 340, y2: 230, width: 3.5, color: "green" }
        ]
        item("workspaceLayout").visible = false
        backend.backgroundFrame = frame
        backend.backgroundChanged()
        const drawn = item("customBackground")
        const shapes = item("backgroundShapes")
        tryVerify(() => shapes.count === frame.length)
        for (let i = 0; i < frame.length; ++i) {
            const canvas = findChild(shapes.itemAt(i), "backgroundShapeCanvas")
            if (!shapes.itemAt(i).disc)
                tryVerify(() => canvas.drawn !== "")
        }
        waitForRendering(drawn)
        const shown = grabImage(drawn)
        backend.backgroundFrame = []
        const reference = createTemporaryObject(referenceComponent, window.contentItem, { frame: frame })
        tryVerify(() => grabImage(reference).red(150, 100) > 60)
        const painted = grabImage(reference)
        let rim = 0
        for (let y = 10; y < 260; y += 1) {
            for (let x = 10; x < 360; x += 1) {
                const difference = Math.max(Math.abs(shown.red(x, y) - painted.red(x, y)),
                                            Math.abs(shown.green(x, y) - painted.green(x, y)),
                                            Math.abs(shown.blue(x, y) - painted.blue(x, y)))
                if (difference > 2)
                    ++rim
                verify(difference <= 40, "at " + x + ", " + y + ": " + difference)
            }
        }
        // The rims of the two round items are some 560 pixels long; with software rendering
        // not one pixel is off.
        verify(rim < 1200, "pixels off by more than two levels: " + rim)
    }

    // A frame in which one shape moved redraws that shape alone: the canvas of the shape that
    // stood still is not painted again, and neither is a round item that stood still moved.
    function test_unchangedShapesAreNotDrawnAgain() {
        const still = { type: "rect", x: 10, y: 10, w: 40, h: 30, color: "#404040" }
        const disc = { type: "circle", x: 400, y: 300, r: 20, color: "#505050" }
        backend.backgroundFrame = [still, disc, { type: "line", x: 100, y: 100, x2: 200, y2: 150, width: 2 }]
        const shapes = item("backgroundShapes")
        tryVerify(() => shapes.count === 3)
        const stillCanvas = findChild(shapes.itemAt(0), "backgroundShapeCanvas")
        const movedCanvas = findChild(shapes.itemAt(2), "backgroundShapeCanvas")
        tryVerify(() => stillCanvas.drawn !== "" && movedCanvas.drawn !== "")
        const stillPaints = spy(stillCanvas, "paint")
        const movedPaints = spy(movedCanvas, "paint")
        const discMoves = spy(shapes.itemAt(1), "xChanged")
        backend.backgroundFrame = [still, disc, { type: "line", x: 110, y: 100, x2: 210, y2: 150, width: 2 }]
        movedPaints.wait()
        compare(stillPaints.count, 0)
        compare(discMoves.count, 0)
        compare(shapes.count, 3)
    }
}
