import QtQuick
import QtTest
import Tarq

// The work status cards in the window over a fake backend: the progress card and its story,
// the question with its answers and "Свой ответ", the plan taken over from an earlier version,
// the commands waiting for permission with their dialog, and the start queue's line and
// dialog.
WindowTestCase {
    id: testCase

    name: "StatusCards"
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
        backend.chat = []
        backend.events = []
        backend.streamNote = ""
        backend.queue = []
        backend.queuePaused = false
        backend.uiState = { phase: "IDLE", runs: [] }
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

    function named(root, name) {
        let found = []
        for (let i = 0; i < root.children.length; ++i) {
            const child = root.children[i]
            if (child.objectName === name)
                found.push(child)
            found = found.concat(named(child, name))
        }
        return found
    }

    function ask(decision) {
        backend.uiState = { phase: "CLARIFICATION", decision: decision, runs: [] }
        return named(placed(item("clarificationCard")), "clarificationOption")
    }

    function test_noProgressCardWithoutProgressNotes() {
        backend.uiState = { phase: "EXECUTION", runs: [] }
        backend.chat = [{ id: "1", role: "user", kind: "message", content: "Создай сайт", attachments: [] }, { id: "2", role: "assistant", kind: "file", content: "index.html · версия 1." }]
        verify(!item("progressCard").visible)
        backend.chat = backend.chat.concat([{ id: "3", role: "assistant", kind: "progress", content: "Разбираюсь в задаче." }])
        verify(item("progressCard").visible)
        compare(item("progressStream").text, "План, структура и действия команды")
        backend.streamNote = "Главный агент · 480 символов"
        compare(item("progressStream").text, "Главный агент · 480 символов")
    }

    function test_expandShowsTheStoryOfTheWork_data() {
        return [
            { tag: "with events", events: [{ type: "TaskCreated", message: "", data: {} }, { type: "FileModified", message: "", data: { path: "index.html" } }], text: "Разбираюсь в задаче.\n\nindex.html · версия 1.\n\nЗапрос принят\nСохранён файл index.html" },
            { tag: "without events", events: [], text: "Разбираюсь в задаче.\n\nindex.html · версия 1.\n\n" }
        ]
    }

    function test_expandShowsTheStoryOfTheWork(row) {
        backend.events = row.events
        backend.chat = [
            { id: "1", role: "assistant", kind: "progress", content: "Разбираюсь в задаче." },
            { id: "2", role: "assistant", kind: "message", content: "Ответ" },
            { id: "3", role: "assistant", kind: "file", content: "index.html · версия 1." }
        ]
        mouseClick(placed(item("expandProgress")))
        tryCompare(item("details"), "opened", true)
        compare(item("detailsText").text, row.text)
    }

    function test_questionOffersItsAnswers() {
        const options = ask({ id: "d1", question: "Создать локальный калькулятор для браузера?", options: ["Да, локально и без аккаунта", "Нет, с сервером"] })
        verify(item("clarificationCard").visible)
        compare(item("clarificationQuestion").text, "Создать локальный калькулятор для браузера?")
        compare(options.map(o => o.text), ["Да, локально и без аккаунта", "Нет, с сервером"])
        verify(options[0].primary)
        verify(!options[1].primary)
        verify(item("ownAnswer").visible)
        mouseClick(placed(options[1]))
        compare(backend.callsOf("clarify"), [["clarify", "Нет, с сервером"]])
    }

    function test_questionWithoutTextOrOptions() {
        const options = ask({ id: "d2" })
        compare(item("clarificationQuestion").text, "Уточните задачу")
        compare(options.length, 0)
        verify(item("ownAnswer").visible)
    }

    function test_longAnswerWrapsWithinTheCard() {
        const answer = "Показать сообщение об ошибке рядом с результатом и оставить прежнее значение на экране, чтобы пользователь видел, что именно он ввёл, и мог исправить выражение без повторного набора"
        const options = ask({ id: "d3", question: "Как показывать ошибку?", options: [answer, "Коротко"] })
        const card = item("clarificationCard")
        verify(options[0].width <= card.width - 28)
        verify(options[0].height > options[1].height)
        verify(options[0].contentItem.lineCount > 1)
    }

    function test_ownAnswerFocusesTheComposer() {
        ask({ id: "d4", question: "Локально?", options: ["Да"] })
        // The composer holds the keyboard from the start; a click elsewhere takes it away.
        mouseClick(placed(item("filesButton")))
        tryVerify(() => !item("chatInput").activeFocus)
        mouseClick(placed(item("ownAnswer")))
        tryVerify(() => item("chatInput").activeFocus)
        compare(backend.callsOf("clarify"), [])
    }

    function test_cardLeavesWithTheQuestion() {
        ask({ id: "d5", question: "Локально?", options: ["Да"] })
        backend.uiState = { phase: "EXECUTION", runs: [] }
        verify(!item("clarificationCard").visible)
    }

    function test_previewCardContinuesThePlan() {
        verify(!item("previewCard").visible)
        backend.uiState = { phase: "PREVIEW", runs: [] }
        verify(item("previewCard").visible)
        mouseClick(placed(item("runPreview")))
        compare(backend.callsOf("runPreview").length, 1)
    }

    // The arguments of each waiting command as the dialog shows them, one list per command.
    function argumentLists(dialog) {
        return named(dialog.contentItem, "permissionArguments").map(
            list => named(list, "permissionArgument").map(it => it.text))
    }

    // Each waiting command as the dialog shows it: its program and arguments.
    function permissionEntries() {
        const dialog = item("permissions")
        const programs = named(dialog.contentItem, "permissionProgram").map(it => it.text)
        const lists = argumentLists(dialog)
        return programs.map((program, at) => [program].concat(lists[at]).join(" "))
    }

    // The user sees what would run and where, not the engine's record of it, and the top bar
    // says that the team waits for them.
    function test_dialogShowsWhatWouldRun() {
        backend.root = "/home/user/TARQ Projects/Сборка"
        const build = { id: "build:f1", node: { id: "build", title: "Собрать выбранный проект", kind: "tool", input: { program: "/usr/bin/make", arguments: ["-C", "src dir", "all"], verification: true } } }
        const bare = { id: "x:f2", node: { id: "x", input: { program: "/bin/true" } } }
        backend.uiState = { phase: "EXECUTION", pending: [build, bare], runs: [] }
        compare(item("statusNote").text, "Нужно ваше разрешение")
        mouseClick(placed(item("showPermissions")))
        const dialog = item("permissions")
        tryCompare(dialog, "opened", true)
        const texts = name => named(dialog.contentItem, name).map(it => it.text)
        compare(texts("permissionStep"), ["Собрать выбранный проект", "Шаг без названия"])
        compare(texts("permissionProgram"), ["/usr/bin/make", "/bin/true"])
        compare(argumentLists(dialog), [["-C", "src dir", "all"], []])
        compare(named(dialog.contentItem, "permissionNoArguments").map(it => it.visible), [false, true])
        compare(texts("permissionFolder"), ["/home/user/TARQ Projects/Сборка", "/home/user/TARQ Projects/Сборка"])
        const scope = "Один запуск именно этой команды в текущей задаче. Любое изменение команды потребует нового разрешения."
        compare(texts("permissionScope"), [scope, scope])
        backend.root = ""
    }

    // A line break inside an argument, or a long argument that runs over several lines, still
    // reads as one argument: each stands beside its number, as the engine counts them, so that
    // no line of a script passes for an argument of its own.
    function test_eachArgumentStandsApart() {
        const wide = "--out=" + "/very/long/folder/name".repeat(8)
        const script = { id: "s:f3", node: { id: "s", title: "Сценарий", input: { program: "/bin/sh", arguments: ["-c", "echo готово\nrm -rf build", wide, "sh"] } } }
        backend.uiState = { phase: "EXECUTION", pending: [script], runs: [] }
        mouseClick(placed(item("showPermissions")))
        const dialog = item("permissions")
        tryCompare(dialog, "opened", true)
        const shown = named(dialog.contentItem, "permissionArgument")
        compare(shown.map(it => it.text), ["-c", "echo готово\nrm -rf build", wide, "sh"])
        const numbers = named(dialog.contentItem, "permissionArgumentNumber")
        compare(numbers.map(it => it.text), ["1", "2", "3", "4"])
        verify(shown[1].lineCount > 1)
        verify(shown[2].lineCount > 1)
        // Every line of an argument stands to the right of the numbers, and the next number
        // comes only below the argument's last line.
        shown.forEach(placed)
        for (let at = 0; at < shown.length; ++at) {
            const text = shown[at].mapToItem(dialog.contentItem, 0, 0)
            const number = numbers[at].mapToItem(dialog.contentItem, 0, 0)
            verify(text.x >= number.x + numbers[at].width)
            compare(text.y, number.y)
            if (at + 1 < shown.length)
                verify(numbers[at + 1].mapToItem(dialog.contentItem, 0, 0).y >= text.y + shown[at].height)
        }
    }

    // One decision closes the dialog; the card stays while commands wait and shows the next.
    function test_approvingTheFirstOfTwoCommands() {
        const first = { id: "a1", node: { id: "n1", input: { program: "npm", arguments: ["install"] } } }
        const second = { id: "a2", node: { id: "n2", input: { program: "npm", arguments: ["test"] } } }
        backend.uiState = { phase: "EXECUTION", pending: [first, second], runs: [] }
        const card = item("permissionCard")
        verify(card.visible)
        mouseClick(placed(item("showPermissions")))
        const dialog = item("permissions")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Разрешить команду?")
        compare(permissionEntries(), ["npm install", "npm test"])
        mouseClick(placed(named(dialog.contentItem, "allowCommand")[0]))
        compare(backend.callsOf("approve"), [["approve", "a1", true]])
        tryCompare(dialog, "visible", false)
        verify(card.visible)
        mouseClick(placed(item("showPermissions")))
        tryCompare(dialog, "opened", true)
        compare(permissionEntries(), ["npm test"])
        mouseClick(placed(named(dialog.contentItem, "denyCommand")[0]))
        compare(backend.callsOf("approve"), [["approve", "a1", true], ["approve", "a2", false]])
        tryCompare(dialog, "visible", false)
        verify(!card.visible)
    }

    function test_pausedQueueResumes() {
        backend.queue = [{ id: "q1", request: "Создай сайт" }, { id: "q2", request: "Добавь форму" }]
        backend.queuePaused = true
        verify(item("queueLine").visible)
        compare(item("queueNote").text, "В очереди 2 · приостановлена")
        compare(item("queueAction").text, "Продолжить")
        mouseClick(placed(item("queueAction")))
        compare(backend.callsOf("resumeQueue").length, 1)
        verify(!item("queueDialog"))
        compare(item("queueNote").text, "В очереди 2")
        compare(item("queueAction").text, "Посмотреть")
    }

    function test_runningQueueOpensItsDialog() {
        backend.queue = [{ id: "q1", request: "Создай сайт" }, { id: "q2", request: "Добавь форму" }]
        mouseClick(placed(item("queueAction")))
        const dialog = item("queueDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Ожидающие запросы")
        const list = item("queueList")
        tryCompare(list, "count", 2)
        placed(list)
        mouseClick(placed(named(list.contentItem, "cancelQueued")[1]))
        compare(backend.callsOf("cancelQueued"), [["cancelQueued", "q2"]])
        backend.queue = []
        verify(!item("queueLine").visible)
    }
}
