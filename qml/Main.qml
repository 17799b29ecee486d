import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// The module itself, imported after QtQuick.Controls so that `Action` means this module's
// button and not the Controls action of the same name (explicit imports outrank the implicit
// one of the file's own folder). The program adds qrc:/ to the import path for it.
import Tarq
import "Frame.js" as Frame
import "Shapes.js" as Shapes

// The one window of the application. It reaches the system only through `service`, the backend
// that the program publishes as "backend": it reads its properties, calls its invokables and
// listens to its signals; its long lists come as models, published beside it as
// "interfaceModels". The program and the test modes steer it through `page`,
// `settingsAgent`, `selectedRun`, `selectedFile`, `width` and `height`.
ApplicationWindow {
    id: root

    // The only place that reads the context properties; everything below receives them from here.
    readonly property var service: backend // qmllint disable unqualified
    // The chat, the tasks, the events and the files as list models, each taking in only the
    // rows that changed at a refresh.
    readonly property var lists: interfaceModels // qmllint disable unqualified
    // Beside the backend, who an agent's id names; a window without it names no writers.
    readonly property var roles: typeof agentRoles === "undefined" ? null : agentRoles // qmllint disable unqualified
    readonly property var prefs: service.preferences || ({})
    readonly property bool teamLeft: prefs.team_left === true

    // While a handle is dragged its column follows the mouse; otherwise the widths follow the
    // stored preferences, so a reset from the settings resizes the columns at once.
    property real sidebarDragWidth: -1
    property real inspectorDragWidth: -1
    property real sidebarWidth: sidebarDragWidth >= 0 ? sidebarDragWidth : Frame.storedWidth(prefs.sidebar_width, Frame.sidebarDefault)
    property real inspectorWidth: inspectorDragWidth >= 0 ? inspectorDragWidth : Frame.storedWidth(prefs.inspector_width, Frame.inspectorDefault)

    property bool animated: prefs.animations !== false && active && visibility !== Window.Minimized
    property bool glass: prefs.glass !== false
    property var current: service.uiState || ({})
    property bool sidebarOpen: true
    property bool inspectorOpen: true
    property string panel: "agents"
    property string page: "Чат"
    property var selectedRun: ({})
    property var selectedFile: ({})
    property string settingsAgent: ""
    property string menuTask: ""
    property string renameDraft: ""
    property bool live: Frame.isLive(current)
    // Whether the keyboard focus has been in a popup or dialog since it last settled.
    property bool focusInPopup: false
    property string note: Frame.note(service.chatBusy === true, service.apiTesting === true, current, code => service.phaseLabel(code))

    // The keyboard never goes nowhere: what the user types after a dialog closed, a card went
    // away or the window opened lands in the composer (see Frame.composerTakesFocus).
    function settleKeyboard() {
        const item = root.activeFocusItem
        const focus = {
            active: root.active,
            inContent: !!item && item !== root.contentItem && Frame.within(item, root.contentItem),
            inPopup: !!item && Frame.within(item, root.Overlay.overlay),
            byMouse: Frame.focusedBy(item, Qt.MouseFocusReason)
        }
        const take = Frame.composerTakesFocus(focus, focusInPopup)
        focusInPopup = focus.inPopup
        if (take)
            chatColumn.forceActiveFocus()
    }

    // Long texts of every panel are shown here.
    function showDetails(text) {
        detailsText.text = text
        details.open()
    }

    function settingsPanel() {
        settingsLoader.active = true
        return settingsLoader.item
    }

    function agentReport() {
        reportLoader.active = true
        return reportLoader.item
    }

    function showPage(page) {
        const shown = Frame.togglePage(panel, inspectorOpen, page)
        panel = shown.panel
        inspectorOpen = shown.open
    }

    function openInspector(page) {
        panel = page
        inspectorOpen = true
    }

    function renderBackground() {
        service.renderBackground(Date.now() / 1000, Math.round(width), Math.round(height))
    }

    // Each change of `page` acts once; setting the same title again does nothing.
    function openPage(title) {
        switch (title) {
        case "Ход работы":
            openInspector("agents")
            break
        case "Файлы":
            openInspector("files")
            break
        case "История":
            openInspector("history")
            break
        case "Модель и API":
            connection.open()
            break
        case "Настройки агентов":
            connection.close()
            settingsPanel().section = 1
            settingsPanel().open()
            break
        case "Отчёт агента":
            if (settingsLoader.item)
                settingsLoader.item.close()
            connection.close()
            agentReport().open()
            break
        case "Выбор проекта":
            if (reportLoader.item)
                reportLoader.item.close()
            sidebar.openProjectMenu()
            break
        case "Переименование":
            sidebar.closeProjectMenu()
            openRename()
            break
        }
    }

    function openRename() {
        const tasks = service.tasks || []
        if (tasks.length === 0)
            return
        renameDraft = Frame.draftTitle(tasks[0])
        menuTask = tasks[0].id
        sidebar.openRenameBox(14, 280)
    }

    function openSettingsAgent(key) {
        if (key === "__new__")
            settingsPanel().beginAdd()
        else if (key === "__api__")
            connection.open()
        else if (key !== "")
            settingsPanel().selectAgent(key)
    }

    width: 1440
    height: 900
    minimumWidth: 1000
    minimumHeight: 700
    visible: true
    title: "TARQ — рабочий чат"
    color: Theme.window
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize

    palette.window: "#181818"
    palette.base: "#202020"
    palette.text: "#f0f0f0"
    palette.windowText: "#eeeeee"
    palette.button: "#252525"
    palette.buttonText: "#eeeeee"
    palette.highlight: "#eeeeee"
    palette.highlightedText: "#111111"
    palette.placeholderText: "#777777"

    onPageChanged: openPage(page)
    onSettingsAgentChanged: openSettingsAgent(settingsAgent)
    onActiveFocusItemChanged: {
        if (Frame.within(activeFocusItem, Overlay.overlay))
            focusInPopup = true
        keyboardSettles.restart()
    }
    Component.onCompleted: chatColumn.forceActiveFocus()

    // A narrow window keeps the chat readable: it closes the inspector, and opening one column
    // closes the other.
    onWidthChanged: {
        if (width < Frame.narrowWidth)
            inspectorOpen = false
    }
    onInspectorOpenChanged: {
        if (inspectorOpen && width < Frame.crowdedWidth)
            sidebarOpen = false
    }
    onSidebarOpenChanged: {
        if (sidebarOpen && width < Frame.crowdedWidth)
            inspectorOpen = false
    }

    // The focus settles once the turn of the event loop that moved it is over: a popup that
    // closes and the next that opens, or a card that hides and the composer, are one move.
    Timer {
        id: keyboardSettles

        interval: 0
        onTriggered: root.settleKeyboard()
    }

    Connections {
        target: root.service

        // New or cleared background code takes effect even while the timer stands still.
        function onPreferencesChanged() {
            root.renderBackground()
        }
    }

    Timer {
        interval: 100
        repeat: true
        running: root.visible && root.animated && Frame.hasCode(root.prefs.background_js)
        onTriggered: root.renderBackground()
    }

    // The live background, behind all other content: the frame's shapes at opacity 0.55 over
    // the window's colour. Each shape is drawn by itself, a small circle as a round item and
    // any other shape on a canvas just large enough for it, in its colour mixed with the
    // window's for that opacity, which looks exactly like the shapes drawn on one canvas shown
    // at 0.55; so a new frame redraws the window only where a shape changed, rather than the
    // whole window ten times a second. A frame whose shapes would need pictures larger than
    // the window is drawn on one window-sized canvas instead. Shown only while it has shapes.
    Item {
        id: customBackground

        readonly property real opacityOverWindow: 0.55
        readonly property var frame: root.service.backgroundFrame
        readonly property var layout: Shapes.layout(frame, width, height, Theme.window, opacityOverWindow)

        objectName: "customBackground"
        anchors.fill: parent
        visible: frame !== undefined && frame.length > 0

        onLayoutChanged: {
            if (layout.whole)
                wholeBackground.requestPaint()
        }

        Canvas {
            id: wholeBackground

            objectName: "wholeBackground"
            anchors.fill: parent
            visible: customBackground.layout.whole
            opacity: customBackground.opacityOverWindow
            renderTarget: Canvas.Image
            contextType: "2d"
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: Shapes.paint(getContext("2d"), width, height, visible ? customBackground.frame : [])
        }

        Repeater {
            objectName: "backgroundShapes"
            model: customBackground.layout.whole ? 0 : customBackground.layout.shapes.length

            // Delegates reach the background by id, which qmllint of this Qt cannot follow.
            // qmllint disable unqualified
            Item {
                id: shape

                required property int index
                readonly property var entry: customBackground.layout.shapes[index] || null
                readonly property bool disc: entry !== null && entry.disc

                objectName: "backgroundShape"
                visible: entry !== null
                x: entry ? entry.box.x : 0
                y: entry ? entry.box.y : 0
                width: entry ? entry.box.width : 0
                height: entry ? entry.box.height : 0

                onEntryChanged: {
                    if (entry && !disc && entry.look !== alone.drawn)
                        alone.requestPaint()
                }

                Rectangle {
                    visible: shape.disc
                    x: shape.disc ? shape.entry.shape.x - shape.entry.shape.r - shape.x : 0
                    y: shape.disc ? shape.entry.shape.y - shape.entry.shape.r - shape.y : 0
                    width: shape.disc ? 2 * shape.entry.shape.r : 0
                    height: width
                    radius: width / 2
                    color: shape.disc ? shape.entry.shown : "transparent"
                    antialiasing: true
                }

                Canvas {
                    id: alone

                    property string drawn: ""

                    objectName: "backgroundShapeCanvas"
                    anchors.fill: parent
                    visible: shape.entry !== null && !shape.disc
                    renderTarget: Canvas.Image
                    contextType: "2d"
                    onPaint: {
                        drawn = shape.entry && !shape.disc ? shape.entry.look : ""
                        if (drawn !== "")
                            Shapes.paintAlone(getContext("2d"), shape.entry)
                    }
                }
            }
        }
    }

    RowLayout {
        id: workspaceLayout

        objectName: "workspaceLayout"
        anchors.fill: parent
        spacing: 0
        layoutDirection: root.teamLeft ? Qt.RightToLeft : Qt.LeftToRight

        Sidebar {
            id: sidebar

            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: root.sidebarOpen ? root.sidebarWidth : 0
            visible: root.sidebarOpen
            clip: true
            color: root.glass ? "#bd202020" : "#181818"
            service: root.service
            tasks: root.lists.tasks
            animated: root.animated
            currentTask: root.current.id || ""
            live: root.live
            menuTask: root.menuTask
            renameDraft: root.renameDraft
            openWidth: root.sidebarWidth
            hideGlyph: Frame.hideGlyph(root.teamLeft)
            onHideRequested: root.sidebarOpen = false
            onConversationOpened: newChat => {
                root.page = "Чат"
                if (newChat)
                    chatColumn.forceActiveFocus()
            }
            onProjectChosen: root.selectedFile = {}
            onTaskMenuOpened: (task, title) => {
                root.menuTask = task
                root.renameDraft = title
            }
            onSettingsRequested: root.settingsPanel().open()

            Behavior on Layout.preferredWidth {
                enabled: root.animated && !sidebarHandle.dragging

                NumberAnimation {
                    duration: Theme.columnMotion
                    easing.type: Easing.OutCubic
                }
            }
        }

        ResizeHandle {
            id: sidebarHandle

            objectName: "sidebarHandle"
            Layout.fillHeight: true
            Layout.preferredWidth: implicitWidth
            visible: root.sidebarOpen
            onMoved: dx => root.sidebarDragWidth = Frame.sidebarDrag(root.sidebarWidth, dx, root.teamLeft)
            onFinished: {
                if (root.sidebarDragWidth < 0)
                    return
                root.service.setPreference("sidebar_width", root.sidebarDragWidth)
                root.sidebarDragWidth = -1
            }
        }

        ColumnLayout {
            objectName: "middleColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            TopBar {
                Layout.fillWidth: true
                sidebarOpen: root.sidebarOpen
                note: root.note
                live: root.live
                paused: root.current.paused === true
                chatBusy: root.service.chatBusy === true
                fileCount: root.lists.files.count
                onOpenSidebar: root.sidebarOpen = true
                onOpenConnection: connection.open()
                onPauseRequested: root.service.pause()
                onResumeRequested: root.service.resume()
                onStopRequested: root.service.stop()
                onPageRequested: page => root.showPage(page)
            }

            Rectangle {
                objectName: "messageStrip"
                Layout.fillWidth: true
                Layout.preferredHeight: messageText.implicitHeight + 16
                visible: messageText.text !== ""
                color: "#262626"

                LabelText {
                    id: messageText

                    objectName: "messageText"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                    font.pixelSize: 12
                    text: root.service.message || ""
                }
            }

            ChatColumn {
                id: chatColumn

                objectName: "chatColumn"
                Layout.fillWidth: true
                Layout.fillHeight: true
                service: root.service
                lists: root.lists
                current: root.current
                animated: root.animated
                glass: root.glass
                live: root.live
                note: root.note
                onDetailsRequested: text => root.showDetails(text)
                onInspectorRequested: page => root.openInspector(page)
            }
        }

        ResizeHandle {
            id: inspectorHandle

            objectName: "inspectorHandle"
            Layout.fillHeight: true
            Layout.preferredWidth: implicitWidth
            visible: root.inspectorOpen
            onMoved: dx => root.inspectorDragWidth = Frame.inspectorDrag(root.inspectorWidth, dx, root.teamLeft)
            onFinished: {
                if (root.inspectorDragWidth < 0)
                    return
                root.service.setPreference("inspector_width", root.inspectorDragWidth)
                root.inspectorDragWidth = -1
            }
        }

        Inspector {
            objectName: "inspector"
            Layout.fillHeight: true
            Layout.preferredWidth: root.inspectorOpen ? root.inspectorWidth : 0
            visible: root.inspectorOpen
            clip: true
            color: root.glass ? "#b51c1c1c" : "#151515"
            service: root.service
            files: root.lists.files
            events: root.lists.events
            roles: root.roles
            panel: root.panel
            animated: root.animated
            current: root.current
            note: root.note
            selectedFile: root.selectedFile
            selectedRun: root.selectedRun
            onPanelRequested: panel => root.panel = panel
            onCloseRequested: root.inspectorOpen = false
            onAddAgentRequested: root.settingsPanel().beginAdd()
            onConfigureRequested: role => {
                if (reportLoader.item)
                    reportLoader.item.close()
                root.settingsPanel().selectAgent(role)
            }
            onRunInspected: run => {
                root.selectedRun = run
                root.agentReport().open()
            }
            onRunRefreshed: run => root.selectedRun = run
            onFileSelected: row => root.selectedFile = row
            onDetailsRequested: text => root.showDetails(text)

            Behavior on Layout.preferredWidth {
                enabled: root.animated && !inspectorHandle.dragging

                NumberAnimation {
                    duration: Theme.columnMotion
                    easing.type: Easing.OutCubic
                }
            }
        }
    }

    // Files dropped anywhere on the window are attached to the next message.
    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        onEntered: drag => drag.accepted = drag.hasUrls
        onDropped: drop => chatColumn.dropFiles(drop)
    }

    Popup {
        id: connection

        objectName: "connection"
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        modal: false
        focus: true
        padding: 24
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: connectionApi.focusKey()

        background: Rectangle {
            color: "#1c1c1c"
            radius: 20
            border.color: "#494949"
        }

        MainApi {
            id: connectionApi

            width: parent.width
            service: root.service
        }
    }

    FloatingDialog {
        id: details

        objectName: "details"
        title: "Подробности"
        glass: root.glass
        width: Math.min(760, root.width - 80)
        height: Math.min(640, root.height - 80)

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true

                TextArea {
                    id: detailsText

                    objectName: "detailsText"
                    readOnly: true
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    color: "#dddddd"
                    font.pixelSize: 13
                    background: null
                }
            }

            Action {
                Layout.alignment: Qt.AlignRight
                text: "Закрыть"
                onClicked: details.close()
            }
        }
    }

    // Built on first use, so the first frame carries only what it shows.
    Loader {
        id: settingsLoader

        active: false
        source: "SettingsPanel.qml"
        onLoaded: {
            item.service = Qt.binding(() => root.service)
            item.backdropItem = workspaceLayout
        }
    }

    Loader {
        id: reportLoader

        active: false
        source: "AgentReport.qml"
        onLoaded: {
            item.service = Qt.binding(() => root.service)
            item.run = Qt.binding(() => root.selectedRun)
            item.glass = Qt.binding(() => root.glass)
            item.detailsRequested.connect(text => root.showDetails(text))
        }
    }
}
