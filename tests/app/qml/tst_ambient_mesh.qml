import QtQuick
import QtTest
import Tarq

TestCase {
    id: testCase

    name: "AmbientMesh"
    when: windowShown
    width: 600
    height: 300

    Component {
        id: meshComponent

        AmbientMesh {
            width: 580
            height: 290
        }
    }

    Component {
        id: paintSpy

        SignalSpy {
            signalName: "paint"
        }
    }

    // The test case itself is never shown; the meshes go on the window's root item, where a
    // hidden mesh is hidden by its own property only.
    function mesh(properties) {
        return createTemporaryObject(meshComponent, testCase.parent, properties || {})
    }

    function test_gridOfItsSize() {
        const m = mesh()
        compare(m.columns, 11)
        compare(m.rows, 6)
        m.width = 59
        compare(m.columns, 3)
    }

    function test_driftGrowsOnlyWhileAnimatedAndShown() {
        const moving = mesh()
        const still = mesh({ animate: false })
        const hidden = mesh({ visible: false })
        tryVerify(() => moving.drift >= 0.016)
        compare(still.drift, 0)
        compare(hidden.drift, 0)
    }

    function test_stoppedMeshResumesWhereItStood() {
        const m = mesh()
        const witness = mesh()
        tryVerify(() => m.drift > 0)
        m.animate = false
        const stood = m.drift
        const seen = witness.drift
        tryVerify(() => witness.drift > seen)
        compare(m.drift, stood)
        m.animate = true
        tryVerify(() => m.drift > stood)
    }

    // A still mesh paints when resized and otherwise not at all.
    function test_stillMeshRepaintsOnResizeOnly() {
        const m = mesh({ animate: false })
        const witness = mesh()
        const spy = createTemporaryObject(paintSpy, testCase, { target: m })
        m.width = 400
        spy.wait()
        const painted = spy.count
        const seen = witness.drift
        tryVerify(() => witness.drift >= seen + 0.016)
        compare(spy.count, painted)
    }

    // A tick moves the grid by a thirtieth of a pixel at most; the mesh is drawn again only once
    // it has moved a quarter of a pixel, about every eighth tick, so the picture never lags
    // more than that (and the tick that asked for the next picture) behind the drift.
    function test_animatedMeshRepaintsOnceItMovedVisibly() {
        const m = mesh()
        const spy = createTemporaryObject(paintSpy, testCase, { target: m })
        tryVerify(() => m.drift > 0)
        const start = m.drift
        const painted = spy.count
        tryVerify(() => m.drift >= start + 24 * 0.008 - 1e-9, 10000)
        const repaints = spy.count - painted
        verify(repaints >= 2, "repaints: " + repaints)
        verify(repaints <= 4, "repaints: " + repaints)
        verify(4 * Math.abs(m.drift - m.drawnDrift) < 0.25 + 4 * 0.008)
    }
}
