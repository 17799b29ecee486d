import QtQuick
import QtQuick.Dialogs
import QtTest
import Tarq

// The chat column in the window over a fake backend: the empty state and its starters, the
// composer's sending and clearing rule, Enter and Shift + Enter, the rows of the list and
// what they show, the report's ways on, following the bottom, the answer indicator, the stop
// button, the texts of a question, and attaching by drop.
WindowTestCase {
    id: testCase

    name: "ChatColumn"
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
        backend.chatBusy = false
        backend.apiTesting = false
        backend.importing = false
        backend.attachments = []
        backend.streamNote = ""
        backend.files = []
        backend.state = {}
        backend.settings = { mock: true, base_url: "", model: "", parallel: 8 }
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

    // Every visual item below root with that object name, in tree order.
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

    function shown(root, name) {
        return named(root, name).filter(it => it.visible)
    }

    function sent() {
        return backend.callsOf("sendMessage").map(c => c[1])
    }

    function type(text) {
        input().forceActiveFocus()
        tryVerify(() => input().activeFocus)
        input().text = text
    }

    function rows(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ id: "r" + i, role: i % 2 ? "assistant" : "user", kind: "message", content: "Сообщение " + i + "\nвторая строка\nтретья строка", attachments: [] })
        return list
    }

    function test_emptyChatInvitesAFirstRequest() {
        verify(item("emptyState").visible)
        verify(!item("messages").visible)
        compare(item("chatMesh").opacity, 0.16)
        compare(item("starterSite").text, "Создать сайт")
        compare(item("starterImprove").text, "Улучшить проект")
        compare(item("starterDemo").text, "Посмотреть демо")
        compare(input().placeholderText, "Напишите задачу или задайте вопрос")
        compare(item("composerHint").text, "Enter — отправить · Shift + Enter — новая строка")
        compare(item("footerNote").text, "Подключение модели — в настройках API")
        backend.chat = rows(1)
        verify(!item("emptyState").visible)
        verify(item("messages").visible)
        compare(item("chatMesh").opacity, 0.045)
    }

    function test_startersFillTheInput_data() {
        return [
            { tag: "a site", starter: "starterSite", text: "Создай сайт " },
            { tag: "an improvement", starter: "starterImprove", text: "Улучши проект: " }
        ]
    }

    function test_startersFillTheInput(row) {
        type("старый текст")
        mouseClick(placed(item(row.starter)))
        compare(input().text, row.text)
        verify(input().activeFocus)
        compare(input().cursorPosition, row.text.length)
        compare(sent(), [])
    }

    function test_focusOnTheColumnGoesToTheComposer() {
        item("chatColumn").forceActiveFocus()
        tryVerify(() => input().activeFocus)
    }

    function test_demoStarterSendsAtOnce() {
        mouseClick(placed(item("starterDemo")))
        compare(sent(), ["Создай калькулятор"])
        compare(input().text, "")
    }

    function test_emptyInputSendsNothing() {
        type("   \n  ")
        verify(!item("sendButton").enabled)
        keyClick(Qt.Key_Return)
        mouseClick(placed(item("sendButton")))
        compare(sent(), [])
    }

    function test_attachmentsAloneSendTheEmptyText() {
        backend.attachments = [{ id: "a1", name: "photo.png", path: "assets/a1/photo.png" }]
        type("  ")
        verify(item("sendButton").enabled)
        mouseClick(placed(item("sendButton")))
        compare(sent(), [""])
    }

    function test_enterSendsTheTrimmedTextAndClears() {
        type("  Создай сайт  ")
        keyClick(Qt.Key_Return)
        compare(sent(), ["Создай сайт"])
        compare(input().text, "")
    }

    function test_shiftEnterBreaksTheLine() {
        type("первая")
        input().cursorPosition = input().length
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        keyClick(Qt.Key_Enter, Qt.ShiftModifier)
        compare(input().text, "первая\n\n")
        compare(sent(), [])
    }

    // The backend's own refusals leave their reason in `message` and write nothing.
    function test_refusedSendKeepsTheText_data() {
        return [
            { tag: "a fresh refusal", before: "", refusal: "Дождитесь добавления вложений" },
            { tag: "the same refusal again", before: "Проверяю ключ…", refusal: "Проверяю ключ…" }
        ]
    }

    function test_refusedSendKeepsTheText(row) {
        backend.message = row.before
        backend.sendReply = () => backend.message = row.refusal
        type("Создай сайт")
        keyClick(Qt.Key_Return)
        compare(sent(), ["Создай сайт"])
        compare(input().text, "Создай сайт")
        compare(item("messageText").text, row.refusal)
    }

    // A route that writes the message into the chat without a guarded call leaves an older
    // refusal in `message`: the message was still taken.
    function test_olderRefusalDoesNotKeepATakenMessage() {
        backend.message = "Проверяю ключ…"
        backend.sendReply = text => backend.chat = backend.chat.concat([{ role: "user", kind: "message", content: text, attachments: [] }])
        type("подключи roblox")
        keyClick(Qt.Key_Return)
        compare(sent(), ["подключи roblox"])
        compare(input().text, "")
    }

    // Enter sends while the button is disabled; the backend decides, and its refusal keeps
    // the text.
    function test_enterSendsWhileTheButtonIsDisabled_data() {
        return [
            { tag: "importing", property: "importing", refusal: "Дождитесь добавления вложений" },
            { tag: "answer awaited", property: "chatBusy", refusal: "Дождитесь ответа." },
            { tag: "connection tested", property: "apiTesting", refusal: "Проверяю ключ…" }
        ]
    }

    function test_enterSendsWhileTheButtonIsDisabled(row) {
        backend[row.property] = true
        backend.sendReply = () => backend.message = row.refusal
        type("Создай сайт")
        verify(!item("sendButton").enabled)
        keyClick(Qt.Key_Return)
        compare(sent(), ["Создай сайт"])
        compare(input().text, "Создай сайт")
    }

    function test_stopShowsWhileAnythingRuns_data() {
        return [
            { tag: "importing", property: "importing", value: true },
            { tag: "answer awaited", property: "chatBusy", value: true },
            { tag: "connection tested", property: "apiTesting", value: true },
            { tag: "a live task", property: "uiState", value: { phase: "EXECUTION", runs: [] } }
        ]
    }

    function test_stopShowsWhileAnythingRuns(row) {
        verify(!item("composerStop").visible)
        backend[row.property] = row.value
        verify(item("composerStop").visible)
        mouseClick(placed(item("composerStop")))
        compare(backend.callsOf("stop").length, 1)
    }

    function test_attachButtonWaitsForImportsAndAnswers() {
        verify(item("attachButton").enabled)
        backend.importing = true
        verify(!item("attachButton").enabled)
        backend.importing = false
        backend.chatBusy = true
        verify(!item("attachButton").enabled)
    }

    function test_questionChangesTheComposerTexts() {
        backend.uiState = { phase: "CLARIFICATION", decision: { question: "Локально?", options: ["Да"] }, runs: [] }
        compare(input().placeholderText, "Ваш ответ…")
        compare(item("composerHint").text, "Выберите вариант выше или напишите свой ответ")
        backend.uiState = { phase: "EXECUTION", runs: [] }
        compare(item("composerHint").text, "Следующее поручение сохранится в очереди")
    }

    function test_attachmentStripMirrorsThePendingFiles() {
        const strip = item("attachmentStrip")
        verify(!strip.visible)
        backend.attachments = [{ id: "a1", name: "photo.png", path: "assets/a1/photo.png" }, { id: "a2", name: "clip.mp4", path: "assets/a2/clip.mp4" }]
        verify(strip.visible)
        const chips = named(strip, "removeAttachment")
        compare(chips.length, 2)
        mouseClick(placed(chips[1]))
        compare(backend.callsOf("removeAttachment"), [["removeAttachment", "a2"]])
        backend.attachments = []
        backend.importing = true
        verify(strip.visible)
    }

    // The list's delegates are not reached by findChild.
    function inList(name) {
        return named(item("messages").contentItem, name).filter(it => it.visible)[0]
    }

    function messageTexts() {
        return shown(item("messages").contentItem, "rowText").map(it => it.text)
    }

    function test_listShowsMessagesWithoutWorkNotes() {
        backend.chat = [
            { id: "1", role: "user", kind: "message", content: "Создай калькулятор", attachments: [] },
            { id: "2", role: "assistant", kind: "progress", content: "Разбираюсь в задаче." },
            { id: "3", role: "assistant", kind: "file", content: "calculator.html · версия 1. Проверяю." },
            { id: "4", role: "assistant", kind: "error", content: "Не удалось получить ответ." },
            { role: "user", kind: "pending", content: "Что дальше?", attachments: [] }
        ]
        tryCompare(item("messages"), "count", 3)
        placed(item("messages"))
        compare(messageTexts(), ["Создай калькулятор", "Не удалось получить ответ.", "Что дальше?"])
        compare(shown(item("messages").contentItem, "messageHeader").map(it => it.text), ["Вы", "TARQ", "Вы"])
    }

    function test_userRowWithAttachmentsShowsTheTypedText() {
        backend.chat = [{
            id: "1", role: "user", kind: "message",
            content: "Сделай баннер\n\nВложения:\nassets/a1/photo.png\nassets/a2/notes.txt",
            display_content: "Сделай баннер",
            attachments: [
                { name: "photo.png", path: "assets/a1/photo.png", url: Qt.resolvedUrl("file:///nonexistent/preview.png").toString() },
                { name: "notes.txt", path: "assets/a2/notes.txt" }
            ]
        }]
        tryCompare(item("messages"), "count", 1)
        placed(item("messages"))
        compare(messageTexts(), ["Сделай баннер"])
        const tiles = named(item("messages").contentItem, "tileArea")
        compare(tiles.length, 2)
        mouseClick(placed(tiles[1]))
        compare(backend.callsOf("openFile"), [["openFile", "assets/a2/notes.txt"]])
    }

    // A message that names more of the project's files than it could carry shows tiles for as
    // many as it could, then how many more.
    function test_rowNamingManyFilesShowsSomeAndCountsTheRest() {
        const attachments = []
        for (let i = 0; i < 20; ++i)
            attachments.push({ name: "p" + i + ".png", path: "assets/p" + i + ".png" })
        backend.chat = [{ id: "1", role: "user", kind: "message", content: "Все картинки", attachments: attachments }]
        tryCompare(item("messages"), "count", 1)
        placed(item("messages"))
        compare(named(item("messages").contentItem, "tileArea").length, 8)
        compare(shown(item("messages").contentItem, "moreAttachments").map(it => it.text), ["+ ещё 12"])
    }

    function report(content) {
        backend.chat = [
            { id: "1", role: "user", kind: "message", content: "Создай калькулятор", attachments: [] },
            { role: "assistant", kind: "report", content: content }
        ]
        tryCompare(item("messages"), "count", 2)
        placed(item("messages"))
    }

    function test_reportShowsItsShortTextAndTheWholeOnDemand() {
        const whole = "Задача завершена.\n\nПроверки: 3 из 3.\n\nОграничения: нет."
        report(whole)
        compare(messageTexts()[1], "Готово. Результат сохранён в проекте.\nВыполненные проверки и ограничения — в подробностях.")
        compare(shown(item("messages").contentItem, "messageHeader")[1].text, "TARQ · результат")
        mouseClick(placed(inList("reportDetails")))
        tryCompare(item("details"), "opened", true)
        compare(item("detailsText").text, whole)
    }

    // A row longer than a message may be sent shows its start; its whole text is one click
    // away. A row of ordinary length has no such button.
    function test_longRowShowsItsStartAndTheWholeOnDemand() {
        const whole = "строка\n".repeat(20000)
        backend.chat = [
            { id: "1", role: "user", kind: "message", content: "Короткое", attachments: [] },
            { id: "2", role: "assistant", kind: "error", content: whole }
        ]
        tryCompare(item("messages"), "count", 2)
        placed(item("messages"))
        compare(messageTexts()[0], "Короткое")
        compare(messageTexts()[1], whole.slice(0, 96000) + "\n\n… Сообщение сокращено: показаны первые 96000 символов, целиком — в подробностях.")
        compare(shown(item("messages").contentItem, "reportDetails").length, 1)
        compare(shown(item("messages").contentItem, "openResult").length, 0)
        mouseClick(placed(inList("reportDetails")))
        tryCompare(item("details"), "opened", true)
        compare(item("detailsText").text, whole)
    }

    function test_openResult_data() {
        return [
            { tag: "the last tool result", graph: [{ output: { stdout: "{\"success\":true,\"path\":\"a.png\"}" } }, { output: { stdout: "{\"success\":true,\"path\":\"b.png\"}" } }], opened: "b.png" },
            { tag: "the first HTML file", graph: [{ output: { stdout: "Готово" } }], opened: "index.html" }
        ]
    }

    function test_openResult(row) {
        report("Задача завершена.")
        verify(!inList("openResult").enabled)
        backend.files = [{ path: "README.md" }, { path: "index.html" }, { path: "other.html" }]
        backend.state = { phase: "COMPLETED", graph: row.graph }
        verify(inList("openResult").enabled)
        mouseClick(placed(inList("openResult")))
        compare(backend.callsOf("openFile"), [["openFile", row.opened]])
    }

    function test_openResultFallsBackToTheFilesPanel() {
        report("Задача завершена.")
        backend.files = [{ path: "README.md" }]
        window.inspectorOpen = false
        window.panel = "agents"
        mouseClick(placed(inList("openResult")))
        compare(backend.callsOf("openFile"), [])
        verify(window.inspectorOpen)
        compare(window.panel, "files")
    }

    // The user turns the wheel over the list: up to read earlier rows, down to return.
    function scroll(list, notches) {
        for (let i = 0; i < Math.abs(notches); ++i)
            mouseWheel(list, list.width / 2, list.height / 2, 0, notches > 0 ? 120 : -120)
        tryVerify(() => !list.moving)
    }

    // The list follows its end a turn after it has laid out new rows, so a test of where it
    // stays waits for that turn too.
    function followed(list) {
        placed(list)
        const follow = findChild(list, "followTimer")
        tryVerify(() => !follow.running)
    }

    // The list appears with its first rows and then moves to their end. Its wheel flicks
    // stop sooner here, so that a test does not wait out each glide.
    function atTheEnd(list) {
        list.flickDeceleration = 30000
        tryVerify(() => list.height > 0 && list.contentHeight > list.height && list.atYEnd)
    }

    function test_listFollowsTheBottomUntilScrolledUp() {
        const list = item("messages")
        backend.chat = rows(40)
        tryCompare(list, "count", 40)
        atTheEnd(list)
        scroll(list, 5)
        verify(!list.atYEnd)
        verify(!list.follow)
        const position = list.contentY
        backend.chat = rows(45)
        tryCompare(list, "count", 45)
        followed(list)
        compare(list.contentY, position)
        // The user drags the scroll bar back to the end: new rows scroll into view again.
        const bar = item("messagesScrollBar")
        mouseDrag(bar, bar.width / 2, bar.position * bar.height + 5, 0, bar.height)
        tryVerify(() => !list.moving)
        verify(list.atYEnd)
        verify(list.follow)
        backend.chat = rows(50)
        tryCompare(list, "count", 50)
        tryVerify(() => list.atYEnd)
    }

    // While the user holds the scroll bar, new rows do not pull the view back to the end.
    function test_heldScrollBarIsNotOverruled() {
        const list = item("messages")
        backend.chat = rows(40)
        tryCompare(list, "count", 40)
        atTheEnd(list)
        const bar = item("messagesScrollBar")
        const x = bar.width / 2
        const y = bar.position * bar.height + 5
        mousePress(bar, x, y)
        mouseMove(bar, x, y - bar.height / 4)
        mouseMove(bar, x, y - bar.height / 2)
        verify(!list.atYEnd)
        backend.chat = rows(45)
        tryCompare(list, "count", 45)
        followed(list)
        verify(!list.atYEnd)
        mouseRelease(bar, x, y - bar.height / 2)
        verify(!list.follow)
    }

    // A refresh that changes nothing keeps the reader where they are.
    function test_refreshKeepsThePosition() {
        const list = item("messages")
        backend.chat = rows(40)
        tryCompare(list, "count", 40)
        atTheEnd(list)
        scroll(list, 5)
        const position = list.contentY
        backend.chat = rows(40)
        backend.chat = rows(40).map(r => Object.assign({}, r))
        followed(list)
        compare(list.contentY, position)
    }

    function test_answerIndicatorWhileAnAnswerIsAwaited() {
        const indicator = item("answerIndicator")
        verify(!indicator.visible)
        backend.chatBusy = true
        verify(indicator.visible)
        compare(item("answerNote").text, "Ожидаю ответ сервера…")
        backend.streamNote = "Главный агент · 240 символов"
        compare(item("answerNote").text, "Главный агент · 240 символов")
        compare(item("footerNote").text, "Главный агент · 240 символов")
        backend.chatBusy = false
        verify(!indicator.visible)
    }

    function test_dropAttachesTheFilesItCarries() {
        let accepted = 0
        const column = item("chatColumn")
        column.dropFiles({ hasUrls: true, urls: [Qt.resolvedUrl("file:///tmp/a.png"), Qt.resolvedUrl("file:///tmp/b.obj")], accept: () => ++accepted })
        compare(backend.callsOf("attachFiles"), [["attachFiles", ["file:///tmp/a.png", "file:///tmp/b.obj"]]])
        compare(accepted, 1)
        column.dropFiles({ hasUrls: false, urls: [], accept: () => ++accepted })
        compare(backend.callsOf("attachFiles").length, 1)
        compare(accepted, 1)
    }

    function test_filePickerOffersMediaDocumentsAndAll() {
        const picker = item("attachmentPicker")
        compare(picker.title, "Добавить фото, видео, 2D или 3D ресурс")
        compare(picker.fileMode, FileDialog.OpenFiles)
        compare(picker.nameFilters, [
            "Медиа (*.png *.jpg *.jpeg *.webp *.bmp *.mp4 *.mov *.webm *.mkv *.avi *.obj *.stl *.gltf *.glb *.fbx *.blend *.svg *.mtl)",
            "Документы и код (*.txt *.md *.json *.csv *.pdf *.docx *.js *.ts *.py)",
            "Все файлы (*)"
        ])
    }
}
