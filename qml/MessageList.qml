import QtQuick
import QtQuick.Controls
import Tarq

// The conversation's messages, oldest first, without the work notes that the progress card
// gathers: its model is the window's model of them, which takes in only the rows that changed,
// so a refresh of the backend neither rebuilds the delegates nor moves the view. It follows
// the bottom as rows arrive until the user scrolls up, and again once the user is back at the
// end.
ListView {
    id: list

    property bool hasFiles: false
    property bool follow: true

    signal openResultRequested
    signal detailsRequested(string text)
    signal fileRequested(string path)

    // Never while the user is moving the view: their scrolling decides whether it follows.
    function followEnd() {
        if (follow && !moving && !scrollBar.pressed)
            positionViewAtEnd()
    }

    spacing: 24
    clip: true
    cacheBuffer: 1800
    // The list has no highlight; following the current item would still move one at 400
    // pixels a second after every change of the rows, drawing frames for seconds.
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds

    onMovementEnded: {
        follow = atYEnd
        followEnd()
    }
    onCountChanged: followTimer.restart()
    // A row that grows, or a list that shrinks under a taller composer, keeps the end in view.
    onContentHeightChanged: followTimer.restart()
    onHeightChanged: followTimer.restart()

    // The model tells of new rows as soon as it has them, before the view lays them out, so the
    // view can follow them in the frame that shows them instead of one frame later.
    Connections {
        target: list.model
        ignoreUnknownSignals: true

        function onCountChanged() {
            followTimer.restart()
        }
    }

    // The end is known only once the new rows are laid out: on the next turn of the loop.
    Timer {
        id: followTimer

        objectName: "followTimer"
        interval: 0
        onTriggered: list.followEnd()
    }

    ScrollBar.vertical: ScrollBar {
        id: scrollBar

        objectName: "messagesScrollBar"
        onPressedChanged: {
            if (pressed)
                return
            list.follow = list.atYEnd
            list.followEnd()
        }
    }

    // This Qt's qmllint cannot see the file's ids from inside a delegate (that needs a pragma of
    // a later Qt); they resolve at run time.
    // qmllint disable unqualified
    delegate: MessageRow {
        width: list.width
        hasFiles: list.hasFiles
        onOpenResultRequested: list.openResultRequested()
        onDetailsRequested: text => list.detailsRequested(text)
        onFileRequested: path => list.fileRequested(path)
    }
    // qmllint enable unqualified
}
