import QtQuick
import QtQuick.Controls
import "Frame.js" as Frame

// A dialog that floats over the window without blocking it: moved by its header, resized by the
// grip at its lower right, and kept where the user left it for as long as the window lives.
Dialog {
    id: dialog

    property bool glass: true
    // Set once the dialog has been centred; from then on it keeps the place the user gave it.
    property bool placed: false
    // The field the keyboard goes to when the dialog opens; without one, the dialog itself.
    property Item firstField: null

    parent: Overlay.overlay
    focus: true
    modal: false
    padding: 16

    onOpened: {
        if (firstField)
            firstField.forceActiveFocus()
    }

    // Centred the first time only; afterwards it opens where it was.
    onAboutToShow: {
        if (placed || !parent)
            return
        x = Math.round((parent.width - width) / 2)
        y = Math.round((parent.height - height) / 2)
        placed = true
    }

    background: Rectangle {
        color: dialog.glass ? Theme.dialogGlass : Theme.dialog
        radius: 20
        border.color: Theme.dialogBorder
    }

    header: Item {
        implicitHeight: 58

        MouseArea {
            property point last

            objectName: "dialogHeader"

            anchors.fill: parent
            cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: mouse => last = mapToGlobal(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                const now = mapToGlobal(mouse.x, mouse.y)
                dialog.x += now.x - last.x
                dialog.y += now.y - last.y
                last = now
            }
        }

        LabelText {
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.right: closeButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: dialog.title
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        IconAction {
            id: closeButton

            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "×"
            onClicked: dialog.close()
        }
    }

    footer: Item {
        implicitHeight: 16

        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 5
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            radius: 4
            color: "#777777"

            MouseArea {
                property point last

                objectName: "dialogGrip"
                anchors.fill: parent
                cursorShape: Qt.SizeFDiagCursor
                onPressed: mouse => last = mapToGlobal(mouse.x, mouse.y)
                onPositionChanged: mouse => {
                    const now = mapToGlobal(mouse.x, mouse.y)
                    const area = dialog.parent
                    dialog.width = Frame.clamp(dialog.width + now.x - last.x, 380, area.width - 20)
                    dialog.height = Frame.clamp(dialog.height + now.y - last.y, 200, area.height - 20)
                    last = now
                }
            }
        }
    }
}
