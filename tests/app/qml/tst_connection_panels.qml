import QtQuick
import QtTest
import Tarq

// The connection panels over a fake backend: a model list shows only in the panel that asked
// for it and only until the key changes, "Подключить" needs a model from that list, the key is
// cleared by a successful test alone, and the hosted preset's panel says "Подключено" only for
// its own stored connection.
WindowTestCase {
    id: testCase

    name: "ConnectionPanels"
    when: windowShown
    width: 700
    height: 600

    FakeSettingsBackend {
        id: backend
    }

    // The test case itself is never shown; the panels sit in a visible item of its window.
    Item {
        id: stage

        parent: testCase.parent
        anchors.fill: parent
    }

    Component {
        id: apiComponent

        ApiSettings {
            width: 600
        }
    }

    Component {
        id: mainApiComponent

        MainApi {
            width: 400
        }
    }

    function init() {
        backend.calls = []
        backend.message = ""
        backend.apiStatus = ""
        backend.apiTesting = false
        backend.models = []
        backend.modelsLoading = false
        backend.modelCatalogOwner = "/"
        backend.settings = { mock: true, base_url: "", model: "", parallel: 8 }
        backend.agentProfiles = [
            { id: "orchestrator", name: "Главный агент", custom: false, api: null },
            { id: "custom_a", name: "Интерфейс", custom: true, api: null },
            { id: "custom_b", name: "Проверка", custom: true, api: { provider: "Gemini", model: "gemini-2.5-pro", url: "https://gemini" } }
        ]
    }

    function part(panel, name) {
        const found = findChild(panel, name)
        verify(found, name)
        return found
    }

    function press(control) {
        mouseClick(placed(control))
    }

    function typeKey(panel, name, text) {
        const field = part(panel, name)
        field.forceActiveFocus()
        for (const character of text)
            keyClick(character)
        return field
    }

    // What the backend does for a list request: the list arrives for the panel that asked.
    function deliverModels(owner, ids) {
        backend.models = ids.map(id => ({ id: id }))
        backend.modelCatalogOwner = owner
        backend.changed()
    }

    function loadList(panel, key) {
        typeKey(panel, "keyField", key)
        press(part(panel, "loadModelsButton"))
        const request = backend.callsOf("loadModels").pop()
        deliverModels(request[1] + "/" + request[3], ["gpt-4.1", "gpt-4o"])
        return request
    }

    // Opens the list with the mouse and picks the entry with the keyboard, as a user may.
    function choose(box, index) {
        press(box)
        tryCompare(box.popup, "opened", true)
        for (let at = box.highlightedIndex; at < index; ++at)
            keyClick(Qt.Key_Down)
        compare(box.highlightedIndex, index)
        keyClick(Qt.Key_Return)
        tryCompare(box.popup, "visible", false)
    }

    function chooseModel(panel, index) {
        choose(part(panel, "modelBox"), index)
    }

    function test_connectNeedsAModelFromItsOwnList() {
        const panel = createTemporaryObject(apiComponent, stage, { service: backend, targetAgent: "custom_a" })
        verify(!part(panel, "modelBox").enabled)
        compare(part(panel, "modelBox").count, 0)
        verify(!part(panel, "connectButton").enabled)
        // A list loaded for somebody else is not this panel's.
        deliverModels("OpenAI/custom_a", ["gpt-4o"])
        compare(part(panel, "modelBox").count, 0)
        compare(loadList(panel, "sk-1"), ["loadModels", "OpenAI", "sk-1", "custom_a"])
        compare(part(panel, "modelBox").count, 2)
        compare(part(panel, "modelBox").displayText, "Выберите доступную модель")
        verify(!part(panel, "connectButton").enabled)
        chooseModel(panel, 1)
        compare(panel.selectedModel, "gpt-4o")
        verify(part(panel, "connectButton").enabled)
    }

    function test_listOfOneAgentIsNotShownForAnother() {
        const panel = createTemporaryObject(apiComponent, stage, { service: backend, targetAgent: "custom_a" })
        compare(part(panel, "connectionLine").text, "Сейчас используется основная модель команды")
        compare(part(panel, "providerBox").currentText, "OpenAI")
        loadList(panel, "sk-1")
        compare(part(panel, "modelBox").count, 2)
        panel.targetAgent = "custom_b"
        compare(part(panel, "modelBox").count, 0)
        verify(!part(panel, "modelBox").enabled)
        compare(part(panel, "providerBox").currentText, "Gemini")
        compare(part(panel, "keyField").text, "")
        compare(part(panel, "connectionLine").text, "Подключено: Gemini · gemini-2.5-pro")
    }

    function test_editingTheKeyHidesTheList() {
        const panel = createTemporaryObject(apiComponent, stage, { service: backend })
        loadList(panel, "sk-1")
        chooseModel(panel, 0)
        verify(part(panel, "connectButton").enabled)
        typeKey(panel, "keyField", "2")
        compare(part(panel, "modelBox").count, 0)
        verify(!part(panel, "connectButton").enabled)
        compare(panel.selectedModel, "")
    }

    function test_providerChoiceClearsTheKey() {
        const panel = createTemporaryObject(apiComponent, stage, { service: backend })
        loadList(panel, "sk-1")
        const box = part(panel, "providerBox")
        choose(box, 2)
        compare(box.currentText, "Tesk Plus")
        compare(part(panel, "keyField").text, "")
        compare(part(panel, "modelBox").count, 0)
    }

    function test_testOutcomeDecidesTheKey_data() {
        return [
            { tag: "agent connected", agent: "custom_a", call: "setAgentApi", status: "API агента подключён: OpenAI · gpt-4.1", key: "" },
            { tag: "agent refused", agent: "custom_a", call: "setAgentApi", status: "Ключ не подошёл", key: "sk-1" },
            { tag: "main model connected", agent: "", call: "connectProvider", status: "Подключено: OpenAI · gpt-4.1", key: "" },
            { tag: "main model refused", agent: "", call: "connectProvider", status: "Не удалось подключиться", key: "sk-1" }
        ]
    }

    function test_testOutcomeDecidesTheKey(row) {
        const panel = createTemporaryObject(apiComponent, stage, { service: backend, targetAgent: row.agent })
        loadList(panel, "sk-1")
        chooseModel(panel, 0)
        press(part(panel, "connectButton"))
        const call = backend.callsOf(row.call)[0]
        compare(call, row.agent !== "" ? [row.call, row.agent, "OpenAI", "gpt-4.1", "sk-1"] : [row.call, "OpenAI", "gpt-4.1", "sk-1"])
        backend.apiTesting = true
        backend.apiStatus = "Проверяю подключение…"
        backend.changed()
        compare(part(panel, "connectButton").text, "Проверка…")
        compare(part(panel, "keyField").text, "sk-1")
        verify(part(panel, "apiStatusLine").visible)
        backend.apiTesting = false
        backend.apiStatus = row.status
        backend.changed()
        verify(!panel.connecting)
        compare(part(panel, "keyField").text, row.key)
        compare(part(panel, "apiStatusLine").text, row.status)
        // A refusal outranks the status.
        backend.message = "Дождитесь завершения текущей работы перед сменой модели."
        compare(part(panel, "apiStatusLine").text, "Дождитесь завершения текущей работы перед сменой модели.")
    }

    function test_releaseReturnsToIdle_data() {
        return [
            { tag: "agent", agent: "custom_b", text: "Использовать основную модель", call: ["setAgentApi", "custom_b", "", "", ""] },
            { tag: "main model", agent: "", text: "Удалить ключ", call: ["forgetProvider", "OpenAI"] }
        ]
    }

    function test_releaseReturnsToIdle(row) {
        const panel = createTemporaryObject(apiComponent, stage, { service: backend, targetAgent: row.agent })
        typeKey(panel, "keyField", "sk-1")
        const release = part(panel, "releaseButton")
        compare(release.text, row.text)
        press(release)
        compare(backend.calls[backend.calls.length - 1], row.call)
        compare(part(panel, "keyField").text, "")
        verify(!panel.requested)
    }

    function test_mainApiShowsItsStoredConnection_data() {
        return [
            { tag: "hosted preset", settings: { mock: false, provider: "Tesk Plus" }, text: "Подключено", shown: true },
            { tag: "demo mode", settings: { mock: true, provider: "Tesk Plus" }, text: "", shown: false },
            { tag: "another preset", settings: { mock: false, provider: "OpenAI" }, text: "", shown: false }
        ]
    }

    function test_mainApiShowsItsStoredConnection(row) {
        backend.settings = row.settings
        backend.apiStatus = "Подключено: OpenAI · gpt-4o"
        const panel = createTemporaryObject(mainApiComponent, stage, { service: backend })
        compare(part(panel, "mainApiStatus").text, row.text)
        compare(part(panel, "mainApiStatus").visible, row.shown)
    }

    function test_mainApiConnectsTheHostedModel() {
        const panel = createTemporaryObject(mainApiComponent, stage, { service: backend })
        const field = typeKey(panel, "mainKeyField", "qk")
        keyClick(Qt.Key_Return)
        compare(backend.callsOf("connectProvider"), [["connectProvider", "Tesk Plus", "qwen3-8", "qk"]])
        backend.apiTesting = true
        backend.changed()
        compare(part(panel, "mainConnectButton").text, "Подключаю…")
        verify(!field.enabled)
        // Enter while the test runs does nothing.
        panel.connectModel()
        compare(backend.callsOf("connectProvider").length, 1)
        backend.apiTesting = false
        backend.apiStatus = "Подключено: Tesk Plus · qwen3-8"
        backend.changed()
        compare(field.text, "")
        compare(part(panel, "mainApiStatus").text, "Подключено: Tesk Plus · qwen3-8")
    }

    function test_mainApiKeepsTheKeyAfterAFailure() {
        const panel = createTemporaryObject(mainApiComponent, stage, { service: backend })
        const field = typeKey(panel, "mainKeyField", "qk")
        press(part(panel, "mainConnectButton"))
        backend.apiTesting = true
        backend.changed()
        backend.apiTesting = false
        backend.apiStatus = "Не удалось подключиться. Проверьте ключ и доступ к Qwen 3.8 в аккаунте."
        backend.changed()
        compare(field.text, "qk")
        compare(part(panel, "mainApiStatus").text, "Не удалось подключиться. Проверьте ключ и доступ к Qwen 3.8 в аккаунте.")
    }

    function test_keysAreNeverShown() {
        const api = createTemporaryObject(apiComponent, stage, { service: backend })
        const main = createTemporaryObject(mainApiComponent, stage, { service: backend })
        compare(part(api, "keyField").echoMode, TextInput.Password)
        compare(part(main, "mainKeyField").echoMode, TextInput.Password)
    }
}
