import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Frame.js" as Frame
import "Settings.js" as Settings

// The workspace, agent, MCP, background and connection settings: a floating dialog that stays
// open beside the window. It keeps nothing but what is being edited: every control shows the
// backend's properties and every change goes at once to one backend call, so the panel follows
// changes made elsewhere. The window opens it on a section, on the form for a new agent, or on
// one agent's settings; it keeps its tab, agent and place between openings. Each tab is a file
// of its own beside this one (SettingsLook, SettingsAgents, SettingsMcp, SettingsBackground,
// SettingsApi); the agent being edited is the agent tab's, shown here under the panel's names.
Dialog {
    id: panel

    property Item backdropItem: null
    property var service: null
    property alias selectedAgent: agentsTab.selectedAgent
    readonly property alias profiles: agentsTab.profiles
    readonly property alias agent: agentsTab.agent
    readonly property alias parents: agentsTab.parents
    property alias adding: agentsTab.adding
    property alias tasksExpanded: agentsTab.tasksExpanded
    property alias loadedAgent: agentsTab.loadedAgent
    readonly property alias taskOptions: agentsTab.taskOptions
    property int section: 0

    readonly property var prefs: service && service.preferences ? service.preferences : ({})
    property int openings: 0

    function agentTasks() {
        return agentsTab.agentTasks()
    }

    function beginAdd() {
        section = 1
        adding = true
        open()
        agentsTab.scrollToNewAgent()
        agentsTab.focusNewName()
    }

    function selectAgent(key) {
        adding = false
        selectedAgent = key
        section = 1
        agentsTab.showSkillOf(agent)
        open()
    }

    objectName: "workspaceSettings"
    title: "Настройки"
    parent: Overlay.overlay
    // Centred and sized by the window until the user moves or resizes it: the header and the
    // grip assign these, which ends the bindings.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(800, parent.width - 48) : 800
    height: parent ? Math.min(690, parent.height - 48) : 690
    modal: false
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape

    // The picture behind the panel is the window as it was when the panel opened.
    onAboutToShow: openings += 1
    // Opened on the form for a new agent, the keyboard goes to its name.
    onOpened: {
        if (adding)
            agentsTab.focusNewName()
    }

    background: GlassBackground {
        backdrop: panel.backdropItem
        origin: panel.backdropItem && panel.parent ? panel.backdropItem.mapFromItem(panel.parent, panel.x, panel.y) : Qt.point(0, 0)
        frosted: panel.prefs.glass !== false
        openings: panel.openings
    }

    header: Item {
        implicitHeight: 62

        MouseArea {
            property point last

            objectName: "settingsHeader"
            anchors.fill: parent
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: mouse => last = mapToGlobal(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                const now = mapToGlobal(mouse.x, mouse.y)
                panel.x += now.x - last.x
                panel.y += now.y - last.y
                last = now
            }
        }

        LabelText {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            text: panel.title
            color: "#fafafa"
            font.pixelSize: 20
        }

        SoftButton {
            objectName: "settingsClose"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "×"
            onClicked: panel.close()
        }
    }

    footer: Item {
        implicitHeight: 18

        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            width: 14
            height: 14
            radius: 4
            color: "#777777"
            opacity: 0.5

            MouseArea {
                property point last

                objectName: "settingsGrip"
                anchors.fill: parent
                cursorShape: Qt.SizeFDiagCursor
                onPressed: mouse => last = mapToGlobal(mouse.x, mouse.y)
                onPositionChanged: mouse => {
                    const now = mapToGlobal(mouse.x, mouse.y)
                    panel.width = Frame.clamp(panel.width + now.x - last.x, 640, panel.parent.width)
                    panel.height = Frame.clamp(panel.height + now.y - last.y, 560, panel.parent.height)
                    last = now
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        TabBar {
            id: tabs

            objectName: "settingsTabs"
            Layout.fillWidth: true
            currentIndex: panel.section
            onCurrentIndexChanged: panel.section = currentIndex
            spacing: 4
            padding: 4

            background: Rectangle {
                radius: 13
                color: "#1c1c1c"
                border.color: "#3a3a3a"
            }

            Repeater {
                model: ["Вид", "Агенты и skills", "MCP", "Фон", "API"]

                TabButton {
                    id: tab

                    required property string modelData

                    text: modelData
                    hoverEnabled: true
                    padding: 9
                    font.pixelSize: 13

                    background: Rectangle {
                        radius: 10
                        color: tab.checked ? "#3a3a3a" : tab.hovered ? "#2a2a2a" : "transparent"
                        border.color: tab.checked ? "#5a5a5a" : "transparent"

                        Behavior on color {
                            ColorAnimation {
                                duration: 130
                            }
                        }
                    }

                    contentItem: Text {
                        text: tab.text
                        font: tab.font
                        color: tab.checked ? "#ffffff" : tab.hovered ? "#dddddd" : "#9a9a9a"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: panel.section

            SettingsLook {
                service: panel.service
            }

            SettingsAgents {
                id: agentsTab

                service: panel.service
                onAddRequested: panel.beginAdd()
            }

            SettingsMcp {
                service: panel.service
            }

            SettingsBackground {
                service: panel.service
            }

            SettingsApi {
                service: panel.service
            }
        }

        LabelText {
            objectName: "settingsMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.service ? Settings.textOf(panel.service.message) : ""
            color: "#ffb7a9"
            font.pixelSize: 12
        }
    }
}
