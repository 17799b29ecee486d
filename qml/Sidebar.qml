import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Panels.js" as Panels

// The column of projects and conversations: the user picks or creates a project, starts a new
// conversation, reopens, renames or hides an earlier one, and sees whether a model is connected.
// It keeps nothing but its popups: what it shows comes from `service`, each action is one call
// of it, and what belongs to the window it asks of the window through its signals. The window's
// page hooks open its project menu and its rename box through the functions below.
Rectangle {
    id: sidebar

    property var service: null
    // The window's model of the project's conversations, newest first.
    property var tasks: null
    property bool animated: true
    // Of the window: the task on screen, whether work is under way, and the rename box's task
    // and the text it opens with.
    property string currentTask: ""
    property bool live: false
    property string menuTask: ""
    property string renameDraft: ""
    // The column's width while open, which the rename box follows even while it is closed.
    property real openWidth: width
    // The hide button points to the edge the column hides towards.
    property string hideGlyph: "‹"

    readonly property bool chatBusy: !!service && service.chatBusy === true

    signal hideRequested
    // A conversation was opened, fresh (newChat) or from the list.
    signal conversationOpened(bool newChat)
    // Another project is open: the window drops the selected file of the previous one.
    signal projectChosen
    // A row's menu was opened: the task and the title the rename box offers.
    signal taskMenuOpened(string task, string title)
    signal settingsRequested

    function openProjectMenu() {
        projectMenu.open()
    }

    function closeProjectMenu() {
        projectMenu.close()
    }

    // Places the rename box at a point of the window and opens it with the draft selected.
    function openRenameBox(x, y) {
        renameBox.x = x
        renameBox.y = y
        renameBox.open()
    }

    function openProjectDialog() {
        projectName.text = ""
        projectDialog.open()
    }

    function phaseLabel(code) {
        return Panels.label(service, "phaseLabel", code)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 10

            Image {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                source: "qrc:/assets/tarq-logo.png"
                sourceSize.width: 56
                sourceSize.height: 56
                mipmap: true
                smooth: true
            }

            LabelText {
                Layout.fillWidth: true
                text: "TARQ"
                font.pixelSize: 18
                font.bold: true
                font.letterSpacing: 2
            }

            IconAction {
                objectName: "hideSidebar"
                text: sidebar.hideGlyph
                ToolTip.visible: hovered
                ToolTip.text: "Скрыть панель"
                onClicked: sidebar.hideRequested()
            }
        }

        Action {
            objectName: "newChat"
            Layout.fillWidth: true
            text: "+  Новый чат"
            enabled: !sidebar.live && !sidebar.chatBusy
            onClicked: {
                sidebar.service.newConversation()
                sidebar.conversationOpened(true)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10

            Note {
                Layout.fillWidth: true
                text: "ПРОЕКТ"
                font.pixelSize: 10
                font.letterSpacing: 1.5
            }

            IconAction {
                objectName: "addProject"
                text: "+"
                onClicked: sidebar.openProjectDialog()
            }
        }

        Action {
            id: projectPicker

            objectName: "projectPicker"
            Layout.fillWidth: true
            text: Panels.pickerText(sidebar.service ? sidebar.service.projectName : "")
            onClicked: projectMenu.open()
        }

        Action {
            objectName: "openFolder"
            Layout.fillWidth: true
            text: "Открыть папку"
            visible: !!sidebar.service && !!sidebar.service.root
            onClicked: sidebar.service.openWorkspace()
        }

        Note {
            Layout.topMargin: 12
            text: "ДИАЛОГИ"
            font.pixelSize: 10
            font.letterSpacing: 1.5
        }

        ListView {
            id: threadList

            objectName: "threadList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 100
            model: sidebar.tasks
            // No highlight to move: following the current item would draw frames for seconds
            // after every change of the list.
            highlightFollowsCurrentItem: false
            spacing: 5
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // Delegates reach the view's owner by id, which qmllint of this Qt cannot follow.
            // qmllint disable unqualified
            delegate: Rectangle {
                id: thread

                required property var row
                readonly property string title: Panels.threadTitle(row)

                objectName: "thread-" + row.id
                width: ListView.view.width
                height: 56
                radius: 8
                color: row.id === sidebar.currentTask ? "#2a2a2a" : rowMouse.containsMouse ? "#222222" : "transparent"

                Behavior on color {
                    ColorAnimation {
                        duration: 120
                    }
                }

                MouseArea {
                    id: rowMouse

                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        sidebar.service.selectTask(thread.row.id)
                        sidebar.conversationOpened(false)
                    }
                }

                Column {
                    anchors.left: parent.left
                    anchors.leftMargin: 11
                    anchors.right: menuButton.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 5

                    LabelText {
                        objectName: "threadTitle"
                        width: parent.width
                        text: thread.title
                        font.pixelSize: 12
                        wrapMode: Text.NoWrap
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }

                    Note {
                        objectName: "threadPhase"
                        width: parent.width
                        text: sidebar.phaseLabel(thread.row.phase)
                        font.pixelSize: 10
                        wrapMode: Text.NoWrap
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }

                IconAction {
                    id: menuButton

                    objectName: "menuButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "⋯"
                    onClicked: {
                        const at = mapToItem(null, 0, 0)
                        renameBox.x = Panels.renameBoxX(at.x, width, threadList.width)
                        renameBox.y = at.y
                        sidebar.taskMenuOpened(thread.row.id, thread.title)
                        threadMenu.popup()
                    }
                }
            }
            // qmllint enable unqualified
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.rule
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Rectangle {
                objectName: "connectionDot"
                Layout.preferredWidth: 7
                Layout.preferredHeight: 7
                radius: 4
                color: Panels.demoMode(sidebar.service ? sidebar.service.settings : null) ? "#666666" : "#eeeeee"
            }

            Note {
                objectName: "connectionText"
                Layout.fillWidth: true
                text: Panels.connectionText(sidebar.service ? sidebar.service.settings : null)
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                elide: Text.ElideRight
            }

            IconAction {
                objectName: "openSettings"
                text: "Настройки"
                ToolTip.visible: hovered
                ToolTip.text: "Настройки пространства и агентов"
                onClicked: sidebar.settingsRequested()
            }
        }
    }

    Popup {
        id: projectMenu

        objectName: "projectMenu"
        width: projectPicker.width
        padding: 5
        focus: true
        // Just below the picker, wherever the column has put it.
        onAboutToShow: {
            const at = projectPicker.mapToItem(sidebar, 0, 0)
            x = at.x
            y = at.y + projectPicker.height + 4
        }

        background: Rectangle {
            color: Theme.menu
            radius: 10
            border.color: Theme.menuBorder
        }

        enter: Transition {
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: sidebar.animated ? Theme.fadeIn : 0
            }
        }

        exit: Transition {}

        Column {
            width: parent.width

            ListView {
                id: projectList

                objectName: "projectList"
                width: parent.width
                height: Math.min(contentHeight, 240)
                model: sidebar.service && sidebar.service.projects ? sidebar.service.projects : []
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                // Delegates reach the view's owner by id, which qmllint of this Qt cannot follow.
                // qmllint disable unqualified
                delegate: CompactMenuItem {
                    required property var modelData

                    objectName: "project-" + modelData.id
                    width: ListView.view.width
                    text: modelData.name
                    highlighted: hovered
                    onClicked: {
                        sidebar.service.selectProject(modelData.id)
                        sidebar.projectChosen()
                        projectMenu.close()
                    }
                }
                // qmllint enable unqualified
            }

            CompactMenuItem {
                objectName: "newProjectItem"
                width: parent.width
                text: "Новый проект"
                highlighted: hovered
                onClicked: {
                    projectMenu.close()
                    sidebar.openProjectDialog()
                }
            }
        }
    }

    FloatingDialog {
        id: projectDialog

        objectName: "projectDialog"
        title: "Новый проект"
        width: 420
        firstField: projectName

        ColumnLayout {
            anchors.fill: parent
            spacing: 14

            Entry {
                id: projectName

                objectName: "projectName"
                Layout.fillWidth: true
                placeholderText: "Название"
                onAccepted: create.clicked()
            }

            Note {
                Layout.fillWidth: true
                text: "Создам отдельную папку в Документах / TARQ Projects."
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                Action {
                    text: "Отмена"
                    onClicked: projectDialog.close()
                }

                Action {
                    id: create

                    objectName: "createProject"
                    text: "Создать"
                    primary: true
                    onClicked: {
                        const service = sidebar.service
                        service.createProject(projectName.text, service.defaultFolder())
                        if (service.message)
                            return
                        projectDialog.close()
                        sidebar.projectChosen()
                    }
                }
            }
        }
    }

    CompactMenu {
        id: threadMenu

        objectName: "threadMenu"
        animated: sidebar.animated

        CompactMenuItem {
            text: "Переименовать"
            onTriggered: renameLater.start()
        }

        CompactMenuItem {
            text: "Скрыть из списка"
            onTriggered: sidebar.service.archiveTask(sidebar.menuTask)
        }
    }

    // The rename box opens on the next turn of the event loop, once the task menu has closed,
    // so that it takes the focus the menu gives back.
    Timer {
        id: renameLater

        interval: 0
        onTriggered: renameBox.open()
    }

    Popup {
        id: renameBox

        objectName: "renameBox"
        parent: Overlay.overlay
        width: Math.max(180, sidebar.openWidth - 28)
        padding: 5
        focus: true
        onOpened: {
            renameEditor.text = sidebar.renameDraft
            renameEditor.forceActiveFocus()
            renameEditor.selectAll()
        }

        background: Rectangle {
            color: Theme.menu
            radius: 8
            border.color: "#777777"
        }

        Entry {
            id: renameEditor

            objectName: "renameEditor"
            width: parent.width
            padding: 6
            font.pixelSize: 12
            maximumLength: 120
            onAccepted: {
                const title = Panels.renameTitle(text)
                if (title === "")
                    return
                sidebar.service.renameTask(sidebar.menuTask, title)
                if (!sidebar.service.message)
                    renameBox.close()
            }
        }
    }
}
