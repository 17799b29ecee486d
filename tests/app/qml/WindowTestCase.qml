import QtQuick
import QtTest

// A test case that reads and clicks the items of a window.
TestCase {
    // A change is laid out on the window's next polish, and a frame already under way may be
    // shown before that, so a test waits for the layouts that place an item before it reads or
    // clicks it.
    function placed(it) {
        for (let p = it; p; p = p.parent)
            verify(waitForItemPolished(p))
        return it
    }
}
