import QtQuick
import QtQuick.Controls

// The workspace, agent, MCP, background and connection settings: a floating dialog that stays
// open beside the window. The window opens it on a section, on the form for a new agent, or on
// one agent's settings.
Dialog {
    id: panel

    property Item backdropItem: null
    property var service: null
    property string selectedAgent: "orchestrator"
    property bool adding: false
    property int section: 0

    function beginAdd() {
        section = 1
        adding = true
        open()
    }

    function selectAgent(key) {
        adding = false
        selectedAgent = key
        section = 1
        open()
    }

    objectName: "workspaceSettings"
    title: "Настройки"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(800, parent.width - 48) : 800
    height: parent ? Math.min(690, parent.height - 48) : 690
    modal: false
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: Theme.dialog
        radius: 22
        border.color: Theme.dialogBorder
    }

    header: Item {
        implicitHeight: 62

        LabelText {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            text: panel.title
            color: "#fafafa"
            font.pixelSize: 20
        }
    }
}
