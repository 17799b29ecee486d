import QtQuick

// The thin grip between two columns. It reports each movement of the mouse in screen
// coordinates, so the column under it can move without changing what the pointer measures.
Rectangle {
    id: handle

    readonly property bool dragging: area.pressed

    signal moved(real dx)
    signal finished

    implicitWidth: 7
    color: area.containsMouse || area.pressed ? "#606060" : "#282828"

    MouseArea {
        id: area

        property real lastX: 0

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SizeHorCursor
        onPressed: mouse => lastX = mapToGlobal(mouse.x, 0).x
        onPositionChanged: mouse => {
            if (!pressed)
                return
            const x = mapToGlobal(mouse.x, 0).x
            handle.moved(x - lastX)
            lastX = x
        }
        onReleased: handle.finished()
        onCanceled: handle.finished()
    }
}
