import QtQuick
import QtTest
import Tarq

// The sidebar in the main window over a fake backend: the conversation list, the project picker
// and its menu, the new-project dialog, the rename box and the connection row.
WindowTestCase {
    id: testCase

    name: "Sidebar"
    when: windowShown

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

    property var window: null

    function init() {
        backend.message = ""
        backend.refusal = ""
        backend.chatBusy = false
        backend.projectName = "Калькулятор"
        backend.root = "/home/user/Documents/TARQ Projects/Калькулятор-1a2b3c4d"
        backend.projects = [{ id: "p1", name: "Калькулятор" }, { id: "p2", name: "Сайт студии" }]
        backend.tasks = [
            { id: "t1", phase: "COMPLETED", spec: { title: "Старый диалог", original_request: "" } },
            { id: "t2", phase: "IDLE", spec: { title: "", original_request: "" } },
            { id: "t3", phase: "FAILED", spec: { title: "", original_request: "Сделай игру" } }
        ]
        backend.uiState = { id: "t1", phase: "COMPLETED", runs: [] }
        backend.settings = { mock: true, model: "", base_url: "", parallel: 8 }
        backend.labels = { COMPLETED: "Задача завершена", EXECUTION: "Выполняю задачу" }
        backend.calls = []
        window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        tryCompare(window, "visible", true)
        waitForRendering(window.contentItem)
    }

    function item(name) {
        return findChild(window, name)
    }

    function rows() {
        const list = item("threadList")
        const shown = []
        for (let i = 0; i < list.count; ++i) {
            list.currentIndex = i
            shown.push(list.currentItem)
        }
        return shown
    }

    function test_newestConversationFirst() {
        const shown = rows()
        compare(shown.map(r => r.title), ["Сделай игру", "Новая задача", "Старый диалог"])
        compare(findChild(shown[2], "threadPhase").text, "Задача завершена")
    }

    function test_conversationOnScreenIsHighlighted() {
        const shown = rows()
        tryVerify(() => Qt.colorEqual(shown[2].color, "#2a2a2a"))
        verify(!Qt.colorEqual(shown[0].color, "#2a2a2a"))
        backend.uiState = { id: "t3", phase: "FAILED", runs: [] }
        tryVerify(() => Qt.colorEqual(shown[0].color, "#2a2a2a"))
    }

    function test_clickOpensTheConversation() {
        window.page = "История"
        mouseClick(placed(rows()[0]), 30, 20)
        compare(backend.callsOf("selectTask"), [["selectTask", "t3"]])
        compare(window.page, "Чат")
    }

    function test_newChatOnlyWhileNothingWorks() {
        const newChat = item("newChat")
        verify(newChat.enabled)
        backend.uiState = { id: "t4", phase: "EXECUTION", runs: [] }
        verify(!newChat.enabled)
        backend.uiState = { id: "t1", phase: "COMPLETED", runs: [] }
        backend.chatBusy = true
        verify(!newChat.enabled)
        backend.chatBusy = false
        window.page = "Файлы"
        mouseClick(placed(newChat))
        compare(backend.callsOf("newConversation").length, 1)
        compare(window.page, "Чат")
    }

    function test_withoutAProject() {
        backend.projectName = ""
        backend.root = ""
        compare(item("projectPicker").text, "Выбрать проект")
        verify(!item("openFolder").visible)
    }

    function test_connectionRow_data() {
        return [
            { tag: "demo", settings: { mock: true, model: "gpt-4.1" }, text: "Демонстрация", dot: "#666666" },
            { tag: "connected", settings: { mock: false, model: "qwen3-8" }, text: "qwen3-8", dot: "#eeeeee" }
        ]
    }

    function test_connectionRow(row) {
        backend.settings = row.settings
        compare(item("connectionText").text, row.text)
        verify(Qt.colorEqual(item("connectionDot").color, row.dot))
    }

    function test_choosingAProjectDropsTheSelectedFile() {
        window.selectedFile = { path: "index.html", revision: 1 }
        mouseClick(placed(item("projectPicker")))
        const menu = item("projectMenu")
        tryCompare(menu, "opened", true)
        const picker = item("projectPicker")
        compare(menu.width, picker.width)
        compare(menu.y, picker.mapToItem(item("sidebar"), 0, 0).y + picker.height + 4)
        placed(findChild(menu.contentItem, "projectList"))
        mouseClick(placed(findChild(menu.contentItem, "project-p2")))
        compare(backend.callsOf("selectProject"), [["selectProject", "p2"]])
        compare(window.selectedFile, {})
        tryCompare(menu, "visible", false)
    }

    function test_newProjectDialog() {
        window.selectedFile = { path: "index.html", revision: 1 }
        mouseClick(placed(item("addProject")))
        const dialog = item("projectDialog")
        tryCompare(dialog, "opened", true)
        const name = item("projectName")
        compare(name.text, "")
        compare(name.placeholderText, "Название")
        name.text = "  Новый сайт "
        backend.refusal = "Сначала остановите текущую работу и дождитесь ответа в чате."
        mouseClick(placed(item("createProject")))
        verify(dialog.visible, "a refusal keeps the dialog open")
        compare(name.text, "  Новый сайт ")
        compare(item("messageText").text, "Сначала остановите текущую работу и дождитесь ответа в чате.")
        backend.refusal = ""
        mouseClick(placed(item("createProject")))
        compare(backend.callsOf("createProject")[1], ["createProject", "  Новый сайт ", "/home/user/Documents/TARQ Projects"])
        tryCompare(dialog, "visible", false)
        compare(window.selectedFile, {})
    }

    function test_menuItemOpensTheNewProjectDialog() {
        window.page = "Выбор проекта"
        const menu = item("projectMenu")
        tryCompare(menu, "opened", true)
        item("projectName").text = "старое"
        mouseClick(placed(findChild(menu.contentItem, "newProjectItem")))
        tryCompare(item("projectDialog"), "opened", true)
        compare(item("projectName").text, "")
        verify(!menu.visible)
    }

    // The menu button lays the rename box over its row and offers the row's title.
    function openRename(row) {
        const button = findChild(row, "menuButton")
        mouseClick(placed(button))
        const menu = item("threadMenu")
        tryCompare(menu, "opened", true)
        return menu
    }

    function test_menuButtonPlacesTheRenameBox() {
        const row = rows()[1]
        openRename(row).itemAt(0).triggered()
        compare(window.menuTask, "t2")
        compare(window.renameDraft, "Новая задача")
        const button = findChild(row, "menuButton")
        const at = button.mapToItem(null, 0, 0)
        const box = item("renameBox")
        tryCompare(box, "opened", true)
        compare(item("renameEditor").text, "Новая задача")
        compare(box.x, Math.max(8, at.x - item("threadList").width + button.width))
        compare(box.y, at.y)
        compare(box.width, Math.max(180, window.sidebarWidth - 28))
    }

    function test_renameFromTheMenu() {
        const menu = openRename(rows()[2])
        menu.itemAt(0).triggered()
        const box = item("renameBox")
        tryCompare(box, "opened", true)
        const editor = item("renameEditor")
        compare(editor.text, "Старый диалог")
        compare(editor.selectedText, "Старый диалог")
        verify(editor.focus)
        editor.text = "  Калькулятор  "
        editor.accepted()
        compare(backend.callsOf("renameTask"), [["renameTask", "t1", "Калькулятор"]])
        tryCompare(box, "visible", false)
    }

    function test_blankRenameKeepsTheBoxOpen() {
        const menu = openRename(rows()[2])
        menu.itemAt(0).triggered()
        const box = item("renameBox")
        tryCompare(box, "opened", true)
        const editor = item("renameEditor")
        editor.text = "   "
        editor.accepted()
        compare(backend.callsOf("renameTask").length, 0)
        verify(box.visible)
    }

    function test_refusedRenameKeepsTheBoxOpenWithTheReason() {
        backend.tasks = [{ id: "t9", phase: "EXECUTION", spec: { title: "Идёт работа" } }]
        window.page = "Переименование"
        const box = item("renameBox")
        tryCompare(box, "opened", true)
        const editor = item("renameEditor")
        editor.text = "Новое имя"
        backend.refusal = "Переименовать можно после завершения."
        editor.accepted()
        compare(backend.callsOf("renameTask"), [["renameTask", "t9", "Новое имя"]])
        verify(box.visible)
        compare(editor.text, "Новое имя")
        verify(item("messageStrip").visible)
        compare(item("messageText").text, "Переименовать можно после завершения.")
    }

    function test_renameEditorTakesAtMost120Characters() {
        window.page = "Переименование"
        tryCompare(item("renameBox"), "opened", true)
        const editor = item("renameEditor")
        editor.text = ""
        editor.insert(0, "я".repeat(125))
        compare(editor.text.length, 120)
    }

    function test_hideFromTheList() {
        const menu = openRename(rows()[0])
        menu.itemAt(1).triggered()
        compare(backend.callsOf("archiveTask"), [["archiveTask", "t3"]])
    }

    function test_hideTheSidebar() {
        mouseClick(placed(item("hideSidebar")))
        verify(!window.sidebarOpen)
    }

    function test_settingsButtonOpensTheSettings() {
        mouseClick(placed(item("openSettings")))
        tryCompare(item("workspaceSettings"), "opened", true)
    }
}
