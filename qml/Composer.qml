import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "ComposerRules.js" as ComposerRules
import "Panels.js" as Panels

// Where the user writes requests, answers and questions and attaches files. Everything it
// sends goes through the backend's one entry, sendMessage; the text is cleared only once the
// backend has taken it, so a refused message stays for correction.
Rectangle {
    id: box

    property var service: null
    // The window's model of the conversation's rows.
    property var conversation: null
    property var current: ({})
    property bool live: false

    readonly property var attachments: service && service.attachments ? service.attachments : []
    readonly property bool importing: !!service && service.importing === true
    readonly property bool chatBusy: !!service && service.chatBusy === true
    readonly property bool apiTesting: !!service && service.apiTesting === true
    readonly property string phase: current && current.phase ? String(current.phase) : "IDLE"

    // A starter's text replaces what was typed, with the cursor at its end.
    function setText(text) {
        input.text = text
        input.cursorPosition = input.length
        input.forceActiveFocus()
    }

    function focusInput() {
        input.forceActiveFocus()
    }

    // The rows as the backend holds them now, not as of the last refresh.
    function outcome() {
        if (conversation)
            conversation.reload()
        return {
            message: service.message ? String(service.message) : "",
            rows: conversation ? conversation.count : 0
        }
    }

    // Also reached by Enter while the send button is disabled: the backend then refuses or
    // routes the text itself, and the text stays unless it was taken.
    function send() {
        const text = input.text.trim()
        // A backend without the entry takes nothing, so the text stays.
        if (!ComposerRules.hasContent(text, attachments) || !service || typeof service.sendMessage !== "function")
            return
        const before = outcome()
        service.sendMessage(text)
        if (ComposerRules.sendTaken(before, outcome()))
            input.clear()
        // Also after a click on the send button: the next message is typed here.
        input.forceActiveFocus()
    }

    implicitHeight: composer.implicitHeight + 24
    radius: 18
    color: "#202020"
    border.color: input.activeFocus ? "#696969" : "#373737"

    ColumnLayout {
        id: composer

        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Flow {
            objectName: "attachmentStrip"
            Layout.fillWidth: true
            spacing: 6
            visible: box.attachments.length > 0 || box.importing

            Repeater {
                model: box.attachments

                AttachmentChip {
                    required property var modelData

                    attachment: modelData
                    onRemoved: id => Panels.call(box.service, "removeAttachment", [id])
                }
            }

            LabelText {
                height: 64
                visible: box.importing
                verticalAlignment: Text.AlignVCenter
                color: "#aaaaaa"
                font.pixelSize: 12
                wrapMode: Text.NoWrap
                text: "Добавляю файлы…"
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(130, Math.max(54, input.contentHeight + 12))

            TextArea {
                id: input

                objectName: "chatInput"
                padding: 5
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                color: "#eeeeee"
                placeholderTextColor: "#808080"
                font.pixelSize: 14
                placeholderText: ComposerRules.placeholder(box.phase)
                background: null
                Keys.onPressed: event => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
                        event.accepted = true
                        box.send()
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            IconAction {
                objectName: "attachButton"
                text: "+"
                enabled: !box.importing && !box.chatBusy
                ToolTip.visible: hovered
                ToolTip.text: "Добавить фото, видео или файл"
                onClicked: attachmentPicker.open()
            }

            IconAction {
                objectName: "composerStop"
                text: "Стоп"
                visible: box.live || box.chatBusy || box.importing || box.apiTesting
                ToolTip.visible: hovered
                ToolTip.text: "Остановить запросы, инструменты и очередь"
                onClicked: Panels.call(box.service, "stop")
            }

            Note {
                objectName: "composerHint"
                Layout.fillWidth: true
                font.pixelSize: 10
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                text: ComposerRules.hint(box.phase, box.live)
            }

            IconAction {
                objectName: "sendButton"
                Layout.preferredWidth: 38
                Layout.preferredHeight: 36
                primary: true
                text: "↑"
                enabled: ComposerRules.canSend(input.text, box.attachments, box.importing, box.chatBusy, box.apiTesting)
                onClicked: box.send()
            }
        }
    }

    FileDialog {
        id: attachmentPicker

        objectName: "attachmentPicker"
        title: "Добавить фото, видео, 2D или 3D ресурс"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Медиа (*.png *.jpg *.jpeg *.webp *.bmp *.mp4 *.mov *.webm *.mkv *.avi *.obj *.stl *.gltf *.glb *.fbx *.blend *.svg *.mtl)", "Документы и код (*.txt *.md *.json *.csv *.pdf *.docx *.js *.ts *.py)", "Все файлы (*)"]
        onAccepted: Panels.call(box.service, "attachFiles", [ComposerRules.fileUrls(selectedFiles)])
    }
}
