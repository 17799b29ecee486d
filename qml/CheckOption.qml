import QtQuick
import QtQuick.Controls

// The settings' check box.
CheckBox {
    id: control

    spacing: 9
    padding: 3
    hoverEnabled: true
    font.pixelSize: 13

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 5
        color: control.checked ? "#e6e6e6" : "#292929"
        border.color: control.checked ? "#e6e6e6" : control.hovered && control.enabled ? "#888888" : "#555555"

        Text {
            anchors.centerIn: parent
            visible: control.checked
            text: "✓"
            color: "#1b1b1b"
            font.pixelSize: 13
            font.bold: true
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.enabled ? "#e1e1e1" : "#777777"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
