import QtQuick
import QtQuick.Layouts

// The middle of the window under the top bar: the conversation, the work status cards and the
// composer, over a faint mesh that fades further back once the chat has messages.
Item {
    id: column

    property var service: null
    property var current: ({})
    property bool animated: true
    readonly property bool chatEmpty: !service || !service.chat || service.chat.length === 0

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

        Item {
            Layout.fillHeight: true
        }

        StatusCards {
            Layout.fillWidth: true
            service: column.service
            current: column.current
        }
    }
}
