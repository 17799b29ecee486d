import QtQuick
import QtQuick.Layouts
import "Settings.js" as Settings

// The settings panel's tab "MCP": the servers found in other programs' settings, each with its
// state and the button that connects or disconnects it.
ColumnLayout {
    id: mcp

    property var service: null

    objectName: "mcpPage"
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        LabelText {
            Layout.fillWidth: true
            text: "Подключения к программам"
            color: "#ffffff"
            font.pixelSize: 18
        }

        SoftButton {
            objectName: "discoverMcp"
            text: "Найти серверы"
            onClicked: Settings.call(mcp.service, "discoverMcp", [])
        }
    }

    LabelText {
        Layout.fillWidth: true
        text: "Roblox Studio: Assistant → Manage MCP Servers → Enable Studio as MCP server."
        color: "#aaaaaa"
    }

    ListView {
        objectName: "mcpList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: mcp.service ? Settings.rows(mcp.service.mcpServers) : []

        delegate: Rectangle {
            id: card

            required property var modelData

            width: ListView.view.width
            height: 104
            radius: 12
            color: "#303030"

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    LabelText {
                        Layout.fillWidth: true
                        text: Settings.textOf(card.modelData.name)
                        color: "#ffffff"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }

                    SoftButton {
                        objectName: "mcpToggle"
                        text: Settings.serverConnected(card.modelData) ? "Отключить" : "Подключить"
                        enabled: !Settings.serverConnecting(card.modelData)
                        onClicked: Settings.call(mcp.service, Settings.serverConnected(card.modelData) ? "disconnectMcp" : "connectMcp", [card.modelData.id]) // qmllint disable unqualified
                    }
                }

                LabelText {
                    objectName: "mcpNote"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: Settings.serverNote(card.modelData)
                    color: "#bbbbbb"
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
        }
    }
}
