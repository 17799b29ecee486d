import QtQuick
import QtQuick.Controls

MenuItem {
    id: item

    implicitHeight: 32
    padding: 8
    font.pixelSize: 12
    arrow: null
    indicator: null

    background: Rectangle {
        radius: 6
        color: item.highlighted ? "#393939" : "transparent"

        Behavior on color {
            ColorAnimation {
                duration: 100
            }
        }
    }

    contentItem: Text {
        text: item.text
        font: item.font
        color: "#e1e1e1"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
