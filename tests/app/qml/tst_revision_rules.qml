import QtQuick
import QtTest
import Tarq

// The version history's rules, table by table: what one revision's line says, in which order
// the revisions come, who is named as their author and how their size reads.
TestCase {
    name: "RevisionRules"

    readonly property var labels: ({
        role: code => ({ coding: "Разработчик", planner: "Планировщик" })[code] || code
    })
    // The agents the store knows, by id, as the window's agentRoles tells them.
    readonly property var stored: ({ "agent-plan": "planner", "agent-code": "coding", "agent-code-2": "coding" })
    property var asked: []

    function roleOf(id) {
        asked.push(id)
        return stored[id] || ""
    }

    function init() {
        asked = []
    }

    // A stored time stamp of a local moment, as the backend writes it (UTC).
    function stamp(day, hours, minutes, seconds) {
        return new Date(2025, 4, day, hours, minutes, seconds).toISOString()
    }

    function revision(number, author, content, extra) {
        return Object.assign({
            id: "rev" + number, file_id: "p:src/app.js", project_id: "p", path: "src/app.js",
            revision: number, hash: "0123456789abcdef", timestamp: stamp(12, 14, 2, 11),
            author_agent: author, status: "REVIEWING", content: content
        }, extra || {})
    }

    function lines(records) {
        return Revisions.readable(JSON.stringify(records, null, 2), roleOf, labels).map(r => r.line)
    }

    function test_lineOfOneRevision_data() {
        return [
            { tag: "an agent of the project", record: revision(1, "agent-code-2", "hello"),
              line: "Версия 1 · 12.05.2025, 14:02:11 · Разработчик · 5 Б" },
            { tag: "a rollback", record: revision(4, "rollback", "", { timestamp: stamp(3, 9, 5, 0) }),
              line: "Версия 4 · 03.05.2025, 09:05:00 · Откат к контрольной точке · 0 Б" },
            { tag: "an agent the store does not know", record: revision(2, "agent-gone", "x"),
              line: "Версия 2 · 12.05.2025, 14:02:11 · Автор не записан · 1 Б" },
            { tag: "no author and no time", record: revision(3, "", "x", { timestamp: "" }),
              line: "Версия 3 · Автор не записан · 1 Б" }
        ]
    }

    function test_lineOfOneRevision(row) {
        compare(lines([row.record]), [row.line])
    }

    function test_sizeIsTheFilesBytes_data() {
        return [
            { tag: "Cyrillic takes two bytes a letter", content: "Привет", size: "12 Б" },
            { tag: "an emoji takes four", content: "😀", size: "4 Б" },
            { tag: "a kilobyte and a half", content: "a".repeat(1536), size: "1,5 КБ" },
            { tag: "two kilobytes", content: "a".repeat(2048), size: "2 КБ" },
            { tag: "the largest file", content: "a".repeat(2 * 1024 * 1024), size: "2 МБ" }
        ]
    }

    function test_sizeIsTheFilesBytes(row) {
        compare(lines([revision(1, "agent-code", row.content)])[0].split(" · ").pop(), row.size)
    }

    // Bytes that are not UTF-8 are kept apart; the file holds exactly those.
    function test_sizeOfBytesKeptApart() {
        const record = revision(1, "agent-code", "\ufffd\ufffd\ufffd", { content_base64: "/+7dzA==" })
        compare(lines([record])[0].split(" · ").pop(), "4 Б")
    }

    function test_newestFirstWithTheirContent() {
        const shown = Revisions.readable(JSON.stringify([revision(1, "agent-code", "один"), revision(3, "rollback", "три"), revision(2, "agent-plan", "два")]), roleOf, labels)
        compare(shown.map(r => r.revision), [3, 2, 1])
        compare(shown.map(r => r.content), ["три", "два", "один"])
        compare(shown[1].line, "Версия 2 · 12.05.2025, 14:02:11 · Планировщик · 6 Б")
    }

    function test_notAListReadsAsNoRevisions_data() {
        return [
            { tag: "not JSON", text: "[история src/app.js]" },
            { tag: "an object", text: "{\"revision\": 1}" },
            { tag: "empty", text: "" }
        ]
    }

    function test_notAListReadsAsNoRevisions(row) {
        compare(Revisions.readable(row.text, roleOf, labels), [])
    }

    // Each writer is asked for once, however many revisions it wrote; a rollback is not asked.
    function test_eachWriterIsLookedUpOnce() {
        lines([revision(1, "agent-code", "a"), revision(2, "agent-code", "b"), revision(3, "rollback", "c"), revision(4, "agent-plan", "d")])
        compare(asked.slice().sort(), ["agent-code", "agent-plan"])
    }

    function test_selectionStaysOnItsRevision_data() {
        return [
            { tag: "still listed", revision: 2, index: 1 },
            { tag: "gone", revision: 7, index: 0 },
            { tag: "none chosen yet", revision: NaN, index: 0 }
        ]
    }

    function test_selectionStaysOnItsRevision(row) {
        const shown = [{ revision: 3 }, { revision: 2 }, { revision: 1 }]
        compare(Revisions.indexOfRevision(shown, row.revision), row.index)
        compare(Revisions.indexOfRevision([], row.revision), -1)
    }
}
