import QtQuick
import QtQuick.Controls
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Chat.js" as Chat

// One message of the conversation. The user's messages stand at the right on a card of their
// own; the team's answers run the list's width. A report shows its short text with the ways to
// its result and to the whole report; a row too long to lay out shows its start and the way to
// the whole of it.
Item {
    id: message

    // The backend's row, as the model holds it.
    required property var row
    property bool hasFiles: false
    readonly property var entry: row
    readonly property bool mine: entry.role === "user"
    readonly property bool report: entry.kind === "report"
    // Too long to lay out whole: its start shows, the whole opens in the details.
    readonly property bool cut: Chat.isCut(entry)

    signal openResultRequested
    signal detailsRequested(string text)
    signal fileRequested(string path)

    height: body.height + 28

    Rectangle {
        anchors.fill: body
        anchors.margins: -12
        radius: 14
        color: message.mine ? "#252525" : "transparent"
    }

    Column {
        id: body

        y: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        width: message.mine ? Math.min(0.9 * message.width, 610) : message.width - 12
        spacing: 9

        Note {
            objectName: "messageHeader"
            width: parent.width
            font.pixelSize: 11
            text: Chat.header(message.entry)
        }

        TextEdit {
            objectName: "rowText"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            color: "#dddddd"
            font.family: Theme.fontFamily
            selectionColor: "#5a5a5a"
            selectedTextColor: "#ffffff"
            font.pixelSize: 14
            text: Chat.bodyText(message.entry)
        }

        Flow {
            width: parent.width
            spacing: 8
            visible: Chat.hasAttachments(message.entry)

            Repeater {
                model: Chat.shownAttachments(message.entry)

                AttachmentTile {
                    required property var modelData

                    attachment: modelData
                    onOpened: path => message.fileRequested(path)
                }
            }

            Note {
                objectName: "moreAttachments"
                height: 104
                visible: text !== ""
                verticalAlignment: Text.AlignVCenter
                text: Chat.moreAttachments(message.entry)
            }
        }

        // Built for reports and cut rows alone: most rows have no buttons, and buttons cost the
        // most to build of anything in a row. This Qt's qmllint cannot see the file's ids from
        // inside a component (that needs a pragma of a later Qt); they resolve at run time.
        // qmllint disable unqualified
        Loader {
            active: message.report || message.cut
            visible: active

            sourceComponent: Row {
                spacing: 8

                Action {
                    objectName: "openResult"
                    visible: message.report
                    primary: true
                    enabled: message.hasFiles
                    text: "Открыть результат"
                    onClicked: message.openResultRequested()
                }

                Action {
                    objectName: "reportDetails"
                    text: "Подробности"
                    onClicked: message.detailsRequested(message.entry.content)
                }
            }
        }
        // qmllint enable unqualified
    }
}
