import QtQuick
import QtTest
import Tarq

// The chat column's and the work cards' pure rules, table by table: the story behind
// "Развернуть", the queue line, what a message row says, where "Открыть результат" leads,
// the composer's texts, when it may send and whether the backend took a message. Which rows
// the list shows and how its model follows the backend's rows are the C++ models' (their
// tests are test_rowmodel and test_interfacemodels).
TestCase {
    name: "ChatRules"

    readonly property var labels: ({
        phase: code => "этап " + code,
        role: code => "роль " + code
    })

    function test_workDetails_data() {
        const chat = [
            { role: "user", kind: "message", content: "Создай калькулятор" },
            { role: "assistant", kind: "progress", content: "Разбираюсь в задаче." },
            { role: "assistant", kind: "message", content: "Ответ" },
            { role: "assistant", kind: "file", content: "calculator.html · версия 1. Проверяю." }
        ]
        return [
            { tag: "notes then events", chat: chat, events: [{ type: "TaskCreated" }, { type: "PhaseChanged", message: "PLANNING" }], text: "Разбираюсь в задаче.\n\ncalculator.html · версия 1. Проверяю.\n\nЗапрос принят\nэтап PLANNING" },
            { tag: "no events ends with the empty line", chat: chat, events: [], text: "Разбираюсь в задаче.\n\ncalculator.html · версия 1. Проверяю.\n\n" },
            { tag: "events only", chat: [], events: [{ type: "TaskCreated" }], text: "\n\nЗапрос принят" }
        ]
    }

    function test_workDetails(row) {
        compare(WorkText.workDetails(row.chat, row.events, labels), row.text)
    }

    function test_queueLine_data() {
        return [
            { tag: "paused", count: 2, paused: true, text: "В очереди 2 · приостановлена" },
            { tag: "running", count: 1, paused: false, text: "В очереди 1" }
        ]
    }

    function test_queueLine(row) {
        compare(WorkText.queueLine(row.count, row.paused), row.text)
    }

    function test_header_data() {
        return [
            { tag: "user", row: { role: "user", kind: "message" }, text: "Вы" },
            { tag: "pending", row: { role: "user", kind: "pending" }, text: "Вы" },
            { tag: "report", row: { role: "assistant", kind: "report" }, text: "TARQ · результат" },
            { tag: "error", row: { role: "assistant", kind: "error" }, text: "TARQ" },
            { tag: "queued", row: { role: "assistant", kind: "queued" }, text: "TARQ" }
        ]
    }

    function test_header(row) {
        compare(Chat.header(row.row), row.text)
    }

    function test_bodyText_data() {
        return [
            { tag: "a completed report in short", row: { kind: "report", content: "Задача завершена.\n\nПроверки: 3 из 3.\n\nОграничения: нет." }, text: "Готово. Результат сохранён в проекте.\nВыполненные проверки и ограничения — в подробностях." },
            { tag: "another report: its first paragraph", row: { kind: "report", content: "Задачу не удалось завершить.\nПричина: нет доступа.\n\nПодробности ниже." }, text: "Задачу не удалось завершить.\nПричина: нет доступа." },
            { tag: "a report of one paragraph", row: { kind: "report", content: "Задача остановлена." }, text: "Задача остановлена." },
            { tag: "the typed text of a row with attachments", row: { role: "user", kind: "message", content: "Сделай баннер\n\nВложения:\nassets/a/photo.png", display_content: "Сделай баннер" }, text: "Сделай баннер" },
            { tag: "an empty typed text shows the content", row: { role: "user", kind: "message", content: "Опиши прикреплённые файлы", display_content: "" }, text: "Опиши прикреплённые файлы" },
            { tag: "a message", row: { role: "assistant", kind: "message", content: "Готово\n\nвторой абзац" }, text: "Готово\n\nвторой абзац" },
            { tag: "as long as a message may be sent", row: { role: "user", kind: "message", content: "я".repeat(96000) }, text: "я".repeat(96000), cut: false },
            { tag: "longer: its start and a note", row: { role: "user", kind: "message", content: "я".repeat(96001) }, text: "я".repeat(96000) + "\n\n… Сообщение сокращено: показаны первые 96000 символов, целиком — в подробностях.", cut: true },
            { tag: "a long report's first paragraph", row: { kind: "report", content: "ж".repeat(100000) + "\n\nПодробности ниже." }, text: "ж".repeat(96000) + "\n\n… Сообщение сокращено: показаны первые 96000 символов, целиком — в подробностях.", cut: true },
            { tag: "a cut through a character keeps it out", row: { role: "assistant", kind: "message", content: "я".repeat(95999) + "\uD83D\uDE00" + "я" }, text: "я".repeat(95999) + "\n\n… Сообщение сокращено: показаны первые 96000 символов, целиком — в подробностях.", cut: true }
        ]
    }

    function test_bodyText(row) {
        compare(Chat.bodyText(row.row), row.text)
        compare(Chat.isCut(row.row), !!row.cut)
    }

    function test_shownAttachments_data() {
        const named = count => Array.from({ length: count }, (value, index) => ({ path: "assets/p" + index + ".png" }))
        return [
            { tag: "none", row: { role: "user" }, paths: [], more: "" },
            { tag: "as many as a message carries", row: { role: "user", attachments: named(8) }, paths: named(8).map(a => a.path), more: "" },
            { tag: "more than that", row: { role: "user", attachments: named(3000) }, paths: named(8).map(a => a.path), more: "+ ещё 2992" }
        ]
    }

    function test_shownAttachments(row) {
        compare(Chat.shownAttachments(row.row).map(a => a.path), row.paths)
        compare(Chat.moreAttachments(row.row), row.more)
    }

    function test_resultPath_data() {
        const html = [{ path: "README.md" }, { path: "site/index.html" }, { path: "b.html" }]
        return [
            { tag: "the last successful path", graph: [
                    { output: { stdout: "{\"success\":true,\"path\":\"out/first.png\"}" } },
                    { output: { stdout: "not json" } },
                    { output: { stdout: "{\"success\":true,\"path\":\"out/second.png\"}" } },
                    { output: { stdout: "{\"success\":false,\"path\":\"out/failed.png\"}" } },
                    { output: {} }
                ], files: html, path: "out/second.png" },
            { tag: "a path without success is no result", graph: [{ output: { stdout: "{\"path\":\"x.png\"}" } }], files: html, path: "site/index.html" },
            { tag: "an empty path is no result", graph: [{ output: { stdout: "{\"success\":true,\"path\":\"\"}" } }], files: html, path: "site/index.html" },
            { tag: "success must be true, not truthy", graph: [{ output: { stdout: "{\"success\":\"yes\",\"path\":\"x.png\"}" } }], files: html, path: "site/index.html" },
            { tag: "JSON that is no object", graph: [{ output: { stdout: "[1,2]" } }, { output: { stdout: "null" } }], files: html, path: "site/index.html" },
            { tag: "nodes without output", graph: [{}, { output: null }], files: html, path: "site/index.html" },
            { tag: "no HTML file: the files panel", graph: [], files: [{ path: "README.md" }, { path: "index.htm" }], path: "" },
            { tag: "nothing at all", graph: undefined, files: undefined, path: "" }
        ]
    }

    function test_resultPath(row) {
        compare(Chat.resultPath(row.graph, row.files), row.path)
    }

    function test_placeholderAndHint_data() {
        return [
            { tag: "a question", phase: "CLARIFICATION", live: true, placeholder: "Ваш ответ…", hint: "Выберите вариант выше или напишите свой ответ" },
            { tag: "at work", phase: "EXECUTION", live: true, placeholder: "Напишите задачу или задайте вопрос", hint: "Следующее поручение сохранится в очереди" },
            { tag: "at rest", phase: "IDLE", live: false, placeholder: "Напишите задачу или задайте вопрос", hint: "Enter — отправить · Shift + Enter — новая строка" }
        ]
    }

    function test_placeholderAndHint(row) {
        compare(ComposerRules.placeholder(row.phase), row.placeholder)
        compare(ComposerRules.hint(row.phase, row.live), row.hint)
    }

    function test_footer_data() {
        const connected = { mock: false, model: "gpt-5" }
        return [
            { tag: "streaming at work", live: true, busy: false, stream: "Кодер · 120 символов", settings: connected, text: "Кодер · 120 символов" },
            { tag: "streaming a chat answer", live: false, busy: true, stream: "Ожидаю сервер", settings: { mock: true }, text: "Ожидаю сервер" },
            { tag: "a stale stream at rest", live: false, busy: false, stream: "Кодер · 120 символов", settings: connected, text: "gpt-5 · до 8 агентов" },
            { tag: "demo mode", live: true, busy: false, stream: "", settings: { mock: true, model: "gpt-5" }, text: "Подключение модели — в настройках API" },
            { tag: "connected", live: false, busy: false, stream: "", settings: connected, text: "gpt-5 · до 8 агентов" }
        ]
    }

    function test_footer(row) {
        compare(ComposerRules.footer(row.live, row.busy, row.stream, row.settings), row.text)
    }

    function test_canSend_data() {
        return [
            { tag: "text", text: "Создай сайт", attachments: [], importing: false, busy: false, testing: false, can: true },
            { tag: "blanks only", text: "  \n ", attachments: [], importing: false, busy: false, testing: false, can: false },
            { tag: "attachments alone", text: "", attachments: [{ id: "a" }], importing: false, busy: false, testing: false, can: true },
            { tag: "while importing", text: "Создай сайт", attachments: [], importing: true, busy: false, testing: false, can: false },
            { tag: "while an answer is awaited", text: "Создай сайт", attachments: [], importing: false, busy: true, testing: false, can: false },
            { tag: "while a connection is tested", text: "Создай сайт", attachments: [], importing: false, busy: false, testing: true, can: false }
        ]
    }

    function test_canSend(row) {
        compare(ComposerRules.canSend(row.text, row.attachments, row.importing, row.busy, row.testing), row.can)
    }

    function test_sendTaken_data() {
        return [
            { tag: "a guarded route succeeded", before: { message: "Проект не найден.", rows: 3 }, after: { message: "", rows: 3 }, taken: true },
            { tag: "a fresh refusal", before: { message: "", rows: 3 }, after: { message: "Дождитесь добавления вложений", rows: 3 }, taken: false },
            { tag: "the same refusal again", before: { message: "Проверяю ключ…", rows: 3 }, after: { message: "Проверяю ключ…", rows: 3 }, taken: false },
            { tag: "written with an older refusal left", before: { message: "Проверяю ключ…", rows: 3 }, after: { message: "Проверяю ключ…", rows: 4 }, taken: true },
            { tag: "written with a notice", before: { message: "", rows: 0 }, after: { message: "Ресурс не найден в проекте", rows: 1 }, taken: true }
        ]
    }

    function test_sendTaken(row) {
        compare(ComposerRules.sendTaken(row.before, row.after), row.taken)
    }

    function test_fileUrls() {
        // A file's "#" stays encoded, so the text still names the file.
        compare(ComposerRules.fileUrls([Qt.resolvedUrl("file:///tmp/photo%231.png"), "file:///tmp/c.mp4"]), ["file:///tmp/photo%231.png", "file:///tmp/c.mp4"])
        compare(ComposerRules.fileUrls(undefined), [])
    }
}
