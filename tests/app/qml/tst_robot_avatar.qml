import QtQuick
import QtTest
import Tarq

TestCase {
    id: testCase

    name: "RobotAvatar"
    when: windowShown
    width: 400
    height: 200

    Component {
        id: robotComponent

        RobotAvatar {}
    }

    function robot(status, width, height) {
        const r = createTemporaryObject(robotComponent, testCase, { status: status })
        if (width !== undefined) {
            r.width = width
            r.height = height
        }
        return r
    }

    function part(r, name) {
        return findChild(r, name)
    }

    function test_glow_data() {
        return [
            { tag: "FAILED", status: "FAILED", glow: "#ff9b9b" },
            { tag: "ERROR", status: "ERROR", glow: "#ff9b9b" },
            { tag: "BLOCKED", status: "BLOCKED", glow: "#efc983" },
            { tag: "WAITING", status: "WAITING", glow: "#efc983" },
            { tag: "IDLE", status: "IDLE", glow: "#82dec9" },
            { tag: "WORKING", status: "WORKING", glow: "#82dec9" },
            { tag: "unknown code", status: "DANCING", glow: "#82dec9" },
            { tag: "lower case is unknown", status: "failed", glow: "#82dec9" }
        ]
    }

    function test_glow(row) {
        const r = robot(row.status)
        verify(Qt.colorEqual(r.glow, row.glow), String(r.glow))
        verify(Qt.colorEqual(part(r, "leftEye").color, row.glow))
        verify(Qt.colorEqual(part(r, "chestLight").color, row.glow))
    }

    function test_motion_data() {
        return [
            { tag: "WORKING", status: "WORKING", working: true, eyes: 8 },
            { tag: "THINKING", status: "THINKING", working: true, eyes: 8 },
            { tag: "USING_TOOL", status: "USING_TOOL", working: true, eyes: 8 },
            { tag: "IDLE", status: "IDLE", working: false, eyes: 6 },
            { tag: "FAILED", status: "FAILED", working: false, eyes: 8 },
            { tag: "unknown code", status: "DANCING", working: false, eyes: 8 }
        ]
    }

    function test_motion(row) {
        const r = robot(row.status)
        compare(r.working, row.working)
        compare(part(r, "leftEye").height, row.eyes)
        compare(part(r, "rightEye").height, row.eyes)
        compare(part(r, "leftHand").rotation, row.working ? -20 : 0)
        compare(part(r, "rightHand").rotation, row.working ? 20 : 0)
    }

    // A resting robot's light stays lit while a working one's pulses beside it.
    function test_chestPulsesOnlyWhileWorking() {
        const busy = robot("WORKING")
        const idle = robot("DANCING")
        tryVerify(() => part(busy, "chestLight").opacity < 0.9)
        compare(part(idle, "chestLight").opacity, 1)
    }

    function test_pulseStopsWhereItWas() {
        const r = robot("WORKING")
        const witness = robot("WORKING")
        const light = part(r, "chestLight")
        tryVerify(() => light.opacity < 0.9)
        r.status = "IDLE"
        const stopped = light.opacity
        verify(stopped < 1)
        const seen = part(witness, "chestLight").opacity
        tryVerify(() => part(witness, "chestLight").opacity !== seen)
        compare(light.opacity, stopped)
    }

    function test_fitsItsSize_data() {
        return [
            { tag: "design size", width: 72, height: 78, scale: 1, x: 0 },
            { tag: "wide: centred with room at the sides", width: 144, height: 78, scale: 1, x: 36 },
            { tag: "half size", width: 36, height: 39, scale: 0.5, x: -18 },
            { tag: "tall: width decides", width: 72, height: 200, scale: 1, x: 0 }
        ]
    }

    function test_fitsItsSize(row) {
        const r = robot("IDLE", row.width, row.height)
        const design = part(r, "robotDesign")
        compare(design.scale, row.scale)
        compare(design.x, row.x)
    }
}
