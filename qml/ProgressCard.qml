import QtQuick
import QtQuick.Layouts
import Tarq
import "Panels.js" as Panels
import "WorkText.js" as WorkText

// The team's work in one line above the conversation: the window's status, what is being
// received, and the whole story of the work behind "Развернуть". Shown once the chat holds a
// progress note. `chat` and `progress` are the window's models of the conversation and of its
// progress notes.
Rectangle {
    id: card

    property var service: null
    property var chat: null
    property var progress: null
    property bool glass: true
    property bool live: false
    property string note: ""
    readonly property string streamNote: service && service.streamNote ? service.streamNote : ""

    signal detailsRequested(string text)

    function details() {
        return WorkText.workDetails(chat ? chat.rows() : [], service ? service.events : [], {
            phase: code => Panels.label(service, "phaseLabel", code),
            role: code => Panels.label(service, "roleLabel", code)
        })
    }

    visible: !!progress && progress.count > 0
    implicitHeight: 62
    radius: 16
    color: glass ? "#a82a2a2a" : "#242424"
    border.color: "#414141"

    RowLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        Rectangle {
            objectName: "progressDot"
            Layout.preferredWidth: 7
            Layout.preferredHeight: 7
            radius: 4
            color: card.live ? "#fafafa" : "#888888"
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            LabelText {
                Layout.fillWidth: true
                font.pixelSize: 13
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                text: card.note
            }

            Note {
                objectName: "progressStream"
                Layout.fillWidth: true
                font.pixelSize: 11
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                elide: Text.ElideRight
                text: card.streamNote !== "" ? card.streamNote : "План, структура и действия команды"
            }
        }

        IconAction {
            objectName: "expandProgress"
            text: "Развернуть"
            onClicked: card.detailsRequested(card.details())
        }
    }
}
