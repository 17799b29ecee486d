import QtQuick
import QtTest
import Tarq

// The inspector in the main window over a fake backend: the team page with its network, the
// files page with its viewer and pin buttons, the history, the agent report, and the
// selections that follow the backend's refreshes.
WindowTestCase {
    id: testCase

    name: "Inspector"
    when: windowShown

    FakeBackend {
        id: backend
    }

    // The window reads the backend's lists from here.
    FakeLists {
        id: interfaceModels

        service: backend
    }

    // Beside the backend, as the program publishes it: the agents the store knows.
    QtObject {
        id: agentRoles

        property var stored: ({})

        function roleOf(id) {
            return stored[id] || ""
        }
    }

    Component {
        id: mainComponent

        Main {}
    }

    property var window: null
    property var defaultLabels: null

    function initTestCase() {
        defaultLabels = backend.labels
    }

    function init() {
        backend.labels = defaultLabels
        agentRoles.stored = {}
        backend.histories = {}
        backend.message = ""
        backend.refusal = ""
        backend.projectName = "Калькулятор"
        backend.root = "/home/user/Documents/TARQ Projects/Калькулятор-1a2b3c4d"
        backend.files = []
        backend.events = []
        backend.contents = {}
        backend.runs = {}
        backend.agentProfiles = [
            { id: "orchestrator", name: "Главный агент", enabled: true, custom: false },
            { id: "coding", name: "Разработчик", enabled: true, custom: false }
        ]
        backend.uiState = { id: "t1", phase: "EXECUTION", runs: [{ id: "r1", role: "coding", status: "WORKING", output: {} }] }
        backend.preferences = { computer_access: true, glass: true, animations: true }
        backend.calls = []
        window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        tryCompare(window, "visible", true)
        waitForRendering(window.contentItem)
    }

    function item(name) {
        return findChild(window, name)
    }

    function custom(key) {
        return { id: key, name: key, enabled: true, custom: true, parent: "coding", mode: "workflow", after: [] }
    }

    // --- Team page ---

    function withCustomAgents(count) {
        const agents = backend.agentProfiles.slice()
        for (let i = 0; i < count; ++i)
            agents.push(custom("custom" + i))
        backend.agentProfiles = agents
    }

    // The window system confirms a new size on a later turn of the event loop.
    function resize(width, height) {
        window.width = width
        window.height = height
        tryCompare(window, "height", height)
        waitForRendering(window.contentItem)
    }

    // Each node's square and label as rectangles of the viewport's content.
    function nodeRects(graph, viewport) {
        const rects = []
        for (const node of graph.definitions) {
            const item = findChild(graph, "node-" + node.role)
            for (const part of ["nodeSquare", "nodeLabel"]) {
                const shape = findChild(item, part)
                const at = shape.mapToItem(viewport.contentItem, 0, 0)
                rects.push({ role: node.role, part: part, x: at.x, y: at.y, w: shape.width, h: shape.height })
            }
        }
        return rects
    }

    function overlap(a, b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h
    }

    function checkReadable(rects, bottom) {
        for (let i = 0; i < rects.length; ++i) {
            verify(rects[i].y >= 0 && rects[i].y + rects[i].h <= bottom, rects[i].role + " " + rects[i].part + " at " + rects[i].y + " of " + bottom)
            for (let j = i + 1; j < rects.length; ++j) {
                if (rects[i].role !== rects[j].role)
                    verify(!overlap(rects[i], rects[j]), rects[i].role + " " + rects[i].part + " runs into " + rects[j].role + " " + rects[j].part)
            }
        }
    }

    // At the window's sizes, with and without custom agents and with the five of the workflow
    // template, every node and its label is on the team page without scrolling.
    function test_graphFitsThePage_data() {
        return [
            { tag: "1440 × 900, no custom agents", width: 1440, height: 900, count: 0 },
            { tag: "1440 × 900, one custom agent", width: 1440, height: 900, count: 1 },
            { tag: "1440 × 900, the workflow template", width: 1440, height: 900, count: 5 },
            { tag: "1920 × 1080, the workflow template", width: 1920, height: 1080, count: 5 },
            { tag: "the lowest window, no custom agents", width: 1300, height: 700, count: 0 }
        ]
    }

    function test_graphFitsThePage(row) {
        resize(row.width, row.height)
        withCustomAgents(row.count)
        const viewport = placed(item("graphViewport"))
        const graph = item("agentGraph")
        tryCompare(graph, "height", viewport.height)
        compare(viewport.contentHeight, viewport.height)
        checkReadable(nodeRects(graph, viewport), viewport.height)
        verify(!item("graphMoreBelow").visible)
    }

    // Where the page is too low for the graph to read, it scrolls and says so until the end.
    function test_lowPageScrollsAndSaysSo() {
        resize(1300, 700)
        withCustomAgents(5)
        const viewport = placed(item("graphViewport"))
        const graph = item("agentGraph")
        tryVerify(() => viewport.contentHeight > viewport.height)
        compare(graph.height, viewport.contentHeight)
        checkReadable(nodeRects(graph, viewport), viewport.contentHeight)
        verify(item("graphMoreBelow").visible)
        viewport.contentY = viewport.contentHeight - viewport.height
        verify(!item("graphMoreBelow").visible)
    }

    function test_dragStoresThePositionThroughTheBackend() {
        const graph = item("agentGraph")
        const node = placed(findChild(graph, "node-coding"))
        const area = window.contentItem
        const start = node.mapToItem(area, 40, 17)
        mousePress(area, start.x, start.y)
        mouseMove(area, start.x - 20, start.y - 30)
        mouseMove(area, start.x - 40, start.y - 60)
        mouseRelease(area, start.x - 40, start.y - 60)
        const stored = backend.callsOf("setPreference")
        compare(stored.length, 1)
        compare(stored[0][1], "agent_positions")
        const p = graph.mapFromItem(area, start.x - 40, start.y - 60)
        // Within the pixel the pointer was rounded to.
        fuzzyCompare(stored[0][2].coding.x, p.x / graph.width, 1 / graph.width)
        fuzzyCompare(stored[0][2].coding.y, (p.y - 16) / (graph.height - 48), 1 / (graph.height - 48))
        // The stored preference comes back as the network's positions.
        compare(graph.positions, stored[0][2])
        compare(item("graphViewport").contentY, 0, "a drag on a node does not scroll")
    }

    function test_teamHintFollowsThePhaseAndRouting() {
        const hint = item("teamHint")
        compare(hint.text, "Главный выбирает действия и нужных помощников")
        backend.setPreference("automatic_routing", false)
        compare(hint.text, "Ручная цепочка: план → структура → код → проверка")
        backend.uiState = { id: "t1", phase: "CLARIFICATION", runs: [] }
        compare(hint.text, "Главный агент ждёт ваше решение.")
    }

    function test_panelMenuChoosesThePage() {
        const menu = item("panelMenu")
        menu.popup()
        menu.itemAt(1).triggered()
        compare(window.panel, "files")
        compare(item("inspectorTitle").text, "Файлы проекта")
        menu.popup()
        menu.itemAt(2).triggered()
        compare(item("inspectorTitle").text, "События")
        menu.popup()
        menu.itemAt(3).triggered()
        verify(!window.inspectorOpen)
    }

    // --- Agent report ---

    function openReport(run) {
        const graph = item("agentGraph")
        graph.inspect(run)
        const report = item("agentDetails")
        verify(report)
        tryCompare(report, "opened", true)
        return report
    }

    function test_reportOfAnAgentThatHasNotRun() {
        const report = openReport({ role: "planner", name: "Планировщик" })
        compare(window.selectedRun, { role: "planner", name: "Планировщик" })
        compare(report.title, "planner")
        const text = findChild(report.contentItem, "reportText").text
        verify(text.endsWith("Агент ещё не получал задание в этой задаче.\n\nЭто отчёт о полученном результате. Выполнение кода подтверждается отдельными проверками."), text)
        verify(!findChild(report.contentItem, "technicalData").enabled)
    }

    function test_reportOfARunShowsItsStoredRecord() {
        backend.runs = { r1: { id: "r1", role: "coding", status: "COMPLETED", output: { summary: "Калькулятор готов" } } }
        const report = openReport({ id: "r1", role: "coding", name: "Разработчик", status: "COMPLETED", output: {} })
        compare(report.title, "Разработчик")
        compare(findChild(report.contentItem, "reportStatus").text, "COMPLETED")
        verify(findChild(report.contentItem, "reportText").text.indexOf("Результат\nКалькулятор готов") > 0)
        const technical = findChild(report.contentItem, "technicalData")
        verify(technical.enabled)
        mouseClick(placed(technical))
        tryCompare(item("details"), "opened", true)
        compare(JSON.parse(item("detailsText").text), backend.runs.r1)
        tryCompare(report, "visible", false)
    }

    function test_runWithoutRoleOpensNothing() {
        item("agentGraph").inspect({})
        verify(!item("agentDetails"))
        compare(window.selectedRun, {})
    }

    function test_selectedRunFollowsItsStatus() {
        openReport({ id: "r1", role: "coding", name: "Разработчик", status: "WORKING" })
        backend.uiState = { id: "t1", phase: "EXECUTION", runs: [{ id: "r1", role: "coding", status: "COMPLETED", output: {} }] }
        backend.changed()
        compare(window.selectedRun.status, "COMPLETED")
    }

    // --- Files page ---

    function test_filesListGrowsToItsLimit() {
        window.panel = "files"
        const list = item("fileList")
        tryCompare(list, "height", 90)
        verify(item("filesHint").visible)
        const files = []
        for (let i = 0; i < 10; ++i)
            files.push({ path: "src/file" + i + ".js", revision: 1 })
        backend.files = files
        // The layout applies the new height on its next polish.
        tryCompare(list, "height", 230)
        verify(!item("filesHint").visible)
    }

    function fileRow(path) {
        const list = item("fileList")
        for (let i = 0; i < list.count; ++i) {
            list.currentIndex = i
            if (list.currentItem.row.path === path)
                return list.currentItem
        }
        return null
    }

    function test_selectingAFileShowsItsContent() {
        window.panel = "files"
        backend.files = [{ path: "index.html", revision: 1 }, { path: "src/app.js", revision: 2 }]
        backend.contents = { "src/app.js": "console.log(1)" }
        verify(!item("openSelectedFile").enabled)
        mouseClick(placed(fileRow("src/app.js")))
        compare(window.selectedFile, { path: "src/app.js", revision: 2 })
        compare(item("fileViewer").text, "console.log(1)")
        verify(item("openSelectedFile").enabled)
        verify(!item("pinButtons").visible)
        mouseDoubleClickSequence(placed(fileRow("src/app.js")))
        compare(backend.callsOf("openFile")[0], ["openFile", "src/app.js"])
        mouseClick(placed(item("fileHistory")))
        tryCompare(item("versionHistory"), "opened", true)
        compare(item("versionHistory").path, "src/app.js")
    }

    // A local moment as the backend stores it (UTC).
    function stamp(hours, minutes, seconds) {
        return new Date(2025, 4, 12, hours, minutes, seconds).toISOString()
    }

    function stored(number, author, content, time) {
        return { id: "rev" + number, file_id: "p:src/app.js", project_id: "p", path: "src/app.js", revision: number,
                 hash: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", timestamp: time,
                 author_agent: author, status: "REVIEWING", content: content }
    }

    function revisionTexts(history) {
        const list = findChild(history.contentItem, "revisionList")
        const texts = []
        for (let i = 0; i < list.count; ++i) {
            list.currentIndex = i
            texts.push(findChild(list.currentItem, "revisionLine").text)
        }
        return texts
    }

    // Each revision reads as version, time, author by role and size; the newest is open first,
    // a click opens another, and a new revision joins the top while the selection stays.
    function test_versionHistoryReadsAsRevisions() {
        window.panel = "files"
        backend.labels = Object.assign({}, defaultLabels, { coding: "Разработчик" })
        agentRoles.stored = { "agent-7": "coding" }
        backend.files = [{ path: "src/app.js", revision: 2 }]
        backend.histories = { "src/app.js": [stored(1, "agent-7", "console.log(1)", stamp(14, 2, 11)), stored(2, "rollback", "Привет", stamp(14, 5, 0))] }
        window.selectedFile = backend.files[0]
        mouseClick(placed(item("fileHistory")))
        const history = item("versionHistory")
        tryCompare(history, "opened", true)
        compare(revisionTexts(history), [
            "Версия 2 · 12.05.2025, 14:05:00 · Откат к контрольной точке · 12 Б",
            "Версия 1 · 12.05.2025, 14:02:11 · Разработчик · 14 Б"
        ])
        const content = findChild(history.contentItem, "revisionContent")
        compare(content.text, "Привет")
        const list = findChild(history.contentItem, "revisionList")
        list.currentIndex = 1
        mouseClick(placed(list.currentItem))
        compare(content.text, "console.log(1)")

        backend.histories = { "src/app.js": backend.histories["src/app.js"].concat([stored(3, "agent-7", "v3", stamp(14, 9, 30))]) }
        backend.files = [{ path: "src/app.js", revision: 3 }]
        backend.changed()
        compare(revisionTexts(history)[0], "Версия 3 · 12.05.2025, 14:09:30 · Разработчик · 2 Б")
        compare(content.text, "console.log(1)")
    }

    // A history is every revision's whole text: while the dialog is open it is read again when
    // the file gets another revision or another file is selected, never on a refresh that
    // leaves the file alone.
    function test_versionHistoryIsReadOnlyWhenItsFileChanges() {
        window.panel = "files"
        backend.files = [{ path: "src/app.js", revision: 1 }, { path: "index.html", revision: 1 }]
        backend.histories = {
            "src/app.js": [stored(1, "agent-7", "a", stamp(14, 2, 11))],
            "index.html": [Object.assign(stored(1, "agent-7", "<p>", stamp(14, 3, 0)), { path: "index.html" })]
        }
        window.selectedFile = backend.files[0]
        mouseClick(placed(item("fileHistory")))
        const history = item("versionHistory")
        tryCompare(history, "opened", true)
        const reads = backend.historyReads
        for (let i = 0; i < 5; ++i)
            backend.changed()
        compare(backend.historyReads, reads)

        backend.histories = { "src/app.js": backend.histories["src/app.js"].concat([stored(2, "agent-7", "b", stamp(14, 4, 0))]),
                              "index.html": backend.histories["index.html"] }
        backend.files = [{ path: "src/app.js", revision: 2 }, { path: "index.html", revision: 1 }]
        backend.changed()
        compare(backend.historyReads, reads + 1)
        compare(revisionTexts(history).length, 2)

        // The window's hook; a click on the list would close the dialog first.
        window.selectedFile = backend.files[1]
        compare(history.path, "index.html")
        compare(revisionTexts(history), ["Версия 1 · 12.05.2025, 14:03:00 · Автор не записан · 3 Б"])
        compare(findChild(history.contentItem, "revisionContent").text, "<p>")
    }

    function test_rewrittenFileRefreshesTheViewer() {
        window.panel = "files"
        backend.files = [{ path: "src/app.js", revision: 1 }]
        backend.contents = { "src/app.js": "первая версия" }
        window.selectedFile = backend.files[0]
        compare(item("fileViewer").text, "первая версия")
        backend.contents = { "src/app.js": "вторая версия" }
        backend.files = [{ path: "src/app.js", revision: 2 }]
        backend.changed()
        compare(window.selectedFile.revision, 2)
        compare(item("fileViewer").text, "вторая версия")
    }

    function test_deletedFileEmptiesTheSelection() {
        backend.files = [{ path: "src/app.js", revision: 1 }]
        backend.contents = { "src/app.js": "текст" }
        window.selectedFile = backend.files[0]
        backend.files = []
        backend.changed()
        compare(window.selectedFile, {})
        compare(item("fileViewer").text, "")
    }

    function test_pinButtonsForMediaOnly_data() {
        return [
            { tag: "banner", index: 0, usage: "Баннер" },
            { tag: "icon", index: 1, usage: "Иконка" },
            { tag: "unpin", index: 2, usage: "" }
        ]
    }

    function test_pinButtonsForMediaOnly(row) {
        window.panel = "files"
        const media = { type: "media", path: "assets/logo/logo.png", kind: "image", bytes: 2048, usage: "Баннер" }
        backend.files = [media]
        compare(findChild(fileRow(media.path), "fileNote").text, "Баннер · image · 2 КБ")
        window.selectedFile = media
        const pins = item("pinButtons")
        verify(pins.visible)
        mouseClick(placed(pins.children[row.index]))
        compare(backend.callsOf("pinAsset"), [["pinAsset", "assets/logo/logo.png", row.usage]])
    }

    // --- History page ---

    function test_historyListsTheNewestEventFirst() {
        window.panel = "history"
        backend.events = [
            { type: "TaskCreated", message: "", time: "2026-12-26T10:00:01.000Z", data: {} },
            { type: "FileModified", message: "", time: "2026-12-26T10:01:12.000Z", data: { path: "src/app.js" } }
        ]
        const list = item("eventList")
        compare(list.count, 2)
        list.currentIndex = 0
        compare(findChild(list.currentItem, "eventText").text, "Сохранён файл src/app.js")
        list.currentIndex = 1
        compare(findChild(list.currentItem, "eventText").text, "Запрос принят")
        mouseClick(placed(list.currentItem))
        tryCompare(item("details"), "opened", true)
        compare(JSON.parse(item("detailsText").text), backend.events[0])
    }
}
