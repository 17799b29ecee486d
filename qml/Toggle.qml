import QtQuick
import QtQuick.Controls

// The settings' switch: a pill that turns light when on.
Switch {
    id: control

    spacing: 12
    padding: 4
    hoverEnabled: true

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 40
        implicitHeight: 22
        radius: 11
        color: control.checked ? "#e6e6e6" : control.hovered && control.enabled ? "#444444" : "#383838"
        border.color: control.checked ? "#e6e6e6" : "#555555"

        Behavior on color {
            ColorAnimation {
                duration: 130
            }
        }

        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: control.checked ? "#1b1b1b" : "#bdbdbd"

            Behavior on x {
                NumberAnimation {
                    duration: 130
                    easing.type: Easing.OutCubic
                }
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.enabled ? "#e9e9e9" : "#777777"
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
