import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq

// The requests waiting in the start queue, oldest first; each can be taken out of it.
FloatingDialog {
    id: dialog

    // The queue's items {id, request, ...}.
    property var queue: []

    signal cancelled(string id)

    objectName: "queueDialog"
    title: "Ожидающие запросы"
    width: 600
    height: 400

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        ListView {
            id: list

            objectName: "queueList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: dialog.queue

            ScrollBar.vertical: ScrollBar {}

            // This Qt's qmllint cannot see the file's ids from inside a delegate (that needs a
            // pragma of a later Qt); they resolve at run time.
            // qmllint disable unqualified
            delegate: RowLayout {
                id: item

                required property var modelData

                width: ListView.view.width
                spacing: 10

                LabelText {
                    Layout.fillWidth: true
                    text: item.modelData.request ? String(item.modelData.request) : ""
                }

                Action {
                    objectName: "cancelQueued"
                    text: "Убрать"
                    onClicked: dialog.cancelled(String(item.modelData.id))
                }
            }
            // qmllint enable unqualified
        }

        Action {
            Layout.alignment: Qt.AlignRight
            text: "Закрыть"
            onClicked: dialog.close()
        }
    }
}
