import QtQuick
import QtTest
import Tarq

// The agent network on its own, with plain data: what each node shows, and how presses, drags,
// double clicks and the button bar become its four signals.
WindowTestCase {
    id: testCase

    name: "AgentNetwork"
    when: windowShown
    width: 400
    height: 808

    // On the inspector's dark ground, so that a lit wire shows brighter than an idle one.
    Component {
        id: networkComponent

        Rectangle {
            property alias network: graph

            width: 400
            height: 808
            color: "#151515"

            AgentNetwork {
                id: graph

                anchors.fill: parent
            }
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    property var network: null

    readonly property var roster: [
        { id: "orchestrator", name: "Главный агент", enabled: true, custom: false },
        { id: "coding", name: "Разработчик", enabled: true, custom: false },
        { id: "risk_judge", name: "Проверка рисков", enabled: false, custom: false },
        { id: "ux", name: "Обзор интерфейса", enabled: true, custom: true, parent: "coding", mode: "workflow", after: [] }
    ]

    function init() {
        const ground = createTemporaryObject(networkComponent, testCase.parent)
        verify(ground)
        network = ground.network
        network.profiles = roster
        network.task = { phase: "EXECUTION", runs: [{ id: "r1", role: "coding", status: "WORKING", output: {} }] }
        waitForRendering(ground)
    }

    function node(role) {
        return findChild(network, "node-" + role)
    }

    function spy(signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: network, signalName: signalName })
    }

    // Presses and moves in the coordinates of the window, as a real pointer gives them.
    function drag(item, dx, dy) {
        const area = testCase.parent
        const start = item.mapToItem(area, 40, 17)
        mousePress(area, start.x, start.y)
        mouseMove(area, start.x + dx / 2, start.y + dy / 2)
        mouseMove(area, start.x + dx, start.y + dy)
        mouseRelease(area, start.x + dx, start.y + dy)
        return start
    }

    // A button of the bar, once the bar has laid out the buttons that a selection shows.
    function button(name) {
        const item = findChild(network, name)
        tryVerify(() => item.visible && item.width > 0)
        return placed(item)
    }

    function test_switchedOffAgentIsFaded() {
        compare(node("risk_judge").opacity, 0.35)
        verify(node("risk_judge").tooltipText.startsWith("Отключён · "), node("risk_judge").tooltipText)
        compare(node("coding").opacity, 1)
        compare(node("coding").tooltipText, "В работе · Выполняет задание. Результат ещё не получен.")
    }

    function test_switchedOffEvenWhileItWorks() {
        network.task = { phase: "EXECUTION", runs: [{ role: "risk_judge", status: "WORKING" }] }
        verify(node("risk_judge").tooltipText.startsWith("Отключён"))
    }

    function test_orchestratorAwaitsTheAnswer() {
        network.task = { phase: "CLARIFICATION", runs: [{ role: "orchestrator", status: "COMPLETED" }] }
        verify(node("orchestrator").tooltipText.startsWith("Ваш ответ · "))
    }

    function test_oneNodePerStageAndCustomAgent() {
        verify(node("validator"))
        verify(node("ux"))
        verify(!node("observer"))
        verify(!node("coordinator"))
        // The custom row sits above the squeezed stages.
        verify(node("ux").y < node("orchestrator").y)
    }

    function test_shortPressSelectsAndStoresNothing() {
        const moved = spy("moveNode")
        drag(node("coding"), 2, 2)
        compare(network.selectedRole, "coding")
        compare(moved.count, 0)
        compare(network.dragPositions, {})
    }

    function test_dragReportsTheClampedPosition() {
        const moved = spy("moveNode")
        const start = drag(node("coding"), -400, 40)
        compare(moved.count, 1)
        const stored = moved.signalArguments[0][0]
        compare(Object.keys(stored), ["coding"])
        compare(stored.coding.x, 0.08)
        const p = network.mapFromItem(testCase.parent, start.x, start.y + 40)
        fuzzyCompare(stored.coding.y, (p.y - 16) / 760, 1 / 760)
        compare(network.dragPositions, {}, "the drag ends with the release")
        compare(network.selectedRole, "", "a drag is not a click")
    }

    function test_dragKeepsOtherStoredPositions() {
        network.positions = { planner: { x: 0.99, y: 0.01 } }
        const moved = spy("moveNode")
        drag(node("coding"), 30, 30)
        compare(moved.signalArguments[0][0].planner, { x: 0.99, y: 0.01 })
        verify(moved.signalArguments[0][0].coding)
    }

    // A node follows the stored positions, even beyond the drag limits.
    function test_nodesFollowStoredPositions() {
        network.positions = { coding: { x: 0.99, y: 0.5 } }
        compare(node("coding").x, 0.99 * 400 - 40)
        compare(node("coding").y, 0.5 * 760 - 4)
    }

    function test_resetSendsAnEmptyMap() {
        const moved = spy("moveNode")
        mouseClick(findChild(network, "networkReset"))
        compare(moved.count, 1)
        compare(moved.signalArguments[0][0], {})
    }

    function test_barShowsOnlyResetWithoutSelection() {
        verify(findChild(network, "networkReset").visible)
        verify(!findChild(network, "networkDetails").visible)
        verify(!findChild(network, "networkConfigure").visible)
        verify(!findChild(network, "networkConnect").visible)
    }

    function test_linkFromTheSelectedNode() {
        const linked = spy("link")
        mouseClick(node("ux"), 40, 17)
        mouseClick(button("networkConnect"))
        compare(network.connecting, "ux")
        compare(findChild(network, "networkConnect").text, "Отмена")
        mouseClick(node("ux"), 40, 17)
        compare(linked.count, 0, "a click on the node itself only selects it")
        compare(network.connecting, "ux")
        mouseClick(node("coding"), 40, 17)
        compare(linked.count, 1)
        compare(Array.from(linked.signalArguments[0]), ["ux", "coding"])
        compare(network.connecting, "")
    }

    function test_cancelLinking() {
        mouseClick(node("ux"), 40, 17)
        const connect = button("networkConnect")
        mouseClick(connect)
        mouseClick(connect)
        compare(network.connecting, "")
        compare(connect.text, "Соединить")
    }

    function test_doubleClickConfigures() {
        const configured = spy("configure")
        mouseDoubleClickSequence(node("coding"), 40, 17)
        compare(configured.count, 1)
        compare(configured.signalArguments[0][0], "coding")
        mouseClick(button("networkConfigure"))
        compare(configured.signalArguments[1][0], "coding")
    }

    function test_detailsReportTheRun_data() {
        return [
            { tag: "a run of its own", role: "coding", run: { id: "r1", role: "coding", name: "Разработчик", status: "WORKING", output: {} } },
            { tag: "not yet run", role: "ux", run: { role: "ux", name: "Обзор интерфейса" } }
        ]
    }

    function test_detailsReportTheRun(row) {
        const inspected = spy("inspect")
        mouseClick(node(row.role), 40, 17)
        mouseClick(button("networkDetails"))
        compare(inspected.count, 1)
        compare(inspected.signalArguments[0][0], row.run)
    }

    function test_wiresPulseOnlyWhileSomeoneWorks() {
        tryVerify(() => network.pulse > 0)
        network.task = { phase: "COMPLETED", runs: [{ role: "coding", status: "COMPLETED" }] }
        const still = network.pulse
        wait(250)
        compare(network.pulse, still)
        compare(findChild(node("coding"), "ring").opacity, 0)
    }

    function test_withoutAnimationTheRingStandsStill() {
        network.animated = false
        const still = network.pulse
        wait(250)
        compare(network.pulse, still)
        compare(findChild(node("coding"), "ring").opacity, 1 - still)
    }

    // A working agent's wires are drawn lit, with a dot on each; idle wires stay dark.
    function test_litWiresAreBrighter() {
        const canvas = findChild(network, "networkWires")
        const painted = createTemporaryObject(spyComponent, testCase, { target: canvas, signalName: "paint" })
        network.animated = false
        network.positions = { coding: { x: 0.2, y: 0.3 }, structure: { x: 0.2, y: 0.9 } }
        painted.wait()
        waitForRendering(network)
        // Halfway along the wire from structure to coding, clear of every node.
        const image = grabImage(network)
        const litY = Math.round(0.6 * 760 + 16)
        let lit = 0
        for (let x = 76; x <= 84; ++x)
            lit = Math.max(lit, image.red(x, litY))
        network.task = { phase: "EXECUTION", runs: [] }
        painted.wait()
        waitForRendering(network)
        const dark = grabImage(network)
        let idle = 0
        for (let x = 76; x <= 84; ++x)
            idle = Math.max(idle, dark.red(x, litY))
        verify(lit > idle, "lit " + lit + ", idle " + idle)
    }

    // Each refresh of the window hands in the viewed task anew. The wires are painted again only
    // when what they show changes: a repaint of the canvas redraws the whole graph.
    function test_wiresRepaintOnlyWhenTheirLightChanges() {
        const canvas = findChild(network, "networkWires")
        network.animated = false
        waitForRendering(network)
        const painted = createTemporaryObject(spyComponent, testCase, { target: canvas, signalName: "paint" })
        for (let refresh = 0; refresh < 3; ++refresh) {
            network.task = { phase: "EXECUTION", runs: [{ id: "r1", role: "coding", status: "WORKING", output: {} }] }
            waitForRendering(network)
        }
        compare(painted.count, 0)
        network.task = { phase: "EXECUTION", runs: [{ id: "r1", role: "coding", status: "COMPLETED", output: {} }] }
        painted.wait()
        compare(painted.count, 1)
    }
}
