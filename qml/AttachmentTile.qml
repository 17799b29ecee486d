import QtQuick

// A file attached to a sent message: its preview picture, or the word "Файл", above its name.
// A click opens the file with the desktop's application.
Rectangle {
    id: tile

    property var attachment: ({})
    readonly property string url: attachment.url ? String(attachment.url) : ""

    signal opened(string path)

    width: 156
    height: 104
    radius: 9
    color: "#333333"

    Image {
        x: 6
        y: 6
        width: 144
        height: 68
        visible: tile.url !== ""
        source: tile.url
        sourceSize.width: 288
        sourceSize.height: 136
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }

    LabelText {
        y: 28
        anchors.horizontalCenter: parent.horizontalCenter
        visible: tile.url === ""
        color: "#cccccc"
        font.pixelSize: 13
        wrapMode: Text.NoWrap
        text: "Файл"
    }

    LabelText {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.bottomMargin: 7
        color: "#dddddd"
        font.pixelSize: 11
        elide: Text.ElideMiddle
        wrapMode: Text.NoWrap
        text: tile.attachment.name ? String(tile.attachment.name) : ""
    }

    MouseArea {
        objectName: "tileArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.opened(String(tile.attachment.path))
    }
}
