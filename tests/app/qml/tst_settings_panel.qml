import QtQuick
import QtTest
import Tarq

// The settings panel over a fake backend: which controls an agent shows with and without
// automatic routing, the priority mark, the new-agent form and its refusal, editors that keep
// what the user typed, the tabs and the section, the glass, and the calls of the other tabs.
WindowTestCase {
    id: testCase

    name: "SettingsPanel"
    when: windowShown
    width: 1200
    height: 900

    FakeSettingsBackend {
        id: backend
    }

    Component {
        id: panelComponent

        SettingsPanel {}
    }

    Rectangle {
        id: backdrop

        anchors.fill: parent
        color: "#404040"
    }

    readonly property var builtIns: [
        { id: "orchestrator", name: "Главный агент", custom: false, enabled: true, parent: "", api: null },
        { id: "planner", name: "Планировщик", custom: false, enabled: true, parent: "", api: null }
    ]
    readonly property var customs: [
        { id: "custom_a", name: "Интерфейс", custom: true, parent: "orchestrator", mode: "workflow", kind: "specialist", priority: 70, rules: "Сверстай экран", enabled: true, api: null },
        { id: "custom_b", name: "Проверка", custom: true, parent: "planner", mode: "workflow", kind: "review", priority: 39, rules: "", after: ["custom_a"], enabled: true, api: null },
        { id: "custom_c", name: "Фото", custom: true, parent: "orchestrator", mode: "delegate", kind: "delegate", priority: 80, rules: "Опиши", media_analysis: "both", enabled: false, api: null }
    ]

    property var panel: null

    function init() {
        backend.calls = []
        backend.message = ""
        backend.refusal = ""
        backend.preferences = { computer_access: true, glass: true, animations: true }
        backend.agentProfiles = builtIns.concat(customs)
        backend.mcpServers = []
        backend.backgroundError = ""
        panel = createTemporaryObject(panelComponent, testCase, { service: backend, backdropItem: backdrop })
        verify(panel)
    }

    // Controls made by repeaters and views are found through the items they sit in; the header,
    // footer and background through the dialog.
    function item(name) {
        const found = findChild(panel.contentItem, name) || findChild(panel, name)
        verify(found, name)
        return found
    }

    function shown(name) {
        return item(name).visible
    }

    function setRouting(on) {
        backend.setPreference("automatic_routing", on)
    }

    function openOn(agent) {
        panel.selectAgent(agent)
        tryCompare(panel, "opened", true)
    }

    // Scrolls the page that holds the control until the control is in view, then clicks it, as
    // the user would, once its layouts have placed it.
    function click(name) {
        press(item(name))
    }

    function press(control) {
        placed(control)
        const page = item("agentsPage")
        if (page.visible) {
            page.scrollTo(control.mapToItem(page.contentItem, 0, 0).y - 40)
            placed(control)
        }
        mouseClick(control)
    }

    // Presses and moves in window coordinates, as a real pointer gives them: the panel moves
    // under the pointer while it is dragged.
    function drag(control, x, y, dx, dy) {
        const area = testCase.parent
        const start = control.mapToItem(area, x, y)
        mousePress(area, start.x, start.y)
        mouseMove(area, start.x + dx / 2, start.y + dy / 2)
        mouseMove(area, start.x + dx, start.y + dy)
        mouseRelease(area, start.x + dx, start.y + dy)
    }

    function test_routingDecidesTheChainControls_data() {
        return [
            { tag: "automatic routing on", routing: true, chain: false, lone: true },
            { tag: "automatic routing off", routing: false, chain: true, lone: false }
        ]
    }

    function test_routingDecidesTheChainControls(row) {
        setRouting(row.routing)
        openOn("custom_a")
        compare(shown("chainRow"), row.chain)
        compare(shown("chainDelete"), row.chain)
        compare(shown("kindBox"), row.chain)
        compare(shown("waitFor"), row.chain)
        compare(shown("loneDelete"), row.lone)
        if (row.chain) {
            // Every other custom agent, checked when the agent waits for it.
            verify(!findChild(panel, "after_custom_a"))
            verify(!item("after_custom_b").checked)
            compare(item("chainParentBox").currentText, "Главный агент")
        }
        panel.beginAdd()
        compare(shown("templateButton"), row.chain)
        compare(shown("newParentBox"), row.chain)
        verify(!shown("agentRow"))
        verify(!shown("agentSettings"))
    }

    function test_builtInRoleShowsOnlyItsSwitchApiAndSkill() {
        setRouting(false)
        openOn("planner")
        for (const name of ["tasksButton", "taskGrid", "chainRow", "loneDelete", "priorityPicker", "kindBox", "rulesEditor", "saveAgent", "waitFor"])
            verify(!shown(name), name)
        for (const name of ["agentEnabled", "agentApi", "skillField", "loadSkill"])
            verify(shown(name), name)
        compare(item("agentKindNote").text, "Встроенная роль · шаблон сохраняется")
        verify(!item("removeSkill").enabled)
    }

    function test_priorityMark_data() {
        return [
            { tag: "39", agent: "custom_b", marked: 0 },
            { tag: "70", agent: "custom_a", marked: 1 },
            { tag: "80", agent: "custom_c", marked: 2 }
        ]
    }

    function test_priorityMark(row) {
        openOn(row.agent)
        const picker = item("priorityPicker")
        const labels = ["Лёгкий", "Стандарт", "Высокий"]
        for (let level = 0; level < 3; ++level)
            compare(findChild(picker, "priority" + level).text, (level === row.marked ? "✓ " : "") + labels[level])
    }

    function test_refusedAddKeepsTheForm() {
        backend.refusal = "Можно добавить до 24 ролей, одновременно работают до 8"
        panel.beginAdd()
        tryCompare(panel, "opened", true)
        verify(!item("addAgentButton").enabled, "a name is needed")
        item("newName").text = "Дизайн"
        item("newSkill").text = "https://github.com/o/r/blob/main/SKILL.md"
        item("newRules").text = "Нарисуй макет"
        click("addAgentButton")
        compare(backend.callsOf("addAgent").length, 1)
        verify(panel.adding)
        compare(item("newName").text, "Дизайн")
        compare(item("newSkill").text, "https://github.com/o/r/blob/main/SKILL.md")
        compare(item("newRules").text, "Нарисуй макет")
        compare(backend.callsOf("setAgentTasks").length, 0)
        verify(shown("settingsMessage"))
        compare(item("settingsMessage").text, "Можно добавить до 24 ролей, одновременно работают до 8")
    }

    function test_addSelectsTheNewAgent() {
        panel.beginAdd()
        tryCompare(panel, "opened", true)
        item("newName").text = "  Код  "
        item("newRules").text = "Пиши тесты"
        item("newTaskBox").currentIndex = 9
        compare(item("newTaskBox").currentValue, "code")
        click("addAgentButton")
        // With automatic routing on the hidden parent box still gives the orchestrator.
        compare(backend.callsOf("addAgent")[0], ["addAgent", "  Код  ", "orchestrator", "", 50, "Пиши тесты"])
        compare(backend.callsOf("setAgentTasks")[0], ["setAgentTasks", "custom_new", ["code"]])
        compare(panel.selectedAgent, "custom_new")
        verify(!panel.adding)
        compare(item("newName").text, "")
        compare(item("newRules").text, "")
        compare(item("newTaskBox").currentIndex, 9)
    }

    function test_editsSurviveASaveOfTheSameAgent() {
        openOn("custom_a")
        compare(item("rulesEditor").text, "Сверстай экран")
        item("rulesEditor").text = "Сверстай экран и меню"
        click("priority2")
        compare(item("priorityPicker").value, 100)
        // A save elsewhere (here: the agent switched off) gives the same agent a new row.
        const next = customs.slice()
        next[0] = Object.assign({}, customs[0], { enabled: false })
        backend.agentProfiles = builtIns.concat(next)
        verify(!item("agentEnabled").checked)
        compare(item("rulesEditor").text, "Сверстай экран и меню")
        compare(item("priorityPicker").value, 100)
        click("saveAgent")
        compare(backend.callsOf("configureAgent")[0], ["configureAgent", "custom_a", "Сверстай экран и меню", 100, "specialist"])
        // Another agent reloads every editor, the hidden kind box too.
        panel.selectAgent("custom_c")
        compare(item("rulesEditor").text, "Опиши")
        compare(item("priorityPicker").value, 80)
        compare(item("kindBox").currentIndex, 2)
        click("saveAgent")
        compare(backend.callsOf("configureAgent")[1], ["configureAgent", "custom_c", "Опиши", 80, "delegate"])
    }

    function test_taskBoxesSendTheList() {
        openOn("custom_c")
        compare(item("tasksButton").text, "Задачи агента · 2 · настроить")
        verify(!shown("taskGrid"))
        click("tasksButton")
        compare(item("tasksButton").text, "Задачи агента · 2 · свернуть")
        verify(item("task_photo").checked)
        verify(item("task_video").checked)
        verify(!item("task_code").checked)
        click("task_code")
        compare(backend.callsOf("setAgentTasks")[0], ["setAgentTasks", "custom_c", ["photo", "video", "code"]])
        openOn("custom_a")
        compare(item("tasksButton").text, "Задачи агента · по правилам · свернуть")
    }

    function test_chainCallsNameTheSelectedAgent() {
        setRouting(false)
        openOn("custom_b")
        verify(item("after_custom_a").checked)
        click("after_custom_a")
        click("after_custom_c")
        compare(backend.callsOf("unlinkAgents")[0], ["unlinkAgents", "custom_a", "custom_b"])
        compare(backend.callsOf("connectAgents")[0], ["connectAgents", "custom_c", "custom_b"])
        compare(item("kindBox").currentIndex, 1)
        click("chainDelete")
        compare(backend.callsOf("removeAgent")[0], ["removeAgent", "custom_b"])
        compare(panel.selectedAgent, "orchestrator")
    }

    function test_skillControls() {
        const withSkill = builtIns.slice()
        withSkill[1] = Object.assign({}, builtIns[1], { skill_url: "https://github.com/o/r/blob/main/SKILL.md", status: "Загружен · со следующей задачи" })
        backend.agentProfiles = withSkill.concat(customs)
        openOn("planner")
        compare(item("skillField").text, "https://github.com/o/r/blob/main/SKILL.md")
        compare(item("skillNote").text, "Загружен · со следующей задачи")
        verify(item("removeSkill").enabled)
        click("removeSkill")
        compare(backend.callsOf("setAgentSkill")[0], ["setAgentSkill", "planner", ""])
        openOn("orchestrator")
        compare(item("skillField").text, "")
        compare(item("skillNote").text, "Ссылка на публичный Markdown-файл. Изменения действуют со следующей задачи.")
    }

    function test_beginAddScrollsToTheNewAgentHeading() {
        openOn("custom_a")
        const page = item("agentsPage")
        page.scrollTo(page.contentHeight)
        verify(page.contentY > 0)
        panel.beginAdd()
        const heading = item("newAgentHeading")
        tryVerify(() => Math.abs(page.contentY - Math.min(heading.mapToItem(page.contentItem, 0, 0).y, Math.max(0, page.contentHeight - page.height))) < 1)
    }

    function test_tabsAndSectionFollowEachOther() {
        panel.open()
        tryCompare(panel, "opened", true)
        const tabs = item("settingsTabs")
        panel.section = 3
        compare(tabs.currentIndex, 3)
        verify(shown("backgroundPage"))
        press(tabs.itemAt(2))
        compare(panel.section, 2)
        verify(shown("mcpPage"))
        verify(!shown("backgroundPage"))
    }

    function test_glassFollowsThePreference() {
        panel.open()
        tryCompare(panel, "opened", true)
        const software = testCase.GraphicsInfo.api === GraphicsInfo.Software
        compare(shown("glassBackdrop"), !software)
        backend.setPreference("glass", false)
        verify(!shown("glassBackdrop"))
    }

    function test_lookTabCalls() {
        panel.open()
        tryCompare(panel, "opened", true)
        backend.preferences = Object.assign({}, backend.preferences, { network_layouts: { "Утро": null, "Вечер": null } })
        click("glassSwitch")
        click("teamLeftSwitch")
        click("resetWidths")
        compare(backend.callsOf("setPreference"), [
            ["setPreference", "glass", false],
            ["setPreference", "team_left", true],
            ["setPreference", "sidebar_width", 236],
            ["setPreference", "inspector_width", 390]
        ])
        item("layoutName").text = "Ночь"
        click("saveLayout")
        compare(backend.callsOf("saveNetwork")[0], ["saveNetwork", "Ночь"])
        compare(item("layoutBox").count, 2)
    }

    function test_mcpCard() {
        backend.mcpServers = [{ id: "s1", name: "Roblox Studio", status: "Подключён", error: "", tool_count: 5 }]
        panel.section = 2
        panel.open()
        tryCompare(panel, "opened", true)
        tryVerify(() => findChild(panel.contentItem, "mcpToggle") !== null)
        compare(item("mcpNote").text, "Подключён · инструментов: 5")
        click("mcpToggle")
        compare(backend.callsOf("disconnectMcp")[0], ["disconnectMcp", "s1"])
        backend.mcpServers = [{ id: "s1", name: "Roblox Studio", status: "Подключение…", error: "" }]
        tryCompare(item("mcpNote"), "text", "Подключаюсь…")
        verify(!item("mcpToggle").enabled)
        click("discoverMcp")
        compare(backend.callsOf("discoverMcp").length, 1)
    }

    function test_backgroundCode() {
        backend.preferences = Object.assign({}, backend.preferences, { background_js: "return [];" })
        panel.section = 3
        panel.open()
        tryCompare(panel, "opened", true)
        const editor = item("codeEditor")
        compare(editor.text, "return [];")
        click("exampleBackground")
        verify(editor.text.startsWith("return Array.from({length:12}"))
        compare(backend.callsOf("setPreference").length, 0, "the example is not stored")
        // Another setting changing keeps the unapplied code.
        backend.setPreference("glass", false)
        verify(editor.text.startsWith("return Array.from({length:12}"))
        click("applyBackground")
        compare(backend.callsOf("setPreference")[1], ["setPreference", "background_js", editor.text])
        click("resetBackground")
        compare(editor.text, "")
        compare(backend.callsOf("setPreference")[2], ["setPreference", "background_js", ""])
        backend.backgroundError = "ReferenceError: q is not defined"
        verify(shown("backgroundError"))
    }

    function test_pathStoredWhenEditingFinishes() {
        panel.section = 4
        panel.open()
        tryCompare(panel, "opened", true)
        const field = item("ffmpegPath")
        field.forceActiveFocus()
        field.text = "/usr/bin/ffmpeg"
        compare(backend.callsOf("setPreference").length, 0)
        keyClick(Qt.Key_Return)
        compare(backend.callsOf("setPreference")[0], ["setPreference", "ffmpeg_path", "/usr/bin/ffmpeg"])
        compare(field.text, "/usr/bin/ffmpeg")
    }

    function test_headerMovesAndGripResizes() {
        panel.open()
        tryCompare(panel, "opened", true)
        compare(panel.width, 800)
        compare(panel.height, 690)
        const x = panel.x
        const header = item("settingsHeader")
        const y = panel.y
        drag(header, 200, 20, 40, 30)
        compare(panel.x, x + 40)
        compare(panel.y, y + 30)
        const grip = item("settingsGrip")
        drag(grip, 7, 7, -400, -400)
        compare(panel.width, 640)
        compare(panel.height, 560)
        click("settingsClose")
        tryCompare(panel, "visible", false)
    }
}
