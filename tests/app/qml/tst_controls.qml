import QtQuick
import QtTest
import Tarq

// The shared controls' behaviour: menus fade only while animations are on; floating dialogs
// open centred once, keep where the user put them, move by their header and resize by their
// grip within the window.
TestCase {
    id: testCase

    name: "Controls"
    when: windowShown
    width: 1000
    height: 700

    Component {
        id: menuComponent

        CompactMenu {
            CompactMenuItem {
                text: "Переименовать"
            }
        }
    }

    Component {
        id: dialogComponent

        FloatingDialog {
            title: "Подробности"
            width: 500
            height: 300
        }
    }

    // Presses and moves in window coordinates, as a real pointer gives them: the dialog moves
    // under the pointer while it is dragged.
    function drag(item, x, y, dx, dy) {
        const area = testCase.parent
        const start = item.mapToItem(area, x, y)
        mousePress(area, start.x, start.y)
        mouseMove(area, start.x + dx / 2, start.y + dy / 2)
        mouseMove(area, start.x + dx, start.y + dy)
        mouseRelease(area, start.x + dx, start.y + dy)
    }

    function test_menuFadesOnlyWhenAnimated() {
        const still = createTemporaryObject(menuComponent, testCase, { animated: false })
        still.open()
        compare(still.opacity, 1)
        const fading = createTemporaryObject(menuComponent, testCase, { animated: true })
        fading.open()
        verify(fading.opacity < 1)
        tryCompare(fading, "opacity", 1)
    }

    function test_dialogOpensCentredThenStaysWherePut() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.x, 250)
        compare(dialog.y, 200)
        const header = findChild(dialog, "dialogHeader")
        drag(header, 100, 20, 60, 40)
        compare(dialog.x, 310)
        compare(dialog.y, 240)
        dialog.close()
        tryCompare(dialog, "visible", false)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.x, 310)
        compare(dialog.y, 240)
    }

    function test_gripResizesWithinTheWindow_data() {
        return [
            { tag: "larger", dx: 100, dy: 50, width: 600, height: 350 },
            { tag: "not below 380 by 200", dx: -400, dy: -400, width: 380, height: 200 },
            { tag: "not beyond the window less 20", dx: 900, dy: 900, width: 980, height: 680 }
        ]
    }

    function test_gripResizesWithinTheWindow(row) {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        const grip = findChild(dialog, "dialogGrip")
        drag(grip, 6, 6, row.dx, row.dy)
        compare(dialog.width, row.width)
        compare(dialog.height, row.height)
    }

    function test_closeButtonCloses() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        const header = findChild(dialog, "dialogHeader")
        mouseClick(header, header.width - 26, header.height / 2)
        tryCompare(dialog, "visible", false)
    }
}
