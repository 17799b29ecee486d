import QtQuick
import QtQuick.Controls

// The settings' one-line field.
TextField {
    id: control

    padding: 12
    color: "#eeeeee"
    placeholderTextColor: "#888888"
    selectByMouse: true

    background: Rectangle {
        radius: 10
        color: "#292929"
        border.color: control.activeFocus ? "#bbbbbb" : "#484848"
    }
}
