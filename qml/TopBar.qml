import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Frame.js" as Frame

// The bar above the chat: the way back to a closed sidebar, the connection, the window's status
// line, the task controls while a task works, and the inspector's pages.
Rectangle {
    id: bar

    property bool sidebarOpen: true
    property string note: ""
    property bool live: false
    property bool paused: false
    property bool chatBusy: false
    property int fileCount: 0

    signal openSidebar
    signal openConnection
    signal pauseRequested
    signal resumeRequested
    signal stopRequested
    signal pageRequested(string page)

    implicitHeight: 60
    color: Theme.window

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 22
        anchors.rightMargin: 22
        spacing: 10

        IconAction {
            objectName: "openSidebar"
            text: "☰"
            visible: !bar.sidebarOpen
            onClicked: bar.openSidebar()
        }

        Action {
            objectName: "apiButton"
            text: "API"
            onClicked: bar.openConnection()
        }

        Note {
            objectName: "statusNote"
            Layout.fillWidth: true
            text: bar.note
            wrapMode: Text.NoWrap
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        IconAction {
            objectName: "pauseButton"
            text: bar.paused ? "▶" : "Ⅱ"
            visible: bar.live
            ToolTip.visible: hovered
            ToolTip.text: bar.paused ? "Продолжить" : "Пауза"
            onClicked: bar.paused ? bar.resumeRequested() : bar.pauseRequested()
        }

        IconAction {
            objectName: "stopButton"
            text: "■"
            visible: bar.live || bar.chatBusy
            ToolTip.visible: hovered
            ToolTip.text: "Остановить"
            onClicked: bar.stopRequested()
        }

        Action {
            objectName: "agentsButton"
            text: "Агенты"
            onClicked: bar.pageRequested("agents")
        }

        Action {
            objectName: "filesButton"
            text: Frame.filesLabel(bar.fileCount)
            onClicked: bar.pageRequested("files")
        }
    }
}
