import QtQuick
import QtQuick.Controls

// A small dark menu; it fades in only while the window's animations are on.
Menu {
    id: menu

    property bool animated: true

    padding: 5
    width: 190
    delegate: CompactMenuItem {}

    background: Rectangle {
        implicitWidth: 190
        color: Theme.menu
        radius: 10
        border.color: Theme.menuBorder
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: menu.animated ? Theme.fadeIn : 0
        }
    }

    exit: Transition {}
}
