import QtQuick
import QtQuick.Controls
// After QtQuick.Controls, so `Action` is this module's button (see Main).
import Tarq
import "Network.js" as Network

// The agents of the viewed task as a graph: the twelve stages in their fixed arrangement, the
// user's custom agents in rows above them, the arrows of the flow of work and of the user's
// chains, and each agent's live state. It calls nothing itself: it shows what its host gives it
// and reports the user's actions through its four signals.
Item {
    id: network

    property var task: ({})
    property var profiles: []
    property var positions: ({})
    property bool animated: true
    // The host viewport's scroll position, which keeps the button bar in sight.
    property real scrollOffset: 0

    // Only while a node is dragged: where the drag has put it.
    property var dragPositions: ({})
    property string connecting: ""
    property string selectedRole: ""
    property real pulse: 0

    readonly property var definitions: Network.definitions(profiles, height)
    readonly property var edges: Network.edges(profiles, definitions)
    readonly property var latestRuns: Network.latestRuns(task ? task.runs : [])
    readonly property bool working: Network.working(latestRuns)
    // Which wires are lit: all of the task that the wires show. Every refresh hands in the task
    // anew, and repainting the canvas for it would redraw the whole graph each time.
    readonly property string litWires: Network.litWires(edges, definitions, latestRuns)
    readonly property string phase: task && task.phase ? String(task.phase) : ""

    component BarButton: Action {
        font.pixelSize: 11
        padding: 6
        leftPadding: 6
        rightPadding: 6
        implicitHeight: 28
    }

    signal configure(string role)
    signal link(string agent, string role)
    signal moveNode(var positions)
    signal inspect(var run)

    function profile(role) {
        return Network.profile(profiles, role)
    }

    function point(node) {
        return Network.point(node, dragPositions, positions)
    }

    function run(role) {
        return Network.runOf(latestRuns, role)
    }

    function active(role) {
        return Network.isActive(run(role))
    }

    function state(role) {
        return Network.stateText(profile(role), role, phase, run(role))
    }

    function note(role) {
        return Network.noteText(run(role))
    }

    onPositionsChanged: wires.requestPaint()
    onDragPositionsChanged: wires.requestPaint()
    onEdgesChanged: wires.requestPaint()
    onLitWiresChanged: wires.requestPaint()

    Timer {
        interval: 100
        repeat: true
        running: network.visible && network.animated && network.working
        onTriggered: {
            network.pulse = Network.nextPulse(network.pulse)
            wires.requestPaint()
        }
    }

    // Every wire on one canvas, repainted on demand.
    Canvas {
        id: wires

        objectName: "networkWires"
        anchors.fill: parent
        contextType: "2d"
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.clearRect(0, 0, width, height)
            const nodes = network.definitions
            for (const edge of network.edges) {
                const w = Network.wire(network.point(nodes[edge[0]]), network.point(nodes[edge[1]]), width, height)
                const lit = Network.isLit(edge, nodes, network.latestRuns)
                ctx.strokeStyle = lit ? "#888888" : "#353535"
                ctx.lineWidth = lit ? 1.1 : 0.7
                ctx.beginPath()
                ctx.moveTo(w.x1, w.y1)
                ctx.lineTo(w.x2, w.y2)
                ctx.stroke()
                const head = Network.arrowHead(w)
                ctx.beginPath()
                ctx.moveTo(head[0].x, head[0].y)
                ctx.lineTo(head[1].x, head[1].y)
                ctx.lineTo(head[2].x, head[2].y)
                ctx.stroke()
                if (lit) {
                    const dot = Network.along(w, network.pulse)
                    ctx.fillStyle = "#fafafa"
                    ctx.beginPath()
                    ctx.arc(dot.x, dot.y, 2.5, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
        }
    }

    Repeater {
        model: network.definitions

        // Delegates reach the view's owner by id, which qmllint of this Qt cannot follow.
        // qmllint disable unqualified
        delegate: Item {
            id: node

            required property var modelData

            readonly property string role: modelData.role
            readonly property var place: Network.nodeBox(network.point(modelData), network.width, network.height)
            readonly property bool active: network.active(role)
            readonly property bool selected: network.selectedRole === role
            readonly property string tooltipText: Network.tooltip(network.profile(role), role, network.phase, network.run(role))

            objectName: "node-" + role
            // On whole pixels: the software renderer, when it redraws only part of a node at a
            // fraction of a pixel (a background shape moving under it), loses its corners' top
            // row.
            x: Math.round(place.x)
            y: Math.round(place.y)
            width: 80
            height: 66
            opacity: network.profile(role).enabled === false ? 0.35 : 1

            Rectangle {
                id: square

                objectName: "nodeSquare"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 34
                height: 34
                radius: 11
                color: node.active ? "#ececec" : "#191919"
                border.width: 1
                border.color: node.selected ? "#ffffff" : "#686868"
                scale: mouse.containsMouse ? 1.12 : 1

                Behavior on color {
                    ColorAnimation {
                        duration: 220
                    }
                }

                Behavior on scale {
                    NumberAnimation {
                        duration: 160
                    }
                }

                Row {
                    anchors.centerIn: parent
                    spacing: 5

                    Repeater {
                        model: 2

                        Rectangle {
                            width: 4
                            height: 4
                            radius: 2
                            color: node.active ? "#161616" : "#d4d4d4"
                        }
                    }
                }

                Rectangle {
                    objectName: "ring"
                    anchors.centerIn: parent
                    width: parent.width + 8
                    height: parent.height + 8
                    radius: 15
                    color: "transparent"
                    border.color: "#7a7a7a"
                    opacity: node.active ? 1 - network.pulse : 0
                }
            }

            Text {
                objectName: "nodeLabel"
                anchors.top: square.bottom
                anchors.topMargin: 5
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(100, implicitWidth)
                text: node.modelData.label
                font.pixelSize: 11
                color: "#d9d9d9"
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }

            MouseArea {
                id: mouse

                property point pressedAt
                property bool moved: false

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                // The viewport around the network must not turn a drag of a node into a scroll.
                preventStealing: true

                onPressed: event => {
                    pressedAt = mapToItem(network, event.x, event.y)
                    moved = false
                }
                onPositionChanged: event => {
                    if (!pressed)
                        return
                    const p = mapToItem(network, event.x, event.y)
                    if (!moved && !Network.movedEnough(p.x - pressedAt.x, p.y - pressedAt.y))
                        return
                    moved = true
                    network.dragPositions = Network.withPosition(network.positions, node.role,
                        Network.dragPoint(p.x, p.y, network.width, network.height))
                }
                onReleased: {
                    if (moved)
                        network.moveNode(network.dragPositions)
                    network.dragPositions = {}
                }
                onCanceled: {
                    moved = false
                    network.dragPositions = {}
                }
                onClicked: {
                    if (moved)
                        return
                    if (network.connecting !== "" && network.connecting !== node.role) {
                        network.link(network.connecting, node.role)
                        network.connecting = ""
                    } else {
                        network.selectedRole = node.role
                    }
                }
                onDoubleClicked: network.configure(node.role)
            }

            ToolTip.visible: mouse.containsMouse && !mouse.pressed
            ToolTip.delay: 700
            ToolTip.text: tooltipText
        }
        // qmllint enable unqualified
    }

    // The actions on the selected node, kept at the top of the visible part of the viewport.
    Flow {
        id: bar

        readonly property real naturalWidth: {
            let total = 0
            let shown = 0
            for (const child of [details, reset, settings, connect]) {
                if (child.visible) {
                    total += child.width
                    shown += 1
                }
            }
            return total + Math.max(0, shown - 1) * spacing
        }

        objectName: "networkBar"
        y: network.scrollOffset
        width: Math.min(network.width, naturalWidth)
        x: (network.width - width) / 2
        spacing: 4

        BarButton {
            id: details

            objectName: "networkDetails"
            text: "Подробнее"
            visible: network.selectedRole !== ""
            onClicked: network.inspect(Network.inspectRun(network.selectedRole, network.profile(network.selectedRole), network.run(network.selectedRole)))
        }

        BarButton {
            id: reset

            objectName: "networkReset"
            text: "Сброс"
            onClicked: network.moveNode({})
        }

        BarButton {
            id: settings

            objectName: "networkConfigure"
            text: "Настроить"
            visible: network.selectedRole !== ""
            onClicked: network.configure(network.selectedRole)
        }

        BarButton {
            id: connect

            objectName: "networkConnect"
            text: network.connecting !== "" ? "Отмена" : "Соединить"
            visible: network.selectedRole !== ""
            ToolTip.visible: hovered
            ToolTip.text: "Нажмите на следующего агента или основной этап"
            onClicked: network.connecting = network.connecting !== "" ? "" : network.selectedRole
        }
    }
}
