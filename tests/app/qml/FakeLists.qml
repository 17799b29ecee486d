import QtQml
import Tarq

// Stands in for the backend's list models beside FakeBackend, fed from its lists whenever a
// test sets them, as the real models follow the backend's lists: every row of the chat, the
// rows the message list shows (without the work notes), the progress notes, the tasks and the
// events newest first, and the files. A test creating the window names it `interfaceModels`,
// the name the window reads.
QtObject {
    id: lists

    property var service: null

    readonly property FakeRows chat: FakeRows {}
    readonly property FakeRows messages: FakeRows {}
    readonly property FakeRows progress: FakeRows {}
    readonly property FakeRows tasks: FakeRows {}
    readonly property FakeRows events: FakeRows {}
    readonly property FakeRows files: FakeRows {}

    readonly property Connections feed: Connections {
        target: lists.service

        function onChatChanged() {
            lists.feedChat()
        }

        function onTasksChanged() {
            lists.tasks.setRows(lists.newestFirst(lists.service.tasks))
        }

        function onEventsChanged() {
            lists.events.setRows(lists.newestFirst(lists.service.events))
        }

        function onFilesChanged() {
            lists.files.setRows(lists.service.files)
        }
    }

    function newestFirst(rows) {
        return (rows || []).slice().reverse()
    }

    function feedChat() {
        const rows = service.chat || []
        chat.setRows(rows)
        messages.setRows(rows.filter(row => !WorkText.isWorkNote(row)))
        progress.setRows(rows.filter(row => row.kind === "progress"))
    }

    onServiceChanged: {
        if (!service)
            return
        feedChat()
        tasks.setRows(newestFirst(service.tasks))
        events.setRows(newestFirst(service.events))
        files.setRows(service.files)
    }
}
