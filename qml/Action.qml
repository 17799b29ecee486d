import QtQuick
import QtQuick.Controls

Button {
    id: control

    property bool primary: false

    padding: 7
    leftPadding: 11
    rightPadding: 11
    font.pixelSize: 13
    scale: pressed ? 0.97 : 1

    Behavior on scale {
        NumberAnimation {
            duration: 110
        }
    }

    background: Rectangle {
        radius: 8
        color: !control.enabled ? "#202020" : control.primary ? "#ededed" : control.hovered ? "#303030" : "#222222"
        border.color: "#363636"
        border.width: control.primary ? 0 : 1

        Behavior on color {
            ColorAnimation {
                duration: 140
            }
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: !control.enabled ? "#666666" : control.primary ? "#111111" : "#d8d8d8"
    }
}
