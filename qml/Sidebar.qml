import QtQuick
import QtQuick.Controls

// The column of projects and conversations. The window gives it its width, colour and side;
// the window's page hooks open its project menu and its rename box through the functions below.
Rectangle {
    id: sidebar

    property var service: null
    property bool animated: true
    property string renameDraft: ""

    function openProjectMenu() {
        projectMenu.open()
    }

    function closeProjectMenu() {
        projectMenu.close()
    }

    // Places the rename box at a point of the window and opens it with the draft selected.
    function openRenameBox(x, y) {
        renameBox.x = x
        renameBox.y = y
        renameBox.open()
    }

    Popup {
        id: projectMenu

        objectName: "projectMenu"
        x: 14
        y: 96
        width: sidebar.width - 28
        padding: 5
        focus: true

        background: Rectangle {
            color: Theme.menu
            radius: 10
            border.color: Theme.menuBorder
        }

        enter: Transition {
            NumberAnimation {
                property: "opacity"
                from: 0
                to: 1
                duration: sidebar.animated ? Theme.fadeIn : 0
            }
        }

        exit: Transition {}
    }

    Popup {
        id: renameBox

        objectName: "renameBox"
        parent: Overlay.overlay
        width: Math.max(180, sidebar.width - 28)
        padding: 5
        focus: true
        onOpened: {
            renameEditor.text = sidebar.renameDraft
            renameEditor.forceActiveFocus()
            renameEditor.selectAll()
        }

        background: Rectangle {
            color: Theme.menu
            radius: 8
            border.color: "#777777"
        }

        Entry {
            id: renameEditor

            objectName: "renameEditor"
            width: parent.width
            padding: 6
            font.pixelSize: 12
            maximumLength: 120
        }
    }
}
