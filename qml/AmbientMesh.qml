import QtQuick
import "Mesh.js" as Mesh

// A faint swaying grid behind the chat. It paints into an image and repaints when its size
// changes, and while shown and animated on its slow tick once the grid has moved a quarter of
// a pixel since it was drawn (about once a second); standing still keeps `drift`, so the grid
// resumes where it stopped.
Canvas {
    id: mesh

    property bool animate: true
    property real drift: 0
    // The drift of the picture on screen.
    property real drawnDrift: 0
    readonly property int columns: Mesh.columns(width)
    readonly property int rows: Mesh.rows(height)

    opacity: 0.22
    renderTarget: Canvas.Image
    contextType: "2d"

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        drawnDrift = drift
        Mesh.paint(getContext("2d"), width, height, drift)
    }

    Timer {
        interval: 120
        repeat: true
        running: mesh.visible && mesh.animate
        onTriggered: {
            mesh.drift += Mesh.step
            if (Mesh.movedSince(mesh.drawnDrift, mesh.drift))
                mesh.requestPaint()
        }
    }
}
