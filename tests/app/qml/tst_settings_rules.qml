import QtQuick
import QtTest
import Tarq

// The settings' and connection panels' pure rules, table by table: an agent's tasks and their
// button, the task list a check box sends, the priority mark, the kind box, the parent choices,
// the MCP card's line, and the connection panels' provider, list owner and status lines.
TestCase {
    name: "SettingsRules"

    function test_agentTasks_data() {
        return [
            { tag: "own list first", agent: { tasks: ["code"], media_analysis: "both" }, tasks: ["code"] },
            { tag: "an empty own list", agent: { tasks: [], media_analysis: "photo" }, tasks: [] },
            { tag: "both media", agent: { media_analysis: "both" }, tasks: ["photo", "video"] },
            { tag: "one medium", agent: { media_analysis: "video" }, tasks: ["video"] },
            { tag: "empty media", agent: { media_analysis: "" }, tasks: [] },
            { tag: "nothing", agent: {}, tasks: [] }
        ]
    }

    function test_agentTasks(row) {
        compare(Settings.agentTasks(row.agent), row.tasks)
    }

    function test_tasksButton_data() {
        return [
            { tag: "by rules", agent: {}, expanded: false, text: "Задачи агента · по правилам · настроить" },
            { tag: "by rules, open", agent: { media_analysis: "" }, expanded: true, text: "Задачи агента · по правилам · свернуть" },
            { tag: "an empty own list counts", agent: { tasks: [] }, expanded: false, text: "Задачи агента · 0 · настроить" },
            { tag: "from the media", agent: { media_analysis: "both" }, expanded: false, text: "Задачи агента · 2 · настроить" },
            { tag: "own list", agent: { tasks: ["ui", "code", "review"] }, expanded: true, text: "Задачи агента · 3 · свернуть" }
        ]
    }

    function test_tasksButton(row) {
        compare(Settings.tasksButtonText(row.agent, row.expanded), row.text)
    }

    function test_toggledTasks_data() {
        return [
            { tag: "checked appends", tasks: ["ui"], id: "code", checked: true, result: ["ui", "code"] },
            { tag: "unchecked removes every occurrence", tasks: ["code", "ui", "code"], id: "code", checked: false, result: ["ui"] },
            { tag: "from nothing", tasks: undefined, id: "photo", checked: true, result: ["photo"] }
        ]
    }

    function test_toggledTasks(row) {
        const before = row.tasks ? row.tasks.slice() : row.tasks
        compare(Settings.toggledTasks(row.tasks, row.id, row.checked), row.result)
        compare(row.tasks, before, "the agent's own list stays as it is")
    }

    function test_priorityMark_data() {
        return [
            { tag: "0", value: 0, texts: ["✓ Лёгкий", "Стандарт", "Высокий"] },
            { tag: "39", value: 39, texts: ["✓ Лёгкий", "Стандарт", "Высокий"] },
            { tag: "40", value: 40, texts: ["Лёгкий", "✓ Стандарт", "Высокий"] },
            { tag: "70", value: 70, texts: ["Лёгкий", "✓ Стандарт", "Высокий"] },
            { tag: "79", value: 79, texts: ["Лёгкий", "✓ Стандарт", "Высокий"] },
            { tag: "80", value: 80, texts: ["Лёгкий", "Стандарт", "✓ Высокий"] },
            { tag: "100", value: 100, texts: ["Лёгкий", "Стандарт", "✓ Высокий"] }
        ]
    }

    function test_priorityMark(row) {
        compare([0, 1, 2].map(level => Settings.priorityText(level, row.value)), row.texts)
    }

    function test_kindIndex_data() {
        return [
            { tag: "specialist", agent: { mode: "workflow", kind: "specialist" }, index: 0 },
            { tag: "reviewer", agent: { mode: "workflow", kind: "review" }, index: 1 },
            { tag: "delegate", agent: { mode: "delegate", kind: "delegate" }, index: 2 },
            { tag: "no mode", agent: { kind: "review" }, index: 2 }
        ]
    }

    function test_kindIndex(row) {
        compare(Settings.kindIndex(row.agent), row.index)
    }

    function test_parentChoicesAreTheBuiltInRoles() {
        const profiles = [
            { id: "orchestrator", name: "Главный агент", custom: false },
            { id: "planner", name: "Планировщик", custom: false },
            { id: "custom_a", name: "Интерфейс", custom: true }
        ]
        compare(Settings.parentChoices(profiles).map(row => row.id), ["", "orchestrator", "planner"])
        compare(Settings.parentChoices(profiles)[0].name, "Без связи")
        compare(Settings.otherCustomAgents(profiles.concat([{ id: "custom_b", custom: true }]), "custom_a").map(row => row.id), ["custom_b"])
        compare(Settings.indexOfId(profiles, "missing"), 0)
    }

    function test_serverNote_data() {
        return [
            { tag: "an error whatever the status", server: { status: "Подключён", error: "Сервер не ответил", tool_count: 3 }, note: "Сервер не ответил" },
            { tag: "connected", server: { status: "Подключён", error: "", tool_count: 4 }, note: "Подключён · инструментов: 4" },
            { tag: "connecting", server: { status: "Подключение…", error: "" }, note: "Подключаюсь…" },
            { tag: "available", server: { status: "Доступен", error: "" }, note: "Доступен для подключения" },
            { tag: "disconnected", server: { status: "Отключён" }, note: "Доступен для подключения" }
        ]
    }

    function test_serverNote(row) {
        compare(Settings.serverNote(row.server), row.note)
    }

    function test_providerIndex_data() {
        return [
            { tag: "none is OpenAI", config: {}, index: 0 },
            { tag: "Gemini", config: { provider: "Gemini" }, index: 1 },
            { tag: "Tesk Plus", config: { provider: "Tesk Plus" }, index: 2 },
            { tag: "an unknown name is the first", config: { provider: "gemini" }, index: 0 }
        ]
    }

    function test_providerIndex(row) {
        compare(Settings.providerIndex(row.config), row.index)
    }

    function test_catalogOwner_data() {
        return [
            { tag: "the main model's own", requested: true, owner: "OpenAI/", provider: "OpenAI", agent: "", owns: true },
            { tag: "an agent's own", requested: true, owner: "Gemini/custom_a", provider: "Gemini", agent: "custom_a", owns: true },
            { tag: "another agent's", requested: true, owner: "Gemini/custom_a", provider: "Gemini", agent: "custom_b", owns: false },
            { tag: "another preset's", requested: true, owner: "OpenAI/custom_a", provider: "Gemini", agent: "custom_a", owns: false },
            { tag: "not asked for here", requested: false, owner: "OpenAI/", provider: "OpenAI", agent: "", owns: false }
        ]
    }

    function test_catalogOwner(row) {
        compare(Settings.ownsCatalog(row.requested, row.owner, row.provider, row.agent), row.owns)
    }

    function test_connectionLine_data() {
        return [
            { tag: "connected", config: { provider: "Gemini", model: "gemini-2.5-pro" }, agent: true, line: "Подключено: Gemini · gemini-2.5-pro" },
            { tag: "agent on the main model", config: {}, agent: true, line: "Сейчас используется основная модель команды" },
            { tag: "main model without a preset", config: { model: "gpt-4o" }, agent: false, line: "Модель не подключена" }
        ]
    }

    function test_connectionLine(row) {
        compare(Settings.connectionLine(row.config, row.agent), row.line)
    }

    function test_connectionOfAnAgentWithoutEndpoint() {
        const profiles = [{ id: "custom_a", api: null }, { id: "custom_b", api: { provider: "Gemini", model: "m" } }]
        compare(Settings.connectionOf(profiles, "custom_a", { provider: "OpenAI" }), {})
        compare(Settings.connectionOf(profiles, "custom_b", {}).provider, "Gemini")
        compare(Settings.connectionOf(profiles, "", { provider: "OpenAI" }).provider, "OpenAI")
    }

    function test_mainApiStatus_data() {
        return [
            { tag: "before an attempt, hosted", attempted: false, message: "", status: "", settings: { mock: false, provider: "Tesk Plus" }, text: "Подключено" },
            { tag: "before an attempt, demo", attempted: false, message: "", status: "", settings: { mock: true, provider: "Tesk Plus" }, text: "" },
            { tag: "before an attempt, another preset", attempted: false, message: "", status: "x", settings: { mock: false, provider: "OpenAI" }, text: "" },
            { tag: "after, a refusal first", attempted: true, message: "Дождитесь завершения текущей работы.", status: "Подключено: Tesk Plus · qwen3-8", settings: {}, text: "Дождитесь завершения текущей работы." },
            { tag: "after, the status", attempted: true, message: "", status: "Подключено: Tesk Plus · qwen3-8", settings: {}, text: "Подключено: Tesk Plus · qwen3-8" }
        ]
    }

    function test_mainApiStatus(row) {
        compare(Settings.mainApiStatus(row.attempted, row.message, row.status, row.settings), row.text)
    }

    // The backend's lists reach QML as sequences that are not arrays.
    function test_rowsTakeSequences() {
        compare(Settings.rows({ length: 2, 0: { id: "a" }, 1: { id: "b" } }).map(row => row.id), ["a", "b"])
        compare(Settings.profileOf({ length: 1, 0: { id: "a", name: "A" } }, "a").name, "A")
        compare(Settings.rows(undefined), [])
        compare(Settings.rows("text"), [])
    }

    function test_callLeavesMissingMembersAlone() {
        const service = { answer: (a, b) => a + b }
        compare(Settings.call(service, "answer", [2, 3]), 5)
        compare(Settings.call(service, "absent", []), undefined)
        compare(Settings.call(null, "answer", []), undefined)
    }
}
