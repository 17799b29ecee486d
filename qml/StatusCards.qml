import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Panels.js" as Panels
import "WorkText.js" as WorkText

// The cards between the conversation and the composer that tell what the team needs from the
// user: the open question, a plan taken over from an earlier version, commands waiting for
// permission and the start queue. Each is a function of the backend's state and shows only
// while its condition holds; the two dialogs show the live lists.
Item {
    id: cards

    property var service: null
    property var current: ({})
    property bool glass: true

    readonly property string phase: current && current.phase ? String(current.phase) : "IDLE"
    readonly property var pending: current && current.pending ? current.pending : []
    readonly property string folder: service && service.root ? String(service.root) : ""
    readonly property var queue: service && service.queue ? service.queue : []
    readonly property bool queuePaused: !!service && service.queuePaused === true
    readonly property bool asking: phase === "CLARIFICATION"
    readonly property bool previewing: phase === "PREVIEW"

    signal ownAnswerRequested

    function permissions() {
        permissionsLoader.active = true
        return permissionsLoader.item
    }

    function queueDialog() {
        queueLoader.active = true
        return queueLoader.item
    }

    implicitHeight: layout.implicitHeight
    visible: asking || previewing || pending.length > 0 || queue.length > 0

    ColumnLayout {
        id: layout

        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 14

        ClarificationCard {
            objectName: "clarificationCard"
            Layout.fillWidth: true
            visible: cards.asking
            decision: cards.current && cards.current.decision ? cards.current.decision : ({})
            onAnswered: answer => Panels.call(cards.service, "clarify", [answer])
            onOwnAnswerRequested: cards.ownAnswerRequested()
        }

        Rectangle {
            objectName: "previewCard"
            Layout.fillWidth: true
            Layout.preferredHeight: 54
            visible: cards.previewing
            radius: 12
            color: "#242424"

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                anchors.leftMargin: 14
                spacing: 8

                Note {
                    Layout.fillWidth: true
                    text: "План из предыдущей версии готов."
                }

                Action {
                    objectName: "runPreview"
                    primary: true
                    text: "Продолжить"
                    onClicked: Panels.call(cards.service, "runPreview")
                }
            }
        }

        Rectangle {
            objectName: "permissionCard"
            Layout.fillWidth: true
            Layout.preferredHeight: 58
            visible: cards.pending.length > 0
            radius: 12
            color: "#242424"

            RowLayout {
                anchors.fill: parent
                anchors.margins: 10
                anchors.leftMargin: 14
                spacing: 8

                Note {
                    Layout.fillWidth: true
                    text: "Нужно разрешение на команду"
                }

                Action {
                    objectName: "showPermissions"
                    text: "Посмотреть"
                    onClicked: cards.permissions().open()
                }
            }
        }

        RowLayout {
            objectName: "queueLine"
            Layout.fillWidth: true
            Layout.leftMargin: 14
            visible: cards.queue.length > 0
            spacing: 8

            Note {
                objectName: "queueNote"
                Layout.fillWidth: true
                text: WorkText.queueLine(cards.queue.length, cards.queuePaused)
            }

            Action {
                objectName: "queueAction"
                text: cards.queuePaused ? "Продолжить" : "Посмотреть"
                onClicked: {
                    if (cards.queuePaused)
                        Panels.call(cards.service, "resumeQueue")
                    else
                        cards.queueDialog().open()
                }
            }
        }
    }

    // Built on first use; afterwards each keeps the place the user gave it.
    Loader {
        id: permissionsLoader

        active: false
        source: "PermissionsDialog.qml"
        onLoaded: {
            item.glass = Qt.binding(() => cards.glass)
            item.pending = Qt.binding(() => cards.pending)
            item.folder = Qt.binding(() => cards.folder)
            item.decided.connect((id, allow) => Panels.call(cards.service, "approve", [id, allow]))
        }
    }

    Loader {
        id: queueLoader

        active: false
        source: "QueueDialog.qml"
        onLoaded: {
            item.glass = Qt.binding(() => cards.glass)
            item.queue = Qt.binding(() => cards.queue)
            item.cancelled.connect(id => Panels.call(cards.service, "cancelQueued", [id]))
        }
    }
}
