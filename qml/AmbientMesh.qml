import QtQuick
import "Mesh.js" as Mesh

// A faint swaying grid behind the chat. It paints into an image and repaints only on its slow
// tick while shown and animated, or when its size changes; standing still keeps `drift`, so the
// grid resumes where it stopped.
Canvas {
    id: mesh

    property bool animate: true
    property real drift: 0
    readonly property int columns: Mesh.columns(width)
    readonly property int rows: Mesh.rows(height)

    opacity: 0.22
    renderTarget: Canvas.Image
    contextType: "2d"

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: Mesh.paint(getContext("2d"), width, height, drift)

    Timer {
        interval: 120
        repeat: true
        running: mesh.visible && mesh.animate
        onTriggered: {
            mesh.drift += Mesh.step
            mesh.requestPaint()
        }
    }
}
