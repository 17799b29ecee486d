import QtQuick
import QtQuick.Controls
import Tarq
import "Chat.js" as Chat

// The conversation's messages, oldest first, without the work notes that the progress card
// gathers. It follows the bottom as rows arrive until the user scrolls up, and again once the
// user is back at the end. Its model is updated in place, so a refresh of the backend neither
// rebuilds the delegates nor moves the view.
ListView {
    id: list

    property var chat: []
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
    boundsBehavior: Flickable.StopAtBounds
    model: rows

    onChatChanged: Chat.syncRows(rows, Chat.messageRows(chat))
    Component.onCompleted: Chat.syncRows(rows, Chat.messageRows(chat))
    onMovementEnded: {
        follow = atYEnd
        followEnd()
    }
    onCountChanged: followTimer.restart()
    // A row that grows, or a list that shrinks under a taller composer, keeps the end in view.
    onContentHeightChanged: followTimer.restart()
    onHeightChanged: followTimer.restart()

    // The end is known only once the new rows are laid out: on the next turn of the loop.
    Timer {
        id: followTimer

        objectName: "followTimer"
        interval: 0
        onTriggered: list.followEnd()
    }

    ListModel {
        id: rows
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
