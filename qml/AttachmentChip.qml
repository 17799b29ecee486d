import QtQuick
import Tarq

// A file waiting above the composer for the next message: its preview, its name and the way
// to take it off again.
Rectangle {
    id: chip

    property var attachment: ({})
    readonly property string url: attachment.url ? String(attachment.url) : ""

    signal removed(string id)

    width: 210
    height: 64
    radius: 8
    color: "#303030"

    Image {
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 52
        height: 52
        visible: chip.url !== ""
        source: chip.url
        sourceSize.width: 64
        sourceSize.height: 64
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }

    LabelText {
        anchors.left: parent.left
        anchors.leftMargin: 64
        anchors.right: remove.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        color: "#dddddd"
        font.pixelSize: 11
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        text: chip.attachment.name ? String(chip.attachment.name) : ""
    }

    IconAction {
        id: remove

        objectName: "removeAttachment"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: "×"
        onClicked: chip.removed(String(chip.attachment.id))
    }
}
