import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Frame.js" as Frame

// One scrolling page of the settings panel: a column of rows that scrolls when it is taller
// than the page, with a thin bar that the agent page keeps always shown.
Flickable {
    id: page

    default property alias content: column.data
    property alias spacing: column.spacing
    property bool alwaysShowScrollBar: false

    function scrollTo(y) {
        contentY = Frame.clamp(y, 0, Math.max(0, contentHeight - height))
    }

    contentWidth: width
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        id: bar

        policy: page.alwaysShowScrollBar || page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        padding: 2

        contentItem: Rectangle {
            implicitWidth: 6
            radius: 3
            color: bar.pressed ? "#9a9a9a" : bar.hovered ? "#777777" : "#555555"
        }
    }

    ColumnLayout {
        id: column

        width: page.width - 18
    }
}
