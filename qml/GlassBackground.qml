import QtQuick
// qmllint disable import
import Qt5Compat.GraphicalEffects
// qmllint enable import

// A dialog's background of frosted glass: the item behind it, blurred and cut to the dialog's
// rounded rectangle, between an opaque base and a translucent veil. The picture is taken when
// `openings` changes, not continuously, and stays in register with the item behind when the
// dialog moves (`origin` is the dialog's corner in the backdrop's coordinates). The blur needs a
// real graphics back end; under the software renderer only base and veil are drawn.
Item {
    id: glass

    property Item backdrop: null
    property point origin: Qt.point(0, 0)
    property bool frosted: true
    property int openings: 0

    readonly property bool blurred: frosted && backdrop !== null && GraphicsInfo.api !== GraphicsInfo.Software
    onOpeningsChanged: picture.scheduleUpdate()

    Rectangle {
        anchors.fill: parent
        color: "#252525"
        radius: 22
        border.color: "#555555"
    }

    Item {
        id: pane

        objectName: "glassBackdrop"
        anchors.fill: parent
        visible: glass.blurred
        layer.enabled: visible
        layer.effect: OpacityMask {
            id: cut

            maskSource: Rectangle {
                width: cut.width
                height: cut.height
                radius: 22
            }
        }

        ShaderEffectSource {
            id: picture

            width: glass.backdrop ? glass.backdrop.width : 0
            height: glass.backdrop ? glass.backdrop.height : 0
            // Taken up only while this picture is in a window itself. A closed dialog has none;
            // a source given to it then keeps the backdrop tied to the window for good (this Qt
            // never lets that hold go), so when the window closes its items still reach into
            // the window being destroyed and the program crashes on the focused one.
            sourceItem: picture.Window.window ? glass.backdrop : null
            live: false
            visible: false
        }

        FastBlur {
            x: -glass.origin.x
            y: -glass.origin.y
            width: picture.width
            height: picture.height
            source: picture
            radius: 48
            cached: true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "#ed222222"
        radius: 22
        border.color: "#555555"
    }
}
