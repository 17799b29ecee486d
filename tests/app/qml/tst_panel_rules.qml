import QtQuick
import QtTest
import Tarq

// The sidebar's, the inspector's, the agent report's and the agent network's pure rules,
// table by table.
TestCase {
    name: "PanelRules"

    readonly property var labels: ({
        status: code => "status " + code,
        role: code => "role " + code,
        phase: code => "phase " + code
    })

    // --- Sidebar and inspector ---

    function test_threadTitle_data() {
        return [
            { tag: "title first", task: { spec: { title: "Калькулятор", original_request: "Сделай" } }, title: "Калькулятор" },
            { tag: "then the request", task: { spec: { title: "", original_request: "Сделай калькулятор" } }, title: "Сделай калькулятор" },
            { tag: "untitled without request", task: { spec: { title: "", original_request: "" } }, title: "Новая задача" },
            { tag: "no spec", task: { id: "t" }, title: "Новая задача" }
        ]
    }

    function test_threadTitle(row) {
        compare(Panels.threadTitle(row.task), row.title)
    }

    function test_sizeText_data() {
        return [
            { tag: "1 byte", bytes: 1, text: "1 КБ" },
            { tag: "2048 bytes", bytes: 2048, text: "2 КБ" },
            { tag: "2049 bytes", bytes: 2049, text: "3 КБ" },
            { tag: "empty file", bytes: 0, text: "0 КБ" },
            { tag: "missing", bytes: undefined, text: "0 КБ" }
        ]
    }

    function test_sizeText(row) {
        compare(Panels.sizeText(row.bytes), row.text)
    }

    function test_fileNote_data() {
        return [
            { tag: "project file", row: { path: "index.html", revision: 3 }, note: "Версия 3" },
            { tag: "media", row: { type: "media", path: "a.png", kind: "image", bytes: 1 }, note: "image · 1 КБ" },
            { tag: "pinned as banner", row: { type: "media", path: "a.png", kind: "image", bytes: 2048, usage: "Баннер" }, note: "Баннер · image · 2 КБ" },
            { tag: "unpinned", row: { type: "media", path: "a.mp4", kind: "video", bytes: 4096, usage: "" }, note: "video · 4 КБ" },
            { tag: "media without size", row: { type: "media", path: "m.obj", kind: "3d" }, note: "3d · 0 КБ" }
        ]
    }

    function test_fileNote(row) {
        compare(Panels.fileNote(row.row), row.note)
    }

    function test_fileTitle() {
        compare(Panels.fileTitle("src/styles/main.css"), "▤  src  ›  styles  ›  main.css")
        compare(Panels.fileTitle("index.html"), "▤  index.html")
    }

    function test_fileListHeight_data() {
        return [
            { tag: "no files", count: 0, height: 90 },
            { tag: "one file", count: 1, height: 90 },
            { tag: "two files", count: 2, height: 124 },
            { tag: "ten files stop growing", count: 10, height: 230 }
        ]
    }

    function test_fileListHeight(row) {
        compare(Panels.fileListHeight(row.count), row.height)
    }

    function test_connectionText_data() {
        return [
            { tag: "demo", settings: { mock: true, model: "gpt-4.1" }, text: "Демонстрация", demo: true },
            { tag: "connected", settings: { mock: false, model: "qwen3-8" }, text: "qwen3-8", demo: false },
            { tag: "mock only when true", settings: { mock: "yes", model: "m" }, text: "m", demo: false }
        ]
    }

    function test_connectionText(row) {
        compare(Panels.connectionText(row.settings), row.text)
        compare(Panels.demoMode(row.settings), row.demo)
    }

    function test_teamHint_data() {
        return [
            { tag: "question", phase: "CLARIFICATION", routing: false, hint: "Главный агент ждёт ваше решение." },
            { tag: "manual chain", phase: "EXECUTION", routing: false, hint: "Ручная цепочка: план → структура → код → проверка" },
            { tag: "automatic", phase: "EXECUTION", routing: true, hint: "Главный выбирает действия и нужных помощников" },
            { tag: "unset is automatic", phase: "IDLE", routing: undefined, hint: "Главный выбирает действия и нужных помощников" }
        ]
    }

    function test_teamHint(row) {
        compare(Panels.teamHint(row.phase, row.routing), row.hint)
    }

    function test_pages() {
        compare([Panels.pageIndex("agents"), Panels.pageIndex("files"), Panels.pageIndex("history"), Panels.pageIndex("other")], [0, 1, 2, 2])
        compare([Panels.panelTitle("agents"), Panels.panelTitle("files"), Panels.panelTitle("history")], ["Команда", "Файлы проекта", "События"])
    }

    function test_renameBoxX_data() {
        return [
            { tag: "over the row", button: 190, width: 28, list: 208, x: 10 },
            { tag: "never past the edge", button: 100, width: 28, list: 208, x: 8 }
        ]
    }

    function test_renameBoxX(row) {
        compare(Panels.renameBoxX(row.button, row.width, row.list), row.x)
    }

    function test_refreshedFile_data() {
        const files = [{ path: "a.js", revision: 2 }, { path: "b.js", revision: 1 }]
        return [
            { tag: "nothing selected", selected: {}, files: files, result: null },
            { tag: "same revision stands", selected: { path: "b.js", revision: 1 }, files: files, result: null },
            { tag: "rewritten", selected: { path: "a.js", revision: 1 }, files: files, result: files[0] },
            { tag: "deleted", selected: { path: "c.js", revision: 1 }, files: files, result: {} },
            { tag: "no files left", selected: { path: "a.js", revision: 2 }, files: undefined, result: {} }
        ]
    }

    // The files as the window's model finds a row in them.
    function test_refreshedFile(row) {
        const model = row.files ? { find: (key, value) => row.files.find(file => file[key] === value) } : undefined
        compare(Panels.refreshedFile(row.selected, model), row.result)
    }

    function test_refreshedRun_data() {
        const runs = [{ id: "r1", role: "planner", status: "COMPLETED" }, { id: "r2", role: "coding", status: "WORKING" }]
        return [
            { tag: "not yet run", selected: { role: "coding" }, result: null },
            { tag: "status moved on", selected: { id: "r1", role: "planner", status: "WORKING" }, result: runs[0] },
            { tag: "same status", selected: { id: "r2", role: "coding", status: "WORKING" }, result: null },
            { tag: "run of another task", selected: { id: "r9", status: "WORKING" }, result: null }
        ].map(r => Object.assign(r, { runs: runs }))
    }

    function test_refreshedRun(row) {
        compare(Panels.refreshedRun(row.selected, row.runs), row.result)
    }

    // A backend without the member still gives a text to show.
    function test_labelWithoutTheMember() {
        compare(Panels.label({}, "phaseLabel", "EXECUTION"), "EXECUTION")
        compare(Panels.label({ phaseLabel: code => "Выполняю задачу" }, "phaseLabel", "EXECUTION"), "Выполняю задачу")
        compare(Panels.call({}, "runDetails", ["r1"]), undefined)
    }

    // --- The agent report ---

    readonly property var roster: [
        { id: "coding", name: "Разработчик", custom: false },
        { id: "ux", name: "Обзор интерфейса", custom: true, parent: "coding", after: [] },
        { id: "copy", name: "Тексты", custom: true, parent: "coding", after: ["ux"] },
        { id: "lone", name: "Одиночка", custom: true, parent: "validator", after: [] },
        { id: "orphan", name: "Без этапа", custom: true, parent: "", after: [] }
    ]
    readonly property string closing: "Это отчёт о полученном результате. Выполнение кода подтверждается отдельными проверками."

    function report(run, full) {
        return Report.agentReport(run, full === undefined ? run : full, roster, labels)
    }

    function test_reportOfAnAgentThatHasNotRun() {
        compare(report({ role: "planner" }),
            "Состояние: status IDLE\n\nАгент ещё не получал задание в этой задаче.\n\n" + closing)
    }

    function test_reportParagraphs_data() {
        return [
            { tag: "error", run: { id: "r", status: "ERROR", error: "Нет ответа" }, out: {}, paragraph: "Причина остановки\nНет ответа" },
            { tag: "summary", run: { id: "r" }, out: { summary: "Готово" }, paragraph: "Результат\nГотово" },
            { tag: "files", run: { id: "r" }, out: { files: [{ path: "a.js", content: "12345" }, { path: "b.css" }] }, paragraph: "Подготовленные файлы\n• a.js — 5 символов\n• b.css — 0 символов" },
            { tag: "approved", run: { id: "r" }, out: { verdict: "APPROVE" }, paragraph: "Решение проверки: Принято" },
            { tag: "revise", run: { id: "r" }, out: { verdict: "REVISE" }, paragraph: "Решение проверки: Нужны исправления" },
            { tag: "rejected", run: { id: "r" }, out: { verdict: "REJECT" }, paragraph: "Решение проверки: Отклонено" },
            { tag: "other verdict", run: { id: "r" }, out: { verdict: "WAIT" }, paragraph: "Решение проверки: WAIT" },
            { tag: "issues", run: { id: "r" }, out: { issues: ["Нет тестов", { file: "a.js" }] }, paragraph: "Замечания\n• Нет тестов\n• {\"file\":\"a.js\"}" },
            { tag: "plan text", run: { id: "r" }, out: { plan: "Сначала разметка" }, paragraph: "План\nСначала разметка" },
            { tag: "steps list", run: { id: "r" }, out: { steps: ["a", "b"] }, paragraph: "Шаги\n• a\n• b" },
            { tag: "a list of records stays JSON", run: { id: "r" }, out: { steps: [{ n: 1 }] }, paragraph: "Шаги\n[\n  {\n    \"n\": 1\n  }\n]" },
            { tag: "the planner's plan", run: { id: "r" }, out: { nodes: [
                    { id: "calculator", title: "Создать калькулятор", kind: "code", dependencies: [], input: { path: "calculator.html" } },
                    { id: "build", title: "Собрать проект", kind: "tool", dependencies: ["calculator"], input: { program: "/usr/bin/npm" } },
                    { id: "untitled", kind: "research", input: {} }
                ] }, paragraph: "План\n1. Создать калькулятор — calculator.html\n2. Собрать проект\n3. untitled" },
            { tag: "the structure", run: { id: "r" }, out: { items: ["Файлы создаются независимо", { module: "core" }] }, paragraph: "Структура\n• Файлы создаются независимо\n• {\"module\":\"core\"}" },
            { tag: "empty list counts", run: { id: "r" }, out: { deliverables: [] }, paragraph: "Подготовлено\n[]" },
            { tag: "empty map counts", run: { id: "r" }, out: { recommendations: {} }, paragraph: "Рекомендации\n{}" },
            { tag: "requirements", run: { id: "r" }, out: { requirements: "Без зависимостей" }, paragraph: "Требования\nБез зависимостей" },
            { tag: "no output yet", run: { id: "r" }, out: {}, paragraph: "Готового результата пока нет." }
        ]
    }

    function test_reportParagraphs(row) {
        const text = report(row.run, { id: "r", output: row.out })
        const paragraphs = text.split("\n\n")
        verify(text.indexOf(row.paragraph) > 0, text)
        compare(paragraphs[paragraphs.length - 1], closing)
    }

    // Values that say nothing are left out.
    function test_reportLeavesOutEmptyValues_data() {
        return [
            { tag: "null", value: null },
            { tag: "false", value: false },
            { tag: "zero", value: 0 },
            { tag: "empty text", value: "" }
        ]
    }

    function test_reportLeavesOutEmptyValues(row) {
        compare(report({ id: "r", status: "COMPLETED" }, { output: { plan: row.value } }),
            "Состояние: status COMPLETED\n\n" + closing)
    }

    function test_reportParagraphOrder() {
        const out = { requirements: "R", plan: "P", issues: ["I"], verdict: "APPROVE", files: [{ path: "f", content: "x" }], summary: "S" }
        compare(report({ id: "r", status: "COMPLETED", error: "E" }, { output: out }), [
            "Состояние: status COMPLETED", "Причина остановки\nE", "Результат\nS", "Подготовленные файлы\n• f — 1 символов",
            "Решение проверки: Принято", "Замечания\n• I", "План\nP", "Требования\nR", closing
        ].join("\n\n"))
    }

    // The plan and the structure stand with what the agent prepared, before any verdict.
    function test_planAndStructureFollowTheFiles() {
        const out = { verdict: "APPROVE", items: ["I"], nodes: [{ title: "N" }], files: [{ path: "f", content: "x" }] }
        compare(report({ id: "r", status: "COMPLETED" }, { output: out }), [
            "Состояние: status COMPLETED", "Подготовленные файлы\n• f — 1 символов", "План\n1. N", "Структура\n• I",
            "Решение проверки: Принято", closing
        ].join("\n\n"))
    }

    function test_reportNamesWhatComesNext_data() {
        return [
            { tag: "the agents that wait for it", role: "ux", next: "Тексты" },
            { tag: "the parent's label at the end of a chain", role: "copy", next: "role coding" },
            { tag: "a lone agent's parent", role: "lone", next: "role validator" },
            { tag: "no parent", role: "orphan", next: "role " }
        ]
    }

    function test_reportNamesWhatComesNext(row) {
        const paragraphs = report({ role: row.role }).split("\n\n")
        compare(paragraphs[1], "Далее по схеме\n" + row.next + ". Получатель ждёт завершения зависимостей.")
    }

    function test_reportOfABuiltInRoleHasNoScheme() {
        verify(report({ role: "coding" }).indexOf("Далее по схеме") < 0)
    }

    // The stored record gives the output; the run in the view gives state and error.
    function test_reportReadsTheOutputOfTheStoredRecord() {
        const text = report({ id: "r", status: "COMPLETED", output: { summary: "cut" } }, { id: "r", output: { summary: "полный текст" } })
        verify(text.indexOf("Результат\nполный текст") > 0)
        verify(text.indexOf("cut") < 0)
    }

    function test_reportTitle_data() {
        return [
            { tag: "the agent's name", run: { role: "copy" }, title: "Тексты" },
            { tag: "the role's label", run: { role: "planner" }, title: "role planner" },
            { tag: "no role", run: {}, title: "role " }
        ]
    }

    function test_reportTitle(row) {
        compare(Report.title(row.run, roster, labels), row.title)
    }

    // --- Event texts ---

    function test_eventText_data() {
        return [
            { tag: "workflow step", event: { type: "WorkflowStepCompleted", message: "Тексты" }, text: "Тексты · результат передан дальше" },
            { tag: "phase", event: { type: "PhaseChanged", message: "EXECUTION" }, text: "phase EXECUTION" },
            { tag: "file", event: { type: "FileModified", data: { path: "a.js" } }, text: "Сохранён файл a.js" },
            { tag: "file without path", event: { type: "FileModified", data: {} }, text: "Сохранён файл " },
            { tag: "agent started", event: { type: "AgentStarted", message: "coding" }, text: "role coding · начал работу" },
            { tag: "agent finished", event: { type: "AgentFinished", message: "coding" }, text: "role coding · завершил этап" },
            { tag: "agent created", event: { type: "AgentCreated", message: "ux" }, text: "role ux · подключён" },
            { tag: "fixed text", event: { type: "CheckpointCreated" }, text: "Сохранён снимок проекта" },
            { tag: "task created", event: { type: "TaskCreated" }, text: "Запрос принят" },
            { tag: "retry", event: { type: "RetryScheduled" }, text: "Повторяю запрос" },
            { tag: "discussion started", event: { type: "DiscussionStarted" }, text: "Агенты обсуждают замечания" },
            { tag: "discussion completed", event: { type: "DiscussionCompleted" }, text: "Обсуждение завершено" },
            { tag: "fix requested", event: { type: "FixRequested" }, text: "Нужно исправление" },
            { tag: "permission requested", event: { type: "PermissionRequested" }, text: "Запрошено разрешение" },
            { tag: "permission granted", event: { type: "PermissionGranted" }, text: "Команда разрешена" },
            { tag: "observer report", event: { type: "ObserverReport" }, text: "Проверка цикла завершена" },
            { tag: "task completed", event: { type: "TaskCompleted" }, text: "Задача завершена" },
            { tag: "task paused", event: { type: "TaskPaused" }, text: "Работа приостановлена" },
            { tag: "task resumed", event: { type: "TaskResumed" }, text: "Работа продолжена" },
            { tag: "task failed", event: { type: "TaskFailed" }, text: "Задачу не удалось завершить" },
            { tag: "tool", event: { type: "ToolFinished" }, text: "Команда завершена" },
            { tag: "unknown", event: { type: "ToolCalled" }, text: "Событие работы" },
            { tag: "not a table key", event: { type: "constructor" }, text: "Событие работы" }
        ]
    }

    function test_eventText(row) {
        compare(EventText.eventText(row.event, labels), row.text)
    }

    function test_pretty() {
        compare(EventText.pretty({ a: [1] }), "{\n  \"a\": [\n    1\n  ]\n}")
    }

    // --- The agent network ---

    function custom(key, extra) {
        return Object.assign({ id: key, name: key, custom: true, enabled: true, after: [], parent: "", mode: "workflow" }, extra || {})
    }

    function test_fixedNodesKeepTheirPlacesWithoutCustomAgents() {
        const nodes = Network.definitions([{ id: "coding", custom: false }], 808)
        compare(nodes.length, 12)
        compare(nodes.map(n => n.role), Network.baseDefinitions.map(d => d.role))
        for (let i = 0; i < 12; ++i) {
            compare(nodes[i].x, Network.baseDefinitions[i].x)
            compare(nodes[i].y, Network.baseDefinitions[i].y)
        }
        compare(nodes[0].label, "Главный")
        compare(nodes[11].label, "Результат")
    }

    // Four custom agents take two rows of 100 pixels at the top; the stages are squeezed below.
    function test_customAgentsTakeRowsAtTheTop() {
        const height = 848 // 800 pixels below the bar strip
        const nodes = Network.definitions([custom("a"), custom("b"), custom("c"), custom("d")], height)
        compare(nodes.length, 16)
        const band = 200 / 800
        fuzzyCompare(nodes[0].y, band + 0.12 * (1 - band), 1e-9)
        fuzzyCompare(nodes[11].y, band + 0.99 * (1 - band), 1e-9)
        compare(nodes[12].role, "a")
        fuzzyCompare(nodes[12].x, 0.17, 1e-9)
        fuzzyCompare(nodes[14].x, 0.83, 1e-9)
        fuzzyCompare(nodes[12].y, 48 / 800, 1e-9)
        fuzzyCompare(nodes[15].x, 0.17, 1e-9)
        fuzzyCompare(nodes[15].y, 148 / 800, 1e-9)
        verify(nodes[15].y < nodes[0].y, "the custom rows stay above the orchestrator")
    }

    function customs(count) {
        const rows = []
        for (let i = 0; i < count; ++i)
            rows.push({ id: "c" + i, name: "c" + i, custom: true, parent: "coding", mode: "workflow", after: [] })
        return rows
    }

    // The graph takes the page's height when it reads there, else the least height at which it
    // reads; the page then scrolls.
    function test_fitHeight_data() {
        const rows = []
        for (const count of [0, 1, 3, 5, 9]) {
            for (const page of [400, 540, 740, 1000])
                rows.push({ tag: count + " custom agents on a page of " + page, count: count, page: page })
        }
        return rows
    }

    function test_fitHeight(row) {
        const profiles = customs(row.count)
        const fit = Network.fitHeight(profiles, row.page)
        verify(fit >= row.page)
        verify(Network.legible(profiles, fit), "reads at " + fit)
        if (fit > row.page)
            verify(!Network.legible(profiles, fit - 1), "no lower height reads than " + fit)
    }

    function test_moreCustomRowsNeedMoreHeight() {
        const heights = [0, 3, 6, 9].map(count => Network.fitHeight(customs(count), 0))
        for (let i = 1; i < heights.length; ++i)
            verify(heights[i] > heights[i - 1], heights)
    }

    function test_hidesMoreBelow_data() {
        return [
            { tag: "at the top of a long page", y: 0, page: 500, content: 700, more: true },
            { tag: "scrolled to the end", y: 200, page: 500, content: 700, more: false },
            { tag: "a page that fits", y: 0, page: 700, content: 700, more: false }
        ]
    }

    function test_hidesMoreBelow(row) {
        compare(Network.hidesMoreBelow(row.y, row.page, row.content), row.more)
    }

    function edgeNames(profiles) {
        const nodes = Network.definitions(profiles, 848)
        return Network.edges(profiles, nodes).slice(Network.baseEdges.length).map(e => nodes[e[0]].role + "→" + nodes[e[1]].role)
    }

    function test_edges_data() {
        return [
            { tag: "a chain of two under coding", profiles: [custom("A", { parent: "coding" }), custom("B", { parent: "coding", after: ["A"] })], edges: ["B→coding", "A→B"] },
            { tag: "a lone agent under coding", profiles: [custom("A", { parent: "coding" })], edges: ["A→coding"] },
            { tag: "a delegate always reports to its parent", profiles: [custom("A", { parent: "coding", mode: "delegate" }), custom("B", { parent: "coding", after: ["A"], mode: "delegate" })], edges: ["A→coding", "A→B", "B→coding"] },
            { tag: "an after entry naming no node", profiles: [custom("A", { parent: "coding", after: ["ghost"] })], edges: ["A→coding"] },
            { tag: "an empty parent", profiles: [custom("A", { parent: "" })], edges: [] },
            { tag: "a parent naming no node", profiles: [custom("A", { parent: "observer" })], edges: [] }
        ]
    }

    function test_edges(row) {
        compare(edgeNames(row.profiles).sort(), row.edges.sort())
    }

    function test_fixedEdges() {
        const nodes = Network.definitions([], 808)
        const edges = Network.edges([], nodes)
        compare(edges.length, 24)
        compare(edges[0], [0, 1])
        compare(edges[23], [11, 0])
    }

    function test_state_data() {
        return [
            { tag: "switched off whatever it did", agent: { enabled: false }, role: "coding", phase: "EXECUTION", run: { status: "WORKING" }, state: "Отключён" },
            { tag: "the orchestrator waits for the user", agent: {}, role: "orchestrator", phase: "CLARIFICATION", run: { status: "COMPLETED" }, state: "Ваш ответ" },
            { tag: "another role in clarification", agent: {}, role: "planner", phase: "CLARIFICATION", run: {}, state: "Ожидает" },
            { tag: "working", agent: {}, role: "coding", phase: "EXECUTION", run: { status: "USING_TOOL" }, state: "В работе" },
            { tag: "done", agent: {}, role: "coding", phase: "EXECUTION", run: { status: "COMPLETED" }, state: "Готово" },
            { tag: "failed", agent: {}, role: "coding", phase: "EXECUTION", run: { status: "ERROR" }, state: "Ошибка" },
            { tag: "not yet run", agent: {}, role: "coding", phase: "EXECUTION", run: {}, state: "Ожидает" }
        ]
    }

    function test_state(row) {
        compare(Network.stateText(row.agent, row.role, row.phase, row.run), row.state)
    }

    function test_note_data() {
        return [
            { tag: "error first", run: { status: "ERROR", error: "Тайм-аут", output: { summary: "s" } }, note: "Тайм-аут" },
            { tag: "then the summary", run: { status: "COMPLETED", output: { summary: "Готов план", issues: ["x"] } }, note: "Готов план" },
            { tag: "then the issues", run: { status: "COMPLETED", output: { issues: ["Нет тестов", "Нет README"] } }, note: "Есть замечания: Нет тестов; Нет README" },
            { tag: "working", run: { status: "THINKING", output: {} }, note: "Выполняет задание. Результат ещё не получен." },
            { tag: "completed", run: { status: "COMPLETED", output: { issues: [] } }, note: "Работа завершена. Откройте результат." },
            { tag: "waiting", run: {}, note: "Ожидает задания и результатов предыдущих агентов." }
        ]
    }

    function test_note(row) {
        compare(Network.noteText(row.run), row.note)
    }

    function test_tooltipCutsTheNote() {
        const lengthy = "ж".repeat(200)
        compare(Network.tooltip({}, "coding", "EXECUTION", { status: "ERROR", error: lengthy }), "Ошибка · " + lengthy.slice(0, 130))
        compare(Network.tooltip({ enabled: false }, "coding", "EXECUTION", {}).indexOf("Отключён · "), 0)
    }

    function test_latestRunWins() {
        const latest = Network.latestRuns([
            { id: "1", role: "coding", status: "ERROR" },
            { id: "2", role: "coding", status: "WORKING" },
            { id: "3", role: "coordinator", status: "THINKING" }
        ])
        compare(Network.runOf(latest, "coding").id, "2")
        compare(Network.runOf(latest, "orchestrator").id, "3", "the coordinator stands in for the orchestrator")
        compare(Network.runOf(latest, "planner"), {})
        verify(Network.working(latest))
        verify(!Network.working(Network.latestRuns([{ role: "coding", status: "COMPLETED" }])))
    }

    function test_orchestratorsOwnRunWins() {
        const latest = Network.latestRuns([{ id: "o", role: "orchestrator", status: "COMPLETED" }, { id: "c", role: "coordinator", status: "WORKING" }])
        compare(Network.runOf(latest, "orchestrator").id, "o")
    }

    function test_litWires() {
        const nodes = Network.definitions([], 808)
        const latest = Network.latestRuns([{ role: "coding", status: "WORKING" }])
        verify(Network.isLit([5, 8], nodes, latest))
        verify(Network.isLit([8, 9], nodes, latest))
        verify(!Network.isLit([0, 1], nodes, latest))
        verify(!Network.isLit([5, 8], nodes, Network.latestRuns([])))
    }

    function test_point_data() {
        const node = { role: "coding", x: 0.5, y: 0.79 }
        return [
            { tag: "computed place", node: node, drag: {}, stored: {}, point: { x: 0.5, y: 0.79 } },
            { tag: "stored beyond the drag limits is kept", node: node, drag: {}, stored: { coding: { x: 0.99, y: 0.01 } }, point: { x: 0.99, y: 0.01 } },
            { tag: "a drag wins", node: node, drag: { coding: { x: 0.3, y: 0.3 } }, stored: { coding: { x: 0.99, y: 0.01 } }, point: { x: 0.3, y: 0.3 } },
            { tag: "another node's entry", node: node, drag: {}, stored: { planner: { x: 0.1, y: 0.1 } }, point: { x: 0.5, y: 0.79 } }
        ]
    }

    function test_point(row) {
        compare(Network.point(row.node, row.drag, row.stored), row.point)
    }

    function test_dragPoint_data() {
        return [
            { tag: "inside", x: 200, y: 416, point: { x: 0.5, y: 0.5 } },
            { tag: "clamped left and up", x: 0, y: 0, point: { x: 0.08, y: 0.04 } },
            { tag: "clamped right and down", x: 400, y: 848, point: { x: 0.92, y: 0.96 } }
        ]
    }

    function test_dragPoint(row) {
        compare(Network.dragPoint(row.x, row.y, 400, 848), row.point)
    }

    function test_dragThreshold() {
        verify(!Network.movedEnough(2, -2))
        verify(Network.movedEnough(3, -2))
    }

    function test_wireAndArrow() {
        const w = Network.wire({ x: 0.5, y: 0 }, { x: 0.5, y: 1 }, 400, 848)
        compare(w, { x1: 200, y1: 16, x2: 200, y2: 816 })
        const head = Network.arrowHead(w)
        compare(head[1], { x: 200, y: 16 + 800 * 0.7 })
        verify(head[0].y < head[1].y && head[2].y < head[1].y, "the barbs trail the tip")
        fuzzyCompare(head[0].x - 200, 200 - head[2].x, 1e-9)
        compare(Network.along(w, 0.25), { x: 200, y: 216 })
        compare(Network.nodeBox({ x: 0.5, y: 0.5 }, 400, 848), { x: 160, y: 396 })
    }

    function test_pulseWraps() {
        fuzzyCompare(Network.nextPulse(0.99), 0.008, 1e-9)
        fuzzyCompare(Network.nextPulse(0), 0.018, 1e-9)
    }

    function test_inspectRun() {
        compare(Network.inspectRun("planner", { name: "Планировщик" }, {}), { role: "planner", name: "Планировщик" })
        compare(Network.inspectRun("orchestrator", { name: "Главный агент" }, { id: "c", role: "coordinator", name: "Координатор", status: "WORKING" }),
            { role: "coordinator", name: "Координатор", id: "c", status: "WORKING" })
    }
}
