import QtQuick
import QtQuick.Layouts
import Tarq
import "Chat.js" as Chat
import "ComposerRules.js" as ComposerRules
import "Panels.js" as Panels

// The middle of the window under the top bar: the conversation the backend views, the work
// status cards and the composer, over a faint mesh that fades further back once the chat has
// messages. The conversation comes as the window's models (`lists`): every row, the rows of
// the message list and the progress notes. Long texts and the files panel are the window's:
// the column asks for them.
Item {
    id: column

    property var service: null
    property var lists: null
    property var current: ({})
    property bool animated: true
    property bool glass: true
    property bool live: false
    property string note: ""

    readonly property bool chatEmpty: !lists || lists.chat.count === 0
    readonly property bool chatBusy: !!service && service.chatBusy === true
    readonly property string streamNote: service && service.streamNote ? service.streamNote : ""

    signal detailsRequested(string text)
    signal inspectorRequested(string page)

    // The column takes the keyboard for its composer, so a new conversation starts typing.
    onActiveFocusChanged: {
        if (activeFocus)
            composer.focusInput()
    }

    function openResult() {
        const path = Chat.resultPath(service.state ? service.state.graph : [], service.files)
        if (path !== "")
            Panels.call(service, "openFile", [path])
        else
            inspectorRequested("files")
    }

    // A drop anywhere on the window attaches the files it carries.
    function dropFiles(drop) {
        if (!drop.hasUrls)
            return
        Panels.call(service, "attachFiles", [ComposerRules.fileUrls(drop.urls)])
        drop.accept()
    }

    AmbientMesh {
        objectName: "chatMesh"
        anchors.fill: parent
        animate: column.animated
        opacity: column.chatEmpty ? 0.16 : 0.045
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Math.max(24, (column.width - 840) / 2)
        anchors.rightMargin: anchors.leftMargin
        anchors.bottomMargin: 18
        spacing: 14

        EmptyState {
            objectName: "emptyState"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: column.chatEmpty
            onStarterChosen: (text, sendNow) => {
                composer.setText(text)
                if (sendNow)
                    composer.send()
            }
        }

        ProgressCard {
            objectName: "progressCard"
            Layout.fillWidth: true
            service: column.service
            chat: column.lists ? column.lists.chat : null
            progress: column.lists ? column.lists.progress : null
            glass: column.glass
            live: column.live
            note: column.note
            onDetailsRequested: text => column.detailsRequested(text)
        }

        MessageList {
            id: messages

            objectName: "messages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !column.chatEmpty
            model: column.lists ? column.lists.messages : null
            hasFiles: !!column.lists && column.lists.files.count > 0
            onOpenResultRequested: column.openResult()
            onDetailsRequested: text => column.detailsRequested(text)
            onFileRequested: path => Panels.call(column.service, "openFile", [path])
        }

        // Shown while a chat answer is awaited; it breathes so the wait reads as work.
        Item {
            objectName: "answerIndicator"
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            visible: column.chatBusy

            Note {
                id: answerNote

                objectName: "answerNote"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                text: column.streamNote !== "" ? column.streamNote : "Ожидаю ответ сервера…"

                SequentialAnimation on opacity {
                    running: column.chatBusy && column.animated
                    loops: Animation.Infinite
                    onRunningChanged: {
                        if (!running)
                            answerNote.opacity = 1
                    }

                    NumberAnimation {
                        to: 0.4
                        duration: 600
                    }

                    NumberAnimation {
                        to: 1
                        duration: 600
                    }
                }
            }
        }

        StatusCards {
            objectName: "statusCards"
            Layout.fillWidth: true
            service: column.service
            current: column.current
            glass: column.glass
            onOwnAnswerRequested: composer.focusInput()
        }

        Composer {
            id: composer

            objectName: "composer"
            Layout.fillWidth: true
            service: column.service
            conversation: column.lists ? column.lists.chat : null
            current: column.current
            live: column.live
        }

        Note {
            objectName: "footerNote"
            Layout.fillWidth: true
            font.pixelSize: 10
            horizontalAlignment: Text.AlignHCenter
            text: ComposerRules.footer(column.live, column.chatBusy, column.streamNote, column.service ? column.service.settings : null)
        }
    }
}
