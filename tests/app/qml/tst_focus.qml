import QtQuick
import QtTest
import Tarq

// Where the keyboard goes in the window over a fake backend: into the composer when the window
// opens, after a message is sent, when a dialog closes and when a card that held it goes away;
// into the first field of a popup or dialog that has one. What the user types is never lost.
WindowTestCase {
    id: testCase

    name: "Focus"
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
        backend.chat = []
        backend.files = []
        backend.queue = []
        backend.uiState = { phase: "IDLE", runs: [] }
        backend.sendReply = null
        backend.calls = []
        window = createTemporaryObject(mainComponent, testCase)
        verify(window)
        tryCompare(window, "visible", true)
        window.requestActivate()
        tryVerify(() => window.active)
        waitForRendering(window.contentItem)
    }

    function item(name) {
        return findChild(window, name)
    }

    function input() {
        return item("chatInput")
    }

    function type(text) {
        for (const letter of text)
            keyClick(letter)
    }

    function test_typingIntoAFreshWindowReachesTheComposer() {
        tryVerify(() => input().activeFocus)
        type("abc")
        compare(input().text, "abc")
    }

    function test_composerKeepsTheKeyboardAfterTheSendButton() {
        type("hi")
        mouseClick(placed(item("sendButton")))
        compare(backend.callsOf("sendMessage"), [["sendMessage", "hi"]])
        tryVerify(() => input().activeFocus)
        type("ok")
        compare(input().text, "ok")
    }

    // Each way a dialog or popup of the window opens, and the way it is closed.
    function test_closedDialogGivesTheKeyboardBack_data() {
        return [
            { tag: "details, by its button", open: () => window.showDetails("Текст"), dialog: "details", close: "button" },
            { tag: "details, by Escape", open: () => window.showDetails("Текст"), dialog: "details", close: "escape" },
            { tag: "connection popup, by Escape", open: () => window.page = "Модель и API", dialog: "connection", close: "escape" },
            { tag: "agent report", open: () => { window.selectedRun = { role: "planner" }; window.page = "Отчёт агента" }, dialog: "agentDetails", close: "escape" },
            { tag: "settings panel", open: () => window.settingsAgent = "__new__", dialog: "workspaceSettings", close: "escape" },
            { tag: "new project dialog", open: () => mouseClick(placed(item("addProject"))), dialog: "projectDialog", close: "escape" },
            // Opened by a button of the window, which the closing dialog gives the focus back to.
            { tag: "connection popup, from the top bar", open: () => mouseClick(placed(item("apiButton"))), dialog: "connection", close: "escape" },
            { tag: "settings panel, from the sidebar", open: () => mouseClick(placed(item("openSettings"))), dialog: "workspaceSettings", close: "escape" },
            { tag: "version history", open: () => {
                backend.files = [{ path: "index.html", revision: 1 }]
                window.selectedFile = backend.files[0]
                window.page = "Файлы"
                mouseClick(placed(item("fileHistory")))
            }, dialog: "versionHistory", close: "escape" },
            // The last decision also hides the card whose button opened the dialog.
            { tag: "permissions, by the decision", open: () => {
                backend.uiState = { phase: "EXECUTION", runs: [], pending: [{ id: "a1", node: { id: "n1", input: { program: "npm", arguments: ["test"] } } }] }
                mouseClick(placed(item("showPermissions")))
            }, dialog: "permissions", close: dialog => mouseClick(placed(findChild(dialog.contentItem, "allowCommand"))) },
            { tag: "start queue", open: () => {
                backend.queue = [{ id: "q1", request: "Создай сайт" }]
                mouseClick(placed(item("queueAction")))
            }, dialog: "queueDialog", close: "escape" }
        ]
    }

    function test_closedDialogGivesTheKeyboardBack(row) {
        row.open()
        const dialog = item(row.dialog)
        verify(dialog, row.dialog)
        tryCompare(dialog, "opened", true)
        tryVerify(() => !input().activeFocus)
        if (typeof row.close === "function")
            row.close(dialog)
        else if (row.close === "button")
            dialog.close()
        else
            keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        tryVerify(() => input().activeFocus)
        type("x")
        compare(input().text, "x")
    }

    // A button of the window clicked on the way out of a dialog keeps the keyboard: the user
    // put it there.
    function test_clickOnAButtonOfTheWindowKeepsItsFocus() {
        window.showDetails("Текст")
        tryCompare(item("details"), "opened", true)
        const files = placed(item("filesButton"))
        mouseClick(files)
        tryVerify(() => files.activeFocus)
        wait(0)
        verify(files.activeFocus)
    }

    function test_popupFocusesItsFirstField_data() {
        return [
            { tag: "connection popup", open: () => window.page = "Модель и API", field: "mainKeyField" },
            { tag: "new project dialog", open: () => mouseClick(placed(item("addProject"))), field: "projectName" },
            { tag: "new agent form", open: () => window.settingsAgent = "__new__", field: "newName" }
        ]
    }

    function test_popupFocusesItsFirstField(row) {
        row.open()
        tryVerify(() => item(row.field) && item(row.field).activeFocus)
        type("k")
        compare(item(row.field).text, "k")
        compare(input().text, "")
    }

    // The question's card had the keyboard through its answer button; once answered it goes.
    function test_answeredQuestionGivesTheKeyboardBack() {
        backend.uiState = { id: "t1", phase: "CLARIFICATION", runs: [], decision: { id: "d1", question: "Локально?", options: ["Да", "Нет"] } }
        const card = item("clarificationCard")
        tryVerify(() => card.visible)
        const option = placed(findChild(card, "clarificationOption"))
        mouseClick(option)
        compare(backend.callsOf("clarify"), [["clarify", "Да"]])
        backend.uiState = { id: "t1", phase: "PLANNING", runs: [] }
        tryVerify(() => !card.visible)
        tryVerify(() => input().activeFocus)
        type("y")
        compare(input().text, "y")
    }
}
