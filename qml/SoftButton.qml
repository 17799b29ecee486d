import QtQuick
import QtQuick.Controls

// The settings' button: soft grey, lighter under the pointer and while pressed. A button that
// is disabled under the pointer (by its own click, say) stays hovered until the pointer leaves;
// it shows no hover for that time.
Button {
    id: control

    readonly property bool lit: hovered && enabled

    padding: 10
    leftPadding: 14
    rightPadding: 14
    hoverEnabled: true
    font.pixelSize: 13

    background: Rectangle {
        radius: 10
        color: control.pressed ? "#505050" : control.lit ? "#414141" : "#313131"
        border.color: control.lit ? "#888888" : "#494949"

        Behavior on color {
            ColorAnimation {
                duration: 130
            }
        }

        Behavior on border.color {
            ColorAnimation {
                duration: 130
            }
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? "#eeeeee" : "#777777"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
