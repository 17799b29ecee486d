import QtQuick
import QtQuick.Controls

// The settings' text editor of several lines: wraps, scrolls inside its own frame.
ScrollView {
    id: editor

    property alias text: area.text
    property alias placeholderText: area.placeholderText
    property alias fontFamily: area.font.family
    readonly property alias area: area

    clip: true

    background: Rectangle {
        radius: 10
        color: "#292929"
        border.color: area.activeFocus ? "#bbbbbb" : "#484848"
    }

    TextArea {
        id: area

        padding: 12
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        color: "#eeeeee"
        placeholderTextColor: "#888888"
        font.pixelSize: 13
        background: null
    }
}
