import QtQuick
import QtQuick.Controls

TextField {
    id: control

    padding: 12
    color: "#ededed"
    placeholderTextColor: "#797979"
    selectByMouse: true

    background: Rectangle {
        color: "#202020"
        radius: 9
        border.color: control.activeFocus ? "#aaaaaa" : "#404040"
    }
}
