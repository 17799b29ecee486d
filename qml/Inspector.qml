import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "EventText.js" as EventText
import "Network.js" as Network
import "Panels.js" as Panels

// The column of the agent team, the project's files and the task's events. The window gives it
// its width, colour and side, chooses its page through `panel` and owns the selected file and
// run; the inspector shows them and asks the window to change them through its signals. The
// files and the events (newest first) are the window's models of them. On every refresh of the
// backend it tells the window when the selected file was rewritten or removed and when the
// selected run moved on.
Rectangle {
    id: inspector

    property var service: null
    property var files: null
    property var events: null
    // Who an agent's id names, for the version history.
    property var roles: null
    property string panel: "agents"
    property bool animated: true
    // Of the window: the viewed task, its one-line status and the selections.
    property var current: ({})
    property string note: ""
    property var selectedFile: ({})
    property var selectedRun: ({})

    readonly property var prefs: service && service.preferences ? service.preferences : ({})
    readonly property var profiles: Network.reduceProfiles(service ? service.agentProfiles : [])
    readonly property bool fileChosen: Panels.hasPath(selectedFile)

    signal panelRequested(string panel)
    signal closeRequested
    signal addAgentRequested
    signal configureRequested(string role)
    signal runInspected(var run)
    signal runRefreshed(var run)
    signal fileSelected(var row)
    signal detailsRequested(string text)

    function versionHistory() {
        historyLoader.active = true
        return historyLoader.item
    }

    function showHistory(path) {
        versionHistory().show(path)
    }

    Connections {
        target: inspector.service

        function onChanged() {
            const file = Panels.refreshedFile(inspector.selectedFile, inspector.files)
            if (file !== null)
                inspector.fileSelected(file)
            const state = inspector.service.uiState
            const run = Panels.refreshedRun(inspector.selectedRun, state ? state.runs : [])
            if (run !== null)
                inspector.runRefreshed(run)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            LabelText {
                objectName: "inspectorTitle"
                Layout.fillWidth: true
                text: Panels.panelTitle(inspector.panel)
                font.weight: Font.DemiBold
            }

            IconAction {
                id: panelButton

                objectName: "panelMenuButton"
                text: "⋯"
                onClicked: panelMenu.popup(panelButton, 0, panelButton.height)
            }

            IconAction {
                objectName: "closeInspector"
                text: "×"
                onClicked: inspector.closeRequested()
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: Panels.pageIndex(inspector.panel)

            // The team.
            ColumnLayout {
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true

                    Note {
                        Layout.fillWidth: true
                        text: inspector.note
                        wrapMode: Text.NoWrap
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }

                    IconAction {
                        objectName: "addAgent"
                        text: "+ Агент"
                        onClicked: inspector.addAgentRequested()
                    }
                }

                // The graph is drawn at the page's height, so it is seen whole, unless the page
                // is too low for it to read; then it scrolls, and says so.
                Flickable {
                    id: graphViewport

                    readonly property bool scrolls: contentHeight > height

                    objectName: "graphViewport"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 400
                    clip: true
                    contentWidth: width
                    contentHeight: Network.fitHeight(inspector.profiles, height)
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        policy: graphViewport.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }

                    AgentNetwork {
                        objectName: "agentGraph"
                        width: graphViewport.width
                        height: graphViewport.contentHeight
                        scrollOffset: graphViewport.contentY
                        task: inspector.current
                        profiles: inspector.profiles
                        positions: inspector.prefs.agent_positions || ({})
                        animated: inspector.animated
                        onConfigure: role => inspector.configureRequested(role)
                        onLink: (agent, role) => Panels.call(inspector.service, "connectAgents", [agent, role])
                        onMoveNode: positions => inspector.service.setPreference("agent_positions", positions)
                        onInspect: run => {
                            if (run.role)
                                inspector.runInspected(run)
                        }
                    }

                    Rectangle {
                        objectName: "graphMoreBelow"
                        parent: graphViewport
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 6
                        width: moreBelow.implicitWidth + 20
                        height: moreBelow.implicitHeight + 8
                        radius: height / 2
                        color: "#2a2a2a"
                        border.color: "#4a4a4a"
                        visible: Network.hidesMoreBelow(graphViewport.contentY, graphViewport.height, graphViewport.contentHeight)

                        Note {
                            id: moreBelow

                            anchors.centerIn: parent
                            text: "↓ Ниже ещё агенты — прокрутите"
                            font.pixelSize: 11
                            color: "#cfcfcf"
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.rule
                }

                Note {
                    objectName: "teamHint"
                    Layout.fillWidth: true
                    text: Panels.teamHint(inspector.current ? inspector.current.phase : "", inspector.prefs.automatic_routing)
                    font.pixelSize: 11
                }

                Note {
                    Layout.fillWidth: true
                    text: "Перетаскивайте узлы. Двойной щелчок — skill и настройки."
                    font.pixelSize: 10
                }
            }

            // The project's files.
            ColumnLayout {
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true

                    Note {
                        objectName: "filesProject"
                        Layout.fillWidth: true
                        text: inspector.service && inspector.service.projectName ? inspector.service.projectName : "Нет проекта"
                        wrapMode: Text.NoWrap
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }

                    IconAction {
                        text: "↗"
                        onClicked: inspector.service.openWorkspace()
                    }
                }

                Note {
                    Layout.fillWidth: true
                    text: inspector.service && inspector.service.root ? inspector.service.root : ""
                    font.pixelSize: 10
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideMiddle
                }

                ListView {
                    id: fileList

                    objectName: "fileList"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Panels.fileListHeight(inspector.files ? inspector.files.count : 0)
                    model: inspector.files
                    // No highlight to move: following the current item would draw frames for
                    // seconds after every change of the list.
                    highlightFollowsCurrentItem: false
                    spacing: 5
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    // Delegates reach the view's owner by id, which qmllint of this Qt cannot follow.
                    // qmllint disable unqualified
                    delegate: Rectangle {
                        id: fileRow

                        required property var row

                        width: ListView.view.width
                        height: 56
                        radius: 8
                        color: row.path === inspector.selectedFile.path ? "#303030" : "#202020"

                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 4

                            LabelText {
                                Layout.fillWidth: true
                                text: Panels.fileTitle(fileRow.row.path)
                                font.pixelSize: 13
                                wrapMode: Text.NoWrap
                                maximumLineCount: 1
                                elide: Text.ElideMiddle
                            }

                            Note {
                                objectName: "fileNote"
                                Layout.fillWidth: true
                                text: Panels.fileNote(fileRow.row)
                                font.pixelSize: 10
                                wrapMode: Text.NoWrap
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: inspector.fileSelected(fileRow.row)
                            onDoubleClicked: inspector.service.openFile(fileRow.row.path)
                        }
                    }
                    // qmllint enable unqualified
                }

                Note {
                    objectName: "filesHint"
                    Layout.fillWidth: true
                    visible: !inspector.files || inspector.files.count === 0
                    text: "Файлы появятся здесь по мере создания."
                }

                Action {
                    objectName: "openSelectedFile"
                    Layout.fillWidth: true
                    text: "Открыть файл ↗"
                    primary: true
                    enabled: inspector.fileChosen
                    onClicked: inspector.service.openFile(inspector.selectedFile.path)
                }

                RowLayout {
                    objectName: "pinButtons"
                    Layout.fillWidth: true
                    visible: Panels.isMedia(inspector.selectedFile)
                    spacing: 6

                    // qmllint disable unqualified
                    Repeater {
                        model: [["Баннер", "Баннер"], ["Иконка", "Иконка"], ["Открепить", ""]]

                        Action {
                            required property var modelData

                            Layout.fillWidth: true
                            text: modelData[0]
                            onClicked: Panels.call(inspector.service, "pinAsset", [inspector.selectedFile.path, modelData[1]])
                        }
                    }
                    // qmllint enable unqualified
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    color: "#191919"
                    radius: 8

                    ScrollView {
                        anchors.fill: parent
                        anchors.margins: 2

                        TextArea {
                            objectName: "fileViewer"
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            color: "#bcbcbc"
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                            // Read again whenever the selection changes, also to a new revision.
                            text: inspector.fileChosen ? inspector.service.fileContent(inspector.selectedFile.path) : ""
                            background: null
                        }
                    }
                }

                Action {
                    objectName: "fileHistory"
                    Layout.fillWidth: true
                    text: "История версий"
                    enabled: inspector.fileChosen
                    onClicked: inspector.showHistory(inspector.selectedFile.path)
                }
            }

            // The task's events, newest first.
            ListView {
                id: eventList

                objectName: "eventList"
                model: inspector.events
                highlightFollowsCurrentItem: false
                spacing: 6
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                // Delegates reach the view's owner by id, which qmllint of this Qt cannot follow.
                // qmllint disable unqualified
                delegate: Rectangle {
                    id: eventRow

                    required property var row

                    width: ListView.view.width
                    height: 65
                    radius: 8
                    color: "#222222"

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 5

                        LabelText {
                            objectName: "eventText"
                            Layout.fillWidth: true
                            text: EventText.eventText(eventRow.row, {
                                phase: code => Panels.label(inspector.service, "phaseLabel", code),
                                role: code => Panels.label(inspector.service, "roleLabel", code)
                            })
                            font.pixelSize: 11
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }

                        Note {
                            Layout.fillWidth: true
                            text: new Date(eventRow.row.time).toLocaleTimeString(Qt.locale("ru_RU"), "hh:mm:ss")
                            font.pixelSize: 9
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: inspector.detailsRequested(EventText.pretty(eventRow.row))
                    }
                }
                // qmllint enable unqualified
            }
        }
    }

    // Built on first use, like the window's other dialogs.
    Loader {
        id: historyLoader

        active: false
        source: "VersionHistory.qml"
        onLoaded: {
            item.service = Qt.binding(() => inspector.service)
            item.roles = Qt.binding(() => inspector.roles)
            item.file = Qt.binding(() => inspector.selectedFile)
            item.glass = Qt.binding(() => inspector.prefs.glass !== false)
        }
    }

    CompactMenu {
        id: panelMenu

        objectName: "panelMenu"
        animated: inspector.animated

        CompactMenuItem {
            text: "Сеть агентов"
            onTriggered: inspector.panelRequested("agents")
        }

        CompactMenuItem {
            text: "Файлы"
            onTriggered: inspector.panelRequested("files")
        }

        CompactMenuItem {
            text: "События"
            onTriggered: inspector.panelRequested("history")
        }

        CompactMenuItem {
            text: "Закрыть панель"
            onTriggered: inspector.closeRequested()
        }
    }
}
